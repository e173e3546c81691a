// The last preset chosen, in the popup or the menu: the popup shows it again and the keyboard
// shortcut uses it. Kept in the extension's local storage.
import { DEFAULT_PRESET, restorePreset } from './shared/presets.js';

const KEY = 'preset';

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
