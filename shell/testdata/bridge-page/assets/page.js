// Drives the shell's bridge the way the real page does, then reports what it saw.
const invoke = (cmd, args = {}) =>
  window.webkit.messageHandlers.zt
    .postMessage(JSON.stringify({ cmd, args }))
    .catch((e) => Promise.reject(e?.message ?? String(e)));
window.__ztListeners = {};
window.__ztDispatch = (id, event, payload) => window.__ztListeners[id]?.({ event, id, payload });
let nextHandler = 1;
async function listen(event, callback) {
  const handler = nextHandler++;
  window.__ztListeners[handler] = callback;
  const eventId = await invoke('plugin:event|listen', { event, handler });
  return () => {
    delete window.__ztListeners[handler];
    return invoke('plugin:event|unlisten', { event, eventId });
  };
}
const add = (tag, attributes) => {
  const element = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, value);
  document.body.append(element);
};
const settle = (p) => p.then((value) => ({ ok: true, value }), (error) => ({ ok: false, error }));
const link = (href, target, init = {}) => {
  const a = document.createElement('a');
  a.href = href;
  if (target) a.target = target;
  a.textContent = href;
  document.body.append(a);
  a.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...init }));
};

(async () => {
  const report = { href: location.href };
  report.echo = await settle(invoke('echo', { text: 'h\u00e9 "quoted" \u2028' }));
  report.unknown = await settle(invoke('no_such_command'));
  report.refused = await settle(invoke('plugin:window|set_size', { width: 10, height: 10 }));
  report.title = await settle(invoke('plugin:window|title'));
  report.innerSize = await settle(invoke('plugin:window|inner_size'));

  const ticks = [];
  await new Promise((resolve) => {
    listen('tick', (e) => {
      ticks.push(e.payload);
      if (ticks.length === 3) resolve();
    }).then((unlisten) => {
      report.unlistenType = typeof unlisten;
      return invoke('start_ticks');
    });
  });
  report.ticks = ticks;

  // The page has no frames: none of these may reach the core, and the page itself still does.
  const attack = (frame) => `<script src="/assets/attack.js" data-frame="${frame}"></script>`;
  add('iframe', { srcdoc: attack('srcdoc') });
  add('iframe', { sandbox: 'allow-scripts', srcdoc: attack('sandboxed srcdoc') });
  add('iframe', { src: '/assets/frame.html' });
  add('object', { data: '/assets/frame.html' });
  await new Promise((resolve) => setTimeout(resolve, 1000));
  report.identifier = await settle(invoke('plugin:app|identifier'));

  link('https://example.org/new-window', '_blank');
  link('mailto:someone@example.org', null, { ctrlKey: true });
  document.getElementById('state').textContent = 'bridge fixture: reported';
  await invoke('report', report);

  // Every one of these must be stopped by the shell; the page stays.
  add('iframe', { src: 'http://example.invalid/frame.html' });
  await new Promise((resolve) => setTimeout(resolve, 300));
  location.href = 'file:///etc/passwd';
  await new Promise((resolve) => setTimeout(resolve, 300));
  location.href = 'http://example.invalid/away.html';
  setTimeout(() => invoke('still_here', { href: location.href }), 1000);
})();
