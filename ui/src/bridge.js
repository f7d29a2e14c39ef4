// The page's only way to the shell: commands through WebKit's script-message handler "zt" (registered with
// reply), events delivered by the shell through window.__ztDispatch.

const listeners = {};
let nextHandlerId = 1;

window.__ztListeners = listeners;
window.__ztDispatch = (id, event, payload) => listeners[id]?.({ event, id, payload });

// WebKit may reject with an Error object; callers always get the plain text.
function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}

export function invoke(cmd, args = {}) {
  const handler = window.webkit?.messageHandlers?.zt;
  if (!handler) return Promise.reject('the shell bridge is not available');
  try {
    // postMessage runs now, so calls reach the shell in the order they were made.
    return Promise.resolve(handler.postMessage(JSON.stringify({ cmd, args }))).catch((error) => {
      throw errorText(error);
    });
  } catch (error) {
    return Promise.reject(errorText(error));
  }
}

export async function listen(event, callback) {
  const handler = nextHandlerId++;
  listeners[handler] = callback;
  let eventId;
  try {
    eventId = await invoke('plugin:event|listen', { event, handler });
  } catch (error) {
    delete listeners[handler];
    throw error;
  }
  let listening = true;
  return async () => {
    if (!listening) return;
    listening = false;
    delete listeners[handler];
    await invoke('plugin:event|unlisten', { event, eventId });
  };
}
