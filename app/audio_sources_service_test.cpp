// Against the real sound server of the test command (PULSE_SERVER).
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "app/audio_sources.hpp"
#include "core/audio-capture/process_snapshot.hpp"
#include "core/audio-capture/windows_wasapi_capture.hpp"
#include "core/audio-output/audio_output.hpp"
#include "core/audio-output/play_clip.hpp"
#include "core/audio-output/testing/wav_bytes.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"

namespace zt {
namespace {

using namespace std::chrono_literals;

// Runs against a live sound server: this process plays a tone, so its stream must show up in the
// listing.
TEST(ListAudioSourcesService, ListsThisProcessWhilePlayingAndCapturing) {
  // Every step below needs the server, so the test is skipped without one.
  if (!std::getenv("PULSE_SERVER")) GTEST_SKIP() << "no sound server: PULSE_SERVER is unset";
  auto output = AudioOutput::open();
  ASSERT_TRUE(output) << output.error().full_text();
  // The three-second tone keeps this process's output stream open while the listing is polled.
  ASSERT_TRUE(play_clip(*(*output)->mixer(), testing::tone_wav(24000, 1, 3.0, 440, 0.2)));

  auto [tx, rx] = audio_channel();
  WindowsWasapiCapture capture;
  // Capture runs beside playback, so the listing is checked while both are active.
  ASSERT_TRUE(capture.start(std::nullopt, std::move(tx)));

  rt::Runtime runtime(2, 2);
  const auto self = static_cast<std::uint32_t>(getpid());
  std::string answer;
  std::optional<AudioSource> ours;
  // The output's stream reaches the server's list shortly after it is opened.
  for (int attempt = 0; attempt < 50 && !ours; ++attempt) {
    auto sources = enumerate_audio_sources();
    ASSERT_TRUE(sources) << sources.error().full_text();
    for (const auto& s : *sources) {
      // Any entry whose pid lies in this process's tree counts as ours.
      if (in_process_tree(self, s.pid)) ours = s;
    }
    // The command body runs on each attempt too, so the last answer is the one checked below.
    auto task = list_audio_sources(runtime.blocking_pool());
    auto listed = rt::spawn(runtime.executor(), std::move(task)).wait();
    ASSERT_TRUE(listed) << listed.error().full_text();
    answer = *listed;
    if (!ours) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(ours) << "this process plays but is not listed: " << answer;
  const std::string entry = audio_sources_json({*ours});
  // Cutting the brackets off a one-entry array leaves the entry's own JSON, which must occur
  // inside the full answer.
  EXPECT_NE(answer.find(entry.substr(1, entry.size() - 2)), std::string::npos) << answer;
  EXPECT_TRUE(capture.stop());
}

}  // namespace
}  // namespace zt
