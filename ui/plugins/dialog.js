// `window.__LUMRA_DIALOG__`: Message, question and file dialogs of the desktop.
// Each command is a function of its argument object, sent as "plugin:dialog|<command>".
(function () {
  'use strict';
  const shell = window.__LUMRA__;
  if (!shell || window.__LUMRA_DIALOG__) return;
  const api = {};
  for (const command of ['ask', 'confirm', 'message', 'open']) {
    api[command] = (args = {}) => shell.invoke('plugin:dialog|' + command, args);
  }
  Object.defineProperty(window, '__LUMRA_DIALOG__', { value: Object.freeze(api), enumerable: false });
})();
