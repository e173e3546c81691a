// The "Download with Velmar" context menu: its items, and which address a click means. Pure, so
// it is tested without a browser; background.js creates the items and handles the clicks.
import { presetGroups } from './shared/presets.js';
import { isWebAddress } from './velmar_client.js';

export const MENU_ROOT = 'velmar';
const PRESET_ITEM = 'velmar-preset-';

/** Where the menu shows: on links, on video and audio, on the page and inside frames. */
export const MENU_CONTEXTS = Object.freeze(['link', 'video', 'audio', 'page', 'frame']);

/** The items to create, in order: the root, then one per preset with a separator between groups. */
export function menuItems() {
  const items = [{ id: MENU_ROOT, title: 'Download with Velmar', contexts: [...MENU_CONTEXTS] }];
  presetGroups().forEach((group, i) => {
    if (i > 0) items.push({ id: `${PRESET_ITEM}separator-${i}`, type: 'separator', parentId: MENU_ROOT, contexts: [...MENU_CONTEXTS] });
    for (const p of group.presets) {
      items.push({ id: PRESET_ITEM + p.name, parentId: MENU_ROOT, title: p.label, contexts: [...MENU_CONTEXTS] });
    }
  });
  return items;
}

/** The preset a menu item stands for, or null for an item that is not ours. */
export function presetOfItem(itemId) {
  const id = String(itemId);
  return id.startsWith(PRESET_ITEM) && !id.includes('separator') ? id.slice(PRESET_ITEM.length) : null;
}

/**
 * The address a click means. A link wins (a video inside a link is usually a preview of the page
 * it links to); then the media's own source when it is a web address (not a blob: of a streaming
 * player); then the frame the click was in (an embedded player); then the page.
 */
export function targetOf(info) {
  for (const url of [info.linkUrl, info.srcUrl, info.frameUrl, info.pageUrl]) {
    if (isWebAddress(url)) return url;
  }
  return null;
}
