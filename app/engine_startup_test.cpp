/*
 * Runs start_engines end to end on the app runtime against a FakeProject whose scripted fake
 * workers can fail, stall or wait for each other. The tests check which engines are built, which
 * warnings are logged and which child processes remain. Each test gets a fresh project, log
 * capture and runtime, and the fixture's start and run block the test thread until the spawned
 * coroutine finishes.
 */
#include "app/engine_startup.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/app_runtime.hpp"
#include "app/testing/fake_project.hpp"
#include "core/runtime/task.hpp"
#include "core/support/log.hpp"

namespace zt {
namespace {

using ::testing::AnyOf;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

class EngineStartupTest : public ::testing::Test {
 protected:
  // Only the warm-up bound is changed; these tests never select the cloud engines, so their
  // endpoints stay at the defaults.
  Result<Engines> start(EngineSettings settings, std::chrono::steady_clock::duration limit = kWarmUpLimit) {
    EngineStartOptions options;
    options.warm_up_limit = limit;
    return rt::spawn(runtime_->executor(), start_engines(*runtime_, std::move(settings), options)).wait();
  }

  template <class T>
  T run(net::awaitable<T> task) {
    return rt::spawn(runtime_->executor(), std::move(task)).wait();
  }

  static net::awaitable<Result<Transcription>> transcribe(std::shared_ptr<AsrEngine> asr) {
    // 1600 samples at 16000 Hz are 0.1 s of constant signal, sent with "en" as the language.
    const std::vector<float> samples(1600, 0.1f);
    co_return co_await asr->transcribe(samples, 16000, "en");
  }

  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    // Only warnings of the "frontend_lib" target count, which is where these tests expect the
    // failed warm-ups.
    for (const auto& r : log_.records_for("frontend_lib")) {
      if (r.level == log::Level::warn) out.push_back(r.message);
    }
    return out;
  }

  // "nllb" is not "llm", so every test using these settings starts the translation worker.
  static EngineSettings settings(std::string tts_engine = "kokoro", std::string target = "en") {
    return {"small", "nllb", std::move(tts_engine), std::move(target), std::nullopt};
  }

  testing::FakeProject project_;
  log::Capture log_;
  // Members are destroyed in reverse order, so the runtime goes first, before the log capture and
  // the fake project.
  std::unique_ptr<rt::Runtime> runtime_ = make_app_runtime();
};

TEST_F(EngineStartupTest, UnstartableRecognitionWorkerStartsNothingElse) {
  // Without the shared interpreter the first spawn fails, so translation and speech are never
  // tried.
  project_.remove_worker_python();
  Result<Engines> engines = start(settings());
  ASSERT_FALSE(engines);
  EXPECT_EQ(engines.error().message(),
            "failed to start ASR worker: failed to spawn ASR python worker: No such file or directory (os "
            "error 2)");
  EXPECT_THAT(testing::child_processes(), IsEmpty());
  EXPECT_THAT(project_.pids("kokoro"), IsEmpty());
}

TEST_F(EngineStartupTest, BuildsTheWorkersAndWarmsThemUpTogether) {
  // Each worker answers its warm-up only once the other two have received theirs.
  project_.behave("asr", "await-others translation kokoro\n");
  project_.behave("translation", "await-others asr kokoro\n");
  project_.behave("kokoro", "await-others asr translation\n");
  // Had the warm-ups run one after another, each worker would have waited on the others until the
  // bound and left warnings; an empty warning list shows they overlapped.
  Result<Engines> engines = start({"large-v3", "nllb", "kokoro", "en", "af_bella"});
  ASSERT_TRUE(engines) << engines.error().full_text();
  EXPECT_THAT(warnings(), IsEmpty());
  EXPECT_EQ(engines->asr->name(), "PythonAsrWorker(faster-whisper)");
  EXPECT_EQ(engines->translator->name(), "PythonTranslationWorker(NLLB-200)");
  EXPECT_EQ(engines->tts->name(), "KokoroTts");
  EXPECT_EQ(engines->voice, "af_bella");
  EXPECT_THAT(project_.argv("asr"), ElementsAre("large-v3"));
  EXPECT_THAT(project_.argv("translation"), ElementsAre(""));
  for (const char* role : {"asr", "translation", "kokoro"}) EXPECT_TRUE(project_.all_running(role)) << role;

  *engines = {};
  for (const char* role : {"asr", "translation", "kokoro"}) EXPECT_TRUE(project_.all_gone(role)) << role;
}

TEST_F(EngineStartupTest, KokoroForATargetWithoutAKokoroVoiceBuildsPiper) {
  // "de" has no Kokoro voice, so the voice choice falls back to Piper and no Kokoro process is
  // spawned.
  Result<Engines> engines = start(settings("kokoro", "de"));
  ASSERT_TRUE(engines) << engines.error().full_text();
  EXPECT_EQ(engines->tts->name(), "PiperTts");
  EXPECT_EQ(engines->voice, "de_DE-thorsten-medium");
  EXPECT_THAT(project_.pids("kokoro"), IsEmpty());
}

TEST_F(EngineStartupTest, PiperIsBuiltWithoutItsExecutable) {
  // Piper's paths are not checked at start, so a missing executable shows only at the first
  // synthesis.
  std::filesystem::remove(project_.path("models/piper/piper"));
  Result<Engines> engines = start(settings("piper", "en"));
  ASSERT_TRUE(engines) << engines.error().full_text();
  EXPECT_EQ(engines->tts->name(), "PiperTts");
  EXPECT_EQ(engines->voice, "en_US-norman-medium");
}

TEST_F(EngineStartupTest, NoVoiceForTheTargetFailsAfterTheOtherTwoStartedAndEndsThem) {
  // Recognition and translation workers start before the voice choice fails for "it"; none of
  // their processes may remain afterwards.
  Result<Engines> engines = start(settings("kokoro", "it"));
  ASSERT_FALSE(engines);
  EXPECT_EQ(engines.error().message(),
            "no TTS voice available for target language 'it' with either Piper or Kokoro -- add one in "
            "models/download-models.ps1/.sh (Piper) or pick a Kokoro voice for it (see tolvane/Kokoro-82M/"
            "VOICES.md), or use the ElevenLabs engine instead");
  EXPECT_THAT(testing::child_processes(), IsEmpty());
}

TEST_F(EngineStartupTest, FailedWarmUpsAreWarningsAndTheStartGoesOn) {
  project_.behave("asr", "fail-warm-up\n");
  project_.behave("translation", "fail-warm-up\n");
  project_.behave("kokoro", "fail-warm-up\n");
  Result<Engines> engines = start(settings("kokoro", "en"));
  ASSERT_TRUE(engines) << engines.error().full_text();
  EXPECT_THAT(
      warnings(),
      ::testing::UnorderedElementsAre(
          "ASR warm-up failed (non-fatal, will retry on first real segment): ASR worker error: model not "
          "loaded",
          "translation warm-up failed (non-fatal, will retry on first real segment): translation worker "
          "error: model not loaded",
          "Kokoro warm-up failed (non-fatal, will retry on first real segment): Kokoro worker error: model "
          "not loaded"));
  // A failed warm-up leaves the worker usable: the next real request still gets its reply.
  Result<Transcription> heard = run(transcribe(engines->asr));
  ASSERT_TRUE(heard) << heard.error().full_text();
  EXPECT_EQ(heard->text, "hello from the recogniser");
}

TEST_F(EngineStartupTest, AWorkerThatDiesBeforeItsWarmUpIsAWarning) {
  // With its script gone the interpreter exits, yet the start succeeds and only the warm-up
  // reports it.
  std::filesystem::remove(project_.path("python-workers/translation/worker_translate.py"));
  Result<Engines> engines = start(settings("piper", "en"));
  ASSERT_TRUE(engines) << engines.error().full_text();
  // Whether the interpreter is already gone when the warm-up is written decides which of the two it meets.
  const std::string warning = "translation warm-up failed (non-fatal, will retry on first real segment): ";
  EXPECT_THAT(warnings(),
              ElementsAre(AnyOf(warning + "translation worker closed its stdout (process likely crashed)",
                                warning + "Broken pipe (os error 32)")));
}

TEST_F(EngineStartupTest, AWarmUpThatNeverAnswersIsBoundedAndItsLateReplyIsNotTakenForTheNext) {
  project_.behave("asr", "warm-up-delay 3\n");
  // The scripted delay outlasts the 1.5 s bound, so with_deadline ends the warm-up first.
  Result<Engines> engines = start(settings("piper", "en"), 1500ms);
  ASSERT_TRUE(engines) << engines.error().full_text();
  EXPECT_THAT(warnings(),
              ::testing::Contains("ASR warm-up failed (non-fatal, will retry on first real segment): "
                                  "timed out after 1.5 s"));
  // The worker answers the warm-up late: the next request still gets its own reply.
  Result<Transcription> heard = run(transcribe(engines->asr));
  ASSERT_TRUE(heard) << heard.error().full_text();
  EXPECT_EQ(heard->text, "hello from the recogniser");
  // The language matches this request's "en", showing the reply belongs to it and not to the late
  // warm-up.
  EXPECT_EQ(heard->language, "en");
}

}  // namespace
}  // namespace zt
