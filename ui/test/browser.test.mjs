// The built page in Debian's Chromium with the fake shell: every region renders, the run button and the cards
// behave, both colour schemes apply and every text in them can be read. Screenshots of both schemes at 800x600
// go to ZT_PAGE_ARTIFACTS.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { launchBrowser, openPage, serveDist } from './browser.mjs';
import { labelAndFirstLine, measureTexts, shortfalls } from './legibility.mjs';

const artifacts = process.env.ZT_PAGE_ARTIFACTS || join(tmpdir(), 'zt-page-artifacts');
mkdirSync(artifacts, { recursive: true });

let server;
before(async () => {
  server = await serveDist();
});
after(() => server.close());

const shell = (page, fn, ...args) => page.evaluate(([name, a]) => window.__shell[name](...a), [fn, args]);

function card(id, kind, fields = {}) {
  return {
    id,
    detected_at_ms: id * 1000,
    asr_text: '',
    translated_text: '',
    state: { kind },
    spoken: false,
    latency: { asr_ms: null, translate_ms: null, queue_wait_ms: null, speak_ms: null, total_ms: 0 },
    ...fields,
  };
}

// Answers the start-up calls, opens the advanced section with the ElevenLabs panel: the idle screenshots.
async function showIdle(page) {
  await shell(page, 'resolve', 'plugin:updater|check', { rid: 1, version: '0.2.0', currentVersion: '0.1.0' });
  await shell(page, 'resolve', 'list_audio_sources', [{ pid: 4242, name: 'video-player' }]);
  await shell(page, 'resolve', 'list_piper_voices', ['en_US-ryan-high']);
  await shell(page, 'resolve', 'get_llm_settings', {
    provider: 'openai',
    base_url: 'https://api.openai.com/v1',
    model: 'gpt-4o-mini',
    api_key: '',
  });
  await shell(page, 'resolve', 'get_elevenlabs_settings', {
    api_key: '',
    voice_id: '21m00Tcm4TlvDq8ikWAM',
    model_id: 'eleven_multilingual_v2',
  });
  await page.click('summary');
  await page.locator('select').filter({ hasText: 'ElevenLabs' }).selectOption('elevenlabs');
  await page.waitForSelector('text=Save key');
}

// Starts a run and fills the feed: the running screenshots.
async function showARun(page) {
  await page.click('button.primary');
  await shell(page, 'resolve', 'start_pipeline', null);
  await page.waitForSelector('.stage-bar');
  await shell(page, 'emit', 'level', [0.012, 0.004]);
  await shell(page, 'emit', 'stage-active', ['translating', true]);
  const latency = { asr_ms: 310, translate_ms: 180, queue_wait_ms: 12, speak_ms: 420, total_ms: 922 };
  await shell(page, 'emit', 'segment-updated', card(1, 'spoken', { asr_text: 'Hola a todos, bienvenidos.', translated_text: 'Hello everyone, welcome.', latency }));
  await shell(page, 'emit', 'segment-updated', card(2, 'missed', { asr_text: 'Empecemos ya.', state: { kind: 'missed', reason: 'skipped by jump to live' } }));
  await shell(page, 'emit', 'segment-updated', card(3, 'translating', { asr_text: 'El tema de hoy es' }));
  await shell(page, 'emit', 'segment-updated', card(4, 'error', { asr_text: 'Bonjour à tous.', state: { kind: 'error', message: 'translation worker error: no model for fr-es' } }));
  await page.click('.debug-toggle input');
  await page.waitForSelector('.segment-debug');
}

describe('the page in Chromium', () => {
  it('renders every region, runs, and updates cards in place (dark scheme)', async () => {
    const browser = await launchBrowser({ colorScheme: 'dark' });
    try {
      const { page, problems } = await openPage(browser, server.url);
      assert.equal(await page.title(), 'zorvikTranslator');
      assert.equal(await page.locator('html').getAttribute('lang'), 'en');
      assert.ok(await page.$eval('img.logo', (img) => img.complete && img.naturalWidth > 0), 'logo loads');
      assert.equal(await page.textContent('h1'), 'zorvikTranslator');
      for (const selector of ['.brand', '.panel', 'details.advanced', '.controls', '.feed', '.feed-header', '.empty']) {
        assert.equal(await page.locator(selector).count(), 1, selector);
      }
      assert.deepEqual(
        await page.evaluate(() => window.__shell.commands()),
        ['plugin:updater|check', 'list_audio_sources', 'list_piper_voices', 'get_llm_settings', 'get_elevenlabs_settings']
          .concat(Array(5).fill('plugin:event|listen')),
      );

      // The style sheet applied: the dark page colours.
      const colours = await page.evaluate(() => ({
        page: getComputedStyle(document.documentElement).backgroundColor,
        panel: getComputedStyle(document.querySelector('.panel')).backgroundColor,
      }));
      assert.deepEqual(colours, { page: 'rgb(26, 26, 30)', panel: 'rgb(35, 35, 40)' });

      // A click on the caption "Latency mode" itself leaves the mode alone.
      await page.click('.panel > label:has(.latency-modes)', { position: { x: 20, y: 8 } });
      assert.equal(await page.$eval('input[value=balanced]', (r) => r.checked), true);
      await page.click('text=Ultra Low (400-700ms)');
      assert.equal(await page.$eval('input[value=ultra-low]', (r) => r.checked), true);

      await page.click('button.primary');
      const start = page.locator('button.primary');
      assert.equal(await start.textContent(), 'Starting...');
      assert.equal(await start.isDisabled(), true);
      await shell(page, 'resolve', 'start_pipeline', null);
      await page.waitForSelector('button.danger');
      assert.equal(await page.textContent('.status.on'), 'Running');

      await shell(page, 'emit', 'segment-updated', card(1, 'transcribing'));
      await shell(page, 'emit', 'segment-updated', card(2, 'detected'));
      await page.waitForSelector('button.segment >> nth=1');
      await page.$eval('button.segment', (el) => {
        el.dataset.seen = 'yes';
      });
      await shell(page, 'emit', 'segment-updated', card(1, 'spoken', { asr_text: 'hola', translated_text: 'hello' }));
      await page.waitForSelector('button.segment:not(.state-pending)');
      const cards = await page.$$eval('button.segment', (els) =>
        els.map((el) => ({ seen: el.dataset.seen, status: el.querySelector('.segment-status').textContent, disabled: el.disabled })),
      );
      assert.deepEqual(cards, [
        { seen: 'yes', status: 'Spoken', disabled: false },
        { seen: undefined, status: 'Detected', disabled: true },
      ]);
      await page.click('button.segment >> nth=0');
      assert.deepEqual((await page.evaluate(() => window.__shell.callsOf('replay_segment')))[0].args, { segmentId: 1 });
      assert.deepEqual(problems, []);
    } finally {
      await browser.close();
    }
  });

  it('shows the chosen source after a refresh drops it, and Start sends that one', async () => {
    const browser = await launchBrowser();
    try {
      const { page, problems } = await openPage(browser, server.url);
      const select = page.locator('.panel select').first();
      await shell(page, 'resolve', 'list_audio_sources', [{ pid: 4242, name: 'video-player' }]);
      await select.selectOption('4242');
      await page.click('text=Refresh');
      await shell(page, 'resolve', 'list_audio_sources', [{ pid: 7, name: 'music-player' }]);
      await page.waitForSelector('.panel select option[value="7"]', { state: 'attached' });
      const shown = () => select.evaluate((s) => ({ value: s.value, text: s.selectedOptions[0]?.textContent }));
      assert.deepEqual(await shown(), { value: '4242', text: 'video-player (pid 4242) -- no longer listed' });
      await page.click('button.primary');
      const [start] = await page.evaluate(() => window.__shell.callsOf('start_pipeline'));
      assert.equal(start.args.config.pid, 4242);
      assert.deepEqual(problems, []);
    } finally {
      await browser.close();
    }
  });

  it('every change of the feed brings its newest card into view, from the top of a long feed', async () => {
    const browser = await launchBrowser();
    try {
      const { page, problems } = await openPage(browser, server.url);
      const text = (id, what, times) =>
        `${what} of segment ${id}, long enough to wrap like a sentence does. `.repeat(times);
      const spoken = (id, times = 1) =>
        card(id, 'spoken', { asr_text: text(id, 'heard', times), translated_text: text(id, 'translated', times) });
      for (let id = 1; id <= 38; id++) await shell(page, 'emit', 'segment-updated', spoken(id));
      await shell(page, 'emit', 'segment-updated', card(39, 'translating', { asr_text: text(39, 'heard', 1) }));
      await shell(page, 'emit', 'segment-updated', card(40, 'detected'));

      // Where the feed and the window come to rest: how far the feed's end is (its scroll position counts from
      // its end), and whether the newest card is wholly inside the feed's box and the window.
      const rest = () =>
        page.evaluate(async () => {
          const feed = document.querySelector('.feed');
          const frame = () => new Promise((ok) => requestAnimationFrame(ok));
          let last = '';
          for (let still = 0, n = 0; still < 30 && n < 900; n++) {
            await frame();
            const at = `${feed.scrollTop} ${scrollY} ${feed.scrollHeight}`;
            still = at === last ? still + 1 : 0;
            last = at;
          }
          const newest = [...feed.querySelectorAll('.segment')].pop().getBoundingClientRect();
          const box = feed.getBoundingClientRect();
          return {
            short: Math.round(Math.abs(feed.scrollTop)),
            newestShown: newest.top >= box.top && newest.bottom <= box.bottom && newest.bottom <= innerHeight,
          };
        });
      await rest();
      const changes = [
        ['an update of the card at the top', spoken(2, 2)],
        ['one new card', card(41, 'detected')],
        ['a new card taller than the cards so far', spoken(42, 4)],
        ['an update of an earlier card out of view', spoken(39, 3)],
      ];
      for (const [what, segment] of changes) {
        await page.evaluate(() => {
          const feed = document.querySelector('.feed');
          feed.scrollTop = -feed.scrollHeight;
        });
        await rest();
        await shell(page, 'emit', 'segment-updated', segment);
        assert.deepEqual(await rest(), { short: 0, newestShown: true }, what);
      }
      assert.deepEqual(problems, []);
    } finally {
      await browser.close();
    }
  });

  // A picture of the whole page in a window as tall as the page: off-screen cards are not drawn, so a picture of
  // more than the window would show them empty.
  async function wholePage(page, name) {
    const height = await page.evaluate(() => document.documentElement.scrollHeight);
    await page.setViewportSize({ width: 800, height });
    await page.waitForTimeout(300);
    await page.screenshot({ path: join(artifacts, name) });
    await page.setViewportSize({ width: 800, height: 600 });
  }

  for (const scheme of ['dark', 'light']) {
    it(`looks right in the ${scheme} scheme, idle and running; screenshots`, async () => {
      const browser = await launchBrowser({ colorScheme: scheme });
      try {
        const { page, problems } = await openPage(browser, server.url);
        await showIdle(page);
        // "Save key" stays on one line beside the long hint: as high as the one-line "Refresh".
        const height = (text) => page.locator(`button:text-is("${text}")`).evaluate((b) => b.offsetHeight);
        assert.equal(await height('Save key'), await height('Refresh'));
        await page.mouse.move(0, 0);
        await wholePage(page, `page-${scheme}-idle.png`);

        await showARun(page);
        const colours = await page.evaluate(() => ({
          page: getComputedStyle(document.documentElement).backgroundColor,
          text: getComputedStyle(document.documentElement).color,
          panel: getComputedStyle(document.querySelector('.panel')).backgroundColor,
          card: getComputedStyle(document.querySelector('.segment')).backgroundColor,
        }));
        const expected =
          scheme === 'light'
            ? { page: 'rgb(244, 244, 246)', text: 'rgb(26, 26, 30)', panel: 'rgb(255, 255, 255)', card: 'rgb(255, 255, 255)' }
            : { page: 'rgb(26, 26, 30)', text: 'rgb(232, 232, 234)', panel: 'rgb(35, 35, 40)', card: 'rgb(35, 35, 40)' };
        assert.deepEqual(colours, expected);
        // The fill, scaled from the meter's left edge, covers rms / (4 x threshold) of it: 0.012 / 0.016.
        const fill = await page.evaluate(() => {
          const meter = document.querySelector('.level-meter');
          const box = meter.getBoundingClientRect();
          const bar = document.querySelector('.level-fill').getBoundingClientRect();
          return { left: bar.left - box.left - meter.clientLeft, share: bar.width / meter.clientWidth };
        });
        assert.equal(fill.left, 0);
        assert.ok(Math.abs(fill.share - 0.75) < 0.005, `fill share ${fill.share}`);
        // Every card label holds its text, and all are as wide, so that the texts start in one column.
        const labels = await page.$$eval('.segment-label', (els) =>
          els.map((el) => {
            const text = document.createRange();
            text.selectNodeContents(el);
            const box = el.getBoundingClientRect();
            return { fits: text.getBoundingClientRect().right <= box.right + 0.5, width: box.width };
          }),
        );
        assert.ok(labels.length >= 4);
        assert.deepEqual(new Set(labels.map((l) => l.fits)), new Set([true]));
        assert.equal(new Set(labels.map((l) => l.width)).size, 1);

        // Let the meter's and the scroll's transitions finish, away from any hover, before the picture.
        await page.mouse.move(0, 0);
        await page.waitForTimeout(600);
        // The feed end scrolled the window down to the cards: one picture there, one of the top, one of it all.
        await page.screenshot({ path: join(artifacts, `page-${scheme}-feed.png`) });
        await page.evaluate(() => window.scrollTo(0, 0));
        await page.waitForTimeout(100);
        await page.screenshot({ path: join(artifacts, `page-${scheme}.png`) });
        await wholePage(page, `page-${scheme}-running.png`);
        assert.deepEqual(problems, []);
      } finally {
        await browser.close();
      }
    });
  }

  // Every state a card can be in, each once without a translation and, where a translation can have come before
  // it, once with one; the spoken one's wraps.
  const STATES = [
    ['detected', {}],
    ['transcribing', {}],
    ['translating', {}],
    ['queued', {}],
    ['speaking', {}],
    ['spoken', {}],
    ['missed', { reason: 'no speech detected in this segment' }],
    ['error', { message: 'translation worker error: no model for fr-es' }],
  ];
  const TRANSLATABLE = ['queued', 'speaking', 'spoken', 'missed', 'error'];
  const WRAPPING = 'The translation of this segment runs on long enough to wrap onto a second line. '.repeat(2);

  for (const scheme of ['dark', 'light']) {
    it(`every text can be read in the ${scheme} scheme, stopped and running, on cards of every state`, async () => {
      const browser = await launchBrowser({ colorScheme: scheme });
      try {
        const { page, problems } = await openPage(browser, server.url);
        await shell(page, 'resolve', 'plugin:updater|check', { rid: 1, version: '0.2.0', currentVersion: '0.1.0' });
        await shell(page, 'reject', 'list_audio_sources', 'no sound server');
        await shell(page, 'resolve', 'list_piper_voices', ['en_US-ryan-high']);
        await page.waitForSelector('.error-banner');
        // The LLM panel with its empty key field, and the voice hint.
        await page.click('summary');
        await page.locator('select').filter({ hasText: 'NLLB' }).selectOption('llm');
        await page.waitForSelector('.llm-settings');

        const short = [];
        const measured = async (what) => {
          // Away from any hover, and with the colours' transitions (a button turning from Stop to Start) ended.
          await page.mouse.move(0, 0);
          await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)));
          const texts = await page.evaluate(measureTexts);
          short.push(...shortfalls(texts).map((line) => `${what}: ${line}`));
          return texts;
        };
        await measured('stopped');

        await page.click('button.primary');
        await shell(page, 'resolve', 'start_pipeline', null);
        await page.waitForSelector('.stage-bar');
        await shell(page, 'emit', 'level', [0.012, 0.004]);
        await shell(page, 'emit', 'stage-active', ['translating', true]);
        let id = 0;
        for (const [kind, state] of STATES) {
          const fields = { asr_text: 'Hola a todos, bienvenidos.', state: { kind, ...state } };
          await shell(page, 'emit', 'segment-updated', card(++id, kind, fields));
          if (TRANSLATABLE.includes(kind)) {
            const translated_text = kind === 'spoken' ? WRAPPING : 'Hello everyone, welcome.';
            await shell(page, 'emit', 'segment-updated', card(++id, kind, { ...fields, translated_text }));
          }
        }
        await page.click('.debug-toggle input');
        await page.waitForFunction((n) => document.querySelectorAll('.segment-debug').length === n, id);
        await page.waitForSelector('.stage-box.active >> nth=1');
        const running = await measured('running');
        const statuses = new Set(running.filter((t) => t.where.includes('segment-status')).map((t) => t.text));
        assert.equal(statuses.size, STATES.length, `every state's card measured: ${[...statuses]}`);

        await page.click('button.danger');
        await shell(page, 'resolve', 'stop_pipeline', null);
        await page.waitForSelector('button.primary');
        // The ElevenLabs panel, with its own hint and empty key field.
        await page.locator('select').filter({ hasText: 'ElevenLabs' }).selectOption('elevenlabs');
        await page.waitForSelector('text=Save key');
        await measured('stopped after a run');
        // Once each: the debug row repeats its units on every card.
        assert.deepEqual([...new Set(short)], []);

        // A translation that wraps has its label on its first line, on the same baseline.
        const wrapped = page.locator('.segment-line.translated', { hasText: 'runs on long enough' });
        const { label, firstLine, lines } = await wrapped.evaluate(labelAndFirstLine);
        assert.ok(lines >= 2, `the translation wraps: ${lines} lines`);
        const where = JSON.stringify({ label, firstLine });
        const within = label.top >= firstLine.top - 1 && label.bottom <= firstLine.bottom + 1;
        assert.ok(within, `label within the first line: ${where}`);
        assert.ok(Math.abs(label.baseline - firstLine.baseline) <= 1, `label on the first line's baseline: ${where}`);
        assert.deepEqual(problems, []);
      } finally {
        await browser.close();
      }
    });
  }
});
