// Test only, never shipped: added to the staged extension's background by firefox.test.mjs. It lets
// the test call the background's own handlers, with the same module instances the browser uses.
import { menuItems } from './context_menu.js';
import { SEND_TAB_COMMAND, onCommand, onMenuClicked } from './background.js';

browser.runtime.onMessage.addListener(async (message) => {
  switch (message.op) {
    case 'menu-click':
      return onMenuClicked(message.info);
    case 'command':
      return onCommand(SEND_TAB_COMMAND);
    case 'missing-menu-items': {
      // update() fails for an id that was never created, so this proves the menu exists.
      const missing = [];
      for (const item of menuItems()) {
        try {
          await browser.menus.update(item.id, {});
        } catch {
          missing.push(item.id);
        }
      }
      return missing;
    }
    case 'open-popup': {
      const tab = await browser.tabs.create({ url: browser.runtime.getURL('popup.html'), active: message.active });
      return tab.id;
    }
    case 'find-tab': {
      const tab = (await browser.tabs.query({})).find((t) => (message.prefix ? t.url.startsWith(message.prefix) : t.url === message.url));
      return tab ? tab.id : null;
    }
    case 'activate':
      await browser.tabs.update(message.tabId, { active: true });
      return true;
    case 'close':
      await browser.tabs.remove(message.tabId);
      return true;
    default:
      throw new Error(`unknown test hook ${message.op}`);
  }
});
