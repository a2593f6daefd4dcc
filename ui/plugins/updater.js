// `window.__LUMRA_UPDATER__`: Looks for a signed update of the program and downloads it.
// Each command is a function of its argument object, sent as "plugin:updater|<command>".
(function () {
  'use strict';
  const shell = window.__LUMRA__;
  if (!shell || window.__LUMRA_UPDATER__) return;
  const api = {};
  for (const command of ['check', 'download', 'download_and_install', 'install']) {
    api[command] = (args = {}) => shell.invoke('plugin:updater|' + command, args);
  }
  Object.defineProperty(window, '__LUMRA_UPDATER__', { value: Object.freeze(api), enumerable: false });
})();
