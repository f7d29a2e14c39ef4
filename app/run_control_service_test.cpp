// The pipeline commands through the command handler, against the test command's sound server (PULSE_SERVER):
// fake Python workers and a Piper-compatible script in a project directory of the test's own, tone players as
// child processes, and a recorder on the default sink's monitor.

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_runtime.hpp"
#include "app/app_state.hpp"
#include "app/command_handler.hpp"
#include "app/run_control.hpp"
#include "app/testing/fake_project.hpp"
#include "app/testing/private_keyring.hpp"
#include "app/testing/recording_emitter.hpp"
#include "core/audio-capture/testing/players.hpp"
#include "core/audio-capture/windows_wasapi_capture.hpp"
#include "core/pipeline/audio_channel.hpp"

namespace zt {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;
using Events = std::vector<testing::RecordingEmitter::Event>;

// Registered once for the whole program before any test runs; the keyring test below reads its
// mode to decide whether it can run.
const auto* const kSecretService = ::testing::AddGlobalTestEnvironment(new testing::SecretServiceEnvironment);

// Hears the whole mix of the default output in 50 ms windows.
class MonitorRecorder {
  // A window counts as sounding only when its RMS is above this level; quieter windows are ignored
  // both when matching a tone and when listing what was heard.
  static constexpr double kAudible = 0.05;

 public:
  // The capture starts with no process id, which the class comment takes as the whole mix.
  // started() reports whether that worked, and tests assert it before relying on the recorder.
  MonitorRecorder() {
    auto [tx, rx] = audio_channel();
    started_ = capture_.start(std::nullopt, std::move(tx));
    thread_ = std::thread([this, rx = std::move(rx)]() mutable { listen(rx); });
  }
  // listen() returns only when the channel reports Disconnected, so the join below relies on
  // stop() ending the capture's side of the channel.
  ~MonitorRecorder() {
    (void)capture_.stop();
    thread_.join();
  }

  bool started() const { return started_.ok(); }

  // How many windows have been heard so far.
  std::size_t heard() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return windows_.size();
  }

  // Waits (up to 20 s) until a window from `from` on holds a tone of about `freq` Hz; a failure says what was
  // heard instead.
  ::testing::AssertionResult wait_for_tone(double freq, std::size_t from = 0) const {
    // Polls every 20 ms and rescans from `from` each time. With freq 1000, a window matches when
    // it is louder than kAudible and its frequency lies strictly between 950 and 1050 Hz.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < until) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (std::size_t i = from; i < windows_.size(); ++i) {
          if (windows_[i].rms > kAudible && std::abs(windows_[i].freq - freq) < freq * 0.05)
            return ::testing::AssertionSuccess();
        }
      }
      std::this_thread::sleep_for(20ms);
    }
    // On timeout the failure lists each audible window's index, RMS and frequency, so a wrong tone
    // can be told apart from silence.
    std::lock_guard<std::mutex> lock(mutex_);
    auto failure = ::testing::AssertionFailure() << "no " << freq << " Hz tone in windows " << from << " to "
                                                 << windows_.size() << "; audible (window: rms at Hz):";
    for (std::size_t i = from; i < windows_.size(); ++i) {
      if (windows_[i].rms > kAudible)
        failure << " " << i << ": " << windows_[i].rms << " at " << windows_[i].freq;
    }
    return failure;
  }

 private:
  // Gathers chunks into a running buffer and cuts it into windows of kWindow samples. Leftover
  // samples wait for the next chunk, and a Timeout only keeps the loop polling.
  void listen(AudioReceiver& rx) {
    std::vector<float> window;
    while (true) {
      AudioReceiver::Received r = rx.recv_timeout(200ms);
      if (std::holds_alternative<AudioReceiver::Disconnected>(r)) return;
      if (std::holds_alternative<AudioReceiver::Timeout>(r)) continue;
      const AudioChunk& chunk = std::get<AudioChunk>(r);
      window.insert(window.end(), chunk.samples.begin(), chunk.samples.end());
      constexpr std::size_t kWindow = 2 * 2400;
      while (window.size() >= kWindow) {
        testing::ToneStats stats = testing::tone_stats(std::span<const float>(window.data(), kWindow));
        // The stats are computed before the lock is taken, and the lock is held only to append, so
        // wait_for_tone is not held up by the analysis.
        window.erase(window.begin(), window.begin() + kWindow);
        std::lock_guard<std::mutex> lock(mutex_);
        windows_.push_back(stats);
      }
    }
  }

  // Declared before thread_, so the capture exists when the constructor starts listening; started_
  // keeps the start's Status for started().
  WindowsWasapiCapture capture_;
  Status started_;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<testing::ToneStats> windows_;
};

// A capture that ends its stream at once, or fails to start.
class EndingCapture final : public AudioCapture {
 public:
  explicit EndingCapture(std::optional<Error> start_error = std::nullopt) : error_(std::move(start_error)) {}
  // With an error, the start fails with it. Otherwise the sender is destroyed in the inner block
  // before start returns, so the run's receiver sees its stream end with no audio.
  Status start(std::optional<std::uint32_t>, AudioSender sender) override {
    if (error_) return *error_;
    { [[maybe_unused]] AudioSender dropped = std::move(sender); }
    return {};
  }
  Status stop() override { return {}; }
  std::string_view name() const override { return "EndingCapture"; }

 private:
  std::optional<Error> error_;
};

class RunControlTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::become_subreaper(); }

  void SetUp() override {
    // Every test here needs the sound server named by PULSE_SERVER; without it each test is
    // skipped, not failed.
    if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "no sound server: PULSE_SERVER is unset";
  }

  // Another handler over the same state, with a capture of the test's own.
  void use_capture(std::function<std::unique_ptr<AudioCapture>()> make) {
    // Replaces the fixture's handler but keeps the same runtime, state and emitter, so later calls
    // go through a run whose capture comes from `make`.
    RunOptions options;
    options.make_capture = std::move(make);
    handler_.emplace(*runtime_, state_, events_, options);
  }

  // Calls `name` and gives its answer once it comes.
  std::future<CommandAnswer> call(std::string_view name, const std::string& args = "{}") {
    // The promise is shared so that the completion callback, which may run after call() returns,
    // keeps it alive.
    auto promise = std::make_shared<std::promise<CommandAnswer>>();
    std::future<CommandAnswer> answer = promise->get_future();
    const bool handled =
        handler_->handle(name, args, [promise](CommandAnswer a) { promise->set_value(std::move(a)); });
    // If the name is not handled, the callback is never called, and answer() later turns the
    // silent future into the 60 s no-answer result.
    EXPECT_TRUE(handled) << name;
    return answer;
  }

  static CommandAnswer answer(std::future<CommandAnswer>& f) {
    // A command that never answers becomes a failed answer with this text instead of hanging the
    // test.
    if (f.wait_for(60s) != std::future_status::ready) return {false, "<no answer within 60 s>"};
    return f.get();
  }

  CommandAnswer call_and_wait(std::string_view name, const std::string& args = "{}") {
    auto f = call(name, args);
    return answer(f);
  }

  // For example, start_args(42, R"({"latency_mode":"Ultra-Low"})") gives a config with
  // latency_mode Ultra-Low and pid 42; update() overwrites existing keys and adds new ones.
  static std::string start_args(std::optional<std::uint32_t> pid, const std::string& extra = "") {
    nlohmann::json config = {{"source_lang", "en"},
                             {"target_lang", "en"},
                             {"latency_mode", "ultra-low"},
                             {"tts_engine", "kokoro"}};
    if (pid) config["pid"] = *pid;
    if (!extra.empty()) config.update(nlohmann::json::parse(extra));
    return nlohmann::json{{"config", config}}.dump();
  }

  // True only when every recorded worker of all three roles has exited; tests call it after a stop
  // or a failed start to check that nothing is left running.
  bool workers_gone() const {
    return project_.all_gone("asr") && project_.all_gone("translation") && project_.all_gone("kokoro");
  }

  // The events so far, without the level and stage reports.
  Events run_events() const {
    // Level and stage reports arrive continuously during a run, so leaving them out lets tests
    // compare the exact sequence of the remaining run events.
    Events out;
    for (auto& e : events_->events()) {
      if (e.name != "level" && e.name != "stage-active") out.push_back(e);
    }
    return out;
  }

  bool wait_for_event(std::string_view name) const {
    // Blocks until some recorded event has this name and returns wait_until's result, which tests
    // assert on.
    return events_->wait_until([&](const Events& events) {
      for (const auto& e : events) {
        if (e.name == name) return true;
      }
      return false;
    });
  }

  testing::FakeProject project_;
  std::unique_ptr<rt::Runtime> runtime_ = make_app_runtime();
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  std::shared_ptr<testing::RecordingEmitter> events_ = std::make_shared<testing::RecordingEmitter>();
  // Built in place from the fields above, which are declared earlier and so are initialized first;
  // use_capture() can emplace it again.
  std::optional<CommandHandler> handler_{std::in_place, *runtime_, state_, events_};
};

// The success answer of the pipeline commands: ok, with the JSON text null.
CommandAnswer kNull{true, "null"};

MATCHER_P(Answers, expected, "") {
  *result_listener << "answered " << (arg.ok ? "ok " : "error ") << arg.text;
  // Both ok and text must match; on a mismatch the listener prints the actual answer.
  return arg.ok == expected.ok && arg.text == expected.text;
}

TEST_F(RunControlTest, ASegmentRunsFromDetectedToSpokenAndIsHeardThenReplayJumpAndStop) {
  // The fake speech engine answers with a 0.3 s clip, which the monitor must hear as the 1000 Hz
  // tone checked below.
  project_.behave("kokoro", "clip-seconds 0.3\n");
  // The recorder starts before the player, so no playback happens before it listens.
  MonitorRecorder monitor;
  ASSERT_TRUE(monitor.started());
  // The tree plays a burst of 440 Hz, then silence, so that the segment is cut by its trailing silence.
  testing::ChildGroup player({"/bin/sh", "-c",
                              "sleep 0.5; " + testing::tone_command(440, 0.5, 1.5) + "; " +
                                  testing::tone_command(440, 0, 30) + "; true"});

  EXPECT_THAT(call_and_wait("start_pipeline", start_args(player.pid())), Answers(kNull));

  // One segment reaches "spoken".
  std::optional<nlohmann::json> spoken;
  // Rescans all segment-updated events on each wake-up and keeps the last spoken payload found.
  ASSERT_TRUE(events_->wait_until([&](const Events& events) {
    for (const auto& e : events) {
      if (e.name != "segment-updated") continue;
      auto segment = nlohmann::json::parse(e.payload);
      if (segment["state"]["kind"] == "spoken") spoken = segment;
    }
    return spoken.has_value();
  }));
  const std::uint64_t id = (*spoken)["id"];
  EXPECT_EQ((*spoken)["asr_text"], "hello from the recogniser");
  EXPECT_EQ((*spoken)["translated_text"], "[en] hello from the recogniser");
  EXPECT_EQ((*spoken)["spoken"], true);
  // Collects every state this segment passed through, in event order. Intermediate states may
  // repeat, so only the set of states and both ends are checked.
  std::vector<std::string> kinds;
  for (const auto& e : events_->events()) {
    if (e.name != "segment-updated") continue;
    auto segment = nlohmann::json::parse(e.payload);
    if (segment["id"] == id) kinds.push_back(segment["state"]["kind"]);
  }
  EXPECT_THAT(kinds,
              ::testing::IsSupersetOf({"detected", "transcribing", "translating", "speaking", "spoken"}));
  EXPECT_EQ(kinds.front(), "detected");
  EXPECT_EQ(kinds.back(), "spoken");

  // The clip (1000 Hz) is heard on the monitor, and again when replayed.
  EXPECT_TRUE(monitor.wait_for_tone(1000));
  // The count taken now marks where the replay's tone must appear, so the first playback cannot
  // satisfy the second wait.
  const std::size_t before_replay = monitor.heard();
  EXPECT_THAT(call_and_wait("replay_segment", R"({"segmentId":)" + std::to_string(id) + "}"), Answers(kNull));
  EXPECT_TRUE(monitor.wait_for_tone(1000, before_replay));

  EXPECT_THAT(call_and_wait("jump_to_live"), Answers(kNull));
  EXPECT_THAT(call_and_wait("stop_pipeline"), Answers(kNull));
  // After a stop, pipeline-stopped must be the last run event with a null payload, with no
  // pipeline-error anywhere, no stored run and every worker exited.
  const Events events = run_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "pipeline-stopped");
  EXPECT_EQ(events.back().payload, "null");
  for (const auto& e : events) EXPECT_NE(e.name, "pipeline-error") << e.payload;
  EXPECT_FALSE(state_->running.has_value());
  EXPECT_TRUE(workers_gone());

  // With the run released, replay has no stored run to look up.
  EXPECT_THAT(call_and_wait("replay_segment", R"({"segmentId":)" + std::to_string(id) + "}"),
              Answers(CommandAnswer{false, "pipeline is not running"}));
}

TEST_F(RunControlTest, TwoStartsRacingStartOneRun) {
  // Both starts are issued before either answer is awaited, so they contend for the state's lock.
  auto first = call("start_pipeline", start_args(std::nullopt));
  auto second = call("start_pipeline", start_args(std::nullopt));
  // Whichever takes the lock first starts the run; the other finds it running.
  std::vector<CommandAnswer> answers{answer(first), answer(second)};
  const CommandAnswer refused{false, "pipeline is already running"};
  EXPECT_THAT(answers, ::testing::UnorderedElementsAre(Answers(kNull), Answers(refused)));
  // Only one recognition worker was ever spawned, so the refused start launched nothing.
  EXPECT_EQ(project_.pids("asr").size(), 1u);
  EXPECT_THAT(call_and_wait("stop_pipeline"), Answers(kNull));
  EXPECT_TRUE(workers_gone());
}

TEST_F(RunControlTest, AStartThatFailsLetsTheNextStartGoAhead) {
  // With the worker's Python removed, the first spawn fails. The second start must still try
  // rather than be refused as already running, so both answers carry the same spawn error.
  project_.remove_worker_python();
  auto first = call("start_pipeline", start_args(std::nullopt));
  auto second = call("start_pipeline", start_args(std::nullopt));
  const std::string unstartable =
      "failed to start ASR worker: failed to spawn ASR python worker: No such file or directory (os error 2)";
  EXPECT_THAT(answer(first), Answers(CommandAnswer{false, unstartable}));
  EXPECT_THAT(answer(second), Answers(CommandAnswer{false, unstartable}));
  EXPECT_FALSE(state_->running.has_value());
  for (const char* role : {"asr", "translation", "kokoro"})
    EXPECT_THAT(project_.pids(role), IsEmpty()) << role;
}

TEST_F(RunControlTest, StopDuringALongStartWaitsForItAndStopsTheNewRun) {
  // The recognition worker's 1 s warm-up keeps the start holding the lock long enough for the stop
  // to arrive while the start is still under way.
  project_.behave("asr", "warm-up-delay 1\n");
  auto start = call("start_pipeline", start_args(std::nullopt));
  // The stop is sent only once the start has spawned its first worker, so it lands in the middle
  // of the start.
  ASSERT_TRUE(testing::eventually([&] { return !project_.pids("asr").empty(); }));
  auto stop = call("stop_pipeline");
  EXPECT_EQ(stop.wait_for(200ms), std::future_status::timeout);  // waits behind the start
  EXPECT_THAT(answer(start), Answers(kNull));
  EXPECT_THAT(answer(stop), Answers(kNull));
  EXPECT_FALSE(state_->running.has_value());
  EXPECT_TRUE(wait_for_event("pipeline-stopped"));
  EXPECT_TRUE(workers_gone());
}

TEST_F(RunControlTest, ARunThatEndedByItselfStillReplaysAndIsReleasedByTheNextStart) {
  // EndingCapture ends its stream at once, so the run ends by itself right after the start
  // answers.
  use_capture([] { return std::make_unique<EndingCapture>(); });
  EXPECT_THAT(call_and_wait("start_pipeline", start_args(std::nullopt)), Answers(kNull));
  ASSERT_TRUE(wait_for_event("pipeline-stopped"));
  EXPECT_THAT(run_events(), ::testing::Contains(::testing::Field(&testing::RecordingEmitter::Event::name,
                                                                 "pipeline-stopped")));
  for (const auto& e : run_events()) EXPECT_NE(e.name, "pipeline-error");

  // Ended: the stored run still answers replays from its store and keeps its speech worker.
  EXPECT_THAT(call_and_wait("replay_segment", R"({"segmentId":123456789})"),
              Answers(CommandAnswer{false, "segment not found"}));
  // jump_to_live on a run that has ended still answers ok.
  EXPECT_THAT(call_and_wait("jump_to_live"), Answers(kNull));
  const std::vector<pid_t> first_kokoro = project_.pids("kokoro");
  ASSERT_EQ(first_kokoro.size(), 1u);
  EXPECT_TRUE(project_.all_running("kokoro"));

  // The second start first releases the ended stored run, which ends its speech worker, and then
  // spawns a new one; that is why two kokoro pids are recorded.
  EXPECT_THAT(call_and_wait("start_pipeline", start_args(std::nullopt)), Answers(kNull));
  ASSERT_EQ(project_.pids("kokoro").size(), 2u);
  // Signal 0 sends nothing and only probes the pid; -1 means the process can no longer be
  // signalled.
  EXPECT_EQ(::kill(first_kokoro[0], 0), -1);  // the ended run's worker is gone
  EXPECT_THAT(call_and_wait("stop_pipeline"), Answers(kNull));
  EXPECT_TRUE(workers_gone());
}

// The page enables Start as soon as it has "pipeline-stopped", while the run task may still be letting go of
// its handles.
TEST_F(RunControlTest, AStartRightAfterPipelineStoppedStartsANewRun) {
  use_capture([] { return std::make_unique<EndingCapture>(); });
  events_->linger_after("pipeline-stopped", 500ms);
  EXPECT_THAT(call_and_wait("start_pipeline", start_args(std::nullopt)), Answers(kNull));
  ASSERT_TRUE(wait_for_event("pipeline-stopped"));
  // This start must release the run that ended by itself rather than answer that the pipeline is
  // already running.
  EXPECT_THAT(call_and_wait("start_pipeline", start_args(std::nullopt)), Answers(kNull));
  EXPECT_THAT(call_and_wait("stop_pipeline"), Answers(kNull));
  EXPECT_TRUE(workers_gone());
}

TEST_F(RunControlTest, AFailedRunSendsPipelineErrorBeforePipelineStopped) {
  use_capture([] {
    // Only the outer message of the wrapped error reaches pipeline-error, as a JSON string; the
    // inner cause does not appear in the payload.
    return std::make_unique<EndingCapture>(
        Error::wrap("WASAPI capture thread panicked", Error("inner cause")));
  });
  EXPECT_THAT(call_and_wait("start_pipeline", start_args(std::nullopt)), Answers(kNull));
  ASSERT_TRUE(wait_for_event("pipeline-stopped"));
  const Events events = run_events();
  // Exactly two run events, with the error first and pipeline-stopped second.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "pipeline-error");
  EXPECT_EQ(events[0].payload, "\"WASAPI capture thread panicked\"");
  EXPECT_EQ(events[1].name, "pipeline-stopped");
  EXPECT_EQ(events[1].payload, "null");
  // A stop after the run ended by itself still answers ok and ends the workers the stored run
  // kept.
  EXPECT_THAT(call_and_wait("stop_pipeline"), Answers(kNull));
  EXPECT_TRUE(workers_gone());
}

// The user chose an application that has exited since: the capture fails on its thread, after the start has
// answered, and the run must not end as if stopped.
TEST_F(RunControlTest, ACaptureThatFailsEndsTheRunWithItsErrorBeforePipelineStopped) {
  // /bin/true exits at once, leaving a pid that no longer names a process.
  testing::ChildGroup gone({"/bin/true"});
  ASSERT_TRUE(gone.wait_exit());
  EXPECT_THAT(call_and_wait("start_pipeline", start_args(gone.pid())), Answers(kNull));
  ASSERT_TRUE(wait_for_event("pipeline-stopped"));
  const Events events = run_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "pipeline-error");
  EXPECT_EQ(events[0].payload, "\"process " + std::to_string(gone.pid()) + " does not exist\"");
  EXPECT_EQ(events[1].name, "pipeline-stopped");
  EXPECT_THAT(call_and_wait("stop_pipeline"), Answers(kNull));
  EXPECT_EQ(run_events().size(), 2u) << "the ended run's stop sends nothing more";
  EXPECT_TRUE(workers_gone());
}

TEST_F(RunControlTest, WithoutAnAudioOutputTheStartFailsAfterTheWorkersStartedAndEndsThem) {
  // The server address is saved so it can be restored after the start, since later tests in the
  // same process read it.
  const std::string pulse_server = std::getenv("PULSE_SERVER");
  ::setenv("PULSE_SERVER", ("unix:" + project_.path("no-such-socket")).c_str(), 1);
  ::setenv("SDL_AUDIODRIVER", "pulseaudio", 1);
  // PULSE_SERVER points at a socket that does not exist and SDL is told to use PulseAudio, so
  // opening the audio output fails.
  CommandAnswer started = call_and_wait("start_pipeline", start_args(std::nullopt));
  ::setenv("PULSE_SERVER", pulse_server.c_str(), 1);
  ::unsetenv("SDL_AUDIODRIVER");
  EXPECT_FALSE(started.ok);
  EXPECT_FALSE(started.text.empty());
  // Each role spawned exactly one worker, which places the failure after the workers started;
  // workers_gone then shows they were all ended.
  for (const char* role : {"asr", "translation", "kokoro"}) EXPECT_EQ(project_.pids(role).size(), 1u) << role;
  EXPECT_TRUE(workers_gone());
  EXPECT_FALSE(state_->running.has_value());
}

TEST_F(RunControlTest, AnLlmKeyOfSpacesFailsTheStartAndEndsTheRecognitionWorker) {
  // Only the keyring mode can store the key this test saves.
  if (testing::SecretServiceEnvironment::mode() != testing::SecretServiceEnvironment::Mode::keyring) {
    GTEST_SKIP() << "needs the keyring";
  }
  EXPECT_THAT(
      call_and_wait("save_llm_settings",
                    R"({"settings":{"provider":"openai","base_url":"https://127.0.0.1:9/v1","model":"m",)"
                    R"("api_key":"   "}})"),
      Answers(kNull));
  // A key of three spaces counts as no key, so the start fails before any translation or speech
  // worker is spawned, and no child process is left running.
  EXPECT_THAT(call_and_wait("start_pipeline", start_args(std::nullopt, R"({"translation_engine":"llm"})")),
              Answers(CommandAnswer{
                  false, "LLM translation engine selected but no API key is saved (Settings -> LLM)"}));
  EXPECT_THAT(project_.pids("translation"), IsEmpty());
  EXPECT_THAT(project_.pids("kokoro"), IsEmpty());
  EXPECT_THAT(project_.running_children(), IsEmpty());
  EXPECT_FALSE(state_->running.has_value());
}

TEST_F(RunControlTest, LatencyModesAreCaseSensitive) {
  // Each case gives the last argument of the recognition worker's command line. The exact
  // ultra-low gets tiny, the differently cased Ultra-Low gets small, maximum-accuracy gets medium,
  // and an explicit asr_model wins over the mode.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"latency_mode":"ultra-low"})", "tiny"},
      {R"({"latency_mode":"Ultra-Low"})", "small"},
      {R"({"latency_mode":"maximum-accuracy"})", "medium"},
      {R"({"latency_mode":"ultra-low","asr_model":"large-v3"})", "large-v3"},
  };
  for (const auto& [extra, model] : cases) {
    EXPECT_THAT(call_and_wait("start_pipeline", start_args(std::nullopt, extra)), Answers(kNull));
    // Each case starts and stops its own run, so this argv is the one of the worker started for
    // that case.
    EXPECT_EQ(project_.argv("asr").back(), model) << extra;
    EXPECT_THAT(call_and_wait("stop_pipeline"), Answers(kNull));
  }
}

}  // namespace
}  // namespace zt
