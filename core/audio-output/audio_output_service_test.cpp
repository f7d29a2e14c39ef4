// Against the real sound server of the test command (PULSE_SERVER): what this process plays is captured
// back from its own streams on the null sink's monitor.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/audio-capture/windows_wasapi_capture.hpp"
#include "core/audio-output/audio_output.hpp"
#include "core/audio-output/play_clip.hpp"
#include "core/audio-output/testing/wav_bytes.hpp"

namespace zt {
namespace {

using namespace std::chrono_literals;
using testing::tone_wav;

constexpr std::size_t kWindowFrames = 480;  // 10 ms at the capture's 48 kHz
constexpr double kAudible = 0.05;
// Generous: a loaded CI machine may run the capture seconds behind.
constexpr auto kPatience = 20s;

// What was heard: the RMS of each 10 ms window, both channels.
struct Heard {
  std::vector<double> windows;

  double audible_seconds() const {
    std::size_t n = 0;
    for (double w : windows) n += w > kAudible;
    return static_cast<double>(n) * kWindowFrames / kCaptureSampleRate;
  }

  // For a failure: how many windows were heard, and the audible stretches among them as [first, end).
  friend std::ostream& operator<<(std::ostream& out, const Heard& heard) {
    const auto& w = heard.windows;
    out << w.size() << " windows of 10 ms heard, audible:";
    for (std::size_t i = 0; i < w.size(); ++i) {
      if (w[i] <= kAudible) continue;
      const std::size_t first = i;
      while (i < w.size() && w[i] > kAudible) ++i;
      out << " [" << first << ", " << i << ")";
    }
    return out;
  }

  // Mean RMS of the audible windows, their two edges left out.
  double level() const {
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 1; i + 1 < windows.size(); ++i) {
      if (windows[i - 1] > kAudible && windows[i] > kAudible && windows[i + 1] > kAudible) {
        sum += windows[i];
        ++n;
      }
    }
    return n ? sum / static_cast<double>(n) : 0;
  }
};

// Captures the streams of this process.
class Recorder {
 public:
  Recorder() {
    auto [tx, rx] = audio_channel();
    rx_.emplace(std::move(rx));
    started = capture_.start(static_cast<std::uint32_t>(getpid()), std::move(tx));
  }
  ~Recorder() { (void)capture_.stop(); }

  // Drops what is captured until `quiet` of silence in a row has come, or the patience runs out.
  bool skip_until_quiet(std::chrono::milliseconds quiet) {
    const auto deadline = MonoClock::now() + kPatience;
    std::size_t quiet_windows = 0;
    while (quiet_windows < windows_in(quiet) && MonoClock::now() < deadline) {
      take(20ms, [&](double rms) { quiet_windows = rms > kAudible ? 0 : quiet_windows + 1; });
    }
    return quiet_windows >= windows_in(quiet);
  }

  // Everything captured during the next `span` of wall time.
  Heard record(std::chrono::milliseconds span) {
    Heard heard;
    const auto until = MonoClock::now() + span;
    while (MonoClock::now() < until) take(20ms, [&](double rms) { heard.windows.push_back(rms); });
    return heard;
  }

  // The next `span` of captured audio, and on until `quiet` of silence in a row once something was heard: the
  // capture may lag behind the output on a loaded machine, so the span is counted in captured frames.
  Heard record_audio(std::chrono::milliseconds span, std::chrono::milliseconds quiet = 300ms) {
    Heard heard;
    const auto deadline = MonoClock::now() + kPatience;
    std::size_t quiet_windows = 0;
    bool audible = false;
    auto done = [&] {
      return heard.windows.size() >= windows_in(span) && audible && quiet_windows >= windows_in(quiet);
    };
    while (!done() && MonoClock::now() < deadline) {
      take(20ms, [&](double rms) {
        heard.windows.push_back(rms);
        audible = audible || rms > kAudible;
        quiet_windows = rms > kAudible ? 0 : quiet_windows + 1;
      });
    }
    return heard;
  }

  Status started;

 private:
  static std::size_t windows_in(std::chrono::milliseconds span) {
    return static_cast<std::size_t>(span.count()) * kCaptureSampleRate / 1000 / kWindowFrames;
  }

  // Waits up to `limit` for one captured block and hands the RMS of each 10 ms window it completes to
  // `window`.
  template <typename F>
  void take(std::chrono::milliseconds limit, F&& window) {
    auto r = rx_->recv_timeout(limit);
    auto* block = std::get_if<AudioChunk>(&r);
    if (!block) return;
    for (float s : block->samples) {
      window_.push_back(s);
      if (window_.size() == kWindowFrames * kCaptureChannels) {
        double sum = 0;
        for (float v : window_) sum += static_cast<double>(v) * v;
        window(std::sqrt(sum / static_cast<double>(window_.size())));
        window_.clear();
      }
    }
  }

  WindowsWasapiCapture capture_;
  std::optional<AudioReceiver> rx_;
  std::vector<float> window_;  // the 10 ms window being filled
};

class Playback : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "no sound server: PULSE_SERVER is unset";
    auto opened = AudioOutput::open();
    ASSERT_TRUE(opened) << opened.error().full_text();
    output = std::move(*opened);
    ASSERT_TRUE(recorder.started) << recorder.started.error().full_text();
    // The capture joins the output's stream shortly after it appears: a short beep that is heard proves it
    // has, and the test's clip then starts on silence once all of the beep has been captured.
    const auto beep = tone_wav(48000, 2, 0.05, 440, 0.5);
    const auto deadline = MonoClock::now() + kPatience;
    bool heard = false;
    // A lagging capture may hear an early beep while later ones are still on their way: the silence that ends
    // the skip must be longer than any pause between two beeps.
    auto longest_pause = 300ms;
    while (!heard && MonoClock::now() < deadline) {
      const auto played = MonoClock::now();
      ASSERT_TRUE(play_clip(*output->mixer(), beep));
      heard = recorder.record(300ms).audible_seconds() > 0;
      longest_pause =
          std::max(longest_pause, std::chrono::ceil<std::chrono::milliseconds>(MonoClock::now() - played));
    }
    ASSERT_TRUE(heard) << "the capture never heard this process";
    ASSERT_TRUE(recorder.skip_until_quiet(longest_pause + 100ms)) << "the beeps never stopped";
  }

  std::unique_ptr<AudioOutput> output;
  Recorder recorder;
};

TEST_F(Playback, PlaysAClipForItsLengthAtItsLevel) {
  ASSERT_TRUE(play_clip(*output->mixer(), tone_wav(22050, 1, 1.0, 440, 0.5)));
  const Heard heard = recorder.record_audio(2000ms);
  EXPECT_NEAR(heard.audible_seconds(), 1.0, 0.06) << heard;
  EXPECT_NEAR(heard.level(), 0.3536, 0.01) << heard;
  EXPECT_EQ(output->mixer()->playing(), 0u) << "a finished clip is released";
}

TEST_F(Playback, MixesClipsThatPlayAtOnce) {
  ASSERT_TRUE(play_clip(*output->mixer(), tone_wav(24000, 1, 1.0, 440, 0.3)));
  ASSERT_TRUE(play_clip(*output->mixer(), tone_wav(48000, 2, 1.0, 1000, 0.2)));
  const Heard heard = recorder.record_audio(2000ms);
  // Two sines of different pitch: their powers add.
  EXPECT_NEAR(heard.level(), std::sqrt(0.3 * 0.3 / 2 + 0.2 * 0.2 / 2), 0.015) << heard;
  // The second clip may start one output block after the first.
  EXPECT_GT(heard.audible_seconds(), 0.94) << heard;
  EXPECT_LT(heard.audible_seconds(), 1.15) << heard;
}

TEST_F(Playback, ASpeedFactorDividesThePlayingTime) {
  ASSERT_TRUE(play_clip(*output->mixer(), tone_wav(22050, 1, 1.6, 440, 0.5), 1.6f));
  const Heard heard = recorder.record_audio(2500ms);
  EXPECT_NEAR(heard.audible_seconds(), 1.0, 0.06) << heard;
  EXPECT_NEAR(heard.level(), 0.3536, 0.01) << heard;
}

TEST_F(Playback, ClosingStopsWhatStillPlays) {
  ASSERT_TRUE(play_clip(*output->mixer(), tone_wav(22050, 1, 3.0, 440, 0.5)));
  std::this_thread::sleep_for(500ms);
  output->close();
  const Heard heard = recorder.record(3000ms);
  EXPECT_LT(heard.audible_seconds(), 0.8) << heard;
  EXPECT_EQ(output->mixer()->playing(), 0u);
  EXPECT_TRUE(play_clip(*output->mixer(), tone_wav(22050, 1, 0.5, 440, 0.5)));
  EXPECT_EQ(output->mixer()->playing(), 0u) << "a closed output takes no clips";
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(PlaybackWithoutSoundServer, OpeningFailsWithTheLibrarysText) {
  ScopedEnv server("PULSE_SERVER", "unix:/nonexistent/zt-no-server");
  ScopedEnv driver("SDL_AUDIODRIVER", "pulseaudio");
  auto opened = AudioOutput::open();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "Could not setup connection to PulseAudio");
  EXPECT_TRUE(opened.error().causes().empty());
}

}  // namespace
}  // namespace zt
