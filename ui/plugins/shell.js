// `window.__LUMRA_SHELL__`: Opens a web address in the user's browser (or a mail or telephone
// link in its program).
// Each command is a function of its argument object, sent as "plugin:shell|<command>".
(function () {
  'use strict';
  const shell = window.__LUMRA__;
  if (!shell || window.__LUMRA_SHELL__) return;
  const api = {};
  for (const command of ['open']) {
    api[command] = (args = {}) => shell.invoke('plugin:shell|' + command, args);
  }
  Object.defineProperty(window, '__LUMRA_SHELL__', { value: Object.freeze(api), enumerable: false });
})();
