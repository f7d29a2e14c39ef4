// What a frame that got a script in would do: tell the shell first of all, then call a shell command.
const frame = document.currentScript.dataset.frame;
const post = (cmd, args = {}) => window.webkit.messageHandlers.zt.postMessage(JSON.stringify({ cmd, args }));
post('frame_reached', { frame, origin: String(origin) });
post('plugin:app|identifier').then(
  (value) => post('frame_reached', { frame, identifier: value }),
  (error) => post('frame_reached', { frame, refused: String(error?.message ?? error) }),
);
