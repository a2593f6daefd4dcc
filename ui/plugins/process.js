// `window.__LUMRA_PROCESS__`: Starts the program again.
// Each command is a function of its argument object, sent as "plugin:process|<command>".
(function () {
  'use strict';
  const shell = window.__LUMRA__;
  if (!shell || window.__LUMRA_PROCESS__) return;
  const api = {};
  for (const command of ['restart']) {
    api[command] = (args = {}) => shell.invoke('plugin:process|' + command, args);
  }
  Object.defineProperty(window, '__LUMRA_PROCESS__', { value: Object.freeze(api), enumerable: false });
})();
