// The cull screen: a folder of photos analysed in the background (progress and cancel), then a
// grid of the previews with sharpness and exposure hints and face boxes, the persons found
// (click one to see only the photos with that person), picks and rejects from the keyboard or
// the mouse, and the picks saved into a folder. Names come from disk, so every text goes in
// through textContent.
import { invoke, listen } from "./bridge.js";
import { onScreen } from "./screens.js";

const $ = (id) => document.getElementById(id);
const ui = {
  form: $("cull-folder-form"), folder: $("cull-folder"), choose: $("cull-choose"), start: $("cull-start"),
  cancel: $("cull-cancel"), progress: $("cull-progress"), progressText: $("cull-progress-text"),
  persons: $("cull-persons"), noPersons: $("cull-no-persons"), dest: $("cull-dest"),
  destChoose: $("cull-dest-choose"), save: $("cull-save"), message: $("cull-message"),
  counts: $("cull-counts"), filter: $("cull-filter"), grid: $("cull-grid"),
};

// File extensions the analysis can read: ordinary photos and camera RAW files.
const PHOTO_EXTENSIONS = new Set([
  "jpg", "jpeg", "png", "tif", "tiff", "webp", "heic", "heif",
  "cr2", "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2", "raf", "orf", "rw2", "dng", "pef", "srw",
  "3fr", "iiq", "x3f", "erf", "mrw", "raw", "rwl",
]);

// Sharpness is a Laplacian variance: scene-dependent, so a shot is called soft against the
// batch as well as on its own.
const SOFT_ABSOLUTE = 40;
const SOFT_OF_MEDIAN = 0.3;

const state = {
  shots: [],          // { path, name, result, el, mark: "pick" | "reject" | null, time }
  byId: new Map(),
  current: -1,        // index into shots
  person: null,       // the person filter, or null
  running: false,
  saving: false,
  cancelled: false,
};

const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;
const failureText = (failure) => (typeof failure === "string" ? failure : String(failure?.message ?? failure));
const fileName = (path) => path.slice(path.lastIndexOf("/") + 1);
const stemOf = (name) => { const dot = name.lastIndexOf("."); return dot > 0 ? name.slice(0, dot) : name; };
const extensionOf = (name) => { const dot = name.lastIndexOf("."); return dot > 0 ? name.slice(dot + 1).toLowerCase() : ""; };
const assetUrl = (path) => `asset://localhost/${encodeURIComponent(path)}`;

function say(text, failed = false) {
  ui.message.textContent = text;
  ui.message.classList.toggle("error", failed);
}

function folderOf(input) {
  const text = input.value.trim().replace(/(.)\/+$/, "$1");
  return text;
}

function refreshControls() {
  ui.start.disabled = state.running;
  ui.choose.disabled = state.running;
  ui.cancel.disabled = !state.running;
  const picks = state.shots.filter((s) => s.mark === "pick").length;
  ui.save.disabled = state.running || state.saving || picks === 0;
  const rejects = state.shots.filter((s) => s.mark === "reject").length;
  ui.counts.textContent = state.shots.length === 0 ? ""
    : `${plural(state.shots.length, "photo", "photos")} · ${picks} picked · ${rejects} rejected`;
}

function showProgress(done, total, text) {
  ui.progress.hidden = false;
  ui.progress.max = Math.max(total, 1);
  ui.progress.value = Math.min(done, total);
  ui.progressText.textContent = text;
}

// ---- hints ---------------------------------------------------------------------------------

function median(values) {
  if (values.length === 0) return 0;
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

function hintsOf(analysis, batchSharpness) {
  const hints = [];
  if (analysis.sharpness < SOFT_ABSOLUTE || analysis.sharpness < batchSharpness * SOFT_OF_MEDIAN)
    hints.push({ kind: "soft", text: "Soft" });
  if (analysis.brightness < 0.18) hints.push({ kind: "dark", text: "Dark" });
  else if (analysis.brightness > 0.82) hints.push({ kind: "bright", text: "Bright" });
  if (analysis.clippedHigh > 0.02) hints.push({ kind: "clipped", text: `Highlights ${Math.round(analysis.clippedHigh * 100)} %` });
  if (analysis.clippedLow > 0.05) hints.push({ kind: "blocked", text: `Shadows ${Math.round(analysis.clippedLow * 100)} %` });
  return hints;
}

// ---- the grid ------------------------------------------------------------------------------

function buildTile(shot) {
  const el = document.createElement("div");
  el.className = "shot";
  el.setAttribute("role", "option");
  el.dataset.id = shot.path;
  const frame = document.createElement("div");
  frame.className = "frame";
  const caption = document.createElement("div");
  caption.className = "caption";
  const name = document.createElement("span");
  name.className = "name";
  name.textContent = shot.name;
  const hints = document.createElement("span");
  hints.className = "hints";
  caption.append(name, hints);
  const marks = document.createElement("div");
  marks.className = "marks";
  for (const [mark, label] of [["pick", "Pick"], ["reject", "Reject"]]) {
    const b = document.createElement("button");
    b.type = "button";
    b.className = `quiet mark-${mark}`;
    b.textContent = label;
    b.dataset.mark = mark;
    marks.append(b);
  }
  el.append(frame, caption, marks);
  shot.el = el;
  shot.frame = frame;
  shot.hints = hints;
  return el;
}

function fillTile(shot, batchSharpness) {
  const r = shot.result;
  shot.frame.replaceChildren();
  shot.hints.replaceChildren();
  shot.el.querySelector(".marks").hidden = !r?.preview;
  if (!r || r.error) {
    const p = document.createElement("p");
    p.className = "muted failed";
    p.textContent = r ? r.error : "Waiting…";
    shot.frame.append(p);
    shot.el.dataset.state = r ? "failed" : "waiting";
    return;
  }
  shot.el.dataset.state = "analysed";
  // The picture keeps its own proportions inside the uniform frame, so the face boxes, given
  // as fractions of the preview, land on the faces.
  const pic = document.createElement("div");
  pic.className = "pic";
  pic.style.setProperty("--ratio", String(Math.max(r.analysis.width, 1) / Math.max(r.analysis.height, 1)));
  const img = document.createElement("img");
  img.alt = shot.name;
  img.decoding = "async";
  img.src = assetUrl(r.preview);
  pic.append(img);
  shot.frame.append(pic);
  for (const face of r.analysis.faces) {
    const box = document.createElement("div");
    box.className = "face";
    box.classList.toggle("main", !!face.mainPerson);
    Object.assign(box.style, { left: `${face.x * 100}%`, top: `${face.y * 100}%`, width: `${face.w * 100}%`, height: `${face.h * 100}%` });
    if (face.person !== null) box.dataset.person = String(face.person);
    pic.append(box);
  }
  const hints = hintsOf(r.analysis, batchSharpness);
  for (const h of hints) {
    const tag = document.createElement("span");
    tag.className = `hint ${h.kind}`;
    tag.textContent = h.text;
    shot.hints.append(tag);
  }
  if (r.hints && r.hints.keyShot >= 0.5) {
    const tag = document.createElement("span");
    tag.className = "hint key";
    tag.textContent = "Key shot";
    shot.hints.append(tag);
  }
  shot.el.dataset.hints = hints.map((h) => h.kind).join(" ");
  shot.el.title = [shot.time?.capturedAt?.replace("T", " "), shot.time?.cameraId].filter(Boolean).join(" · ");
}

function setMark(shot, mark) {
  // A photo that could not be read has no preview to save.
  if (!shot.result?.preview) return;
  shot.mark = shot.mark === mark ? null : mark;
  if (shot.mark) shot.el.dataset.mark = shot.mark;
  else delete shot.el.dataset.mark;
  shot.el.setAttribute("aria-selected", String(shot.mark === "pick"));
  refreshControls();
}

function visible(shot) {
  if (state.person === null) return true;
  return !!shot.result?.analysis?.faces.some((f) => f.person === state.person);
}

function setCurrent(index) {
  if (index < 0 || index >= state.shots.length) return;
  state.shots[state.current]?.el.classList.remove("current");
  state.current = index;
  const shot = state.shots[index];
  shot.el.classList.add("current");
  shot.el.scrollIntoView({ block: "nearest" });
}

// The next visible tile in a direction; rows follow the grid's own column count.
function move(step) {
  const visibleIndexes = state.shots.map((s, i) => (visible(s) ? i : -1)).filter((i) => i >= 0);
  if (visibleIndexes.length === 0) return;
  const at = visibleIndexes.indexOf(state.current);
  const next = at < 0 ? 0 : Math.min(Math.max(at + step, 0), visibleIndexes.length - 1);
  setCurrent(visibleIndexes[next]);
}

function columns() {
  const template = getComputedStyle(ui.grid).gridTemplateColumns;
  return Math.max(template.split(" ").filter(Boolean).length, 1);
}

function applyFilter() {
  for (const shot of state.shots) shot.el.hidden = !visible(shot);
  for (const li of ui.persons.children) li.classList.toggle("active", li.dataset.person === String(state.person));
  ui.filter.textContent = state.person === null ? ""
    : `Showing ${plural(state.shots.filter(visible).length, "photo", "photos")} with person ${state.person + 1}`;
  if (state.shots[state.current] && !visible(state.shots[state.current])) move(0);
}

// ---- persons -------------------------------------------------------------------------------

async function showPersons() {
  // One face per person, the largest, cut from its preview.
  const best = new Map();
  for (const shot of state.shots) {
    const r = shot.result;
    if (!r || r.error) continue;
    for (const face of r.analysis.faces) {
      if (face.person === null) continue;
      const seen = best.get(face.person);
      const area = face.w * face.h;
      if (seen) seen.count++;
      if (!seen || area > seen.area) best.set(face.person, { face, area, preview: r.preview, main: face.mainPerson, count: seen ? seen.count : 1 });
    }
  }
  const persons = [...best.entries()].sort((a, b) => a[0] - b[0]);
  ui.noPersons.hidden = persons.length > 0;
  ui.noPersons.textContent = state.shots.length ? "No persons found." : "Persons appear after an analysis.";
  const items = persons.map(([person, p]) => {
    const li = document.createElement("li");
    li.dataset.person = String(person);
    const b = document.createElement("button");
    b.type = "button";
    b.className = "person";
    b.title = `Person ${person + 1}${p.main ? " (main)" : ""}: ${plural(p.count, "face", "faces")}`;
    const img = document.createElement("img");
    img.alt = `Person ${person + 1}`;
    const label = document.createElement("span");
    label.textContent = `${person + 1}${p.main ? " ★" : ""}`;
    b.append(img, label);
    b.addEventListener("click", () => {
      state.person = state.person === person ? null : person;
      applyFilter();
    });
    li.append(b);
    return li;
  });
  ui.persons.replaceChildren(...items);
  if (persons.length === 0) return;
  try {
    const thumbs = await invoke("faces_thumbs", {
      items: persons.map(([, p]) => ({ preview: p.preview, x: p.face.x, y: p.face.y, w: p.face.w, h: p.face.h })),
    });
    thumbs.forEach((b64, i) => {
      const img = items[i].querySelector("img");
      if (b64) img.src = `data:image/jpeg;base64,${b64}`;
      else img.classList.add("none");
    });
  } catch (failure) {
    say(failureText(failure), true);
  }
}

// ---- analysis ------------------------------------------------------------------------------

async function photosIn(folder) {
  const entries = await invoke("collect_upload_paths", { paths: [folder] });
  return entries.filter((e) => PHOTO_EXTENSIONS.has(extensionOf(e.name)));
}

async function analyse() {
  const folder = folderOf(ui.folder);
  if (!folder.startsWith("/")) {
    say(folder ? "The folder must be a full path, starting with /." : "Choose a folder of photos first.", true);
    ui.folder.focus();
    return;
  }
  state.running = true;
  state.cancelled = false;
  state.person = null;
  refreshControls();
  say("");
  let photos;
  try {
    photos = await photosIn(folder);
  } catch (failure) {
    state.running = false;
    refreshControls();
    say(failureText(failure), true);
    return;
  }
  if (state.cancelled) {
    // Cancel was pressed while the folder was being listed, before the job could hear of it.
    state.running = false;
    refreshControls();
    say("The analysis was cancelled.");
    return;
  }
  if (photos.length === 0) {
    state.running = false;
    refreshControls();
    say(`No photos in ${folder}.`, true);
    return;
  }
  state.shots = photos.map((p) => ({ path: p.path, name: p.name, result: null, mark: null, time: null }));
  state.byId = new Map(state.shots.map((s) => [s.path, s]));
  state.current = -1;
  ui.grid.replaceChildren(...state.shots.map(buildTile));
  for (const shot of state.shots) fillTile(shot, 0);
  showPersons();
  showProgress(0, photos.length, `0 of ${plural(photos.length, "photo", "photos")} analysed`);
  refreshControls();
  const times = invoke("cull_shot_times", { paths: photos.map((p) => p.path) }).catch(() => null);
  try {
    const results = await invoke("cull_analyze", {
      items: state.shots.map((s) => ({ id: s.path, path: s.path })), background: true,
    });
    const shotTimes = (await times) ?? [];
    results.forEach((r, i) => {
      const shot = state.byId.get(r.id);
      if (!shot) return;
      shot.result = r;
      shot.time = shotTimes[i] ?? null;
    });
    const batch = median(results.filter((r) => r.analysis).map((r) => r.analysis.sharpness));
    for (const shot of state.shots) fillTile(shot, batch);
    const failed = results.filter((r) => r.error).length;
    showProgress(1, 1, `${plural(results.length - failed, "photo", "photos")} analysed` + (failed ? ` · ${failed} could not be read` : ""));
    say("");
    await showPersons();
    applyFilter();
    setCurrent(state.shots.findIndex(visible));
    ui.grid.focus();
  } catch (failure) {
    const text = failureText(failure);
    if (text === "Cancelled") {
      showProgress(0, 1, "Cancelled");
      say("The analysis was cancelled.");
      state.shots = [];
      ui.grid.replaceChildren();
    } else {
      say(text, true);
    }
  } finally {
    state.running = false;
    refreshControls();
    document.documentElement.dataset.cullState = state.cancelled ? "cancelled" : "analysed";
  }
}

function onProgress({ payload }) {
  if (!state.running) return;
  showProgress(payload.done, payload.total, `${payload.done} of ${plural(payload.total, "photo", "photos")} analysed`);
}

async function cancel() {
  try {
    await invoke("cull_cancel");
    state.cancelled = true;
    ui.progressText.textContent = "Cancelling…";
  } catch (failure) {
    say(failureText(failure), true);
  }
}

// ---- saving --------------------------------------------------------------------------------

async function savePicks() {
  const dest = folderOf(ui.dest);
  if (!dest.startsWith("/")) {
    say(dest ? "The folder for the picks must be a full path, starting with /." : "Choose a folder for the picks first.", true);
    ui.dest.focus();
    return;
  }
  const picks = state.shots.filter((s) => s.mark === "pick" && s.result?.preview);
  if (picks.length === 0) return;
  state.saving = true;
  refreshControls();
  say(`Saving ${plural(picks.length, "pick", "picks")}…`);
  try {
    const written = await invoke("cull_save_picks", {
      dest, items: picks.map((s) => ({ name: stemOf(s.name), preview: s.result.preview })),
    });
    say(`Saved ${plural(written, "pick", "picks")} to ${dest}.`);
  } catch (failure) {
    say(failureText(failure), true);
  } finally {
    state.saving = false;
    refreshControls();
  }
}

async function chooseFolder(input, button) {
  try {
    const chosen = await invoke("open_folder_dialog", { windowLabel: "main" });
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (typeof path === "string" && path !== "") input.value = path;
  } catch (failure) {
    const text = failureText(failure);
    if (/^command \S+ not found$/.test(text)) {
      button.hidden = true;
      input.focus();
    } else {
      say(text, true);
    }
  }
}

// ---- wiring --------------------------------------------------------------------------------

ui.form.addEventListener("submit", (e) => {
  e.preventDefault();
  analyse();
});
ui.cancel.addEventListener("click", cancel);
ui.choose.addEventListener("click", () => chooseFolder(ui.folder, ui.choose));
ui.destChoose.addEventListener("click", () => chooseFolder(ui.dest, ui.destChoose));
ui.save.addEventListener("click", savePicks);

ui.grid.addEventListener("click", (e) => {
  const tile = e.target.closest(".shot");
  const shot = tile && state.byId.get(tile.dataset.id);
  if (!shot) return;
  setCurrent(state.shots.indexOf(shot));
  const button = e.target.closest("button[data-mark]");
  if (button) setMark(shot, button.dataset.mark);
});

ui.grid.addEventListener("keydown", (e) => {
  if (e.altKey || e.ctrlKey || e.metaKey) return;
  const shot = state.shots[state.current];
  const key = e.key.toLowerCase();
  if (key === "p" && shot) setMark(shot, "pick");
  else if (key === "x" && shot) setMark(shot, "reject");
  else if (key === "u" && shot && shot.mark) setMark(shot, shot.mark);
  else if (e.key === "ArrowRight") move(1);
  else if (e.key === "ArrowLeft") move(-1);
  else if (e.key === "ArrowDown") move(columns());
  else if (e.key === "ArrowUp") move(-columns());
  else return;
  e.preventDefault();
});

onScreen("cull", () => {
  // Offer the folder the last import went to.
  const imported = $("import-dest")?.value.trim();
  if (!ui.folder.value && imported) ui.folder.value = imported;
  if (!ui.folder.value) ui.folder.focus();
  else ui.grid.focus();
});

async function start() {
  refreshControls();
  if (!window.__LUMRA__) return;
  await listen("cull://progress", onProgress).catch(() => {});
  document.documentElement.dataset.cullReady = "true";
}

start();
