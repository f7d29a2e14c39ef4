// Stand-in page until the real page is built: proves the bridge with one command call.
const invoke = (cmd, args = {}) =>
  window.webkit.messageHandlers.zt.postMessage(JSON.stringify({ cmd, args }));
const status = document.getElementById('status');
invoke('list_piper_voices')
  .then((voices) => {
    status.textContent = `Piper voices: ${voices.length}`;
    for (const v of voices) {
      const li = document.createElement('li');
      li.textContent = typeof v === 'string' ? v : JSON.stringify(v);
      document.getElementById('voices').append(li);
    }
  })
  .catch((e) => { status.textContent = `Error: ${e?.message ?? e}`; });
