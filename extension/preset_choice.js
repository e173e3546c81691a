// The last preset chosen, in the popup or the menu: the popup shows it again and the keyboard
// shortcut uses it. The popup's quality and cookie choices are kept beside it. All in the
// extension's local storage.
import { DEFAULT_PRESET, restorePreset } from './shared/presets.js';
import { restoreChoices } from './shared/download_options.js';

const KEY = 'preset';
const CHOICES_KEY = 'choices';

export async function loadPreset(storage = browser.storage.local) {
  try {
    const stored = await storage.get(KEY);
    return restorePreset(stored[KEY]);
  } catch {
    return DEFAULT_PRESET; // storage can fail; the default is a fine answer
  }
}

export async function savePreset(name, storage = browser.storage.local) {
  try {
    await storage.set({ [KEY]: restorePreset(name) });
  } catch {
    /* not fatal: the choice just isn't remembered */
  }
}

/** The popup's quality cap and cookie browser, checked: {maxHeight, cookiesFrom}, each or null. */
export async function loadChoices(storage = browser.storage.local) {
  try {
    const { maxHeight, cookiesFrom } = restoreChoices((await storage.get(CHOICES_KEY))[CHOICES_KEY]);
    return { maxHeight, cookiesFrom };
  } catch {
    return { maxHeight: null, cookiesFrom: null };
  }
}

export async function saveChoices({ maxHeight, cookiesFrom }, storage = browser.storage.local) {
  const { maxHeight: h, cookiesFrom: c } = restoreChoices({ maxHeight, cookiesFrom });
  try {
    await storage.set({ [CHOICES_KEY]: { maxHeight: h, cookiesFrom: c } });
  } catch {
    /* not fatal: the choice just isn't remembered */
  }
}
