#include "core/pipeline/run_pipeline.hpp"

#include <chrono>
#include <utility>
#include <variant>

#include "core/pipeline/audio_channel.hpp"
#include "core/pipeline/reports.hpp"
#include "core/pipeline/speaker_stage.hpp"
#include "core/pipeline/stage_queue.hpp"
#include "core/pipeline/stages.hpp"
#include "core/runtime/task.hpp"

namespace zt {
namespace {

constexpr std::size_t kQueueLimit = 40;
constexpr std::chrono::milliseconds kBlockWait{200};

// The executor beneath the run's own strand: a task spawned on a strand of the run's strand would be
// serialised behind the run, which blocks its thread while it waits for audio.
net::any_io_executor runtime_executor(const net::any_io_executor& ex) {
  if (const auto* strand = ex.target<net::strand<net::any_io_executor>>())
    return strand->get_inner_executor();
  if (const auto* strand = ex.target<net::strand<net::io_context::executor_type>>()) {
    return strand->get_inner_executor();
  }
  return ex;
}

// How a task of the run ended is not examined: whatever it threw (the watcher's abort included) stays with
// it.
net::awaitable<void> join_quietly(rt::JoinHandle<void>& task) {
  try {
    co_await task.join();
  } catch (...) {
  }
}

}  // namespace

net::awaitable<Status> run_pipeline(Pipeline pipeline, std::optional<std::uint32_t> pid,
                                    std::shared_ptr<std::atomic<bool>> stop,
                                    std::shared_ptr<rt::Notify> jump_to_live, EventCallback on_event,
                                    StageTimeouts timeouts) {
  const PipelineConfig& config = pipeline.config;

  // Start.
  auto channel = audio_channel();
  AudioReceiver receiver = std::move(channel.second);
  Status started = pipeline.capture->start(pid, std::move(channel.first));
  if (!started) co_return started;

  StageQueue<AsrJob> recognition(kQueueLimit);
  StageQueue<Segment> translation(kQueueLimit);
  StageQueue<Segment> playback(kQueueLimit);

  const net::any_io_executor ex = runtime_executor(co_await net::this_coro::executor);
  rt::JoinHandle<void> asr_task = rt::spawn(
      ex, asr_stage(recognition, translation, pipeline.asr, config.source_lang, on_event, timeouts));
  rt::JoinHandle<void> translation_task =
      rt::spawn(ex, translation_stage(translation, playback, pipeline.translator, config.source_lang,
                                      config.target_lang, on_event, timeouts));
  rt::JoinHandle<void> speaker_task = rt::spawn(
      ex, speaker_stage(playback, pipeline.fixer, pipeline.tts, config.tts_voice, on_event, timeouts));
  rt::JoinHandle<void> jump_task = rt::spawn(ex, jump_to_live_watcher(jump_to_live, playback, on_event));

  Segmenter segmenter(config);

  // The loop: the stop flag is read before every wait.
  while (!stop->load()) {
    AudioReceiver::Received received = receiver.recv_timeout(kBlockWait);
    if (std::holds_alternative<AudioReceiver::Timeout>(received)) continue;
    if (std::holds_alternative<AudioReceiver::Disconnected>(received)) break;

    Segmenter::Step step = segmenter.feed(std::get<AudioChunk>(received));
    report_level(on_event, step.level);
    if (step.cut) {
      co_await enqueue_for_asr(std::move(step.cut->samples), step.cut->sample_rate, recognition, on_event);
    }
  }

  // Shutdown. Every task of the run is joined, so that nothing reports after the run has returned.
  jump_task.abort();
  Status stopped = pipeline.capture->stop();
  co_await join_quietly(jump_task);

  co_await recognition.close();
  co_await join_quietly(asr_task);
  co_await translation.close();
  co_await join_quietly(translation_task);
  co_await playback.close();
  co_await join_quietly(speaker_task);

  // The open segment's audio goes with the segmenter: what was not cut is never recognised.
  co_return stopped;
}

}  // namespace zt
