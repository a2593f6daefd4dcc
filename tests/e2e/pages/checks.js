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

// A window asked for with a web page's address: the page goes to the browser, and no window
// of ours shows it (so it never meets the channel).
await check("other-origin-window", async () => {
  const { remoteUrl } = await invoke("e2e_config");
  const answer = await invoke("plugin:webview|create_webview_window", {
    options: { label: "album-editor", url: remoteUrl, width: 400, height: 300, title: "remote" },
  });
  const labels = await invoke("plugin:window|get_all_windows");
  return { ok: answer === null && !labels.includes("album-editor"), detail: { remoteUrl, labels } };
});

// The plug-in scripts give each plug-in a global; the store and the dialog answer through
// theirs, and a window-state command is refused as the grant table says.
await check("plugin-scripts", async () => {
  const names = ["__LUMRA_CORE__", "__LUMRA_CLIPBOARD__", "__LUMRA_DEEP_LINK__", "__LUMRA_DIALOG__",
    "__LUMRA_NOTIFICATION__", "__LUMRA_PROCESS__", "__LUMRA_SHELL__", "__LUMRA_STORE__",
    "__LUMRA_UPDATER__", "__LUMRA_WINDOW_STATE__"];
  const missing = names.filter((n) => typeof window[n] !== "object");
  const store = window.__LUMRA_STORE__;
  const rid = await store.load({ path: "e2e-settings.json" });
  await store.set({ rid, key: "rating", value: { stars: 5 } });
  const got = await store.get({ rid, key: "rating" });
  const length = await store.length({ rid });
  const dialog = await rejection(window.__LUMRA_DIALOG__.message({}));
  const state = await rejection(window.__LUMRA_WINDOW_STATE__.filename());
  const ok = missing.length === 0 && same(got, [{ stars: 5 }, true]) && length === 1 &&
    /^invalid args `message` for command `plugin:dialog\|message`/.test(dialog.rejected) &&
    state.rejected === "Command plugin:window-state|filename not allowed by ACL";
  return { ok, detail: { missing, got, length, dialog, state } };
});

await check("image-commands", async () => {
  const { image, resources } = window.__LUMRA_CORE__;
  const pixels = [255, 0, 0, 255, 0, 0, 255, 128];
  const rid = await image.new({ rgba: pixels, width: 2, height: 1 });
  const size = await image.size({ rid });
  const back = Array.from(new Uint8Array(await image.rgba({ rid })));
  // A PNG made by the page itself, decoded by the shell.
  const canvas = document.createElement("canvas");
  canvas.width = 3;
  canvas.height = 5;
  const png = atob(canvas.toDataURL("image/png").split(",")[1]);
  const decoded = await image.from_bytes({ bytes: Array.from(png, (c) => c.charCodeAt(0)) });
  const decodedSize = await image.size({ rid: decoded });
  const short = await rejection(image.new({ rgba: [1, 2, 3], width: 2, height: 1 }));
  const garbage = await rejection(image.from_bytes({ bytes: [1, 2, 3, 4] }));
  await resources.close({ rid });
  const closed = await rejection(image.size({ rid }));
  const ok = same(size, { width: 2, height: 1 }) && same(back, pixels) &&
    same(decodedSize, { width: 3, height: 5 }) && /do not fill the image/.test(short.rejected) &&
    /^Could not decode the image/.test(garbage.rejected) && closed.rejected === "The image resource is not open";
  return { ok, detail: { size, back, decodedSize, short, garbage, closed } };
});

await check("menu-commands", async () => {
  const { menu } = window.__LUMRA_CORE__;
  const [rid] = await menu.new({ kind: "Menu", options: { items: [
    { id: "rate", text: "Rate" }, { item: "Separator" }, { id: "flag", text: "Flag", checked: false },
  ] } });
  const [sub] = await menu.new({ kind: "Submenu", options: { id: "more", text: "More" } });
  await menu.append({ rid, kind: "Menu", items: [[sub, "Submenu"]] });
  const [inner] = await menu.new({ kind: "MenuItem", options: { id: "inner", text: "Inner" } });
  await menu.prepend({ rid: sub, kind: "Submenu", items: [[inner, "MenuItem"]] });
  const items = (await menu.items({ rid, kind: "Menu" })).map((i) => [i.id, i.kind]);
  const found = await menu.get({ rid, kind: "Menu", id: "inner" });
  await menu.set_text({ rid: inner, kind: "MenuItem", text: "Renamed" });
  const text = await menu.text({ rid: inner, kind: "MenuItem" });
  const loop = await rejection(menu.append({ rid: sub, kind: "Submenu", items: [[rid, "Menu"]] }));
  const removed = await menu.remove_at({ rid, kind: "Menu", position: 1 });
  const after = (await menu.items({ rid, kind: "Menu" })).length;
  const mac = await rejection(menu.set_as_help_menu_for_nsapp({ rid }));
  // A menu bar for this window: the second one set gives back the first.
  const [bar] = await menu.new({ kind: "Menu", options: { items: [{ text: "Photos", items: [{ id: "p1", text: "One" }] }] } });
  const firstBar = await menu.set_as_window_menu({ rid: bar });
  const secondBar = await menu.set_as_window_menu({ rid });
  const ok = same(items, [["rate", "MenuItem"], [items[1][0], "Predefined"], ["flag", "Check"], ["more", "Submenu"]]) &&
    found !== null && found.rid === inner && text === "Renamed" && loop.rejected === "A menu cannot hold itself" &&
    removed.kind === "Predefined" && after === 3 && /macOS only/.test(mac.rejected) &&
    firstBar === null && same(secondBar, [bar, String(bar)]);
  return { ok, detail: { items, found, text, loop, removed, after, mac, firstBar, secondBar } };
});

await check("tray-commands", async () => {
  const { menu, tray } = window.__LUMRA_CORE__;
  const [menuRid] = await menu.new({ kind: "Menu", options: { items: [{ id: "show", text: "Show" }] } });
  const [rid, id] = await tray.new({ options: { id: "e2e-tray", tooltip: "Lumra test", menu: [menuRid, "Menu"] } });
  const byId = await tray.get_by_id({ id: "e2e-tray" });
  const answers = [
    await tray.set_title({ rid, title: "3 cards" }),
    await tray.set_tooltip({ rid, tooltip: "Importing" }),
    await tray.set_icon({ rid, icon: await window.__LUMRA_CORE__.image.new({ rgba: [0, 0, 0, 255], width: 1, height: 1 }) }),
    await tray.set_visible({ rid, visible: false }),
  ];
  const twice = await rejection(tray.new({ options: { id: "e2e-tray" } }));
  const left = await rejection(tray.set_show_menu_on_left_click({ rid, onLeft: false }));
  await tray.remove_by_id({ id: "e2e-tray" });
  const gone = await tray.get_by_id({ id: "e2e-tray" });
  const ok = id === "e2e-tray" && byId === rid && answers.every((a) => a === null) &&
    /already exists/.test(twice.rejected) && /always opens the menu/.test(left.rejected) && gone === null;
  return { ok, detail: { rid, id, byId, answers, twice, left, gone } };
});

// Each way of leaving the page: web addresses go to the opener (a fake one records them),
// the file link goes nowhere, and the page itself stays.
await check("navigation-policy", async () => {
  window.stillHere = true;
  const click = (href, target) => {
    const a = document.createElement("a");
    a.href = href;
    if (target) a.target = target;
    document.body.append(a);
    a.click();
    a.remove();
  };
  click("https://example.com/from-link");
  await new Promise((r) => setTimeout(r, 300));
  click("https://example.com/from-blank-link", "_blank");
  await new Promise((r) => setTimeout(r, 300));
  window.open("https://example.com/from-window-open");
  await new Promise((r) => setTimeout(r, 300));
  click("file:///etc/hostname");
  await new Promise((r) => setTimeout(r, 300));
  click("ftp://example.com/from-ftp-link");
  await new Promise((r) => setTimeout(r, 300));
  location.href = "https://example.com/from-location";
  await new Promise((r) => setTimeout(r, 1500));
  return { ok: window.stillHere === true && location.origin === "app://localhost", detail: location.href };
});

await report("done", true);
