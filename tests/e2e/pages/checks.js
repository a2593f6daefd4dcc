// Runs in the fixture window "main": each check reports its outcome through the channel.
const { invoke, invokeRaw, listen } = window.__LUMRA__;

const report = (name, ok, detail = null) => invoke("e2e_report", { name, ok, detail });

async function check(name, body) {
  try {
    const { ok, detail } = await body();
    await report(name, ok, detail);
  } catch (failure) {
    await report(name, false, String(failure));
  }
}

// Structural equality: the host's JSON library may reorder object members.
function same(a, b) {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a) !== Array.isArray(b)) return false;
  const ka = Object.keys(a), kb = Object.keys(b);
  return ka.length === kb.length && ka.every((k) => same(a[k], b[k]));
}

const rejection = (promise) => promise.then((v) => ({ resolved: v }), (e) => ({ rejected: String(e) }));

await check("round-trip", async () => {
  const args = { text: "grüße \u2603 \"quoted\"", n: 1.5, list: [1, null, true], nested: { a: {} } };
  const back = await invoke("e2e_echo", args);
  return { ok: same(back, args), detail: back };
});

await check("raw-body", async () => {
  const bytes = new Uint8Array(70000);
  for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7 + (i >> 8)) & 0xff;
  const back = new Uint8Array(await invokeRaw("e2e_raw_echo", bytes, { "X-Probe": "a b/c" }));
  let same = back.length === bytes.length + 5;
  for (let i = 0; same && i < bytes.length; i++) same = back[i] === bytes[i];
  const tail = new TextDecoder().decode(back.subarray(bytes.length));
  return { ok: same && tail === "a b/c", detail: { length: back.length, tail } };
});

await check("concurrent", async () => {
  const calls = Array.from({ length: 100 }, (_, i) => invoke("e2e_echo", { i }));
  const answers = await Promise.all(calls);
  return { ok: answers.every((a, i) => a.i === i), detail: answers.length };
});

await check("unknown-command", async () => {
  const r = await rejection(invoke("no_such_command_here", {}));
  return { ok: r.rejected === "command no_such_command_here not found", detail: r };
});

await check("refused-plugin-command", async () => {
  const r = await rejection(invoke("plugin:window|minimize", {}));
  return { ok: r.rejected === "Command plugin:window|minimize not allowed by ACL", detail: r };
});

await check("granted-plugin-command", async () => {
  const labels = await invoke("plugin:window|get_all_windows");
  return { ok: Array.isArray(labels) && labels.includes("main"), detail: labels };
});

// A name that only looks like a command (a trailing blank) is unknown, not malformed.
await check("name-with-trailing-blank", async () => {
  const r = await rejection(invoke("cancel_download ", { jobId: "x" }));
  return { ok: r.rejected === "command cancel_download  not found", detail: r };
});

await check("monitor-and-cursor-queries", async () => {
  const all = await invoke("plugin:window|available_monitors");
  const current = await invoke("plugin:window|current_monitor");
  const primary = await invoke("plugin:window|primary_monitor");
  const isMonitor = (m) => m !== null && typeof m === "object" && m.size.width > 0 && m.size.height > 0 &&
    Number.isInteger(m.position.x) && Number.isInteger(m.position.y) && m.scaleFactor >= 1 && "name" in m;
  const first = all[0];
  const atPoint = await invoke("plugin:window|monitor_from_point", { x: first.position.x, y: first.position.y });
  const outside = await invoke("plugin:window|monitor_from_point", { x: -1e9, y: -1e9 });
  const cursor = await invoke("plugin:window|cursor_position");
  const badge = await invoke("plugin:window|set_badge_count", { count: 3 });
  const toolkit = await invoke("plugin:app|toolkit_version");
  const ok = Array.isArray(all) && all.length > 0 && all.every(isMonitor) && isMonitor(current) &&
    (primary === null || isMonitor(primary)) && same(atPoint, first) && outside === null &&
    Number.isInteger(cursor.x) && Number.isInteger(cursor.y) && badge === null && /^\d+\.\d+\.\d+$/.test(toolkit);
  return { ok, detail: { all, current, primary, atPoint, outside, cursor, badge, toolkit } };
});

await check("devtools-toggle", async () => {
  const opened = await invoke("plugin:webview|internal_toggle_devtools");
  const closed = await invoke("plugin:webview|internal_toggle_devtools");
  return { ok: opened === null && closed === null, detail: { opened, closed } };
});

await check("content-policy", async () => {
  const violations = [];
  document.addEventListener("securitypolicyviolation", (e) => violations.push(e.violatedDirective));
  const injected = document.createElement("script");
  injected.textContent = "window.injectedScriptRan = true;";
  document.head.append(injected);
  await new Promise((r) => setTimeout(r, 50));
  const ok = window.nonceScriptRan === true && window.injectedScriptRan !== true && violations.length > 0;
  return { ok, detail: { nonce: window.nonceScriptRan === true, injected: window.injectedScriptRan === true, violations } };
});

await check("worker-event", async () => {
  const payload = { from: "worker", text: "</script><b>x</b>'\"\\", n: [1, 2, 3] };
  const got = new Promise((resolve) => listen("e2e://worker", (e) => resolve(e.payload)));
  await invoke("e2e_emit_from_worker", { event: "e2e://worker", payload });
  const back = await Promise.race([got, new Promise((r) => setTimeout(() => r("timeout"), 5000))]);
  return { ok: same(back, payload), detail: back };
});

// A request on the channel that did not come through the bridge is refused before it runs.
await check("call-without-bridge", async () => {
  const response = await fetch("app://localhost/__ipc/e2e_report", {
    method: "POST", headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ name: "bypassed-bridge", ok: true }),
  });
  const text = await response.text();
  return { ok: response.status !== 200 && text === "Command e2e_report not allowed by ACL", detail: text };
});

// A page of another origin in a window we open: it must find no bridge and no way in.
await check("other-origin-window", async () => {
  const { remoteUrl } = await invoke("e2e_config");
  await invoke("plugin:webview|create_webview_window", {
    options: { label: "album-editor", url: remoteUrl, width: 400, height: 300, title: "remote" },
  });
  return { ok: true, detail: remoteUrl };
});

await report("done", true);
