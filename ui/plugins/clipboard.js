// `window.__LUMRA_CLIPBOARD__`: Writes text to the desktop clipboard.
// Each command is a function of its argument object, sent as "plugin:clipboard-manager|<command>".
(function () {
  'use strict';
  const shell = window.__LUMRA__;
  if (!shell || window.__LUMRA_CLIPBOARD__) return;
  const api = {};
  for (const command of ['write_text']) {
    api[command] = (args = {}) => shell.invoke('plugin:clipboard-manager|' + command, args);
  }
  Object.defineProperty(window, '__LUMRA_CLIPBOARD__', { value: Object.freeze(api), enumerable: false });
})();
