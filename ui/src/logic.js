// What the page works out from its state: the run's settings, the voice list, card texts, the level meter, and
// which run an answer or an event belongs to.
import { KOKORO_VOICES, PIPER_VOICE_LABELS } from './options.js';

// The same rule by which the core fills an unset speech engine.
export function effectiveTtsEngine(ttsEngine, latencyMode) {
  if (ttsEngine !== 'auto') return ttsEngine;
  return latencyMode === 'maximum-accuracy' ? 'kokoro' : 'piper';
}

export function voiceOptions(engine, piperVoices) {
  if (engine === 'kokoro') return KOKORO_VOICES;
  if (engine === 'elevenlabs') return [];
  return piperVoices.map((id) => ({ value: id, label: PIPER_VOICE_LABELS[id] ?? id }));
}

// The argument `config` of start_pipeline; "auto" (and "nllb") go as null so that the core fills them.
export function buildStartConfig(s) {
  return {
    pid: s.selectedSource === 'system' ? null : s.selectedSource,
    source_lang: s.sourceLang,
    target_lang: s.targetLang,
    latency_mode: s.latencyMode,
    asr_model: s.asrModel === 'auto' ? null : s.asrModel,
    tts_engine: s.ttsEngine === 'auto' ? null : s.ttsEngine,
    tts_voice: s.ttsVoice === 'auto' ? null : s.ttsVoice,
    translation_engine: s.translationEngine === 'llm' ? 'llm' : null,
  };
}

// The source select reports text: "system" stays text, a process id becomes a number.
export function parseSource(value) {
  return value === 'system' ? 'system' : Number(value);
}

// The source select's entries after "System (everything)": the listed sources, then the chosen one once a refresh
// no longer lists it, kept and marked, so that the select always shows the source that Start sends.
export function sourceOptions(sources, selectedSource, chosenName) {
  const rows = sources.map((s) => ({ value: String(s.pid), label: `${s.name} (pid ${s.pid})` }));
  if (selectedSource !== 'system' && !sources.some((s) => s.pid === selectedSource)) {
    rows.push({
      value: String(selectedSource),
      label: `${chosenName ?? 'application'} (pid ${selectedSource}) -- no longer listed`,
    });
  }
  return rows;
}

// A segment keeps its place when updated; a new one goes to the bottom.
export function upsertSegment(segments, segment) {
  const i = segments.findIndex((s) => s.id === segment.id);
  if (i === -1) return [...segments, segment];
  const next = segments.slice();
  next[i] = segment;
  return next;
}

const PENDING_LABELS = {
  detected: 'Detected',
  transcribing: 'Transcribing\u2026',
  translating: 'Translating\u2026',
  queued: 'Queued',
  speaking: 'Speaking\u2026',
};

export function segmentStateClass(kind) {
  if (kind === 'spoken') return '';
  if (kind === 'missed') return 'state-missed';
  if (kind === 'error') return 'state-error';
  return 'state-pending';
}

export function segmentStateLabel(state) {
  const kind = state?.kind;
  if (kind === 'spoken') return 'Spoken';
  if (kind === 'missed') return `Missed -- ${state.reason}`;
  if (kind === 'error') return `Error -- ${state.message}`;
  return Object.hasOwn(PENDING_LABELS, kind) ? PENDING_LABELS[kind] : '';
}

export function hasText(value) {
  return typeof value === 'string' && value.length > 0;
}

export function formatMs(value) {
  return value === null || value === undefined ? '--' : String(value);
}

export function formatTotalSeconds(totalMs) {
  return (totalMs / 1000).toFixed(1);
}

// A level that was no finite number arrives as null: the meter then reads it as 0 and its tooltip shows "--".
function finite(value) {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

export function levelMeter(rms, threshold) {
  const r = finite(rms) ?? 0;
  const t = finite(threshold) ?? 0;
  const scale = Math.max(4 * t, 0.001);
  const four = (v) => (finite(v) === null ? '--' : v.toFixed(4));
  return {
    fillPercent: Math.min(100, (r / scale) * 100),
    markerPercent: Math.min(100, (t / scale) * 100),
    hot: r > t,
    title: `rms ${four(rms)} / threshold ${four(threshold)}`,
  };
}

// Tells the answers and events of the latest Start from those of earlier runs, by counting. A run's end shows
// Start again while its Stop may still be pending, so that Stop's answer, or the run's end when the answer came
// first, can come after a new Start; neither ends it. A Stop's answer belongs to the start that was the latest
// when Stop was pressed. The core sends one "pipeline-stopped" for each run, each before the next run can start,
// so the ends come in the order of the runs: the first ones after a Start are those of the runs started before.
export function runTurns() {
  let starts = 0;
  // Runs whose start answered and whose end is still to come; of those, the ones started before the latest Start.
  let unended = 0;
  let earlier = 0;
  // The latest start's run ended before the start answered.
  let endedFirst = false;
  return {
    // A Start; returns its turn.
    start() {
      earlier = unended;
      endedFirst = false;
      return ++starts;
    },
    latest: () => starts,
    // The start of `turn` answered that its run has started; false when it is no longer the latest or its run
    // has already ended (only that end lets Start be pressed while a start is pending).
    started(turn) {
      if (turn !== starts || endedFirst) return false;
      unended += 1;
      return true;
    },
    // A run's end; false when it is that of a run before the latest Start.
    ended() {
      if (earlier > 0) {
        earlier -= 1;
        unended -= 1;
        return false;
      }
      if (unended > 0) unended -= 1;
      else endedFirst = true;
      return true;
    },
  };
}
