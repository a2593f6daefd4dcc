// Drives the import screen the way a user would (fields, buttons, rows) and reports what the
// screen showed after each step. Loaded next to the interface's own modules.
import { report, shot, $, sleep, until, step, typeInto } from "./e2e-driver-kit.js";
const { invoke, listen, emit } = window.__LUMRA__;

const rows = () => [...document.querySelectorAll("#import-list .file")];
const rowNamed = (name) => rows().find((r) => r.querySelector(".name").textContent === name);
const message = () => ({ text: $("import-message").textContent, error: $("import-message").classList.contains("error") });

const config = await invoke("e2e_config");
const copyEvents = [];
const jpegEvents = [];
await listen("card-import://copy-progress", (e) => copyEvents.push(e.payload));
await listen("card-import://jpeg-progress", (e) => jpegEvents.push(e.payload));

await until(() => document.documentElement.dataset.importReady === "true", 10000);

await step("menu-opens-import", async () => {
  await emit("menu-card-import", null);
  const shown = await until(() => !$("import").hidden && $("app").hidden, 3000);
  return { ok: !!shown, detail: document.documentElement.dataset.screen };
});

// A path that is no folder: the command's own text, exactly.
await step("not-a-folder", async () => {
  typeInto($("import-folder"), config.notFolder);
  $("import-scan").click();
  const want = `'${config.notFolder}' is not a folder`;
  const got = await until(() => message().error && message().text, 5000);
  return { ok: got === want, detail: { got, want } };
});

await report("ready", true);

await step("source-opened", async () => {
  if (config.mode === "mount") {
    // The watcher announces the mounted card and the screen opens it by itself.
    const item = await until(() => document.querySelector(`#import-cards li[data-path="${CSS.escape(config.card)}"]`), 15000);
    if (!item) return { ok: false, detail: { cards: $("import-cards").textContent } };
    const title = await until(() => ($("import-source-title").textContent === config.cardName ? true : null), 5000);
    return { ok: !!title, detail: { card: item.textContent, badge: $("card-count").textContent, title: $("import-source-title").textContent } };
  }
  typeInto($("import-folder"), config.card);
  $("import-scan").click();
  const title = await until(() => ($("import-source-title").textContent === config.cardName ? true : null), 5000);
  return { ok: !!title, detail: $("import-source-title").textContent };
});

await step("listed", async () => {
  const names = config.files.map((f) => f.name);
  const listed = await until(() => (rows().length >= names.length ? rows() : null), 10000);
  const shownNames = (listed ?? rows()).map((r) => r.querySelector(".name").textContent).sort();
  const complete = await until(() => rows().every((r) => !r.classList.contains("pending")), 20000);
  // Every row settles: an image where the file gives one, the kind label where the command
  // answered null; the photos and the RAW file with a preview must show an image.
  const settled = await until(() => rows().every((r) => r.dataset.thumb === "shown" || r.dataset.thumb === "none"), 20000);
  const thumbs = Object.fromEntries(rows().map((r) => [r.querySelector(".name").textContent, r.dataset.thumb ?? null]));
  const painted = rows().filter((r) => r.querySelector(".thumb.loaded img")?.naturalWidth > 0).length;
  const turned = rowNamed(config.turnedName)?.querySelector(".thumb img");
  const detail = {
    names: shownNames, complete: !!complete, settled: !!settled, thumbs, painted,
    turnedOrientation: turned?.dataset.orientation ?? null,
    turnedTransform: turned ? getComputedStyle(turned).transform : null,
    selection: $("import-selection").textContent,
    metaOfTurned: rowNamed(config.turnedName)?.querySelector(".meta").textContent ?? null,
  };
  const ok = JSON.stringify(shownNames) === JSON.stringify([...names].sort()) && !!complete && !!settled &&
    config.thumbNames.every((n) => thumbs[n] === "shown") &&
    painted === Object.values(thumbs).filter((t) => t === "shown").length &&
    detail.turnedOrientation === "6" && detail.turnedTransform === "matrix(0, 1, -1, 0, 0, 0)" &&
    detail.metaOfTurned.includes("2008-07-01 17:27:03");
  return { ok, detail };
});
await shot("import-listed");

await step("preview", async () => {
  rowNamed(config.turnedName).querySelector(".name").click();
  const state = await until(() => ($("import-preview").dataset.state !== "loading" ? $("import-preview").dataset.state : null), 15000);
  const img = $("import-preview").querySelector("img");
  const box = img?.getBoundingClientRect();
  const panel = $("import-preview").getBoundingClientRect();
  // Turned upright, the landscape-stored photo shows taller than wide, inside the panel.
  const detail = { state, orientation: img?.dataset.orientation ?? null, name: $("import-preview-name").textContent,
    box: box && { w: Math.round(box.width), h: Math.round(box.height) }, panel: { w: Math.round(panel.width), h: Math.round(panel.height) } };
  const ok = state === "shown" && detail.orientation === "6" && detail.name.startsWith(config.turnedName) &&
    box.width <= panel.width + 1 && box.height <= panel.height + 1;
  return { ok, detail };
});
await shot("import-preview");

await step("selection-buttons", async () => {
  $("import-select-none").click();
  const none = { text: $("import-selection").textContent, copyDisabled: $("import-copy").disabled };
  $("import-select-all").click();
  const all = { text: $("import-selection").textContent, copyDisabled: $("import-copy").disabled };
  const n = config.files.length;
  const ok = none.copyDisabled && none.text.startsWith(`0 of ${n} files`) && !all.copyDisabled && all.text.startsWith(`${n} of ${n} files`);
  return { ok, detail: { none, all } };
});

await step("relative-destination", async () => {
  typeInto($("import-dest"), "photos");
  $("import-copy").click();
  const got = message();
  const ok = got.error && got.text === "The destination must be a full folder path, starting with /." &&
    $("import-progress").hidden && $("import-cancel").disabled;
  return { ok, detail: got };
});

await step("copied", async () => {
  typeInto($("import-dest"), config.dest);
  $("import-copy").click();
  const done = await until(() => (!$("import-copy").disabled && message().text !== "" ? message() : null), 30000);
  const last = copyEvents.at(-1) ?? null;
  const n = config.files.length;
  const bytes = config.files.reduce((s, f) => s + f.size, 0);
  const detail = { message: done, last, events: copyEvents.length, progress: $("import-progress-text").textContent,
    bar: { value: $("import-progress").value, max: $("import-progress").max } };
  const ok = !!done && !done.error && done.text === `Copied ${n} files to ${config.dest}.` && last !== null &&
    last.done === n && last.total === n && last.bytesDone === bytes && last.bytesTotal === bytes &&
    detail.bar.value === detail.bar.max;
  return { ok, detail };
});
await report("copy-finished", true);
await shot("import-copied");

await step("jpegs", async () => {
  if ($("import-jpegs").disabled) return { ok: false, detail: "Make JPEGs stayed disabled after the copy" };
  $("import-message").textContent = "";
  $("import-jpegs").click();
  const done = await until(() => (!$("import-jpegs").disabled && message().text !== "" ? message() : null), 40000);
  // A RAW file that gives no JPEG is named on the screen with the reason its event carried;
  // the message reads as an error exactly when one failed.
  const failed = jpegEvents.filter((e) => e.error);
  const named = !!done && failed.every((e) => done.text.includes(`${e.source.slice(e.source.lastIndexOf("/") + 1)}: ${e.error}`));
  const ok = !!done && named && done.error === failed.length > 0;
  return { ok, detail: { message: done, events: jpegEvents, progress: $("import-progress-text").textContent } };
});
await shot("import-jpegs");

if (config.mode === "mount") {
  await step("eject", async () => {
    const button = document.querySelector(`#import-cards li[data-path="${CSS.escape(config.card)}"] .card-eject`);
    $("import-message").textContent = "";
    button.click();
    const done = await until(() => (message().text !== "" && !message().text.startsWith("Ejecting") ? message() : null), 20000);
    // The screen shows the command's own answer; the same call made again gives the same text.
    let direct;
    try { await invoke("card_import_eject", { path: config.card }); direct = null; } catch (e) { direct = String(e); }
    const ok = !!done && (done.error ? done.text === direct : direct === null || done.text.includes("ejected"));
    return { ok, detail: { shown: done, direct } };
  });
  await report("eject-finished", true);
  await step("removed", async () => {
    const gone = await until(() => !document.querySelector(`#import-cards li[data-path="${CSS.escape(config.card)}"]`), 15000);
    return { ok: !!gone, detail: { cards: $("import-cards").children.length, message: message() } };
  });
  await shot("import-removed");
}

await report("done", true);
