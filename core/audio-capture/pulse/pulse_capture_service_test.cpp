// Against the real sound server of the test command (PULSE_SERVER), with tone players as child processes.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "core/audio-capture/audio_sessions.hpp"
#include "core/audio-capture/pulse/pulse_sessions.hpp"
#include "core/audio-capture/testing/players.hpp"
#include "core/audio-capture/windows_wasapi_capture.hpp"
#include "core/support/log.hpp"

namespace zt {
namespace {

using namespace std::chrono_literals;
using testing::ChildGroup;
using testing::tone_command;
using testing::ToneStats;

// Generous: a loaded CI machine and a null sink that may start rendering late.
constexpr auto kPatience = 20s;
// A block is 2048 samples, or 1024 stereo frames at 48000 Hz (about 21.3 ms); 12 blocks make 12288
// frames, exactly 256 ms.
constexpr std::size_t kWindowBlocks = 12;  // 256 ms

// Runs the command under /bin/sh, so the group's pid is the shell and the players it starts are
// its descendants.
ChildGroup shell(const std::string& command) { return ChildGroup({"/bin/sh", "-c", command}); }

// Enough of a window that plays for its pitch to be measured to a fraction of a percent.
constexpr double kMeasurable = 0.25;

bool is_tone(const ToneStats& s, double rms, double freq) {
  // The RMS of a sine is its amplitude over √2, so 0.5 gives 0.3536 and 0.2 gives 0.1414. The
  // pitch may be off by 3 %, which is ±13.2 Hz at 440.
  return s.playing >= kMeasurable && std::abs(s.rms - rms) < 0.01 && std::abs(s.freq - freq) < freq * 0.03;
}

// Drains one capture's channel into windows of 256 ms and keeps their statistics.
class Listener {
 public:
  explicit Listener(AudioReceiver rx) : rx_(std::move(rx)) {}

  void poll(std::chrono::milliseconds for_at_most) {
    const auto until = MonoClock::now() + for_at_most;
    while (!closed && MonoClock::now() < until) {
      // Short waits let poll return on time even when no block arrives.
      auto r = rx_.recv_timeout(10ms);
      // Once the channel is disconnected, closed stays set and every later poll returns at once.
      if (std::holds_alternative<AudioReceiver::Disconnected>(r)) closed = true;
      auto* block = std::get_if<AudioChunk>(&r);
      if (!block) continue;
      // This ASSERT returns only from poll, but the failure still fails the test.
      ASSERT_EQ(block->samples.size(), 2048u);
      window_.insert(window_.end(), block->samples.begin(), block->samples.end());
      // Statistics are taken only over full windows, so a partial trailing window is never
      // measured.
      if (window_.size() == kWindowBlocks * 2048) {
        windows.push_back(testing::tone_stats(window_));
        window_.clear();
      }
    }
  }

  // Matching starts at index from, so a match can be required after some earlier window.
  bool saw(const std::function<bool(const ToneStats&)>& match, std::size_t from = 0) const {
    for (std::size_t i = from; i < windows.size(); ++i) {
      if (match(windows[i])) return true;
    }
    return false;
  }

  std::string describe() const {
    std::string out;
    for (const auto& w : windows) {
      out += fmt::format("[{:.4f} {:.0f}Hz {:.0f}%] ", w.rms, w.freq, w.playing * 100);
    }
    return out;
  }

  std::vector<ToneStats> windows;
  bool closed = false;

 private:
  AudioReceiver rx_;
  std::vector<float> window_;
};

struct RunningCapture {
  // The listener takes the receiving end before start hands the sending end to the capture.
  explicit RunningCapture(std::optional<std::uint32_t> pid) {
    auto [tx, rx] = audio_channel();
    listener.emplace(std::move(rx));
    // A failure to start is kept in started for each test to assert on.
    started = capture.start(pid, std::move(tx));
  }
  // The status is discarded here; tests that check it call stop themselves first.
  ~RunningCapture() { (void)capture.stop(); }

  WindowsWasapiCapture capture;
  std::optional<Listener> listener;
  Status started;
};

// Polls the captures until `done` holds or the patience runs out.
bool poll_until(std::initializer_list<RunningCapture*> captures, const std::function<bool()>& done) {
  const auto deadline = MonoClock::now() + kPatience;
  while (!done()) {
    if (MonoClock::now() > deadline) return false;
    // Each capture is polled for 20 ms per round, so every listener keeps draining while done is
    // checked.
    for (RunningCapture* c : captures) c->listener->poll(20ms);
  }
  return true;
}

class PulseCapture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing::become_subreaper(); }
  void SetUp() override {
    if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "no sound server: PULSE_SERVER is unset";
  }
};

TEST_F(PulseCapture, CapturesTheWholeMix) {
  RunningCapture mix(std::nullopt);
  ASSERT_TRUE(mix.started);
  // A 440 Hz tone at amplitude 0.5, which is_tone expects at RMS 0.3536.
  ChildGroup player({ZT_TEST_TONE, "440", "0.5", "8"});
  auto& l = *mix.listener;
  EXPECT_TRUE(poll_until({&mix}, [&] { return l.saw([](auto& s) { return is_tone(s, 0.3536, 440); }); }))
      << l.describe();
  EXPECT_FALSE(l.closed);
  EXPECT_TRUE(mix.capture.stop());
  // After stop the channel must disconnect within two seconds.
  l.poll(2s);
  EXPECT_TRUE(l.closed);
}

TEST_F(PulseCapture, CapturesOnlyTheChosenProcessTree) {
  // The trailing "; true" keeps the tone from being the shell's last command, so it runs as a
  // child below the shell pid.
  ChildGroup low = shell(tone_command(440, 0.5, 10) + "; true");
  ChildGroup high = shell(tone_command(1000, 0.2, 10) + "; true");
  RunningCapture of_low(low.pid());
  RunningCapture of_high(high.pid());
  ASSERT_TRUE(of_low.started);
  ASSERT_TRUE(of_high.started);
  auto& a = *of_low.listener;
  auto& b = *of_high.listener;
  auto low_tone = [](const ToneStats& s) { return is_tone(s, 0.3536, 440); };
  auto high_tone = [](const ToneStats& s) { return is_tone(s, 0.1414, 1000); };
  // Once both captures hear their tone, both players play at once; give the mix a second to leak in.
  std::size_t both_at = 0;
  ASSERT_TRUE(poll_until({&of_low, &of_high},
                         [&] {
                           // both_at is the low capture's window count at the first moment both
                           // tones have been heard.
                           if (both_at == 0 && a.saw(low_tone) && b.saw(high_tone))
                             both_at = a.windows.size();
                           // Four more windows of 256 ms give the mix about one second to leak in.
                           return both_at > 0 && a.windows.size() >= both_at + 4;
                         }))
      << a.describe() << "\n"
      << b.describe();
  EXPECT_TRUE(a.saw(low_tone, both_at)) << a.describe();
  for (const ToneStats& s : a.windows) {
    // 0.36 sits just above 0.3536; with the 0.1414 tone mixed in, the RMS would reach √(0.3536² +
    // 0.1414²) ≈ 0.381.
    EXPECT_LT(s.rms, 0.36) << "the other tree leaked in: " << a.describe();
    // Pitch is checked only where enough of the window plays and the level is above near-silence.
    if (s.playing >= kMeasurable && s.rms > 0.05) {
      EXPECT_NEAR(s.freq, 440, 30) << a.describe();
    }
  }
  for (const ToneStats& s : b.windows) {
    // 0.145 sits just above 0.1414; the 440 tone mixed in would raise it to about 0.381.
    EXPECT_LT(s.rms, 0.145) << "the other tree leaked in: " << b.describe();
    if (s.playing >= kMeasurable && s.rms > 0.05) {
      EXPECT_NEAR(s.freq, 1000, 50) << b.describe();
    }
  }
}

TEST_F(PulseCapture, CapturesAPlayerUnderAChildOfTheTreeThatPlaysAlready) {
  // The player runs under a second shell inside the first, so it is a grandchild of the captured
  // pid.
  ChildGroup tree = shell("/bin/sh -c '" + tone_command(440, 0.5, 8) + "; true'; true");
  auto tree_plays = [&] {
    auto streams = pulse::default_sink_stream_pids();
    return streams && std::any_of(streams->begin(), streams->end(),
                                  [&](std::uint32_t pid) { return in_process_tree(pid, tree.pid()); });
  };
  const auto deadline = MonoClock::now() + kPatience;
  // The capture starts only after a stream of the tree exists, so it must pick up a stream that is
  // already playing.
  while (!tree_plays()) {
    ASSERT_LT(MonoClock::now(), deadline) << "the player never played";
    std::this_thread::sleep_for(20ms);
  }
  RunningCapture c(tree.pid());
  ASSERT_TRUE(c.started);
  auto& l = *c.listener;
  EXPECT_TRUE(poll_until({&c}, [&] { return l.saw([](auto& s) { return is_tone(s, 0.3536, 440); }); }))
      << l.describe();
}

TEST_F(PulseCapture, OneCaptureOutlivesAPlayerAndFollowsTheNextOne) {
  // The first tone ends and a second player starts in the same tree while one capture keeps
  // running.
  ChildGroup tree = shell(tone_command(440, 0.5, 2) + "; " + tone_command(1000, 0.2, 8) + "; true");
  RunningCapture c(tree.pid());
  ASSERT_TRUE(c.started);
  auto& l = *c.listener;
  auto first = [](const ToneStats& s) { return is_tone(s, 0.3536, 440); };
  auto second = [](const ToneStats& s) { return is_tone(s, 0.1414, 1000); };
  std::optional<std::size_t> first_at;
  EXPECT_TRUE(poll_until({&c}, [&] {
    // first_at is fixed at the first 440 Hz window; the 1000 Hz tone must then be heard in a later
    // window.
    for (std::size_t i = 0; !first_at && i < l.windows.size(); ++i) {
      if (first(l.windows[i])) first_at = i;
    }
    return first_at && l.saw(second, *first_at + 1);
  })) << l.describe();
  EXPECT_FALSE(l.closed) << "an ended player must not end the capture";
  EXPECT_TRUE(c.capture.stop());
}

TEST_F(PulseCapture, AProcessThatDoesNotExistEndsTheStreamWithOneErrorLineAndStopReportsIt) {
  log::Capture logs;
  ChildGroup gone({"/bin/true"});
  // The process has exited before the capture is asked to follow its id.
  ASSERT_TRUE(gone.wait_exit());
  RunningCapture c(gone.pid());
  ASSERT_TRUE(c.started) << "opening happens on the capture thread";
  // Opening fails on the capture thread, which closes the channel within the 5 s poll without
  // sending a block.
  c.listener->poll(5s);
  EXPECT_TRUE(c.listener->closed);
  EXPECT_TRUE(c.listener->windows.empty());
  // stop returns the error that ended the capture thread.
  Status stopped = c.capture.stop();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().full_text(), fmt::format("process {} does not exist", gone.pid()));
  auto lines = logs.records_for("audio_capture_windows");
  // Exactly one error record appears under the audio_capture_windows target, although stop also
  // returns the failure.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, log::Level::error);
  EXPECT_EQ(lines[0].message,
            fmt::format("WASAPI capture stopped with error: process {} does not exist", gone.pid()));
}

// A player on PipeWire's own client library: its stream carries no process id, only its client record does.
TEST_F(PulseCapture, ListsAndCapturesANativePipeWirePlayer) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // A pipewire-0 socket in XDG_RUNTIME_DIR is taken as the sign that PipeWire serves sound.
  if (!runtime || !std::filesystem::exists(std::filesystem::path(runtime) / "pipewire-0")) {
    GTEST_SKIP() << "the sound server is not PipeWire";
  }
  struct TempFile {
    std::filesystem::path path;
    ~TempFile() { std::filesystem::remove(path); }
  } wav{std::filesystem::path(::testing::TempDir()) / fmt::format("zt-tone-{}.wav", ::getpid())};
  testing::write_tone_wav(wav.path.string(), 440, 0.5, 10);

  ChildGroup tree = shell("pw-play " + wav.path.string() + "; true");
  RunningCapture c(tree.pid());
  ASSERT_TRUE(c.started);
  auto& l = *c.listener;
  std::optional<std::uint32_t> player;  // below the shell; pw-play is a link to pw-cat, the executable
  bool listed = false;
  auto heard = [&] {
    if (!player) {
      // The player's pid is found by name among the shell's children in a fresh snapshot.
      if (auto snapshot = take_process_snapshot()) {
        for (const auto& [pid, info] : snapshot->processes) {
          if (info.parent == tree.pid() && info.name == "pw-cat") player = pid;
        }
      }
    }
    if (player && !listed) {
      auto entries = list_audio_sessions();
      // The player's parent is sh, a system process name, so pw-cat must be listed as its own root
      // under its own name.
      listed = entries && std::any_of(entries->begin(), entries->end(), [&](const AudioSessionEntry& e) {
                 return e.pid == *player && e.name == "pw-cat";
               });
    }
    return listed && l.saw([](auto& s) { return is_tone(s, 0.3536, 440); });
  };
  EXPECT_TRUE(poll_until({&c}, heard)) << "listed: " << listed << "; heard: " << l.describe();
}

TEST_F(PulseCapture, ListsOneEntryPerRootProcess) {
  // The tone program is the shell's child, and its two players are its children, located below by
  // parent id.
  ChildGroup tree = shell(std::string(ZT_TEST_TONE) + " --parent 440:0.5:10 1000:0.2:10; true");
  const auto sh = tree.pid();
  std::optional<std::uint32_t> parent;
  std::vector<std::uint32_t> players;
  auto playing = [&] {
    auto snapshot = take_process_snapshot();
    if (!snapshot) return false;
    players.clear();
    for (const auto& [pid, info] : snapshot->processes) {
      if (info.parent == sh) parent = pid;
    }
    for (const auto& [pid, info] : snapshot->processes) {
      if (parent && info.parent == parent) players.push_back(pid);
    }
    auto streams = pulse::default_sink_stream_pids();
    // Both players must already have streams on the default output before the listing is taken.
    if (!streams || players.size() != 2) return false;
    for (auto p : players) {
      if (std::find(streams->begin(), streams->end(), p) == streams->end()) return false;
    }
    return true;
  };
  const auto deadline = MonoClock::now() + kPatience;
  while (!playing()) {
    ASSERT_LT(MonoClock::now(), deadline) << "the two players never played";
    std::this_thread::sleep_for(50ms);
  }

  auto entries = list_audio_sessions();
  ASSERT_TRUE(entries) << entries.error().full_text();
  std::size_t under_parent = 0;
  for (const auto& e : *entries) {
    // Each player's walk stops at the tone parent, whose own parent sh is a system process, so the
    // parent appears once.
    if (e.pid == *parent) {
      ++under_parent;
      EXPECT_EQ(e.name, "zt_test_tone");
    }
    for (auto p : players) EXPECT_NE(e.pid, p) << "a player is listed instead of its parent";
  }
  EXPECT_EQ(under_parent, 1u);
}

}  // namespace
}  // namespace zt
