// Runs in the fixture window "main": every menu and deep-link event is reported as
// "event"; some events start a step of a test (a dialog, the tray's "Quit").
const { invoke, listen } = window.__LUMRA__;

const report = (name, detail) => invoke("e2e_report", { name, ok: true, detail });

for (const event of ["menu-preferences", "menu-navigate", "menu-sign-out", "tray-sign-out", "deep-link",
                     "menu-reload"]) {
  await listen(event, (e) => report("event", { event, payload: e.payload }));
}

// Control+K (the command palette) opens a file dialog and reports its answer.
await listen("menu-command-palette", async () => {
  const options = { multiple: false, filters: [{ name: "Pictures", extensions: ["jpg"] }] };
  const [first, second] = await Promise.allSettled([
    invoke("open_files_dialog", { options }),
    // Sent while the first is open: refused at once.
    new Promise((r) => setTimeout(r, 300)).then(() => invoke("open_folder_dialog", {})),
  ]);
  await report("dialog", {
    answer: first.status === "fulfilled" ? first.value : String(first.reason),
    second: second.status === "fulfilled" ? second.value : String(second.reason),
  });
});

// Control+1 (Collections) pops up a context menu built by the page; the item chosen in it
// comes back as "menu://chosen".
await listen("menu-navigate", async (e) => {
  if (e.payload !== "selections") return;
  const { menu, onMenuItem } = window.__LUMRA_CORE__;
  const [rid] = await menu.new({ kind: "Menu", options: { items: [
    { id: "rate-5", text: "Five stars" }, { id: "reject", text: "Reject" },
  ] } });
  await onMenuItem((id) => report("context-menu", { chosen: id }));
  await menu.popup({ rid, kind: "Menu", at: { x: 40, y: 40 } });
  await report("popped", null);
});

// Control+Shift+I (card import) asks the tray to quit.
await listen("menu-card-import", () => invoke("e2e_tray_choose", { id: "quit" }));

// No notification daemon runs on the test's session bus.
const settle = (p) => p.then((v) => ({ value: v }), (e) => ({ error: String(e) }));
await report("notification", {
  show: await settle(invoke("show_desktop_notification", { title: "Copied", body: "12 files" })),
  granted: await settle(invoke("plugin:notification|is_permission_granted", {})),
  notify: await settle(invoke("plugin:notification|notify", { options: { title: "Copied" } })),
});

await invoke("e2e_session", {});
await report("ready", null);
