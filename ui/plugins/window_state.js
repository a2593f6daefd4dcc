// `window.__LUMRA_WINDOW_STATE__`: The saved size and place of the windows. The program saves
// them itself; these commands are not granted to the interface and answer so.
// Each command is a function of its argument object, sent as "plugin:window-state|<command>".
(function () {
  'use strict';
  const shell = window.__LUMRA__;
  if (!shell || window.__LUMRA_WINDOW_STATE__) return;
  const api = {};
  for (const command of ['filename', 'restore_state', 'save_window_state']) {
    api[command] = (args = {}) => shell.invoke('plugin:window-state|' + command, args);
  }
  Object.defineProperty(window, '__LUMRA_WINDOW_STATE__', { value: Object.freeze(api), enumerable: false });
})();
