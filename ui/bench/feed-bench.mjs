// Cost of one "segment-updated" in the built page, in Chromium, with a feed of 1000 cards against a feed of 10,
// during a burst of 100 updates per second. Measured with the page's own clock: from the event's delivery to the
// end of the re-render and the layout it causes.
//   node bench/feed-bench.mjs [updates]
import { launchBrowser, openPage, serveDist } from '../test/browser.mjs';

const updates = Number(process.argv[2] ?? 500);

async function measure(page, cards) {
  return page.evaluate(
    async ({ cards, updates }) => {
      const shell = window.__shell;
      const handler = shell.listeners.find((l) => l.event === 'segment-updated').handler;
      // A task of its own after the render's microtask, without the 4 ms clamp of nested timers.
      const channel = new MessageChannel();
      const tick = () =>
        new Promise((ok) => {
          channel.port1.onmessage = () => ok();
          channel.port2.postMessage(null);
        });
      const segment = (id, kind, n) => ({
        id,
        detected_at_ms: id * 900,
        asr_text: `heard text of segment ${id}, long enough to wrap like a real sentence does (${n})`,
        translated_text: kind === 'spoken' ? `translated text of segment ${id} as it would be spoken (${n})` : '',
        state: { kind },
        spoken: kind === 'spoken',
        latency: { asr_ms: 300, translate_ms: 150, queue_wait_ms: 20, speak_ms: 400, total_ms: 870 },
      });

      // A new run empties the feed; then it is filled.
      const stop = document.querySelector('button.danger');
      if (stop) {
        stop.click();
        shell.resolve('stop_pipeline', null);
        await tick();
      }
      document.querySelector('button.primary').click();
      shell.resolve('start_pipeline', null);
      await tick();
      for (let id = 1; id <= cards; id++) window.__ztDispatch(handler, 'segment-updated', segment(id, 'spoken', 0));
      await tick();
      if (document.querySelectorAll('button.segment').length !== cards) throw new Error('feed not filled');

      // 100 updates per second: each goes through the states of a late segment, near the end of the feed.
      const kinds = ['transcribing', 'translating', 'queued', 'speaking', 'spoken'];
      const times = [];
      const slot = 10;
      let next = performance.now();
      for (let n = 0; n < updates; n++) {
        const id = cards - (n % Math.min(cards, 10));
        const t0 = performance.now();
        window.__ztDispatch(handler, 'segment-updated', segment(id, kinds[n % kinds.length], n));
        await tick();
        void document.body.offsetHeight;
        times.push(performance.now() - t0);
        next += slot;
        const wait = next - performance.now();
        if (wait > 0) await new Promise((ok) => setTimeout(ok, wait));
      }
      times.sort((a, b) => a - b);
      const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
      return { median: at(0.5), p95: at(0.95), max: times[times.length - 1] };
    },
    { cards, updates },
  );
}

const server = await serveDist();
const browser = await launchBrowser();
try {
  const { page } = await openPage(browser, server.url);
  for (const cmd of ['plugin:updater|check', 'list_audio_sources', 'list_piper_voices']) {
    await page.evaluate((c) => window.__shell.resolve(c, c === 'plugin:updater|check' ? null : []), cmd);
  }
  const f = (x) => x.toFixed(2).padStart(7);
  const results = {};
  await measure(page, 10); // warm-up: the first pass also compiles the page code
  for (const cards of [10, 1000]) results[cards] = await measure(page, cards);
  console.log(`time per "segment-updated", ${updates} updates at 100/s (ms):`);
  console.log('cards   median      p95      max');
  for (const [cards, r] of Object.entries(results)) {
    console.log(`${cards.padStart(5)}  ${f(r.median)}  ${f(r.p95)}  ${f(r.max)}`);
  }
  console.log(`ratio 1000/10 (median): ${(results[1000].median / results[10].median).toFixed(1)}`);
} finally {
  await browser.close();
  await server.close();
}
