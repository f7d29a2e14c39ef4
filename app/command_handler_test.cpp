/*
 * Exercises CommandHandler with a FakeProject and the real application runtime. The tests cover
 * which names it takes, the thread each kind of command answers on, and the exact text of argument
 * errors. They also check that argument-free commands ignore what they are given, that project
 * files replaced by folders fall back, and that stop and jump work without a run. The fixture's
 * call() records whether an answer was ready before handle returned and on which thread the
 * responder ran, waiting up to ten seconds for an asynchronous answer.
 */
#include "app/command_handler.hpp"

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_runtime.hpp"
#include "app/app_state.hpp"
#include "app/testing/fake_project.hpp"
#include "app/testing/recording_emitter.hpp"

namespace zt {
namespace {

using namespace std::chrono_literals;

// Members are built in declaration order, so the project exists before the handler. They are
// destroyed in reverse, so the handler goes before the runtime and state it uses.
class CommandHandlerTest : public ::testing::Test {
 protected:
  struct Call {
    bool handled = false;
    bool answered_before_return = false;
    std::thread::id answered_on;
    std::future<CommandAnswer> answer;
  };

  Call call(std::string_view name, std::string_view args) {
    // The promise and thread id are shared, so the responder can still write them if an
    // asynchronous answer comes after the wait gives up.
    auto promise = std::make_shared<std::promise<CommandAnswer>>();
    auto answered_on = std::make_shared<std::thread::id>();
    Call c;
    c.answer = promise->get_future();
    c.handled = handler_.handle(name, args, [promise, answered_on](CommandAnswer a) {
      *answered_on = std::this_thread::get_id();
      promise->set_value(std::move(a));
    });
    // A zero wait only peeks: ready at this point means the responder ran inside handle.
    c.answered_before_return = c.answer.wait_for(0s) == std::future_status::ready;
    // The thread id is read only once the answer is set, because the responder writes it from
    // another thread.
    if (c.handled && c.answer.wait_for(10s) == std::future_status::ready) c.answered_on = *answered_on;
    return c;
  }

  CommandAnswer answer_of(std::string_view name, std::string_view args) {
    Call c = call(name, args);
    EXPECT_TRUE(c.handled) << name;
    // An unhandled or timed-out call yields a placeholder answer, so the comparisons fail with
    // readable text.
    if (!c.handled || c.answer.wait_for(10s) != std::future_status::ready) return {false, "<no answer>"};
    return c.answer.get();
  }

  testing::FakeProject project_;
  std::unique_ptr<rt::Runtime> runtime_ = make_app_runtime();
  std::shared_ptr<AppState> state_ = std::make_shared<AppState>();
  std::shared_ptr<testing::RecordingEmitter> events_ = std::make_shared<testing::RecordingEmitter>();
  CommandHandler handler_{*runtime_, state_, events_};
};

TEST_F(CommandHandlerTest, TakesExactlyTheTenNames) {
  for (const char* name : {"list_audio_sources", "start_pipeline", "stop_pipeline", "jump_to_live",
                           "replay_segment", "list_piper_voices", "get_llm_settings", "save_llm_settings",
                           "get_elevenlabs_settings", "save_elevenlabs_settings"}) {
    EXPECT_TRUE(call(name, "{}").handled) << name;
  }
  // Near misses by case, a trailing space, a prefix, or an empty name are all refused and never
  // answered.
  for (const char* name : {"Get_llm_settings", "get_llm_settings ", "stop", "", "STOP_PIPELINE"}) {
    Call c = call(name, "{}");
    EXPECT_FALSE(c.handled) << name;
    EXPECT_FALSE(c.answered_before_return) << name;
  }
  // The name is substituted exactly as called, case included.
  EXPECT_EQ(command_not_found("Get_llm_settings"), "Command Get_llm_settings not found");
}

TEST_F(CommandHandlerTest, SynchronousCommandsAnswerBeforeReturningAndAsynchronousOnesFromTheRuntime) {
  for (const char* name : {"list_piper_voices", "get_llm_settings", "save_llm_settings",
                           "get_elevenlabs_settings", "save_elevenlabs_settings"}) {
    Call c = call(name, "{}");
    EXPECT_TRUE(c.answered_before_return) << name;
    // Synchronous commands answer on the test thread itself.
    EXPECT_EQ(c.answered_on, std::this_thread::get_id()) << name;
  }
  for (const char* name :
       {"list_audio_sources", "start_pipeline", "stop_pipeline", "jump_to_live", "replay_segment"}) {
    // With empty arguments, start and replay fail on a missing key, but they still answer from
    // their task.
    Call c = call(name, "{}");
    ASSERT_EQ(c.answer.wait_for(10s), std::future_status::ready) << name;
    // Asynchronous answers come from a runtime thread, never from the caller.
    EXPECT_NE(c.answered_on, std::this_thread::get_id()) << name;
  }
}

// Each expected text is the key, then the command, then either the missing-key phrase or the
// decoder's own message. A non-object body and an object without the key read the same.
TEST_F(CommandHandlerTest, ArgumentErrors) {
  const struct {
    const char* command;
    const char* args;
    const char* error;
  } cases[] = {
      {"start_pipeline", "{}",
       "invalid args `config` for command `start_pipeline`: command start_pipeline missing required key "
       "config"},
      {"start_pipeline", "[]",
       "invalid args `config` for command `start_pipeline`: command start_pipeline missing required key "
       "config"},
      {"start_pipeline", "no json",
       "invalid args `config` for command `start_pipeline`: command start_pipeline missing required key "
       "config"},
      {"start_pipeline", R"({"config":"balanced"})",
       "invalid args `config` for command `start_pipeline`: invalid type: string \"balanced\", expected "
       "struct "
       "StartConfig"},
      {"start_pipeline", R"({"config":{"target_lang":"en","latency_mode":"balanced"}})",
       "invalid args `config` for command `start_pipeline`: missing field `source_lang`"},
      {"start_pipeline",
       R"({"config":{"pid":"1234","source_lang":"ja","target_lang":"en","latency_mode":"x"}})",
       "invalid args `config` for command `start_pipeline`: invalid type: string \"1234\", expected u32"},
      {"start_pipeline", R"({"config":[null,"ja","en"]})",
       "invalid args `config` for command `start_pipeline`: invalid length 3, expected struct StartConfig "
       "with 8 "
       "elements"},
      {"replay_segment", R"({"segment_id":3})",
       "invalid args `segmentId` for command `replay_segment`: command replay_segment missing required key "
       "segmentId"},
      {"replay_segment", R"({"segmentId":-1})",
       "invalid args `segmentId` for command `replay_segment`: invalid value: integer `-1`, expected u64"},
      {"replay_segment", R"({"segmentId":"3"})",
       "invalid args `segmentId` for command `replay_segment`: invalid type: string \"3\", expected u64"},
      {"replay_segment", R"({"segmentId":1.5})",
       "invalid args `segmentId` for command `replay_segment`: invalid type: floating point `1.5`, expected "
       "u64"},
      {"replay_segment", R"({"segmentId":3,"segmentId":null})",
       "invalid args `segmentId` for command `replay_segment`: invalid type: null, expected u64"},
      {"save_llm_settings", R"({"settings":{"provider":"openai","base_url":"u","model":"m"}})",
       "invalid args `settings` for command `save_llm_settings`: missing field `api_key`"},
      {"save_llm_settings", R"({"config":{}})",
       "invalid args `settings` for command `save_llm_settings`: command save_llm_settings missing required "
       "key "
       "settings"},
      {"save_elevenlabs_settings", R"({"settings":["k","v"]})",
       "invalid args `settings` for command `save_elevenlabs_settings`: invalid length 2, expected struct "
       "ElevenLabsSettings with 3 elements"},
      {"save_elevenlabs_settings", R"({"settings":{"api_key":"k","voice_id":null,"model_id":"m"}})",
       "invalid args `settings` for command `save_elevenlabs_settings`: invalid type: null, expected a "
       "string"},
  };
  // Every case must fail with exactly its listed text.
  for (const auto& c : cases) {
    CommandAnswer a = answer_of(c.command, c.args);
    EXPECT_FALSE(a.ok) << c.command << " " << c.args;
    EXPECT_EQ(a.text, c.error) << c.command << " " << c.args;
  }
  // A refused save stores nothing.
  EXPECT_FALSE(std::filesystem::exists(project_.path("config/llm.json")));
  EXPECT_FALSE(std::filesystem::exists(project_.path("config/elevenlabs.json")));
}

// These bodies never read their arguments, so any text, even unparsable, gives the same answer as
// "{}".
TEST_F(CommandHandlerTest, CommandsWithoutArgumentsIgnoreWhateverTheCallCarries) {
  for (const char* name : {"get_llm_settings", "get_elevenlabs_settings"}) {
    const CommandAnswer plain = answer_of(name, "{}");
    EXPECT_TRUE(plain.ok) << name;
    for (const char* args : {R"({"settings":5})", "[1,2]", "null", "not json"}) {
      const CommandAnswer with_args = answer_of(name, args);
      EXPECT_TRUE(with_args.ok) << name << " " << args;
      EXPECT_EQ(with_args.text, plain.text) << name << " " << args;
    }
  }
}

// A folder where a project file should be is read like any unusable file: the settings load their defaults
// (with whatever key the store holds), the voice listing fails with the system's text.
TEST_F(CommandHandlerTest, AFolderInPlaceOfAProjectFileTakesItsFallback) {
  namespace fs = std::filesystem;
  fs::create_directory(project_.path("config/llm.json"));
  fs::create_directory(project_.path("config/elevenlabs.json"));
  // The voice folder is replaced by an empty file, so listing it fails with the system's error
  // text.
  fs::remove(project_.path("models/piper-voices"));
  project_.write("models/piper-voices", "");
  const struct {
    const char* command;
    bool ok;
    const char* answer;  // a record without its key, or the error text
  } cases[] = {
      {"get_llm_settings", true,
       R"({"provider":"openai","base_url":"https://api.openai.com/v1","model":"gpt-4o-mini"})"},
      {"get_elevenlabs_settings", true,
       R"({"voice_id":"21m00Tcm4TlvDq8ikWAM","model_id":"eleven_multilingual_v2"})"},
      {"list_piper_voices", false, "Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    const CommandAnswer a = answer_of(c.command, "{}");
    ASSERT_EQ(a.ok, c.ok) << c.command << ": " << a.text;
    if (!c.ok) {
      EXPECT_EQ(a.text, c.answer) << c.command;
      continue;
    }
    auto record = nlohmann::json::parse(a.text);
    // The key depends on what the store holds, so it is removed before comparing.
    record.erase("api_key");
    EXPECT_EQ(record, nlohmann::json::parse(c.answer)) << c.command;
  }
}

// stop_pipeline runs both before and after jump_to_live, showing that repeated calls with nothing
// running keep answering null.
TEST_F(CommandHandlerTest, StopAndJumpWithoutARunAnswerNull) {
  for (const char* name : {"stop_pipeline", "jump_to_live", "stop_pipeline"}) {
    for (const char* args : {"{}", R"({"config":1})", "garbage"}) {
      CommandAnswer a = answer_of(name, args);
      EXPECT_TRUE(a.ok) << name << " " << args;
      EXPECT_EQ(a.text, "null") << name << " " << args;
    }
  }
  // No call started a run.
  EXPECT_FALSE(state_->running.has_value());
  // Without a run, no events are emitted.
  EXPECT_TRUE(events_->events().empty());
}

}  // namespace
}  // namespace zt
