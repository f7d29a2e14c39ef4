/*
 * Replays one stored segment in two phases. First a short locked lookup copies the translation and
 * the run's engines, fixer, mixer and voice out of the state; synthesis, playback and the wait
 * then all happen without any lock. replay_segment fixes the text when the run has a fixer and
 * synthesizes it through call_engine under the given deadline. It then hands the WAV to the run's
 * mixer and waits the clip's duration, either through the caller's ReplayWait or on a steady timer
 * on the current executor.
 */
#include "app/segment_replay.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/clip_duration.hpp"
#include "core/audio-output/play_clip.hpp"
#include "core/pipeline/engine_call.hpp"

namespace zt {
namespace {

// What replay copies out of the stored run before it lets go of the locks.
struct ReplayJob {
  std::string text;
  std::shared_ptr<TtsEngine> tts;
  std::shared_ptr<PronunciationFixer> fixer;
  std::shared_ptr<Mixer> mixer;
  std::string voice;
};

net::awaitable<Result<ReplayJob>> take_job(std::shared_ptr<AppState> state, std::uint64_t segment_id) {
  // The guard lives until the coroutine returns, so everything in the job is copied under the
  // lock. The shared pointers keep the engines alive even if a stop clears the run afterwards.
  auto guard = co_await state->lock.lock();
  if (!state->running) co_return Error("pipeline is not running");
  const RunningPipeline& run = *state->running;
  std::optional<Segment> segment = run.segment_store->find(segment_id);
  if (!segment) co_return Error("segment not found");
  // An empty string still counts as a translation; only a missing one fails.
  if (!segment->translated_text) co_return Error("segment has no translation to replay");
  ReplayJob job{std::move(*segment->translated_text), run.tts, run.fixer, run.mixer, run.voice};
  co_return job;
}

net::awaitable<void> timer_wait(std::chrono::duration<double> d) {
  net::steady_timer timer(co_await net::this_coro::executor,
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(d));
  co_await timer.async_wait(net::use_awaitable);
}

}  // namespace

net::awaitable<Status> replay_segment(std::shared_ptr<AppState> state, std::uint64_t segment_id,
                                      ReplayWait wait, MonoClock::duration synthesis_limit) {
  // Both locks are released here, before any wait.
  Result<ReplayJob> taken = co_await take_job(std::move(state), segment_id);
  if (!taken) co_return std::move(taken).error();
  ReplayJob job = std::move(taken).value();

  std::string text = job.fixer ? job.fixer->fix(job.text) : std::move(job.text);
  auto synthesize = [&] { return job.tts->synthesize(std::move(text), job.voice); };
  std::optional<Result<std::vector<std::uint8_t>>> outcome =
      co_await call_engine(synthesize, synthesis_limit);
  if (!outcome) {
    // Converted to seconds for the message, so 15 s reads as 15 and 50 ms as 0.05.
    const std::chrono::duration<double> limit = synthesis_limit;
    co_return Error(fmt::format("replay: speech synthesis timed out after {}s", limit.count()));
  }
  Result<std::vector<std::uint8_t>>& wav = *outcome;
  // full_text keeps wrapped causes, so "Piper failed" wrapping "exit status 1" becomes the single
  // message "Piper failed: exit status 1".
  if (!wav) co_return Error(wav.error().full_text());

  const double seconds = clip_duration(*wav);
  Status played = play_clip(*job.mixer, *wav);
  if (!played) co_return std::move(played).error();

  const std::chrono::duration<double> playing_time(seconds);
  if (wait) {
    co_await wait(playing_time);
  } else {
    co_await timer_wait(playing_time);
  }
  co_return Status{};
}

}  // namespace zt
