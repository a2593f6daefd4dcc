// `window.__LUMRA_DEEP_LINK__`: The links the program was started with (`lumra:` addresses);
// later links arrive as the "deep-link" event.
// Each command is a function of its argument object, sent as "plugin:deep-link|<command>".
(function () {
  'use strict';
  const shell = window.__LUMRA__;
  if (!shell || window.__LUMRA_DEEP_LINK__) return;
  const api = {};
  for (const command of ['get_current']) {
    api[command] = (args = {}) => shell.invoke('plugin:deep-link|' + command, args);
  }
  Object.defineProperty(window, '__LUMRA_DEEP_LINK__', { value: Object.freeze(api), enumerable: false });
})();
