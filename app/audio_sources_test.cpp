/*
 * Checks the JSON form of the source list, the conversion of a session listing and its error, and
 * the command body's three outcomes on a small runtime: a list, a returned error and a thrown
 * exception.
 */
#include "app/audio_sources.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"

namespace zt {
namespace {

TEST(AudioSources, JsonFormIsCompactWithPidThenName) {
  EXPECT_EQ(audio_sources_json({}), "[]");
  // Quotes and newlines come out escaped, and the entries keep their input order.
  EXPECT_EQ(audio_sources_json({{42, "player"}, {7, "pid 7"}, {9, "say \"hi\"\n"}}),
            R"([{"pid":42,"name":"player"},{"pid":7,"name":"pid 7"},{"pid":9,"name":"say \"hi\"\n"}])");
}

TEST(AudioSources, ASessionListingFailureKeepsOnlyItsOutermostMessage) {
  Error failure = Error("connection refused").context("cannot reach the sound server");
  auto sources = to_audio_sources(std::move(failure));
  ASSERT_FALSE(sources);
  EXPECT_EQ(sources.error().message(), "cannot reach the sound server");
  // The inner cause is dropped entirely, not just left out of the message.
  EXPECT_TRUE(sources.error().causes().empty());

  auto listed = to_audio_sources(std::vector<AudioSessionEntry>{{12, "a"}, {3, "b"}});
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, (std::vector<AudioSource>{{12, "a"}, {3, "b"}}));
}

// Spawns the command body on the runtime's executor and blocks the test thread until it answers.
Result<std::string> answer(rt::Runtime& runtime, std::function<Result<std::vector<AudioSource>>()> body) {
  auto task = list_audio_sources(runtime.blocking_pool(), std::move(body));
  return rt::spawn(runtime.executor(), std::move(task)).wait();
}

TEST(ListAudioSources, AnswersFromTheBlockingPool) {
  rt::Runtime runtime(2, 1);
  std::thread::id ran_on;
  auto listed = answer(runtime, [&]() -> Result<std::vector<AudioSource>> {
    ran_on = std::this_thread::get_id();
    return std::vector<AudioSource>{{5, "speaker"}};
  });
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, R"([{"pid":5,"name":"speaker"}])");
  // The listing ran on a pool thread, not on the test thread that waited.
  EXPECT_NE(ran_on, std::this_thread::get_id());

  auto failed =
      answer(runtime, []() -> Result<std::vector<AudioSource>> { return Error("no default output"); });
  ASSERT_FALSE(failed);
  // A returned error reaches the caller as its text alone, with no prefix.
  EXPECT_EQ(failed.error().full_text(), "no default output");

  auto thrown =
      answer(runtime, []() -> Result<std::vector<AudioSource>> { throw std::runtime_error("boom"); });
  ASSERT_FALSE(thrown);
  // A thrown exception becomes the panicked prefix followed by its what() text.
  EXPECT_EQ(thrown.error().full_text(), "list_audio_sources task panicked: boom");
}

}  // namespace
}  // namespace zt
