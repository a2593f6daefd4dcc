// Drives the cull screen the way a photographer would (folder field, Analyse, the grid with the
// keyboard and the mouse, Save picks) and reports what the screen showed after each step.
// Loaded next to the interface's own modules.
import { report, shot, $, sleep, until, step, typeInto } from "./e2e-driver-kit.js";
const { invoke, listen } = window.__LUMRA__;

const press = (key) => $("cull-grid").dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true }));
const tiles = () => [...document.querySelectorAll("#cull-grid .shot")];
const shownTiles = () => tiles().filter((t) => !t.hidden);
const nameOf = (tile) => tile.querySelector(".name").textContent;
const message = () => ({ text: $("cull-message").textContent, error: $("cull-message").classList.contains("error") });

const config = await invoke("e2e_config");
const progress = [];
await listen("cull://progress", (e) => progress.push(e.payload));
await until(() => document.documentElement.dataset.cullReady === "true", 10000);

await step("screen", async () => {
  document.querySelector('nav.screens button[data-screen="cull"]').click();
  const shown = await until(() => !$("cull").hidden && $("import").hidden, 3000);
  return { ok: !!shown, detail: document.documentElement.dataset.screen };
});

await step("relative-folder", async () => {
  typeInto($("cull-folder"), "photos");
  $("cull-start").click();
  const got = message();
  return { ok: got.error && got.text === "The folder must be a full path, starting with /.", detail: got };
});

await step("analysed", async () => {
  typeInto($("cull-folder"), config.photos);
  $("cull-start").click();
  const done = await until(() => document.documentElement.dataset.cullState === "analysed", 90000);
  // Every preview comes from the cull cache through the asset scheme and must be painted.
  const painted = await until(() => {
    const imgs = [...document.querySelectorAll("#cull-grid .shot[data-state=analysed] img")];
    return imgs.length > 0 && imgs.every((i) => i.complete && i.naturalWidth > 0) ? imgs.length : null;
  }, 15000);
  const failed = tiles().filter((t) => t.dataset.state === "failed").map((t) => ({ name: nameOf(t), text: t.querySelector(".failed").textContent }));
  const faces = document.querySelectorAll("#cull-grid .face").length;
  const detail = { done: !!done, names: tiles().map(nameOf), painted, failed, faces, events: progress.length,
    dones: progress.map((p) => p.done).sort((a, b) => a - b), progressText: $("cull-progress-text").textContent,
    persons: $("cull-persons").children.length, message: message() };
  const n = config.names.length;
  const ok = !!done && JSON.stringify(detail.names) === JSON.stringify(config.names) && painted === n - config.bad.length &&
    JSON.stringify(failed.map((f) => f.name)) === JSON.stringify(config.bad) &&
    failed.every((f) => f.text.startsWith("Couldn't read ")) && faces >= 1 && progress.length === n &&
    JSON.stringify(detail.dones) === JSON.stringify([...Array(n).keys()].map((i) => i + 1));
  return { ok, detail };
});
await shot("cull-analysed");

await step("persons", async () => {
  const people = [...document.querySelectorAll("#cull-persons .person")];
  if (people.length === 0) return { ok: false, detail: "no persons listed" };
  const thumbs = await until(() => (people.every((p) => p.querySelector("img").naturalWidth > 0) ? true : null), 10000);
  people[0].click();
  const filtered = shownTiles().map(nameOf);
  const everyHasFace = shownTiles().every((t) => t.querySelector(`.face[data-person="0"]`));
  people[0].click();
  const all = shownTiles().length;
  const ok = !!thumbs && filtered.length >= 1 && filtered.length < tiles().length && everyHasFace && all === tiles().length;
  return { ok, detail: { persons: people.length, filtered, all, filterText: $("cull-filter").textContent } };
});

await step("picked", async () => {
  $("cull-grid").focus();
  const good = tiles().filter((t) => t.dataset.state === "analysed");
  // Keyboard: pick the first photo, move right, reject the next; mouse: pick the third.
  good[0].click();
  press("p");
  press("ArrowRight");
  press("x");
  good[2].querySelector(".mark-pick").click();
  const picked = tiles().filter((t) => t.dataset.mark === "pick").map(nameOf);
  const rejected = tiles().filter((t) => t.dataset.mark === "reject").map(nameOf);
  const ok = picked.length === 2 && rejected.length === 1 && !$("cull-save").disabled &&
    picked[0] === nameOf(good[0]) && picked[1] === nameOf(good[2]);
  return { ok, detail: { picked, rejected, counts: $("cull-counts").textContent } };
});
await shot("cull-picked");

await step("saved", async () => {
  typeInto($("cull-dest"), config.dest);
  $("cull-save").click();
  const done = await until(() => (message().text.startsWith("Saved") || message().error ? message() : null), 20000);
  const picked = tiles().filter((t) => t.dataset.mark === "pick").map(nameOf);
  return { ok: !!done && !done.error && done.text === `Saved 2 picks to ${config.dest}.`, detail: { message: done, picked } };
});
await shot("cull-saved");

await report("done", true);
