// The interface's view of the shell: the bridge the shell injects into our pages.
const shell = window.__LUMRA__;
const missing = () => Promise.reject("the command channel is not available on this page");

export const invoke = shell ? shell.invoke : missing;
export const invokeRaw = shell ? shell.invokeRaw : missing;
export const listen = shell ? shell.listen : missing;
export const unlisten = shell ? shell.unlisten : () => {};
export const emit = shell ? shell.emit : missing;
