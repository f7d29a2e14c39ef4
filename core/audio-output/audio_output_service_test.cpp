// Against the real sound server of the test command (PULSE_SERVER): what this process plays is captured
// back from its own streams on the null sink's monitor.
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <optional>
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

// What was heard: the RMS of each 10 ms window, both channels.
struct Heard {
  std::vector<double> windows;

  double audible_seconds() const {
    std::size_t n = 0;
    for (double w : windows) n += w > kAudible;
    return static_cast<double>(n) * kWindowFrames / kCaptureSampleRate;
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

  // Drops what has been captured so far.
  void skip(std::chrono::milliseconds for_at_least) {
    std::this_thread::sleep_for(for_at_least);
    while (std::holds_alternative<AudioChunk>(rx_->recv_timeout(0ms))) {
    }
  }

  // Everything captured during the next `span`.
  Heard record(std::chrono::milliseconds span) {
    Heard heard;
    std::vector<float> window;
    const auto until = MonoClock::now() + span;
    while (MonoClock::now() < until) {
      auto r = rx_->recv_timeout(20ms);
      auto* block = std::get_if<AudioChunk>(&r);
      if (!block) continue;
      for (float s : block->samples) {
        window.push_back(s);
        if (window.size() == kWindowFrames * kCaptureChannels) {
          double sum = 0;
          for (float v : window) sum += static_cast<double>(v) * v;
          heard.windows.push_back(std::sqrt(sum / static_cast<double>(window.size())));
          window.clear();
        }
      }
    }
    return heard;
  }

  Status started;

 private:
  WindowsWasapiCapture capture_;
  std::optional<AudioReceiver> rx_;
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
    // has, and the test's clip then starts on silence.
    const auto beep = tone_wav(48000, 2, 0.05, 440, 0.5);
    const auto deadline = MonoClock::now() + 20s;
    bool heard = false;
    while (!heard && MonoClock::now() < deadline) {
      ASSERT_TRUE(play_clip(*output->mixer(), beep));
      heard = recorder.record(300ms).audible_seconds() > 0;
    }
    ASSERT_TRUE(heard) << "the capture never heard this process";
    recorder.skip(300ms);
  }

  std::unique_ptr<AudioOutput> output;
  Recorder recorder;
};

TEST_F(Playback, PlaysAClipForItsLengthAtItsLevel) {
  ASSERT_TRUE(play_clip(*output->mixer(), tone_wav(22050, 1, 1.0, 440, 0.5)));
  const Heard heard = recorder.record(2000ms);
  EXPECT_NEAR(heard.audible_seconds(), 1.0, 0.06);
  EXPECT_NEAR(heard.level(), 0.3536, 0.01);
  EXPECT_EQ(output->mixer()->playing(), 0u) << "a finished clip is released";
}

TEST_F(Playback, MixesClipsThatPlayAtOnce) {
  ASSERT_TRUE(play_clip(*output->mixer(), tone_wav(24000, 1, 1.0, 440, 0.3)));
  ASSERT_TRUE(play_clip(*output->mixer(), tone_wav(48000, 2, 1.0, 1000, 0.2)));
  const Heard heard = recorder.record(2000ms);
  // Two sines of different pitch: their powers add.
  EXPECT_NEAR(heard.level(), std::sqrt(0.3 * 0.3 / 2 + 0.2 * 0.2 / 2), 0.015);
  // The second clip may start one output block after the first.
  EXPECT_GT(heard.audible_seconds(), 0.94);
  EXPECT_LT(heard.audible_seconds(), 1.15);
}

TEST_F(Playback, ASpeedFactorDividesThePlayingTime) {
  ASSERT_TRUE(play_clip(*output->mixer(), tone_wav(22050, 1, 1.6, 440, 0.5), 1.6f));
  const Heard heard = recorder.record(2500ms);
  EXPECT_NEAR(heard.audible_seconds(), 1.0, 0.06);
  EXPECT_NEAR(heard.level(), 0.3536, 0.01);
}

TEST_F(Playback, ClosingStopsWhatStillPlays) {
  ASSERT_TRUE(play_clip(*output->mixer(), tone_wav(22050, 1, 3.0, 440, 0.5)));
  std::this_thread::sleep_for(500ms);
  output->close();
  const Heard heard = recorder.record(3000ms);
  EXPECT_LT(heard.audible_seconds(), 0.8);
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
