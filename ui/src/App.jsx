import { useCallback, useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState } from 'preact/hooks';
import { invoke, listen } from './bridge.js';
import { liveValue, useLiveValue } from './live-value.js';
import {
  ASR_MODELS,
  DEFAULT_ELEVEN_VOICE_ID,
  ELEVENLABS_MODELS,
  LANGUAGES,
  LATENCY_MODES,
  LLM_PROVIDERS,
  STAGE_BOXES,
  TRANSLATION_ENGINES,
  TTS_ENGINES,
} from './options.js';
import {
  buildStartConfig,
  effectiveTtsEngine as effectiveEngine,
  formatMs,
  formatTotalSeconds,
  hasText,
  levelMeter,
  parseSource,
  runTurns,
  segmentStateClass,
  segmentStateLabel,
  sourceOptions,
  upsertSegment,
  voiceOptions as voicesFor,
} from './logic.js';

const LOGO_URL = '/zorvikTranslation.png';
const SAVED_SHOWN_MS = 1500;
const NO_STAGE_LIGHTS = { transcribing: false, translating: false, speaking: false };
const NO_LEVEL = { rms: 0, threshold: 0 };
const LIGHTS_HELD_MS = 100;

const SAVE_LABELS = { idle: 'Save key', saving: 'Saving...', saved: 'Saved' };

// What a user does to scroll by hand; it ends the page's own scrolling to the feed's end.
const USER_SCROLLING = ['wheel', 'touchstart', 'keydown', 'mousedown'];
const SETTLED_FRAMES = 3;
const MAX_RESCROLLS = 5;

function endInView(end, feed) {
  const at = end.getBoundingClientRect().top;
  const box = feed.getBoundingClientRect();
  return at >= box.top - 1 && at <= box.bottom + 1 && at >= -1 && at <= window.innerHeight + 1;
}

// Scrolls `end` into view smoothly, and again each time the scroll has settled short of it, until it is in view:
// off-screen cards are skipped by layout at the size they had when last drawn, and one that changed meanwhile
// takes its new size only as the scroll passes it. (Letting a changed card be drawn before it is skipped again
// would mean switching its skipping off and on, which costs a layout of the whole feed.) The user scrolling ends
// it. Returns the function that ends it.
function scrollToStay(end) {
  const feed = end.closest('.feed');
  let frame = 0;
  let last = null;
  let settled = 0;
  let rescrolls = 0;
  const stop = () => {
    cancelAnimationFrame(frame);
    for (const type of USER_SCROLLING) window.removeEventListener(type, stop, true);
  };
  const check = () => {
    const at = `${feed.scrollTop} ${window.scrollY}`;
    settled = at === last ? settled + 1 : 0;
    last = at;
    if (settled >= SETTLED_FRAMES) {
      if (endInView(end, feed)) {
        // Exactly at its end (a smooth scroll may stop a pixel short of it), the feed keeps what comes next in
        // view without a scroll.
        if (feed.scrollTop !== 0) feed.scrollTop = 0;
        stop();
        return;
      }
      if (rescrolls++ === MAX_RESCROLLS) {
        stop();
        return;
      }
      end.scrollIntoView({ behavior: 'smooth' });
      settled = 0;
    }
    frame = requestAnimationFrame(check);
  };
  end.scrollIntoView({ behavior: 'smooth' });
  for (const type of USER_SCROLLING) window.addEventListener(type, stop, { capture: true, passive: true });
  frame = requestAnimationFrame(check);
  return stop;
}

function options(rows) {
  return rows.map((o) => (
    <option key={o.value} value={o.value}>
      {o.label}
    </option>
  ));
}

// A card is drawn by a component of its own only so that a kept vnode of it lets the renderer skip the card
// whole while its segment record and the debug switch stay the same.
function CaptionCard({ segment, showDebug, onReplay }) {
  const kind = segment.state?.kind;
  const replayable = hasText(segment.translated_text);
  const latency = segment.latency ?? {};
  const stateClass = segmentStateClass(kind);
  return (
    <button
      type="button"
      class={stateClass ? `segment ${stateClass}` : 'segment'}
      disabled={!replayable}
      title={replayable ? "Replay this segment's translation" : undefined}
      onClick={replayable ? () => onReplay(segment.id) : undefined}
    >
      {hasText(segment.asr_text) && (
        <div class="segment-line">
          <span class="segment-label">Heard</span>
          <span>{segment.asr_text}</span>
        </div>
      )}
      {replayable && (
        <div class="segment-line translated">
          <span class="segment-label">Translated</span>
          <span>{segment.translated_text}</span>
        </div>
      )}
      <div class={`segment-status ${kind}`}>{segmentStateLabel(segment.state)}</div>
      {showDebug && (
        <div class="segment-debug">
          <span>
            <b>ASR</b> {formatMs(latency.asr_ms)}ms
          </span>
          <span>
            <b>Translate</b> {formatMs(latency.translate_ms)}ms
          </span>
          <span>
            <b>Queue wait</b> {formatMs(latency.queue_wait_ms)}ms
          </span>
          <span>
            <b>Speak</b> {formatMs(latency.speak_ms)}ms
          </span>
          <span>
            <b>Detected→spoken</b> {formatTotalSeconds(latency.total_ms)}s
          </span>
        </div>
      )}
    </button>
  );
}

// Draws each level reading straight into the Listening box and the meter, writing only what changed, and the
// meter's tooltip only while the pointer is over the meter, where it can be seen: a reading comes every 80 ms
// during a run, and in WebKit each rendering, class change and tooltip change of it costs. Returns the function
// that stops it.
function drawLevel(level, listening, meter) {
  const [fill, marker] = meter.children;
  const shown = {};
  let hovered = false;
  const write = (key, value, apply) => {
    if (shown[key] === value) return;
    shown[key] = value;
    apply(value);
  };
  const draw = ({ rms, threshold }) => {
    const m = levelMeter(rms, threshold);
    write('fill', `scaleX(${m.fillPercent / 100})`, (transform) => (fill.style.transform = transform));
    write('marker', `${m.markerPercent}%`, (left) => (marker.style.left = left));
    write('hot', m.hot, (hot) => {
      listening.classList.toggle('active', hot);
      fill.classList.toggle('hot', hot);
    });
    if (hovered) write('title', m.title, (title) => (meter.title = title));
  };
  const enter = () => {
    hovered = true;
    draw(level.get());
  };
  const leave = () => {
    hovered = false;
  };
  meter.addEventListener('mouseenter', enter);
  meter.addEventListener('mouseleave', leave);
  draw(level.get());
  const unwatch = level.watch(draw);
  return () => {
    unwatch();
    meter.removeEventListener('mouseenter', enter);
    meter.removeEventListener('mouseleave', leave);
  };
}

// Holds each change of the stage lights until the next level reading, at most LIGHTS_HELD_MS: during a run a
// reading comes every 80 ms, and a change drawn in a frame of its own costs WebKit about as much as the meter's.
// A light that changes again while held is drawn first, so that no change goes unseen.
function heldLights(lights) {
  let held = null;
  let timer = 0;
  const show = () => {
    clearTimeout(timer);
    timer = 0;
    if (held) lights.set(held);
    held = null;
  };
  return {
    change(stage, active) {
      if (held && held[stage] !== lights.get()[stage] && held[stage] !== active) show();
      held = { ...(held ?? lights.get()), [stage]: active };
      timer ||= setTimeout(show, LIGHTS_HELD_MS);
    },
    show,
    reset() {
      held = null;
      show();
      lights.set(NO_STAGE_LIGHTS);
    },
  };
}

// The stage bar reads the stage lights itself, so that their events re-render the bar alone; the level it does
// not render at all (drawLevel). The Listening box's and the meter's changing attributes are left out of the
// vnodes, so that a render keeps what drawLevel wrote.
function StageBar({ level, lights }) {
  const stageLights = useLiveValue(lights);
  const listening = useRef(null);
  const meter = useRef(null);
  useLayoutEffect(() => drawLevel(level, listening.current, meter.current), [level]);
  return (
    <section class="stage-bar">
      <div ref={listening} class="stage-box">
        Listening
      </div>
      {STAGE_BOXES.map((box) => (
        <div key={box.key} class={stageLights[box.key] ? 'stage-box active' : 'stage-box'}>
          {box.label}
        </div>
      ))}
      <div ref={meter} class="level-meter">
        <div class="level-fill" />
        <div class="level-threshold-marker" />
      </div>
    </section>
  );
}

// Everything the settings panel shows, held as one state: the panel's memo depends on that state alone, so a
// field added here reaches the panel with no list of dependencies to keep.
const PANEL_STATE = {
  sources: [],
  selectedSource: 'system',
  sourceLang: 'zh',
  targetLang: 'en',
  latencyMode: 'balanced',
  asrModel: 'auto',
  ttsEngine: 'auto',
  ttsVoice: 'auto',
  piperVoices: [],
  translationEngine: 'nllb',
  llmProvider: 'openai',
  llmBaseUrl: LLM_PROVIDERS.openai.baseUrl,
  llmModel: 'gpt-4o-mini',
  llmApiKey: '',
  llmSaveStatus: 'idle',
  elevenApiKey: '',
  elevenVoiceId: DEFAULT_ELEVEN_VOICE_ID,
  elevenModelId: 'eleven_multilingual_v2',
  elevenSaveStatus: 'idle',
  running: false,
  starting: false,
};

// `change` holds the fields to set. Setting what a field already holds keeps the state, and with it the kept
// panel, as useState does.
function changePanel(state, change) {
  for (const key in change) {
    if (!Object.is(change[key], state[key])) return { ...state, ...change };
  }
  return state;
}

// One setter for each field, named as useState's would be (setSources for sources).
function panelSetters(dispatch) {
  return Object.fromEntries(
    Object.keys(PANEL_STATE).map((key) => [
      `set${key[0].toUpperCase()}${key.slice(1)}`,
      (value) => dispatch({ [key]: value }),
    ]),
  );
}

export function App() {
  const [panel, changePanelState] = useReducer(changePanel, PANEL_STATE);
  const [setters] = useState(() => panelSetters(changePanelState));
  const {
    sources,
    selectedSource,
    sourceLang,
    targetLang,
    latencyMode,
    asrModel,
    ttsEngine,
    ttsVoice,
    piperVoices,
    translationEngine,
    llmProvider,
    llmBaseUrl,
    llmModel,
    llmApiKey,
    llmSaveStatus,
    elevenApiKey,
    elevenVoiceId,
    elevenModelId,
    elevenSaveStatus,
    running,
    starting,
  } = panel;
  const {
    setSources,
    setSelectedSource,
    setSourceLang,
    setTargetLang,
    setLatencyMode,
    setAsrModel,
    setTtsEngine,
    setTtsVoice,
    setPiperVoices,
    setTranslationEngine,
    setLlmProvider,
    setLlmBaseUrl,
    setLlmModel,
    setLlmApiKey,
    setLlmSaveStatus,
    setElevenApiKey,
    setElevenVoiceId,
    setElevenModelId,
    setElevenSaveStatus,
    setRunning,
    setStarting,
  } = setters;
  const [segments, setSegments] = useState([]);
  const [showDebug, setShowDebug] = useState(false);
  const [errorText, setErrorText] = useState(null);
  const [pendingUpdate, setPendingUpdate] = useState(null);
  const [installing, setInstalling] = useState(false);

  const feedEnd = useRef(null);
  const [live] = useState(() => {
    const lights = liveValue(NO_STAGE_LIGHTS);
    return { level: liveValue(NO_LEVEL), lights, held: heldLights(lights), turns: runTurns() };
  });
  // The name of the chosen source as listed when it was chosen, for its entry once a refresh drops it.
  const chosenSourceName = useRef(null);
  // A card changes only with its segment record or the debug switch, so each card's vnode is kept and handed
  // back unchanged, which lets the renderer skip it: an update re-renders one card, not the whole feed.
  const cardCache = useRef({ true: new WeakMap(), false: new WeakMap() });
  // The pending "Saved" -> "Save key" timers, so that a second save is not cut short by the first one's.
  const savedTimers = useRef({});

  const effectiveTtsEngine = effectiveEngine(ttsEngine, latencyMode);
  const voiceOptions = voicesFor(effectiveTtsEngine, piperVoices);

  function loadSources() {
    invoke('list_audio_sources').then(setSources, (e) => setErrorText(`Failed to list audio sources: ${e}`));
  }

  function chooseSource(value) {
    const source = parseSource(value);
    chosenSourceName.current = sources.find((s) => s.pid === source)?.name ?? null;
    setSelectedSource(source);
  }

  useEffect(() => {
    const ignore = () => {};
    invoke('plugin:updater|check').then((update) => {
      if (update) setPendingUpdate({ ...update, available: true });
    }, ignore);
    loadSources();
    invoke('list_piper_voices').then(setPiperVoices, (e) => setErrorText(`Failed to list Piper voices: ${e}`));
    invoke('get_llm_settings').then((s) => {
      setLlmProvider(s.provider);
      setLlmBaseUrl(s.base_url);
      setLlmModel(s.model);
      setLlmApiKey(s.api_key);
    }, ignore);
    invoke('get_elevenlabs_settings').then((s) => {
      setElevenApiKey(s.api_key);
      setElevenVoiceId(s.voice_id);
      setElevenModelId(s.model_id);
    }, ignore);

    const subscriptions = [
      listen('level', (e) => {
        live.held.show();
        live.level.set({ rms: e.payload[0], threshold: e.payload[1] });
      }),
      listen('stage-active', (e) => live.held.change(...e.payload)),
      listen('segment-updated', (e) => setSegments((list) => upsertSegment(list, e.payload))),
      listen('pipeline-error', (e) => setErrorText(e.payload)),
      listen('pipeline-stopped', () => {
        if (live.turns.ended()) {
          setRunning(false);
          setStarting(false);
        }
        live.held.reset();
        live.level.set(NO_LEVEL);
      }),
    ];
    const timers = savedTimers.current;
    return () => {
      for (const sub of subscriptions) sub.then((unlisten) => unlisten().catch(ignore), ignore);
      for (const t of Object.values(timers)) clearTimeout(t);
    };
  }, []);

  // With no card there is nothing to bring into view: the window stays where it is, at its top after the load,
  // so that the header and the banners stay in view.
  const feedScroll = useRef(null);
  useEffect(() => {
    if (segments.length === 0 || !feedEnd.current) return undefined;
    const stop = scrollToStay(feedEnd.current);
    feedScroll.current = stop;
    return stop;
  }, [segments]);

  // A failure shown out of view would look as if nothing had happened: a banner that appears is brought into
  // view, ending the feed's scroll under way, which would take the window away from it again.
  const errorBanner = useRef(null);
  const updateBanner = useRef(null);
  const bringIntoView = (banner) => {
    if (!banner) return;
    feedScroll.current?.();
    banner.scrollIntoView({ block: 'nearest', behavior: 'smooth' });
  };
  useEffect(() => bringIntoView(errorBanner.current), [errorText]);
  useEffect(() => bringIntoView(updateBanner.current), [pendingUpdate]);

  async function handleStart() {
    const turn = live.turns.start();
    setStarting(true);
    setSegments([]);
    setErrorText(null);
    live.held.reset();
    const config = buildStartConfig(panel);
    try {
      await invoke('start_pipeline', { config });
      if (live.turns.started(turn)) setRunning(true);
    } catch (e) {
      setErrorText(e);
      if (turn === live.turns.latest()) setStarting(false);
    }
  }

  async function handleStop() {
    const turn = live.turns.latest();
    try {
      await invoke('stop_pipeline');
    } catch (e) {
      setErrorText(e);
    }
    if (turn === live.turns.latest()) {
      setRunning(false);
      setStarting(false);
    }
  }

  function handleJumpToLive() {
    invoke('jump_to_live').catch(setErrorText);
  }

  // Stable, since the kept card vnodes hold it.
  const handleReplay = useCallback((segmentId) => {
    invoke('replay_segment', { segmentId }).catch(setErrorText);
  }, []);

  // The whole list is one kept vnode too, so the frequent level and stage events do not walk the feed.
  const cards = useMemo(() => {
    const cache = cardCache.current[showDebug];
    const card = (segment) => {
      let vnode = cache.get(segment);
      if (!vnode) {
        vnode = <CaptionCard key={segment.id} segment={segment} showDebug={showDebug} onReplay={handleReplay} />;
        cache.set(segment, vnode);
      }
      return vnode;
    };
    return <>{segments.map(card)}</>;
  }, [segments, showDebug, handleReplay]);

  function handleProviderChange(key) {
    setLlmProvider(key);
    const preset = LLM_PROVIDERS[key];
    if (preset && key !== 'custom') {
      setLlmBaseUrl(preset.baseUrl);
      setLlmModel(preset.defaultModel);
    }
  }

  async function save(which, command, settings, setStatus, failure) {
    clearTimeout(savedTimers.current[which]);
    setStatus('saving');
    try {
      await invoke(command, { settings });
      setStatus('saved');
      savedTimers.current[which] = setTimeout(() => setStatus('idle'), SAVED_SHOWN_MS);
    } catch (e) {
      setErrorText(`${failure}${e}`);
      setStatus('idle');
    }
  }

  function handleSaveLlm() {
    const settings = { provider: llmProvider, base_url: llmBaseUrl, model: llmModel, api_key: llmApiKey };
    save('llm', 'save_llm_settings', settings, setLlmSaveStatus, 'Failed to save LLM settings: ');
  }

  function handleSaveElevenLabs() {
    const settings = { api_key: elevenApiKey, voice_id: elevenVoiceId, model_id: elevenModelId };
    save('eleven', 'save_elevenlabs_settings', settings, setElevenSaveStatus, 'Failed to save ElevenLabs settings: ');
  }

  async function handleInstallUpdate() {
    if (!pendingUpdate) return;
    setInstalling(true);
    try {
      await invoke('plugin:updater|download_and_install', { rid: pendingUpdate.rid });
      await invoke('plugin:process|restart');
    } catch (e) {
      setInstalling(false);
      setErrorText(`Update failed: ${e}`);
    }
  }

  const value = (set) => (e) => set(e.currentTarget.value);

  // The settings panel is one kept vnode while nothing it shows changes, so that the level and stage events,
  // many a second during a run, leave it alone: the renderer skips a kept component vnode (here a fragment)
  // whole. Its handlers are made anew with it, so what they read is in the panel's state too; the rest is refs
  // and stable setters.
  const settingsPanel = useMemo(
    () => (
      <>
        <section class="panel">
          <label>
            Audio source
            <div class="row">
              <select
                value={String(selectedSource)}
                disabled={running}
                onChange={(e) => chooseSource(e.currentTarget.value)}
              >
                <option value="system">System (everything)</option>
                {options(sourceOptions(sources, selectedSource, chosenSourceName.current))}
              </select>
              <button type="button" disabled={running} onClick={loadSources}>
                Refresh
              </button>
            </div>
          </label>

          <div class="row">
            <label>
              Source language
              <select value={sourceLang} disabled={running} onChange={value(setSourceLang)}>
                {options(LANGUAGES)}
              </select>
            </label>
            <label>
              Target language
              <select value={targetLang} disabled={running} onChange={value(setTargetLang)}>
                {options(LANGUAGES)}
              </select>
            </label>
          </div>

          {/* A click on the caption itself would pick the first mode: only the radios' own labels choose. */}
          <label onClick={(e) => e.target === e.currentTarget && e.preventDefault()}>
            Latency mode
            <div class="row latency-modes">
              {LATENCY_MODES.map((m) => (
                <label key={m.value} class="radio">
                  <input
                    type="radio"
                    name="latency-mode"
                    value={m.value}
                    checked={latencyMode === m.value}
                    disabled={running}
                    onChange={() => setLatencyMode(m.value)}
                  />
                  {m.label}
                </label>
              ))}
            </div>
          </label>

          <details class="advanced">
            <summary>{'Advanced -- models & voices'}</summary>
            <div class="row" style={{ marginTop: '0.75rem' }}>
              <label>
                Speech recognition (ASR)
                <select value={asrModel} disabled={running} onChange={value(setAsrModel)}>
                  {options(ASR_MODELS)}
                </select>
              </label>
              <label>
                Translation engine
                <select value={translationEngine} disabled={running} onChange={value(setTranslationEngine)}>
                  {options(TRANSLATION_ENGINES)}
                </select>
              </label>
            </div>

            {translationEngine === 'llm' && (
              <div class="llm-settings">
                <div class="row">
                  <label>
                    Provider
                    <select
                      value={llmProvider}
                      disabled={running}
                      onChange={(e) => handleProviderChange(e.currentTarget.value)}
                    >
                      {Object.entries(LLM_PROVIDERS).map(([key, p]) => (
                        <option key={key} value={key}>
                          {p.label}
                        </option>
                      ))}
                    </select>
                  </label>
                  <label>
                    Model
                    <input
                      type="text"
                      placeholder="e.g. gpt-4o-mini"
                      value={llmModel}
                      disabled={running}
                      onInput={value(setLlmModel)}
                    />
                  </label>
                </div>
                <div class="row">
                  <label>
                    Base URL
                    <input type="text" value={llmBaseUrl} disabled={running} onInput={value(setLlmBaseUrl)} />
                  </label>
                  <label>
                    API key
                    <input
                      type="password"
                      placeholder="sk-..."
                      autocomplete="off"
                      value={llmApiKey}
                      disabled={running}
                      onInput={value(setLlmApiKey)}
                    />
                  </label>
                </div>
                <div class="row controls">
                  <button type="button" disabled={running || llmSaveStatus === 'saving'} onClick={handleSaveLlm}>
                    {SAVE_LABELS[llmSaveStatus]}
                  </button>
                </div>
              </div>
            )}

            <div class="row" style={{ marginTop: '0.75rem' }}>
              <label>
                TTS engine
                <select
                  value={ttsEngine}
                  disabled={running}
                  onChange={(e) => {
                    setTtsEngine(e.currentTarget.value);
                    setTtsVoice('auto');
                  }}
                >
                  {options(TTS_ENGINES)}
                </select>
              </label>
              {effectiveTtsEngine !== 'elevenlabs' && (
                <label>
                  Voice
                  <select value={ttsVoice} disabled={running} onChange={value(setTtsVoice)}>
                    <option value="auto">Auto</option>
                    {options(voiceOptions)}
                  </select>
                </label>
              )}
            </div>

            {effectiveTtsEngine !== 'elevenlabs' && (
              <p class="hint">
                Voice is picked automatically per target language when set to "Auto" -- Piper and Kokoro each only cover
                some languages natively (Piper: no Japanese; Kokoro: no Korean/German/Russian), so the app falls back to
                whichever of the two actually has a voice for it.
              </p>
            )}

            {effectiveTtsEngine === 'elevenlabs' && (
              <div class="llm-settings">
                <div class="row">
                  <label>
                    Voice ID
                    <input
                      type="text"
                      placeholder={DEFAULT_ELEVEN_VOICE_ID}
                      value={elevenVoiceId}
                      disabled={running}
                      onInput={value(setElevenVoiceId)}
                    />
                  </label>
                  <label>
                    Model
                    <select value={elevenModelId} disabled={running} onChange={value(setElevenModelId)}>
                      {options(ELEVENLABS_MODELS)}
                    </select>
                  </label>
                </div>
                <div class="row">
                  <label>
                    API key
                    <input
                      type="password"
                      placeholder="sk_..."
                      autocomplete="off"
                      value={elevenApiKey}
                      disabled={running}
                      onInput={value(setElevenApiKey)}
                    />
                  </label>
                </div>
                <div class="row controls">
                  <button
                    type="button"
                    disabled={running || elevenSaveStatus === 'saving'}
                    onClick={handleSaveElevenLabs}
                  >
                    {SAVE_LABELS[elevenSaveStatus]}
                  </button>
                  <span class="hint">
                    One voice speaks every language its model supports, so it isn't picked per target language the way
                    Piper/Kokoro voices are. Find voice IDs in your ElevenLabs Voice Library.
                  </span>
                </div>
              </div>
            )}
          </details>

          <div class="row controls">
            {running ? (
              <button type="button" class="danger" onClick={handleStop}>
                Stop
              </button>
            ) : (
              <button type="button" class="primary" disabled={starting} onClick={handleStart}>
                {starting ? 'Starting...' : 'Start'}
              </button>
            )}
            <span class={running ? 'status on' : 'status off'}>{running ? 'Running' : 'Stopped'}</span>
          </div>
        </section>
      </>
    ),
    [panel],
  );

  return (
    <main class="app">
      <header class="brand">
        <img src={LOGO_URL} alt="zorvikTranslator" class="logo" />
        <div>
          <h1>zorvikTranslator</h1>
          <p class="subtitle">Universal audio translator -- pluggable ASR / MT / TTS, local-first</p>
        </div>
      </header>

      {pendingUpdate && (
        <div ref={updateBanner} class="update-banner">
          <span>Update available: v{pendingUpdate.version}</span>
          <div class="update-actions">
            <button type="button" disabled={installing} onClick={handleInstallUpdate}>
              {installing ? 'Installing\u2026' : 'Update & Restart'}
            </button>
            <button type="button" class="dismiss" disabled={installing} onClick={() => setPendingUpdate(null)}>
              Later
            </button>
          </div>
        </div>
      )}

      {errorText && (
        <div ref={errorBanner} class="error-banner">
          <span>{errorText}</span>
          <button type="button" onClick={() => setErrorText(null)}>
            Dismiss
          </button>
        </div>
      )}

      {running && <StageBar level={live.level} lights={live.lights} />}

      {settingsPanel}

      <section class="feed">
        <div class="feed-column">
          <div class="feed-header">
            <button type="button" disabled={!running} onClick={handleJumpToLive}>
              Jump to Live
            </button>
            <label class="debug-toggle">
              <input type="checkbox" checked={showDebug} onChange={(e) => setShowDebug(e.currentTarget.checked)} />
              Debug: per-segment timing
            </label>
          </div>
          {segments.length === 0 && <p class="empty">Live captions will appear here once translation starts.</p>}
          {cards}
          <div ref={feedEnd} />
        </div>
      </section>
    </main>
  );
}
