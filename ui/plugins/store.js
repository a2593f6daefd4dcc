// `window.__LUMRA_STORE__`: Key-value stores kept as JSON files in the program's data folder:
// `load` answers the store's rid, which every other command takes.
// Each command is a function of its argument object, sent as "plugin:store|<command>".
(function () {
  'use strict';
  const shell = window.__LUMRA__;
  if (!shell || window.__LUMRA_STORE__) return;
  const api = {};
  for (const command of [
    'clear', 'delete', 'entries', 'get', 'get_store', 'has', 'keys', 'length', 'load', 'reload',
    'reset', 'save', 'set', 'values'
  ]) {
    api[command] = (args = {}) => shell.invoke('plugin:store|' + command, args);
  }
  Object.defineProperty(window, '__LUMRA_STORE__', { value: Object.freeze(api), enumerable: false });
})();
