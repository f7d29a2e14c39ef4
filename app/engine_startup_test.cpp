#include "app/engine_startup.hpp"

#include <chrono>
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

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace std::chrono_literals;

class EngineStartupTest : public ::testing::Test {
 protected:
  Result<Engines> start(EngineSettings settings, std::chrono::steady_clock::duration limit = kWarmUpLimit) {
    return rt::spawn(runtime_->executor(), start_engines(*runtime_, std::move(settings), limit)).wait();
  }

  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& r : log_.records_for("frontend_lib")) {
      if (r.level == log::Level::warn) out.push_back(r.message);
    }
    return out;
  }

  static EngineSettings settings(std::string tts_engine = "kokoro", std::string target = "en") {
    return {"small", "nllb", std::move(tts_engine), std::move(target), std::nullopt};
  }

  testing::FakeProject project_;
  log::Capture log_;
  std::unique_ptr<rt::Runtime> runtime_ = make_app_runtime();
};

TEST_F(EngineStartupTest, UnstartableRecognitionWorkerStartsNothingElse) {
  project_.remove_worker_python();
  Result<Engines> engines = start(settings());
  ASSERT_FALSE(engines);
  EXPECT_EQ(engines.error().message(),
            "failed to start ASR worker: failed to spawn ASR python worker: No such file or directory (os "
            "error 2)");
  EXPECT_THAT(testing::child_processes(), IsEmpty());
  EXPECT_THAT(project_.pids("kokoro"), IsEmpty());
}

}  // namespace
}  // namespace zt
