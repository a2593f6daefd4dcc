// The import screen: cards as the watcher announces them (or any folder typed in), their files
// filling in as the background scan completes them, thumbnails for the rows in view, a preview
// of the chosen file, then copy to a destination folder, JPEGs from the copied RAW files, and
// eject. File names come from the card, so every text goes in through textContent.
import { invoke, listen } from "./bridge.js";
import { onScreen, showScreen } from "./screens.js";

const $ = (id) => document.getElementById(id);
const ui = {
  cards: $("import-cards"), noCards: $("import-no-cards"), badge: $("card-count"),
  folderForm: $("import-folder-form"), folder: $("import-folder"), scan: $("import-scan"),
  title: $("import-source-title"), summary: $("import-source-summary"), eject: $("import-eject"),
  selectAll: $("import-select-all"), selectNone: $("import-select-none"),
  selection: $("import-selection"), scanState: $("import-scan-state"), list: $("import-list"),
  preview: $("import-preview"), previewName: $("import-preview-name"),
  dest: $("import-dest"), choose: $("import-choose"), copy: $("import-copy"),
  jpegs: $("import-jpegs"), cancel: $("import-cancel"), progress: $("import-progress"),
  progressText: $("import-progress-text"), message: $("import-message"),
};

// Decoding is bounded natively too; this keeps the queue in the page, where rows that scrolled
// away can still be dropped before they cost anything.
const THUMBS_IN_FLIGHT = 6;

const state = {
  cards: [],           // CardVolume records in announcement order
  source: null,        // { path, name, volumeId, card, gone }
  files: [],           // row entries in list order: { file, el, check, thumb, meta, thumbState }
  byPath: new Map(),   // CardFile path -> row entry
  selected: new Set(), // paths
  current: null,       // the row entry shown in the preview
  generation: 0,       // bumps whenever the list is replaced; late answers of older lists are dropped
  scanning: false,
  early: [],           // scan updates that arrived before the scan's own answer
  busy: null,          // "copy" | "jpegs" | null
  copied: [],          // CopiedFile records of the last copy
  jpegFailures: new Map(),// RAW path → why no JPEG was made from it, in the last run
  jpegsMade: new Set(),// copied RAW paths a JPEG was made from, so a second run only retries the rest
  cancelled: false,    // the user pressed Cancel during the running job
};

// ---- formatting ----------------------------------------------------------------------------

function formatBytes(n) {
  if (n < 1000) return `${n} B`;
  const units = ["kB", "MB", "GB", "TB"];
  let value = n / 1000;
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) { value /= 1000; unit++; }
  return `${value.toFixed(value < 10 ? 2 : 1)} ${units[unit]}`;
}

const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;

function shotDay(stamp) { return stamp ? stamp.slice(0, 10) : null; }

function volumeSummary(v) {
  const parts = [];
  if (v.photos) parts.push(plural(v.photos, "photo", "photos"));
  if (v.raws) parts.push(`${v.raws} RAW`);
  if (v.videos) parts.push(plural(v.videos, "video", "videos"));
  if (parts.length === 0) parts.push("no media files");
  parts.push(formatBytes(v.bytes));
  const first = shotDay(v.firstShot), last = shotDay(v.lastShot);
  if (first) parts.push(first === last || !last ? first : `${first} – ${last}`);
  return parts.join(" · ");
}

const KIND_LABEL = { photo: "JPEG", raw: "RAW", video: "Video" };

// CSS for the EXIF orientation codes: the stored image turned into the upright one. Transforms
// apply right to left, so "rotate(-90deg) scaleX(-1)" mirrors first.
const ORIENTATION = {
  1: "", 2: "scaleX(-1)", 3: "rotate(180deg)", 4: "scaleY(-1)",
  5: "rotate(-90deg) scaleX(-1)", 6: "rotate(90deg)", 7: "rotate(90deg) scaleX(-1)", 8: "rotate(-90deg)",
};
const turnsSideways = (o) => o >= 5 && o <= 8;

function showImage(img, image) {
  const orientation = ORIENTATION[image.orientation] !== undefined ? image.orientation : 1;
  img.dataset.orientation = String(orientation);
  img.style.setProperty("--orient", ORIENTATION[orientation] || "none");
  img.classList.toggle("sideways", turnsSideways(orientation));
  img.src = image.dataUrl;
}

// ---- messages and buttons ------------------------------------------------------------------

function say(text, failed = false) {
  ui.message.textContent = text;
  ui.message.classList.toggle("error", failed);
}

const failureText = (failure) => (typeof failure === "string" ? failure : String(failure?.message ?? failure));

function copiedRaws() {
  return state.copied.filter((c) => state.byPath.get(c.source)?.file.kind === "raw" && !state.jpegsMade.has(c.dest));
}

function refreshControls() {
  const idle = state.busy === null;
  ui.copy.disabled = !idle || state.selected.size === 0 || !!state.source?.gone;
  ui.jpegs.disabled = !idle || copiedRaws().length === 0;
  ui.cancel.disabled = idle;
  ui.scan.disabled = !idle;
  ui.selectAll.disabled = state.files.length === 0;
  ui.selectNone.disabled = state.selected.size === 0;
  ui.eject.hidden = !(state.source?.card && !state.source.gone);
  ui.eject.disabled = !idle;
  let bytes = 0;
  for (const path of state.selected) bytes += state.byPath.get(path)?.file.size ?? 0;
  ui.selection.textContent = state.files.length === 0 ? ""
    : `${state.selected.size} of ${plural(state.files.length, "file", "files")} selected · ${formatBytes(bytes)}`;
}

function showProgress(done, total, detail) {
  ui.progress.hidden = false;
  ui.progress.max = Math.max(total, 1);
  ui.progress.value = Math.min(done, total);
  ui.progressText.textContent = detail;
}

// ---- cards ---------------------------------------------------------------------------------

function renderCards() {
  const items = state.cards.map((card) => {
    const li = document.createElement("li");
    li.dataset.path = card.path;
    li.classList.toggle("active", state.source?.path === card.path);
    const open = document.createElement("button");
    open.type = "button";
    open.className = "card-open";
    const name = document.createElement("span");
    name.className = "card-name";
    name.textContent = card.name;
    const summary = document.createElement("span");
    summary.className = "card-summary";
    summary.textContent = volumeSummary(card);
    open.append(name, summary);
    open.addEventListener("click", () => openSource({ ...card, card: true }));
    const eject = document.createElement("button");
    eject.type = "button";
    eject.className = "quiet card-eject";
    eject.textContent = "Eject";
    eject.title = `Eject ${card.name}`;
    eject.addEventListener("click", () => ejectCard(card));
    li.append(open, eject);
    return li;
  });
  ui.cards.replaceChildren(...items);
  ui.noCards.hidden = state.cards.length > 0;
  ui.badge.hidden = state.cards.length === 0;
  ui.badge.textContent = String(state.cards.length);
}

function addCard(card) {
  if (state.cards.some((c) => c.path === card.path && c.volumeId === card.volumeId)) return;
  state.cards.push(card);
  renderCards();
  if (!state.source) openSource({ ...card, card: true });
}

function removeCard(volumeId) {
  const gone = state.cards.filter((c) => c.volumeId === volumeId);
  if (gone.length === 0) return;
  state.cards = state.cards.filter((c) => c.volumeId !== volumeId);
  renderCards();
  if (state.source?.card && state.source.volumeId === volumeId) {
    state.source.gone = true;
    say(`${state.source.name} was removed.`);
    refreshControls();
  }
}

async function ejectCard(card) {
  say(`Ejecting ${card.name}…`);
  try {
    await invoke("card_import_eject", { path: card.path });
    say(`${card.name} was ejected. It is safe to remove it.`);
  } catch (failure) {
    say(failureText(failure), true);
  }
}

// ---- the file list -------------------------------------------------------------------------

const sameRoot = (a, b) => a.replace(/\/+$/, "") === b.replace(/\/+$/, "");

function metaText(file) {
  const parts = [];
  if (file.folder) parts.push(file.folder);
  parts.push(KIND_LABEL[file.kind] ?? file.kind, formatBytes(file.size));
  if (file.pending) parts.push("reading…");
  else if (file.capturedAt) parts.push(file.capturedAt.replace("T", " ") + (file.capturedAtEstimated ? " (file time)" : ""));
  return parts.join(" · ");
}

function buildRow(file) {
  const el = document.createElement("div");
  el.className = "file";
  el.setAttribute("role", "option");
  el.dataset.path = file.path;
  const check = document.createElement("input");
  check.type = "checkbox";
  check.setAttribute("aria-label", `Select ${file.name}`);
  const thumb = document.createElement("div");
  thumb.className = "thumb";
  thumb.dataset.kind = KIND_LABEL[file.kind] ?? file.kind;
  const text = document.createElement("div");
  text.className = "text";
  const name = document.createElement("span");
  name.className = "name";
  name.textContent = file.name;
  const meta = document.createElement("span");
  meta.className = "meta";
  meta.textContent = metaText(file);
  text.append(name, meta);
  el.append(check, thumb, text);
  const entry = { file, el, check, thumb, name, meta, thumbState: null };
  el.classList.toggle("pending", file.pending);
  return entry;
}

function applyUpdate(file) {
  const entry = state.byPath.get(file.path);
  if (!entry) return;
  entry.file = file;
  entry.meta.textContent = metaText(file);
  entry.el.classList.toggle("pending", file.pending);
  if (entry === state.current) ui.previewName.textContent = `${file.name} · ${metaText(file)}`;
}

function clearList() {
  state.generation++;
  thumbs.reset();
  visibility.disconnect();
  state.files = [];
  state.byPath.clear();
  state.selected.clear();
  state.current = null;
  state.copied = [];
  state.jpegsMade.clear();
  state.early = [];
  ui.list.replaceChildren();
  ui.preview.replaceChildren(mutedLine("Select a file to preview it."));
  ui.previewName.textContent = "";
}

function mutedLine(text) {
  const p = document.createElement("p");
  p.className = "muted";
  p.textContent = text;
  return p;
}

function fillList(files) {
  const fragment = document.createDocumentFragment();
  for (const file of files) {
    if (state.byPath.has(file.path)) continue;
    const entry = buildRow(file);
    state.files.push(entry);
    state.byPath.set(file.path, entry);
    entry.check.checked = true;
    state.selected.add(file.path);
    entry.el.classList.add("selected");
    fragment.append(entry.el);
    visibility.observe(entry.el);
  }
  ui.list.append(fragment);
  if (files.length === 0) ui.list.append(mutedLine("No photos or videos here."));
}

function pendingCount() {
  let n = 0;
  for (const e of state.files) if (e.file.pending) n++;
  return n;
}

function refreshScanState() {
  const pending = pendingCount();
  ui.scanState.textContent = state.scanning ? "Scanning…" : pending > 0 ? `Reading ${pending} files…` : "";
}

async function openSource(source) {
  if (state.busy) {
    say("Wait for the copy to end, or cancel it, before opening another source.", true);
    return;
  }
  clearList();
  state.source = { path: source.path, name: source.name, volumeId: source.volumeId, card: !!source.card, gone: false };
  const generation = state.generation;
  ui.title.textContent = source.name;
  ui.summary.textContent = source.photos !== undefined ? volumeSummary(source) : source.path;
  renderCards();
  say("");
  state.scanning = true;
  refreshScanState();
  refreshControls();
  try {
    const files = await invoke("card_import_scan", { path: source.path });
    if (generation !== state.generation) return;
    fillList(files);
    for (const file of state.early) applyUpdate(file);
    state.early = [];
  } catch (failure) {
    if (generation !== state.generation) return;
    say(failureText(failure), true);
  } finally {
    if (generation === state.generation) {
      state.scanning = false;
      refreshScanState();
      refreshControls();
    }
  }
}

async function scanFolder(path) {
  try {
    const volume = await invoke("card_import_describe", { path });
    await openSource({ ...volume, card: false });
  } catch (failure) {
    say(failureText(failure), true);
  }
}

function onScanUpdate({ payload }) {
  if (!state.source || !sameRoot(payload.volume, state.source.path)) return;
  if (state.scanning) state.early.push(...payload.files);
  else for (const file of payload.files) applyUpdate(file);
  refreshScanState();
}

function setSelected(entry, on) {
  entry.check.checked = on;
  entry.el.classList.toggle("selected", on);
  if (on) state.selected.add(entry.file.path);
  else state.selected.delete(entry.file.path);
}

ui.list.addEventListener("change", (e) => {
  const row = e.target.closest(".file");
  const entry = row && state.byPath.get(row.dataset.path);
  if (!entry) return;
  setSelected(entry, entry.check.checked);
  refreshControls();
});

ui.list.addEventListener("click", (e) => {
  if (e.target instanceof HTMLInputElement) return;
  const row = e.target.closest(".file");
  const entry = row && state.byPath.get(row.dataset.path);
  if (entry) showPreview(entry);
});

ui.selectAll.addEventListener("click", () => {
  for (const entry of state.files) setSelected(entry, true);
  refreshControls();
});

ui.selectNone.addEventListener("click", () => {
  for (const entry of state.files) setSelected(entry, false);
  refreshControls();
});

// ---- thumbnails ----------------------------------------------------------------------------

const thumbs = {
  queue: new Set(),
  inFlight: 0,
  want(entry) {
    if (entry.thumbState !== null) return;
    setThumbState(entry, "queued");
    this.queue.add(entry);
    this.pump();
  },
  drop(entry) {
    if (entry.thumbState !== "queued") return;
    this.queue.delete(entry);
    setThumbState(entry, null);
  },
  reset() {
    this.queue.clear();
  },
  pump() {
    while (this.inFlight < THUMBS_IN_FLIGHT && this.queue.size > 0) {
      const entry = this.queue.values().next().value;
      this.queue.delete(entry);
      setThumbState(entry, "loading");
      this.inFlight++;
      const generation = state.generation;
      invoke("card_import_thumbnail", { path: entry.file.path }).then(
        (image) => { if (generation === state.generation) setThumb(entry, image); },
        (failure) => {
          if (generation !== state.generation) return;
          setThumbState(entry, "failed");
          entry.thumb.title = failureText(failure);
        },
      ).finally(() => { this.inFlight--; this.pump(); });
    }
  },
};

function setThumbState(entry, value) {
  entry.thumbState = value;
  if (value === null) delete entry.el.dataset.thumb;
  else entry.el.dataset.thumb = value;
}

function setThumb(entry, image) {
  if (!image) {
    setThumbState(entry, "none");
    entry.thumb.classList.add("none");
    return;
  }
  const img = document.createElement("img");
  img.alt = "";
  img.decoding = "async";
  img.addEventListener("load", () => { setThumbState(entry, "shown"); entry.thumb.classList.add("loaded"); }, { once: true });
  img.addEventListener("error", () => setThumbState(entry, "failed"), { once: true });
  setThumbState(entry, "decoding");
  showImage(img, image);
  entry.thumb.replaceChildren(img);
}

const visibility = new IntersectionObserver((records) => {
  for (const record of records) {
    const entry = state.byPath.get(record.target.dataset.path);
    if (!entry) continue;
    if (record.isIntersecting) thumbs.want(entry);
    else thumbs.drop(entry);
  }
}, { root: ui.list, rootMargin: "300px 0px" });

// ---- preview -------------------------------------------------------------------------------

let previewTicket = 0;

async function showPreview(entry) {
  if (state.current) {
    state.current.el.classList.remove("current");
    state.current.el.removeAttribute("aria-selected");
  }
  state.current = entry;
  entry.el.classList.add("current");
  entry.el.setAttribute("aria-selected", "true");
  ui.previewName.textContent = `${entry.file.name} · ${metaText(entry.file)}`;
  ui.preview.replaceChildren(mutedLine("Loading the preview…"));
  ui.preview.dataset.state = "loading";
  const ticket = ++previewTicket;
  try {
    const image = await invoke("card_import_preview", { path: entry.file.path });
    if (ticket !== previewTicket) return;
    if (!image) {
      ui.preview.replaceChildren(mutedLine("No preview for this file."));
      ui.preview.dataset.state = "none";
      return;
    }
    const img = document.createElement("img");
    img.alt = entry.file.name;
    img.addEventListener("load", () => { if (ticket === previewTicket) ui.preview.dataset.state = "shown"; }, { once: true });
    showImage(img, image);
    ui.preview.replaceChildren(img);
  } catch (failure) {
    if (ticket !== previewTicket) return;
    ui.preview.replaceChildren(mutedLine(failureText(failure)));
    ui.preview.dataset.state = "failed";
  }
}

// ---- destination, copy, JPEGs --------------------------------------------------------------

function destinationFolder() {
  const text = ui.dest.value.trim();
  if (text === "") return null;
  const trimmed = text.replace(/\/+$/, "");
  return trimmed === "" ? "/" : trimmed;
}

const joinPath = (folder, name) => (folder.endsWith("/") ? folder + name : `${folder}/${name}`);

function parentOf(path) {
  const at = path.lastIndexOf("/");
  return at <= 0 ? "/" : path.slice(0, at);
}

const nameOf = (path) => path.slice(path.lastIndexOf("/") + 1);

function stemOf(name) {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}

async function chooseDestination() {
  try {
    const chosen = await invoke("open_folder_dialog", { windowLabel: "main" });
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (typeof path === "string" && path !== "") ui.dest.value = path;
  } catch (failure) {
    const text = failureText(failure);
    if (/^command \S+ not found$/.test(text)) {
      // This build has no folder picker: the text field is the way to choose.
      ui.choose.hidden = true;
      ui.dest.focus();
    } else {
      say(text, true);
    }
  }
}

async function copySelected() {
  const folder = destinationFolder();
  if (!folder || !folder.startsWith("/")) {
    // A relative path would land wherever the program happens to run.
    say(folder ? "The destination must be a full folder path, starting with /." : "Choose a destination folder first.", true);
    ui.dest.focus();
    return;
  }
  const items = state.files
    .filter((e) => state.selected.has(e.file.path))
    .map((e) => ({ source: e.file.path, dest: joinPath(folder, e.file.name) }));
  if (items.length === 0) return;
  state.busy = "copy";
  state.cancelled = false;
  state.copied = [];
  state.jpegsMade.clear();
  refreshControls();
  say("");
  const bytes = items.reduce((sum, item) => sum + (state.byPath.get(item.source)?.file.size ?? 0), 0);
  showProgress(0, bytes, `0 of ${plural(items.length, "file", "files")} copied`);
  try {
    const copied = await invoke("card_import_copy", { items });
    state.copied = copied;
    const total = copied.reduce((sum, c) => sum + c.size, 0);
    showProgress(1, 1, `${copied.length} of ${plural(items.length, "file", "files")} copied · ${formatBytes(total)}`);
    say(copied.length === items.length ? `Copied ${plural(copied.length, "file", "files")} to ${folder}.`
      : `Copied ${copied.length} of ${plural(items.length, "file", "files")} to ${folder}; the rest were cancelled.`);
  } catch (failure) {
    say(failureText(failure), true);
  } finally {
    state.busy = null;
    refreshControls();
  }
}

function onCopyProgress({ payload }) {
  if (state.busy !== "copy") return;
  const { done, total, bytesDone, bytesTotal } = payload;
  if (bytesTotal > 0) showProgress(bytesDone, bytesTotal, `${done} of ${plural(total, "file", "files")} copied · ${formatBytes(bytesDone)} of ${formatBytes(bytesTotal)}`);
  else showProgress(done, total, `${done} of ${plural(total, "file", "files")} copied`);
}

async function makeJpegs() {
  const items = copiedRaws().map((c) => ({ source: c.dest, dest: joinPath(parentOf(c.dest), `${stemOf(c.name)}.jpg`) }));
  if (items.length === 0) return;
  state.busy = "jpegs";
  state.cancelled = false;
  refreshControls();
  say("");
  state.jpegFailures.clear();
  showProgress(0, items.length, `0 of ${plural(items.length, "JPEG", "JPEGs")} made`);
  try {
    const made = await invoke("card_import_make_jpegs", { items });
    for (const m of made) state.jpegsMade.add(m.source);
    showProgress(1, 1, `${made.length} of ${plural(items.length, "JPEG", "JPEGs")} made`);
    if (made.length === items.length) {
      say(`Made ${plural(made.length, "JPEG", "JPEGs")}.`);
    } else {
      // Each failed item came with its reason on its progress event; the rest were cancelled.
      const failed = [...state.jpegFailures].map(([source, error]) => `${nameOf(source)}: ${error}`);
      const cancelled = items.length - made.length - failed.length;
      const parts = [];
      if (failed.length > 0) parts.push(`${failed.length} could not be made`);
      if (cancelled > 0) parts.push(`${cancelled} were cancelled`);
      const head = `Made ${made.length} of ${plural(items.length, "JPEG", "JPEGs")}; ${parts.join(", ")}.`;
      say([head, ...failed].join("\n"), failed.length > 0);
    }
  } catch (failure) {
    say(failureText(failure), true);
  } finally {
    state.busy = null;
    refreshControls();
  }
}

function onJpegProgress({ payload }) {
  if (state.busy !== "jpegs") return;
  if (payload.error) state.jpegFailures.set(payload.source, payload.error);
  showProgress(payload.done, payload.total, `${payload.done} of ${plural(payload.total, "JPEG", "JPEGs")} made`);
}

async function cancel() {
  try {
    await invoke("card_import_cancel");
    state.cancelled = true;
    say("Cancelling…");
  } catch (failure) {
    say(failureText(failure), true);
  }
}

// ---- wiring --------------------------------------------------------------------------------

ui.folderForm.addEventListener("submit", (e) => {
  e.preventDefault();
  const path = ui.folder.value.trim();
  if (path !== "") scanFolder(path);
});
ui.eject.addEventListener("click", () => {
  const card = state.cards.find((c) => c.path === state.source?.path) ?? state.source;
  if (card) ejectCard(card);
});
ui.choose.addEventListener("click", chooseDestination);
ui.copy.addEventListener("click", copySelected);
ui.jpegs.addEventListener("click", makeJpegs);
ui.cancel.addEventListener("click", cancel);

onScreen("import", () => {
  if (!state.source && state.cards.length > 0) openSource({ ...state.cards[state.cards.length - 1], card: true });
  else if (!state.source) ui.folder.focus();
});

const subscriptions = [
  ["card-import://detected", ({ payload }) => {
    say(`${payload.name} is connected: ${volumeSummary(payload)}.`);
    addCard(payload);
  }],
  ["card-import://removed", ({ payload }) => removeCard(payload.volumeId)],
  ["card-import://scan-update", onScanUpdate],
  ["card-import://copy-progress", onCopyProgress],
  ["card-import://jpeg-progress", onJpegProgress],
  ["menu-card-import", () => showScreen("import")],
];

async function start() {
  refreshControls();
  if (!window.__LUMRA__) return;
  await Promise.all(subscriptions.map(([event, handler]) => listen(event, handler).catch(() => {})));
  try {
    const cards = await invoke("card_import_current");
    for (const card of cards) addCard(card);
  } catch (failure) {
    say(failureText(failure), true);
  }
  document.documentElement.dataset.importReady = "true";
}

start();
