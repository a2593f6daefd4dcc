// The screens of the main window and the nav buttons that switch between them.
const handlers = new Map();

export function showScreen(name) {
  for (const screen of document.querySelectorAll("main[data-screen]")) screen.hidden = screen.dataset.screen !== name;
  for (const button of document.querySelectorAll("nav.screens button[data-screen]")) {
    if (button.dataset.screen === name) button.setAttribute("aria-current", "page");
    else button.removeAttribute("aria-current");
  }
  document.documentElement.dataset.screen = name;
  for (const handler of handlers.get(name) ?? []) handler();
}

// Runs `handler` each time the screen `name` is shown.
export function onScreen(name, handler) {
  if (!handlers.has(name)) handlers.set(name, []);
  handlers.get(name).push(handler);
}

for (const button of document.querySelectorAll("nav.screens button[data-screen]")) {
  button.addEventListener("click", () => showScreen(button.dataset.screen));
}
// The window opens on the import screen; the command console, a developer's tool, has no
// button of its own and opens from the View menu's command palette (Control+K).
document.documentElement.dataset.screen = "import";
