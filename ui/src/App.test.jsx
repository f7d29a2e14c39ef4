import '../test/fake-shell.js';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { options } from 'preact';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from './App.jsx';
import { KOKORO_VOICES } from './options.js';

let shell;
let scrolled;

beforeEach(() => {
  shell = globalThis.__createFakeShell();
  scrolled = vi.spyOn(Element.prototype, 'scrollIntoView').mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

// Lets every answer already given travel through the bridge's promises and re-render.
async function settle() {
  await act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
}

async function answer(cmd, value) {
  shell.resolve(cmd, value);
  await settle();
}

async function fail(cmd, text) {
  shell.reject(cmd, text);
  await settle();
}

async function emit(event, payload) {
  await act(() => shell.emit(event, payload));
}

async function mount() {
  const view = render(<App />);
  await settle();
  return view;
}

const button = (name) => screen.getByRole('button', { name });
const banner = () => document.querySelector('.error-banner span')?.textContent ?? null;
const cards = () => [...document.querySelectorAll('button.segment')];

// The control inside the label whose own caption is `caption`.
function field(caption) {
  const label = [...document.querySelectorAll('label')].find((l) => l.firstChild?.textContent.trim() === caption);
  if (!label) throw new Error(`no field ${caption}`);
  return label.querySelector('select, input');
}

function choose(caption, value) {
  const select = field(caption);
  select.value = value;
  fireEvent.change(select);
}

function segment(id, kind, extra = {}) {
  return {
    id,
    detected_at_ms: 1000 * id,
    asr_text: '',
    translated_text: '',
    state: { kind, ...(extra.state ?? {}) },
    spoken: kind === 'spoken',
    latency: { asr_ms: null, translate_ms: null, queue_wait_ms: null, speak_ms: null, total_ms: 0 },
    ...extra.fields,
  };
}

async function startRun() {
  fireEvent.click(button('Start'));
  await answer('start_pipeline', null);
}

describe('start-up', () => {
  it('makes the eleven calls in order without waiting for answers', async () => {
    await mount();
    expect(shell.commands()).toEqual([
      'plugin:updater|check',
      'list_audio_sources',
      'list_piper_voices',
      'get_llm_settings',
      'get_elevenlabs_settings',
      'plugin:event|listen',
      'plugin:event|listen',
      'plugin:event|listen',
      'plugin:event|listen',
      'plugin:event|listen',
    ]);
    expect(shell.calls[0].args).toEqual({});
    expect(shell.callsOf('plugin:event|listen').map((c) => c.args.event)).toEqual([
      'level',
      'stage-active',
      'segment-updated',
      'pipeline-error',
      'pipeline-stopped',
    ]);
    // Nothing answered yet, so nothing else was asked.
    expect(shell.calls).toHaveLength(10);
  });

  it('shows sources and voices as listed, with "System (everything)" first', async () => {
    await mount();
    expect([...field('Audio source').options].map((o) => o.textContent)).toEqual(['System (everything)']);
    await answer('list_audio_sources', [
      { pid: 4242, name: 'player' },
      { pid: 7, name: 'browser' },
    ]);
    await answer('list_piper_voices', ['en_US-ryan-high', 'xx_YY-odd-low']);
    expect([...field('Audio source').options].map((o) => o.textContent)).toEqual([
      'System (everything)',
      'player (pid 4242)',
      'browser (pid 7)',
    ]);
    expect([...field('Voice').options].map((o) => o.textContent)).toEqual([
      'Auto',
      'Ryan (clear male, high quality)',
      'xx_YY-odd-low',
    ]);
  });

  it('ignores failed settings loads and a failed update check', async () => {
    await mount();
    await fail('plugin:updater|check', 'offline');
    await fail('get_llm_settings', 'boom');
    await fail('get_elevenlabs_settings', 'boom');
    expect(banner()).toBeNull();
    expect(document.querySelector('.update-banner')).toBeNull();
  });
});

describe('run control', () => {
  it('sends the chosen settings, shows Starting... then Running, and Stop ends it', async () => {
    await mount();
    await answer('list_audio_sources', [{ pid: 4242, name: 'player' }]);
    await answer('list_piper_voices', ['en_US-ryan-high']);
    choose('Audio source', '4242');
    choose('Target language', 'de');
    choose('Voice', 'en_US-ryan-high');
    fireEvent.click(button('Start'));
    await settle();
    expect(button('Starting...').disabled).toBe(true);
    expect(document.querySelector('.status').textContent).toBe('Stopped');
    expect(field('Audio source').disabled).toBe(false);
    const [call] = shell.callsOf('start_pipeline');
    expect(JSON.stringify(call.args)).toBe(
      JSON.stringify({
        config: {
          pid: 4242,
          source_lang: 'zh',
          target_lang: 'de',
          latency_mode: 'balanced',
          asr_model: null,
          tts_engine: null,
          tts_voice: 'en_US-ryan-high',
          translation_engine: null,
        },
      }),
    );

    await answer('start_pipeline', null);
    expect(document.querySelector('.status').className).toBe('status on');
    expect(document.querySelector('.stage-bar')).not.toBeNull();
    expect(button('Stop').className).toBe('danger');
    expect(button('Jump to Live').disabled).toBe(false);

    await emit('segment-updated', segment(1, 'spoken', { fields: { translated_text: 'Hi' } }));
    fireEvent.click(button('Stop'));
    await settle();
    expect(shell.callsOf('stop_pipeline')).toHaveLength(1);
    expect(button('Stop').disabled).toBe(false);
    fireEvent.click(button('Stop'));
    expect(shell.callsOf('stop_pipeline')).toHaveLength(2);
    await answer('stop_pipeline', null);
    await answer('stop_pipeline', null);
    expect(button('Start').disabled).toBe(false);
    expect(cards()).toHaveLength(1);
    expect(document.querySelector('.status').className).toBe('status off');
    expect(document.querySelector('.stage-bar')).toBeNull();
  });

  it('disables every setting while running, but not the disclosure, run button or debug switch', async () => {
    await mount();
    await startRun();
    const panel = document.querySelector('.panel');
    const controls = [...panel.querySelectorAll('select, input, button')];
    const enabled = controls.filter((c) => !c.disabled).map((c) => c.textContent);
    expect(enabled).toEqual(['Stop']);
    expect(document.querySelector('.debug-toggle input').disabled).toBe(false);
    expect(document.querySelector('details.advanced').open).toBe(false);
  });

  it('a failed Start leaves the page Stopped with the error alone in the banner and an empty feed', async () => {
    await mount();
    await emit('segment-updated', segment(1, 'spoken', { fields: { translated_text: 'old' } }));
    await emit('pipeline-error', 'earlier');
    fireEvent.click(button('Start'));
    await settle();
    expect(cards()).toHaveLength(0);
    expect(banner()).toBeNull();
    await fail('start_pipeline', 'pipeline is already running');
    expect(banner()).toBe('pipeline is already running');
    expect(button('Start').disabled).toBe(false);
    expect(document.querySelector('.empty')).not.toBeNull();
  });

  it('a failed Stop shows its error and still ends Stopped', async () => {
    await mount();
    await startRun();
    fireEvent.click(button('Stop'));
    await fail('stop_pipeline', 'stop went wrong');
    expect(banner()).toBe('stop went wrong');
    expect(button('Start').disabled).toBe(false);
  });

  // A Stop that finds the run going answers once the run's task has ended, and the task sends "pipeline-stopped"
  // just before it ends; the two reach the page through the shell's one queue in that order, so the end comes
  // first. Not from every Stop: one that failed may have left the run going, whose end then comes after the answer,
  // if at all. The end, the answer or both may come after a new Start.
  const restarts = {
    "the run's end, Start, the Stop's answer": ['end', 'start', 'stopped'],
    "the Stop's answer, Start, the run's end": ['stopped', 'start', 'end'],
    "the Stop's answer, Start, its answer, the run's end": ['stopped', 'start', 'started', 'end'],
  };
  it.each(Object.entries(restarts))('a new Start stays a start when they come as: %s', async (_, order) => {
    await mount();
    await startRun();
    fireEvent.click(button('Stop'));
    await settle();
    const status = () => document.querySelector('.status').textContent;
    const steps = {
      end: () => emit('pipeline-stopped', null),
      stopped: () => answer('stop_pipeline', null),
      start: async () => {
        fireEvent.click(button('Start'));
        await settle();
      },
      started: () => answer('start_pipeline', null),
    };
    const done = [];
    for (const step of order) {
      await steps[step]();
      done.push(step);
      if (!done.includes('start')) continue;
      const run = document.querySelector('.controls button');
      const shown = done.includes('started') ? ['Stop', false, 'Running'] : ['Starting...', true, 'Stopped'];
      expect([run.textContent, run.disabled, status()], done.join(', ')).toEqual(shown);
    }
    if (!order.includes('started')) await answer('start_pipeline', null);
    expect(status()).toBe('Running');
    expect(button('Stop').disabled).toBe(false);
    expect(banner()).toBeNull();
    // The new run's own end still ends it.
    await emit('pipeline-stopped', null);
    expect(status()).toBe('Stopped');
    expect(button('Start').disabled).toBe(false);
  });

  it('a run that ends before its start answers is left Stopped', async () => {
    await mount();
    fireEvent.click(button('Start'));
    await settle();
    await emit('pipeline-error', 'process 7 does not exist');
    await emit('pipeline-stopped', null);
    await answer('start_pipeline', null);
    expect(document.querySelector('.status').textContent).toBe('Stopped');
    expect(button('Start').disabled).toBe(false);
    expect(banner()).toBe('process 7 does not exist');
    // Counted as ended: the next run's end ends the next run.
    await startRun();
    await emit('pipeline-stopped', null);
    expect(button('Start').disabled).toBe(false);
  });

  it('"pipeline-stopped" ends the run, darkens the lights and zeroes the level; it calls nothing', async () => {
    await mount();
    await startRun();
    await emit('level', [0.05, 0.01]);
    await emit('stage-active', ['translating', true]);
    await emit('pipeline-error', 'capture ended');
    const before = shell.calls.length;
    await emit('pipeline-stopped', null);
    expect(shell.calls.length).toBe(before);
    expect(banner()).toBe('capture ended');
    expect(button('Start').disabled).toBe(false);
    await startRun();
    expect(document.querySelectorAll('.stage-box.active')).toHaveLength(0);
    fireEvent.mouseEnter(document.querySelector('.level-meter'));
    expect(document.querySelector('.level-meter').title).toBe('rms 0.0000 / threshold 0.0000');
  });

  it('Jump to Live and Refresh call the core; their failures go to the banner', async () => {
    await mount();
    await answer('list_audio_sources', [{ pid: 1, name: 'a' }]);
    choose('Audio source', '1');
    fireEvent.click(screen.getByText('Refresh'));
    await fail('list_audio_sources', 'no sound server');
    expect(banner()).toBe('Failed to list audio sources: no sound server');
    expect(field('Audio source').value).toBe('1');
    expect(field('Audio source').options).toHaveLength(2);
    await startRun();
    fireEvent.click(button('Jump to Live'));
    await fail('jump_to_live', 'nope');
    expect(banner()).toBe('nope');
  });

  it('keeps a chosen source that a refresh no longer lists, marked, and Start sends what the select shows', async () => {
    await mount();
    await answer('list_audio_sources', [
      { pid: 4242, name: 'player' },
      { pid: 7, name: 'browser' },
    ]);
    choose('Audio source', '4242');
    fireEvent.click(screen.getByText('Refresh'));
    await answer('list_audio_sources', [
      { pid: 7, name: 'browser' },
      { pid: 8, name: 'radio' },
    ]);
    const select = field('Audio source');
    expect([...select.options].map((o) => o.textContent)).toEqual([
      'System (everything)',
      'browser (pid 7)',
      'radio (pid 8)',
      'player (pid 4242) -- no longer listed',
    ]);
    expect(select.value).toBe('4242');
    expect(select.selectedOptions[0].textContent).toBe('player (pid 4242) -- no longer listed');
    fireEvent.click(button('Start'));
    expect(shell.callsOf('start_pipeline')[0].args.config.pid).toBe(4242);
    await fail('start_pipeline', 'process 4242 does not exist');

    // Listed again, it is an ordinary entry; once another is chosen, the vanished one is gone.
    fireEvent.click(screen.getByText('Refresh'));
    await answer('list_audio_sources', [{ pid: 4242, name: 'player' }]);
    expect([...select.options].map((o) => o.textContent)).toEqual(['System (everything)', 'player (pid 4242)']);
    expect(select.value).toBe('4242');
    fireEvent.click(screen.getByText('Refresh'));
    await answer('list_audio_sources', [{ pid: 7, name: 'browser' }]);
    choose('Audio source', '7');
    expect([...select.options].map((o) => o.value)).toEqual(['system', '7']);
  });

  it('shows a failed voice listing and clears the banner on Dismiss', async () => {
    await mount();
    await fail('list_piper_voices', 'No such file or directory (os error 2)');
    expect(banner()).toBe('Failed to list Piper voices: No such file or directory (os error 2)');
    fireEvent.click(button('Dismiss'));
    expect(banner()).toBeNull();
  });
});

describe('stage bar', () => {
  it('lights Listening above the threshold, the stages by their events, and sizes the meter', async () => {
    await mount();
    await startRun();
    await emit('stage-active', ['transcribing', true]);
    await emit('stage-active', ['speaking', true]);
    await emit('stage-active', ['speaking', true]);
    await emit('level', [0.02, 0.01]);
    const lit = () => [...document.querySelectorAll('.stage-box.active')].map((b) => b.textContent);
    expect(lit()).toEqual(['Listening', 'Transcribing', 'Speaking']);
    const fill = document.querySelector('.level-fill');
    expect(fill.className).toBe('level-fill hot');
    expect(fill.style.transform).toBe('scaleX(0.5)');
    expect(document.querySelector('.level-threshold-marker').style.left).toBe('25%');
    // The tooltip follows the level while the pointer is over the meter.
    const meter = document.querySelector('.level-meter');
    fireEvent.mouseEnter(meter);
    expect(meter.title).toBe('rms 0.0200 / threshold 0.0100');

    await emit('stage-active', ['speaking', false]);
    await emit('level', [0.01, 0.01]);
    expect(lit()).toEqual(['Transcribing']);
    expect(fill.className).toBe('level-fill');
    await emit('level', [null, 0.01]);
    expect(document.querySelector('.level-meter').title).toBe('rms -- / threshold 0.0100');
  });

  it('draws a change of the lights with the next level reading, or 100 ms after it without one', async () => {
    await mount();
    await startRun();
    const lit = () => [...document.querySelectorAll('.stage-box.active')].map((b) => b.textContent);
    vi.useFakeTimers();
    try {
      await emit('stage-active', ['transcribing', true]);
      expect(lit()).toEqual([]);
      await emit('level', [0.001, 0.01]);
      expect(lit()).toEqual(['Transcribing']);

      // A light that goes out again before the next reading is seen lit first.
      await emit('stage-active', ['translating', true]);
      await emit('stage-active', ['translating', false]);
      expect(lit()).toEqual(['Transcribing', 'Translating']);
      await emit('level', [0.001, 0.01]);
      expect(lit()).toEqual(['Transcribing']);

      await emit('stage-active', ['speaking', true]);
      await act(() => vi.advanceTimersByTime(99));
      expect(lit()).toEqual(['Transcribing']);
      await act(() => vi.advanceTimersByTime(1));
      expect(lit()).toEqual(['Transcribing', 'Speaking']);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('re-rendering', () => {
  it('a level event re-renders nothing, a stage event the stage bar alone', async () => {
    await mount();
    await startRun();
    await emit('segment-updated', segment(1, 'spoken', { fields: { asr_text: 'hola', translated_text: 'hello' } }));
    const classes = new Set();
    const previous = options.diffed;
    options.diffed = (vnode) => {
      if (typeof vnode.props?.class === 'string') classes.add(vnode.props.class);
      previous?.(vnode);
    };
    try {
      await emit('level', [0.02, 0.01]);
      expect([...classes]).toEqual([]);
      await emit('stage-active', ['speaking', true]);
      await emit('level', [0.02, 0.01]);
    } finally {
      options.diffed = previous;
    }
    expect(classes).toContain('level-meter');
    expect([...classes].filter((c) => !/^(stage-|level-)/.test(c))).toEqual([]);
  });
});

describe('scrolling', () => {
  const scrolledBy = () => scrolled.mock.contexts.map((el) => el.className || el.parentElement.className);

  it('leaves the window where it is while the feed is empty: at load and when Start empties it', async () => {
    await mount();
    await emit('segment-updated', segment(1, 'detected'));
    expect(scrolledBy()).toEqual(['feed-column']);
    scrolled.mockClear();
    fireEvent.click(button('Start'));
    await settle();
    expect(cards()).toEqual([]);
    expect(scrolled).not.toHaveBeenCalled();
  });

  it('brings each banner into view as it appears', async () => {
    await mount();
    await answer('plugin:updater|check', { rid: 1, version: '0.2.0' });
    expect(scrolledBy()).toEqual(['update-banner']);
    await emit('segment-updated', segment(1, 'detected'));
    scrolled.mockClear();
    await emit('pipeline-error', 'the run failed');
    expect(scrolledBy()).toEqual(['error-banner']);
    expect(scrolled).toHaveBeenCalledWith({ block: 'nearest', behavior: 'smooth' });
    // Each failure that replaces the text before it is brought into view as well.
    scrolled.mockClear();
    await emit('pipeline-error', 'and again');
    expect(scrolledBy()).toEqual(['error-banner']);
  });
});

describe('caption cards', () => {
  it('keeps first-seen order, updates in place and scrolls the feed end after every change', async () => {
    await mount();
    await emit('segment-updated', segment(1, 'transcribing'));
    await emit('segment-updated', segment(2, 'detected'));
    scrolled.mockClear();
    await emit('segment-updated', segment(1, 'spoken', { fields: { asr_text: '你好', translated_text: 'Hello' } }));
    expect(scrolled).toHaveBeenCalledTimes(1);
    await emit('segment-updated', segment(5, 'missed', { state: { reason: 'dropped from a full queue' } }));
    expect(cards().map((c) => c.querySelector('.segment-status').textContent)).toEqual([
      'Spoken',
      'Detected',
      'Missed -- dropped from a full queue',
    ]);
    expect(cards()[0].textContent).toBe('Heard你好TranslatedHelloSpoken');
    expect(document.querySelector('.empty')).toBeNull();
  });

  it.each([
    ['spoken', { translated_text: 'Hi' }, 'segment', false],
    ['speaking', { translated_text: 'Hi' }, 'segment state-pending', false],
    ['translating', { asr_text: 'x' }, 'segment state-pending', true],
    ['missed', { translated_text: '' }, 'segment state-missed', true],
    ['error', {}, 'segment state-error', true],
  ])('a %s card with %o has class "%s" and disabled %s', async (kind, fields, cls, disabled) => {
    await mount();
    await emit('segment-updated', segment(3, kind, { fields, state: { reason: 'r', message: 'm' } }));
    const [card] = cards();
    expect(card.className).toBe(cls);
    expect(card.disabled).toBe(disabled);
    expect(card.title).toBe(disabled ? '' : "Replay this segment's translation");
    expect(card.querySelector('.segment-status').className).toBe(`segment-status ${kind}`);
    expect(card.querySelectorAll('.segment-line.translated')).toHaveLength(disabled ? 0 : 1);
  });

  it('a click on a card with a translation replays it, also after the run, and shows the refusal', async () => {
    await mount();
    await emit('segment-updated', segment(9, 'spoken', { fields: { translated_text: 'Hi' } }));
    fireEvent.click(cards()[0]);
    fireEvent.click(cards()[0]);
    expect(shell.callsOf('replay_segment').map((c) => c.args)).toEqual([{ segmentId: 9 }, { segmentId: 9 }]);
    await fail('replay_segment', 'pipeline is not running');
    expect(banner()).toBe('pipeline is not running');
  });

  it('shows the timing row only with debug on, with "--" for absent timings', async () => {
    await mount();
    await emit('segment-updated', segment(1, 'detected'));
    await emit(
      'segment-updated',
      segment(2, 'spoken', {
        fields: {
          translated_text: 'Hi',
          latency: { asr_ms: 0, translate_ms: 120, queue_wait_ms: 30, speak_ms: 400, total_ms: 1234 },
        },
      }),
    );
    expect(document.querySelector('.segment-debug')).toBeNull();
    fireEvent.click(document.querySelector('.debug-toggle input'));
    await settle();
    const rows = [...document.querySelectorAll('.segment-debug')].map((d) =>
      [...d.children].map((item) => item.textContent),
    );
    expect(rows).toEqual([
      ['ASR --ms', 'Translate --ms', 'Queue wait --ms', 'Speak --ms', 'Detected→spoken 0.0s'],
      ['ASR 0ms', 'Translate 120ms', 'Queue wait 30ms', 'Speak 400ms', 'Detected→spoken 1.2s'],
    ]);
    expect(document.querySelector('.segment-debug b').textContent).toBe('ASR');
  });
});

describe('voices and engines', () => {
  it('follows the latency mode while the engine is Auto and keeps the chosen voice', async () => {
    await mount();
    await answer('list_piper_voices', ['en_US-norman-medium']);
    choose('Voice', 'en_US-norman-medium');
    fireEvent.click(screen.getByLabelText('Maximum Accuracy (1.5-2.5s, Kokoro TTS)'));
    await settle();
    expect([...field('Voice').options].slice(1).map((o) => o.value)).toEqual(KOKORO_VOICES.map((v) => v.value));
    fireEvent.click(button('Start'));
    expect(shell.callsOf('start_pipeline')[0].args.config).toMatchObject({
      latency_mode: 'maximum-accuracy',
      tts_voice: 'en_US-norman-medium',
    });
  });

  it('every TTS engine choice resets the voice; ElevenLabs swaps the voice list for its panel', async () => {
    await mount();
    choose('TTS engine', 'kokoro');
    choose('Voice', 'af_bella');
    choose('TTS engine', 'elevenlabs');
    await settle();
    expect(() => field('Voice')).toThrow();
    expect(document.querySelector('p.hint')).toBeNull();
    expect(field('Voice ID').placeholder).toBe('21m00Tcm4TlvDq8ikWAM');
    choose('TTS engine', 'kokoro');
    await settle();
    expect(field('Voice').value).toBe('auto');
    expect(document.querySelector('.llm-settings')).toBeNull();
  });
});

describe('service settings', () => {
  async function mountWithLlm() {
    await mount();
    choose('Translation engine', 'llm');
    await settle();
  }

  it('loads both records into the fields and masks both keys', async () => {
    await mountWithLlm();
    await answer('get_llm_settings', { provider: 'mine', base_url: 'https://x/v1', model: 'm', api_key: 'sk-secret' });
    expect(field('Provider').value).not.toBe('mine');
    expect(field('Base URL').value).toBe('https://x/v1');
    expect(field('Model').value).toBe('m');
    expect(field('API key').type).toBe('password');
    expect(field('API key').value).toBe('sk-secret');
    fireEvent.click(button('Save key'));
    expect(shell.callsOf('save_llm_settings')[0].args).toEqual({
      settings: { provider: 'mine', base_url: 'https://x/v1', model: 'm', api_key: 'sk-secret' },
    });

    await answer('get_elevenlabs_settings', { api_key: 'xi', voice_id: 'v', model_id: 'eleven_flash_v2_5' });
    choose('TTS engine', 'elevenlabs');
    await settle();
    const panel = document.querySelectorAll('.llm-settings')[1];
    expect(panel.querySelector('input[type=password]').value).toBe('xi');
    expect(field('Voice ID').value).toBe('v');
  });

  it('keeps the LLM fields while the panel is hidden', async () => {
    await mountWithLlm();
    fireEvent.input(field('Model'), { target: { value: 'my-model' } });
    choose('Translation engine', 'nllb');
    await settle();
    expect(document.querySelector('.llm-settings')).toBeNull();
    choose('Translation engine', 'llm');
    await settle();
    expect(field('Model').value).toBe('my-model');
  });

  it('copies presets except Custom and never touches the key', async () => {
    await mountWithLlm();
    expect(field('Base URL').value).toBe('https://api.openai.com/v1');
    fireEvent.input(field('API key'), { target: { value: 'k' } });
    choose('Provider', 'groq');
    await settle();
    expect([field('Base URL').value, field('Model').value]).toEqual([
      'https://api.groq.com/openai/v1',
      'llama-3.3-70b-versatile',
    ]);
    choose('Provider', 'custom');
    await settle();
    expect([field('Base URL').value, field('Model').value]).toEqual([
      'https://api.groq.com/openai/v1',
      'llama-3.3-70b-versatile',
    ]);
    choose('Provider', 'openai');
    await settle();
    expect([field('Base URL').value, field('Model').value, field('API key').value]).toEqual([
      'https://api.openai.com/v1',
      'gpt-4o-mini',
      'k',
    ]);
  });

  it('every preset address is an https base ending in /v1', async () => {
    const { LLM_PROVIDERS } = await import('./options.js');
    for (const [key, p] of Object.entries(LLM_PROVIDERS)) {
      if (key === 'custom') expect([p.baseUrl, p.defaultModel]).toEqual(['', '']);
      else expect(p.baseUrl).toMatch(/^https:\/\/[^/]+(\/[^/]+)*\/v1$/);
    }
  });

  it('save status: Saving... while pending, Saved, then Save key after 1500 ms', async () => {
    vi.useFakeTimers();
    await mountWithLlm();
    fireEvent.click(button('Save key'));
    await settle();
    expect(button('Saving...').disabled).toBe(true);
    await answer('save_llm_settings', null);
    expect(button('Saved').disabled).toBe(false);
    await act(() => vi.advanceTimersByTime(1499));
    expect(screen.queryByRole('button', { name: 'Saved' })).not.toBeNull();
    await act(() => vi.advanceTimersByTime(1));
    expect(button('Save key')).toBeTruthy();
  });

  it('a second save is not cut short by the first one\'s timer', async () => {
    vi.useFakeTimers();
    await mountWithLlm();
    fireEvent.click(button('Save key'));
    await answer('save_llm_settings', null);
    await act(() => vi.advanceTimersByTime(1000));
    fireEvent.click(button('Saved'));
    await act(() => vi.advanceTimersByTime(600));
    expect(button('Saving...').disabled).toBe(true);
  });

  it('a failed save shows its text and goes back to Save key', async () => {
    await mountWithLlm();
    fireEvent.click(button('Save key'));
    await fail('save_llm_settings', 'Permission denied (os error 13)');
    expect(banner()).toBe('Failed to save LLM settings: Permission denied (os error 13)');
    expect(button('Save key').disabled).toBe(false);

    choose('TTS engine', 'elevenlabs');
    await settle();
    fireEvent.input(field('Voice ID'), { target: { value: ' v ' } });
    const saves = screen.getAllByRole('button', { name: 'Save key' });
    fireEvent.click(saves[1]);
    expect(JSON.stringify(shell.callsOf('save_elevenlabs_settings')[0].args)).toBe(
      JSON.stringify({ settings: { api_key: '', voice_id: ' v ', model_id: 'eleven_multilingual_v2' } }),
    );
    await fail('save_elevenlabs_settings', 'disk full');
    expect(banner()).toBe('Failed to save ElevenLabs settings: disk full');
  });
});

describe('update banner', () => {
  const offer = { rid: 17, version: '1.2.3', currentVersion: '1.0.0', date: null, body: 'notes' };

  it('offers an update; a failed install keeps the offer and can be tried again', async () => {
    await mount();
    await answer('plugin:updater|check', offer);
    expect(document.querySelector('.update-banner span').textContent).toBe('Update available: v1.2.3');
    fireEvent.click(button('Update & Restart'));
    await settle();
    expect(button('Installing\u2026').disabled).toBe(true);
    expect(button('Later').disabled).toBe(true);
    expect(shell.callsOf('plugin:updater|download_and_install')[0].args).toEqual({ rid: 17 });

    await fail('plugin:updater|download_and_install', 'signature mismatch');
    expect(banner()).toBe('Update failed: signature mismatch');
    expect(button('Update & Restart').disabled).toBe(false);
    fireEvent.click(button('Dismiss'));
    expect(document.querySelector('.update-banner')).not.toBeNull();

    fireEvent.click(button('Update & Restart'));
    await answer('plugin:updater|download_and_install', null);
    expect(shell.callsOf('plugin:updater|download_and_install').map((c) => c.args.rid)).toEqual([17, 17]);
    expect(shell.callsOf('plugin:process|restart')).toHaveLength(1);
    await fail('plugin:process|restart', 'exec failed');
    expect(banner()).toBe('Update failed: exec failed');
  });

  it('shows nothing when there is no update, and Later hides an offer', async () => {
    await mount();
    await answer('plugin:updater|check', null);
    expect(document.querySelector('.update-banner')).toBeNull();
    cleanup();
    shell = globalThis.__createFakeShell();
    await mount();
    await answer('plugin:updater|check', offer);
    fireEvent.click(button('Later'));
    expect(document.querySelector('.update-banner')).toBeNull();
  });
});
