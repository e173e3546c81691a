// The extension's background script (an event page): the "Download with Velmar" context menu,
// the keyboard shortcut that sends the current tab, and a notification whenever one of them
// cannot reach Velmar. It keeps no state of its own: the browser may unload it between events.
import { menuItems, presetOfItem, targetOf } from './context_menu.js';
import { loadPreset, savePreset } from './preset_choice.js';
import { isWebAddress, sendToVelmar } from './velmar_client.js';
import { presetLabel } from './shared/presets.js';

export const SEND_TAB_COMMAND = 'send-current-tab';
const FAILURE_NOTIFICATION = 'velmar-request-failed';
const NO_ADDRESS = 'This tab has no web address that Velmar could download.';

/** Creates the menu afresh: after an update or a restart an old copy may still be registered. */
export async function createMenus() {
  await browser.menus.removeAll();
  for (const item of menuItems()) browser.menus.create(item);
}

/** A click on one of the presets in the menu. Resolves to what happened, for the caller to show. */
export async function onMenuClicked(info) {
  const preset = presetOfItem(info.menuItemId);
  if (!preset) return null;
  await savePreset(preset);
  return send(targetOf(info), preset);
}

/** The keyboard shortcut: the current tab, with the preset chosen last. */
export async function onCommand(command, tab) {
  if (command !== SEND_TAB_COMMAND) return null;
  const current = tab ?? (await browser.tabs.query({ active: true, currentWindow: true }))[0];
  return send(current && current.url, await loadPreset());
}

async function send(url, preset) {
  if (!isWebAddress(url)) {
    await notifyFailure(NO_ADDRESS);
    return { ok: false, running: null, message: NO_ADDRESS };
  }
  const result = await sendToVelmar(url, preset);
  if (result.ok) await showSent(url, preset);
  else await notifyFailure(result.message);
  return result;
}

// A request from the menu or the shortcut has no popup to speak in, so a failure becomes a
// notification; the same id replaces an earlier one instead of piling them up.
async function notifyFailure(message) {
  try {
    await browser.notifications.create(FAILURE_NOTIFICATION, {
      type: 'basic',
      iconUrl: browser.runtime.getURL('icons/icon.svg'),
      title: 'Velmar',
      message,
    });
  } catch (e) {
    console.error(`Velmar: ${message} (the notification could not be shown: ${e})`);
  }
}

// Success is quiet: a check mark on the toolbar button for a moment, the link in its tooltip.
let sentTimer = 0;
async function showSent(url, preset) {
  clearTimeout(sentTimer);
  try {
    await browser.action.setBadgeBackgroundColor({ color: '#1f8a4c' });
    await browser.action.setBadgeText({ text: '✓' });
    await browser.action.setTitle({ title: `Sent to Velmar (${presetLabel(preset)}): ${url}` });
    sentTimer = setTimeout(() => {
      browser.action.setBadgeText({ text: '' });
      browser.action.setTitle({ title: null });
    }, 4000);
  } catch {
    /* the badge is a courtesy; Velmar has the download either way */
  }
}

browser.runtime.onInstalled.addListener(createMenus);
browser.runtime.onStartup.addListener(createMenus);
browser.menus.onClicked.addListener(onMenuClicked);
browser.commands.onCommand.addListener(onCommand);
