// The shell page: a console that invokes any command with JSON arguments and shows every
// event as it arrives.
import { invoke, listen } from "./bridge.js";
import { showScreen } from "./screens.js";

const COMMANDS = [
  "plugin:app|name", "plugin:app|version", "plugin:app|identifier",
  "plugin:event|emit", "plugin:path|resolve_directory", "plugin:path|join",
  "plugin:window|get_all_windows", "plugin:window|title", "plugin:window|inner_size",
  "plugin:window|is_maximized", "plugin:window|internal_toggle_maximize",
  "plugin:webview|create_webview_window", "plugin:webview|get_all_webviews",
  "existing_files", "read_file_bytes", "write_binary_file", "fetch_http_bytes",
  "card_import_current", "card_import_describe", "card_import_scan", "card_import_preview",
  "card_import_thumbnail", "card_import_copy", "card_import_make_jpegs", "card_import_cancel",
  "card_import_eject",
];

const status = document.getElementById("status");
const form = document.getElementById("invoke-form");
const command = document.getElementById("command");
const args = document.getElementById("args");
const answer = document.getElementById("answer");
const timing = document.getElementById("timing");
const events = document.getElementById("events");

const list = document.getElementById("commands");
for (const name of COMMANDS) {
  const option = document.createElement("option");
  option.value = name;
  list.append(option);
}

function show(text, failed) {
  answer.textContent = text;
  answer.classList.toggle("error", failed);
}

function describe(value) {
  if (value instanceof ArrayBuffer) return `${value.byteLength} bytes`;
  return JSON.stringify(value, null, 2);
}

form.addEventListener("submit", async (e) => {
  e.preventDefault();
  let parsed;
  try {
    parsed = args.value.trim() === "" ? {} : JSON.parse(args.value);
  } catch (failure) {
    show(`The arguments are not JSON: ${failure.message}`, true);
    return;
  }
  const started = performance.now();
  try {
    const value = await invoke(command.value.trim(), parsed);
    show(describe(value), false);
  } catch (failure) {
    show(String(failure), true);
  }
  timing.textContent = `${(performance.now() - started).toFixed(1)} ms`;
});

document.getElementById("clear-events").addEventListener("click", () => events.replaceChildren());

listen("*", ({ event, payload }) => {
  const item = document.createElement("li");
  const name = document.createElement("span");
  name.className = "name";
  name.textContent = event;
  item.append(name, " ", JSON.stringify(payload));
  events.prepend(item);
}).catch(() => {});

listen("menu-command-palette", () => {
  showScreen("console");
  command.focus();
}).catch(() => {});

if (window.__LUMRA__) {
  invoke("plugin:app|version").then(
    (version) => { status.textContent = `Ready · version ${version}`; },
    (failure) => { status.textContent = `Ready · ${failure}`; });
} else {
  status.textContent = "Ready · no command channel";
}
