/*
 * Builds the JavaScript that gives a page its command channel. bridge_script writes the opening of
 * a function with the header name and the token as local constants, then appends kBridgeBody,
 * which uses both and closes the function. In the page, invoke and invokeRaw post to the channel
 * with the token header, while deliver hands incoming events to the handlers that listen
 * registered. The token stays a local of that function and is not placed on the window object.
 */
#include "platform/desktop/bridge.h"

#include <algorithm>

namespace lumra::platform {

namespace {

// Answers come back as HTTP-style responses: 200 with JSON or bytes, anything else with the
// error text, which the promise rejects with (the interface's commands report texts).
constexpr std::string_view kBridgeBody = R"JS(
  if (location.origin !== 'app://localhost' || window.__LUMRA__) return;
  const channel = 'app://localhost/__ipc/';
  const listeners = new Map();
  let nextId = 1;

  async function answer(response) {
    if (!response.ok) throw await response.text();
    const type = response.headers.get('Content-Type') || '';
    if (type.startsWith('application/json')) return JSON.parse(await response.text());
    return await response.arrayBuffer();
  }

  function post(command, body, headers) {
    return fetch(channel + encodeURIComponent(String(command)), {
      method: 'POST', body, headers, cache: 'no-store', credentials: 'omit',
    }).then(answer, (failure) => { throw 'command channel unavailable: ' + String(failure); });
  }

  // `options.headers` go with the JSON, for commands that read a header beside it.
  function invoke(command, args = {}, options = {}) {
    let body;
    try { body = JSON.stringify(args === undefined ? {} : args); }
    catch (failure) { return Promise.reject('arguments are not JSON: ' + String(failure)); }
    const all = {};
    for (const [name, value] of Object.entries((options && options.headers) || {})) all[name] = String(value);
    all['Content-Type'] = 'application/json';
    all[tokenHeader] = token;
    return post(command, body, all);
  }

  // A body of bytes (ArrayBuffer, typed array or Blob) with headers for the command.
  function invokeRaw(command, bytes, headers = {}) {
    const all = {};
    for (const [name, value] of Object.entries(headers || {})) all[name] = String(value);
    all['Content-Type'] = 'application/octet-stream';
    all[tokenHeader] = token;
    return post(command, bytes, all);
  }

  function unlisten(event, id) {
    const set = listeners.get(event);
    if (!set) return;
    set.delete(id);
    if (set.size === 0) listeners.delete(event);
  }

  // Resolves to a function that removes the listener, like the shell's own listen.
  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('listen needs a handler function');
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return Promise.resolve(() => unlisten(event, id));
  }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event, payload: payload === undefined ? null : payload });
  }

  // Listeners of '*' hear every event.
  function deliver(event, payloadText) {
    const named = listeners.get(event);
    const every = listeners.get('*');
    if (!named && !every) return;
    let payload;
    try { payload = JSON.parse(payloadText); } catch (failure) { return; }
    const all = [...(named || new Map()), ...(every || new Map())];
    for (const [id, handler] of all) {
      try { handler({ event, id, payload }); } catch (failure) { console.error(failure); }
    }
  }

  const api = Object.freeze({ invoke, invokeRaw, listen, unlisten, emit });
  Object.defineProperty(window, '__LUMRA__', { value: api, enumerable: false });
  Object.defineProperty(window, '__LUMRA_DELIVER__', { value: deliver, enumerable: false });
})();
)JS";

}  // namespace

// The result is a complete script that runs itself. On a page of another origin, or where
// window.__LUMRA__ already exists, the body returns at once, so injecting it twice does not
// replace the listeners of the first run.
std::string bridge_script(std::string_view token) {
    // The token is our own hex text, so pasting it into the source cannot change the script.
    const bool hex = std::ranges::all_of(token, [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
    // The names tokenHeader and token must match those used in kBridgeBody, and this opening must
    // stay paired with the closing line at the body's end; changing one side alone breaks the
    // script.
    std::string script = "(function () {\n  'use strict';\n  const tokenHeader = 'X-Lumra-Bridge';\n";
    script += "  const token = '";
    // Any character outside 0-9 and a-f, including upper-case A-F, leaves the token out: 3fa9
    // gives token = '3fa9', while 3FA9 gives token = ''. The script still parses, but its calls
    // then carry an empty header value.
    if (hex) script += token;
    script += "';";
    script += kBridgeBody;
    return script;
}

}  // namespace lumra::platform
