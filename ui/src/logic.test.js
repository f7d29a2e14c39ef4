import { describe, expect, it } from 'vitest';
import {
  buildStartConfig,
  effectiveTtsEngine,
  formatMs,
  formatTotalSeconds,
  levelMeter,
  parseSource,
  runTurns,
  segmentStateClass,
  segmentStateLabel,
  sourceOptions,
  upsertSegment,
  voiceOptions,
} from './logic.js';
import { KOKORO_VOICES } from './options.js';

const defaults = {
  selectedSource: 'system',
  sourceLang: 'zh',
  targetLang: 'en',
  latencyMode: 'balanced',
  asrModel: 'auto',
  ttsEngine: 'auto',
  ttsVoice: 'auto',
  translationEngine: 'nllb',
};

describe('buildStartConfig', () => {
  it('sends "auto", "system" and "nllb" as null, in the record key order', () => {
    const config = buildStartConfig(defaults);
    expect(Object.keys(config)).toEqual([
      'pid',
      'source_lang',
      'target_lang',
      'latency_mode',
      'asr_model',
      'tts_engine',
      'tts_voice',
      'translation_engine',
    ]);
    expect(config).toEqual({
      pid: null,
      source_lang: 'zh',
      target_lang: 'en',
      latency_mode: 'balanced',
      asr_model: null,
      tts_engine: null,
      tts_voice: null,
      translation_engine: null,
    });
  });

  it('passes chosen values through unchanged', () => {
    const config = buildStartConfig({
      ...defaults,
      selectedSource: 0,
      asrModel: 'large-v3',
      ttsEngine: 'kokoro',
      ttsVoice: 'af_heart',
      translationEngine: 'llm',
    });
    expect(config).toMatchObject({
      pid: 0,
      asr_model: 'large-v3',
      tts_engine: 'kokoro',
      tts_voice: 'af_heart',
      translation_engine: 'llm',
    });
  });

  it('sends any translation engine other than "llm" as null', () => {
    expect(buildStartConfig({ ...defaults, translationEngine: 'other' }).translation_engine).toBeNull();
  });
});

describe('choices', () => {
  it.each([
    ['auto', 'balanced', 'piper'],
    ['auto', 'ultra-low', 'piper'],
    ['auto', 'maximum-accuracy', 'kokoro'],
    ['elevenlabs', 'maximum-accuracy', 'elevenlabs'],
    ['piper', 'maximum-accuracy', 'piper'],
  ])('tts engine %s in mode %s is %s', (engine, mode, expected) => {
    expect(effectiveTtsEngine(engine, mode)).toBe(expected);
  });

  it('lists Piper voices in the order received, labelled where known', () => {
    expect(voiceOptions('piper', ['en_US-ryan-high', 'de_DE-x-low'])).toEqual([
      { value: 'en_US-ryan-high', label: 'Ryan (clear male, high quality)' },
      { value: 'de_DE-x-low', label: 'de_DE-x-low' },
    ]);
    expect(voiceOptions('kokoro', ['en_US-ryan-high'])).toBe(KOKORO_VOICES);
    expect(voiceOptions('elevenlabs', ['en_US-ryan-high'])).toEqual([]);
  });

  it('keeps "system" as text and turns a process id into a number', () => {
    expect(parseSource('system')).toBe('system');
    expect(parseSource('4242')).toBe(4242);
  });
});

describe('sourceOptions', () => {
  const listed = [
    { pid: 7, name: 'browser' },
    { pid: 8, name: 'radio' },
  ];
  it.each([
    ['system', ['browser (pid 7)', 'radio (pid 8)']],
    [8, ['browser (pid 7)', 'radio (pid 8)']],
    [4242, ['browser (pid 7)', 'radio (pid 8)', 'player (pid 4242) -- no longer listed']],
  ])('with %s chosen', (chosen, labels) => {
    const rows = sourceOptions(listed, chosen, 'player');
    expect(rows.map((r) => r.label)).toEqual(labels);
    expect(rows.map((r) => r.value)).toEqual(labels.map((l) => l.match(/pid (\d+)/)[1]));
  });
});

describe('upsertSegment', () => {
  it('replaces a known id in place and appends a new one', () => {
    const a = { id: 1, v: 'a' };
    const b = { id: 2, v: 'b' };
    const list = upsertSegment(upsertSegment([], a), b);
    const a2 = { id: 1, v: 'a2' };
    const updated = upsertSegment(list, a2);
    expect(updated).toEqual([a2, b]);
    expect(list).toEqual([a, b]);
    expect(upsertSegment(updated, { id: 7 }).map((s) => s.id)).toEqual([1, 2, 7]);
  });
});

describe('card texts', () => {
  it.each([
    [{ kind: 'detected' }, 'state-pending', 'Detected'],
    [{ kind: 'transcribing' }, 'state-pending', 'Transcribing\u2026'],
    [{ kind: 'translating' }, 'state-pending', 'Translating\u2026'],
    [{ kind: 'queued' }, 'state-pending', 'Queued'],
    [{ kind: 'speaking' }, 'state-pending', 'Speaking\u2026'],
    [{ kind: 'spoken' }, '', 'Spoken'],
    [{ kind: 'missed', reason: 'skipped by jump to live' }, 'state-missed', 'Missed -- skipped by jump to live'],
    [{ kind: 'error', message: 'ASR timeout' }, 'state-error', 'Error -- ASR timeout'],
    [{ kind: 'exploded' }, 'state-pending', ''],
    [{ kind: 'toString' }, 'state-pending', ''],
  ])('%o has class "%s" and status "%s"', (state, cls, label) => {
    expect(segmentStateClass(state.kind)).toBe(cls);
    expect(segmentStateLabel(state)).toBe(label);
  });

  it('writes absent timings as "--", zero as 0, and the total with one decimal', () => {
    expect([null, undefined, 0, 412].map(formatMs)).toEqual(['--', '--', '0', '412']);
    expect([0, 1234, 1250, 999, 61000].map(formatTotalSeconds)).toEqual(['0.0', '1.2', '1.3', '1.0', '61.0']);
  });
});

describe('levelMeter', () => {
  it.each([
    // rms, threshold, fill %, marker %, hot
    [0, 0, 0, 0, false],
    [0.0005, 0, 50, 0, true],
    [0.0001, 0.0001, 10, 10, false],
    [0.02, 0.01, 50, 25, true],
    [0.01, 0.00025, 100, 25, true],
    [0.5, 0.002, 100, 25, true],
  ])('rms %f threshold %f', (rms, threshold, fill, marker, hot) => {
    const m = levelMeter(rms, threshold);
    expect(m.fillPercent).toBeCloseTo(fill, 9);
    expect(m.markerPercent).toBeCloseTo(marker, 9);
    expect(m.hot).toBe(hot);
  });

  it('puts the marker at threshold x 100000 % below 0.00025', () => {
    expect(levelMeter(0, 0.0001).markerPercent).toBeCloseTo(10, 9);
    expect(levelMeter(0, 0.0002).markerPercent).toBeCloseTo(20, 9);
  });

  it('formats its tooltip with four decimals and survives a null reading', () => {
    expect(levelMeter(0.01234, 0.002).title).toBe('rms 0.0123 / threshold 0.0020');
    const m = levelMeter(null, 0.002);
    expect(m.title).toBe('rms -- / threshold 0.0020');
    expect(m.fillPercent).toBe(0);
    expect(m.hot).toBe(false);
  });
});

describe('runTurns', () => {
  // What the page does with its answers, as App does it: the run control it shows after each step, named as in
  // the page (Stopped, Starting, Running). Starts and Stops are answered in the order they were made, as the
  // core takes them one at a time.
  function page() {
    const turns = runTurns();
    let running = false;
    let starting = false;
    const starts = [];
    const stops = [];
    const stopped = () => {
      running = false;
      starting = false;
    };
    const steps = {
      start: () => {
        starts.push(turns.start());
        starting = true;
      },
      started: () => {
        if (turns.started(starts.shift())) running = true;
      },
      'start failed': () => {
        if (starts.shift() === turns.latest()) starting = false;
      },
      stop: () => stops.push(turns.latest()),
      // Stop's answer or its failure: the page does the same after either.
      stopped: () => {
        if (stops.shift() === turns.latest()) stopped();
      },
      end: () => {
        if (turns.ended()) stopped();
      },
    };
    const shown = () => {
      if (running && starting) return 'Running';
      if (!running) return starting ? 'Starting' : 'Stopped';
      return 'running without starting';
    };
    return (step) => {
      steps[step]();
      return shown();
    };
  }

  // Each step, then what the run control shows after it.
  const orders = {
    'a run stopped, its end before the answer': [
      ['start', 'Starting'],
      ['started', 'Running'],
      ['stop', 'Running'],
      ['end', 'Stopped'],
      ['stopped', 'Stopped'],
    ],
    'a run stopped, the answer before its end': [
      ['start', 'Starting'],
      ['started', 'Running'],
      ['stop', 'Running'],
      ['stopped', 'Stopped'],
      ['end', 'Stopped'],
    ],
    'a run that ends by itself': [
      ['start', 'Starting'],
      ['started', 'Running'],
      ['end', 'Stopped'],
    ],
    'a failed start': [
      ['start', 'Starting'],
      ['start failed', 'Stopped'],
    ],
    'a run that ends before its start answers, then the next run': [
      ['start', 'Starting'],
      ['end', 'Stopped'],
      ['started', 'Stopped'],
      ['start', 'Starting'],
      ['started', 'Running'],
      ['end', 'Stopped'],
    ],
    "Start after the run's end, before the Stop's answer": [
      ['start', 'Starting'],
      ['started', 'Running'],
      ['stop', 'Running'],
      ['end', 'Stopped'],
      ['start', 'Starting'],
      ['stopped', 'Starting'],
      ['started', 'Running'],
      ['end', 'Stopped'],
    ],
    "Start after the Stop's answer, before the run's end": [
      ['start', 'Starting'],
      ['started', 'Running'],
      ['stop', 'Running'],
      ['stopped', 'Stopped'],
      ['start', 'Starting'],
      ['end', 'Starting'],
      ['started', 'Running'],
      ['end', 'Stopped'],
    ],
    'the earlier run ends after the new start answered': [
      ['start', 'Starting'],
      ['started', 'Running'],
      ['stop', 'Running'],
      ['stopped', 'Stopped'],
      ['start', 'Starting'],
      ['started', 'Running'],
      ['end', 'Running'],
      ['end', 'Stopped'],
    ],
    'a start that fails while the earlier run has not ended, then another': [
      ['start', 'Starting'],
      ['started', 'Running'],
      ['stop', 'Running'],
      ['stopped', 'Stopped'],
      ['start', 'Starting'],
      ['start failed', 'Stopped'],
      ['start', 'Starting'],
      ['end', 'Starting'],
      ['started', 'Running'],
      ['end', 'Stopped'],
    ],
    'Stop pressed twice': [
      ['start', 'Starting'],
      ['started', 'Running'],
      ['stop', 'Running'],
      ['stop', 'Running'],
      ['end', 'Stopped'],
      ['stopped', 'Stopped'],
      ['stopped', 'Stopped'],
      ['start', 'Starting'],
      ['started', 'Running'],
      ['end', 'Stopped'],
    ],
  };
  it.each(Object.entries(orders))('%s', (_, order) => {
    const step = page();
    const shown = order.map(([name]) => [name, step(name)]);
    expect(shown).toEqual(order);
  });
});
