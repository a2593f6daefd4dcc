// What every page driver of the end-to-end tests uses: reporting a step, a screenshot, and
// waiting for the screen.
const { invoke } = window.__LUMRA__;

export const report = (name, ok, detail = null) => invoke("e2e_report", { name, ok, detail });
export const shot = async (name) => {
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  await invoke("e2e_screenshot", { name }).catch(() => {});
};
export const $ = (id) => document.getElementById(id);
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function until(probe, ms) {
  const end = performance.now() + ms;
  for (;;) {
    const value = probe();
    if (value) return value;
    if (performance.now() > end) return null;
    await sleep(50);
  }
}

export async function step(name, body) {
  try {
    const { ok, detail } = await body();
    await report(name, ok, detail);
    return ok;
  } catch (failure) {
    await report(name, false, String(failure?.stack ?? failure));
    return false;
  }
}

export function typeInto(input, text) {
  input.focus();
  input.value = text;
  input.dispatchEvent(new Event("input", { bubbles: true }));
}
