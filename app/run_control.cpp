#include "app/run_control.hpp"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/event_bridge.hpp"
#include "app/project_path.hpp"
#include "core/audio-capture/windows_wasapi_capture.hpp"
#include "core/pipeline/run_pipeline.hpp"
#include "core/pronunciation-fix/dictionary_pronunciation_fixer.hpp"
#include "core/support/json_write.hpp"

namespace zt {
namespace {

struct ResolvedSettings {
  EngineSettings engines;
  std::uint64_t silence_ms = 600;
};

// Latency modes are compared exactly; anything but the two named ones is "balanced".
ResolvedSettings resolve(const StartConfig& config) {
  std::string_view model = "small";
  std::uint64_t silence_ms = 600;
  std::string_view tts = "piper";
  if (config.latency_mode == "ultra-low") {
    model = "tiny";
    silence_ms = 300;
  } else if (config.latency_mode == "maximum-accuracy") {
    model = "medium";
    silence_ms = 1000;
    tts = "kokoro";
  }
  return {{config.asr_model.value_or(std::string(model)), config.translation_engine.value_or("nllb"),
           config.tts_engine.value_or(std::string(tts)), config.target_lang, config.tts_voice},
          silence_ms};
}

// The run task: the pipeline's run, then the two end events. Sending either may fail unnoticed.
net::awaitable<void> run_task(std::shared_ptr<EventEmitter> events, Pipeline pipeline,
                              std::optional<std::uint32_t> pid, std::shared_ptr<SegmentStore> store,
                              std::shared_ptr<Mixer> mixer, std::shared_ptr<std::atomic<bool>> stop,
                              std::shared_ptr<rt::Notify> jump, std::shared_ptr<std::atomic<bool>> end_sent) {
  EventCallback on_event = event_bridge(events, std::move(store), std::move(mixer));
  Status ended =
      co_await run_pipeline(std::move(pipeline), pid, std::move(stop), std::move(jump), std::move(on_event));
  if (!ended) {
    std::string payload;
    json::append_string(payload, ended.error().message());
    events->emit("pipeline-error", std::move(payload));
  }
  end_sent->store(true);
  events->emit("pipeline-stopped", "null");
}

}  // namespace

net::awaitable<Status> start_pipeline(std::shared_ptr<AppState> state, RunContext context,
                                      StartConfig config) {
  auto guard = co_await state->lock.lock();

  if (state->running) {
    if (!state->running->run_task.finished() && !state->running->end_sent->load()) {
      co_return Error("pipeline is already running");
    }
    // The run ended by itself. The page may ask again as soon as it has "pipeline-stopped": the task is
    // then letting go of its handles, which is not worth refusing the start for.
    RunningPipeline ended = std::move(*state->running);
    state->running.reset();
    try {
      co_await ended.run_task.join();
    } catch (...) {
      // A run task that ended abnormally has ended all the same.
    }
    release(std::move(ended));
  }

  ResolvedSettings settings = resolve(config);

  Result<Engines> started =
      co_await start_engines(*context.runtime, settings.engines, context.options.engines);
  if (!started) co_return std::move(started).error();
  Engines engines = std::move(started).value();

  std::shared_ptr<PronunciationFixer> fixer =
      DictionaryPronunciationFixer::load(project_path(kPronunciationDictionaryPath));

  // A failure here releases the fixer and the engines, and with them their workers, on the way out.
  Result<std::unique_ptr<AudioOutput>> output = AudioOutput::open();
  if (!output) co_return Error(output.error().message());
  std::unique_ptr<AudioOutput> audio_output = std::move(output).value();

  std::unique_ptr<AudioCapture> capture = context.options.make_capture
                                              ? context.options.make_capture()
                                              : std::make_unique<WindowsWasapiCapture>();

  PipelineConfig pipeline_config;
  pipeline_config.source_lang = config.source_lang;
  pipeline_config.target_lang = config.target_lang;
  pipeline_config.tts_voice = engines.voice;
  pipeline_config.silence_ms = settings.silence_ms;

  auto stop_flag = std::make_shared<std::atomic<bool>>(false);
  auto jump_signal = std::make_shared<rt::Notify>();
  auto end_sent = std::make_shared<std::atomic<bool>>(false);
  auto store = std::make_shared<SegmentStore>();
  std::shared_ptr<Mixer> mixer = audio_output->mixer();

  Pipeline pipeline{std::move(pipeline_config), std::move(capture), engines.asr,
                    engines.translator,         engines.tts,        fixer};
  auto task = run_task(context.events, std::move(pipeline), config.pid, store, mixer, stop_flag, jump_signal,
                       end_sent);
  rt::JoinHandle<void> handle = rt::spawn(context.runtime->executor(), std::move(task));

  state->running.emplace(RunningPipeline{std::move(stop_flag), std::move(jump_signal), std::move(handle),
                                         std::move(end_sent), std::move(store), std::move(engines.tts),
                                         std::move(fixer), std::move(engines.voice), std::move(mixer),
                                         std::move(audio_output)});
  co_return Status{};
}

net::awaitable<void> stop_pipeline(std::shared_ptr<AppState> state) {
  auto guard = co_await state->lock.lock();
  std::optional<RunningPipeline> run = std::exchange(state->running, std::nullopt);
  if (!run) co_return;
  run->stop_flag->store(true);
  try {
    co_await run->run_task.join();
  } catch (...) {
    // A run task that ended abnormally has ended all the same.
  }
  release(std::move(*run));
}

net::awaitable<void> jump_to_live(std::shared_ptr<AppState> state) {
  auto guard = co_await state->lock.lock();
  if (state->running) state->running->jump_signal->notify_one();
}

}  // namespace zt
