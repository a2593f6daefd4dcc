// `window.__LUMRA_NOTIFICATION__`: Desktop notifications: show, list and withdraw them, and the
// channels they are sorted into.
// Each command is a function of its argument object, sent as "plugin:notification|<command>".
(function () {
  'use strict';
  const shell = window.__LUMRA__;
  if (!shell || window.__LUMRA_NOTIFICATION__) return;
  const api = {};
  for (const command of [
    'batch', 'cancel', 'check_permissions', 'create_channel', 'delete_channel', 'get_active',
    'get_pending', 'is_permission_granted', 'list_channels', 'notify', 'permission_state',
    'register_action_types', 'register_listener', 'remove_active', 'request_permission', 'show'
  ]) {
    api[command] = (args = {}) => shell.invoke('plugin:notification|' + command, args);
  }
  Object.defineProperty(window, '__LUMRA_NOTIFICATION__', { value: Object.freeze(api), enumerable: false });
})();
