/*
 * Dispatches the page's named calls through a fixed table. Each name maps either to a synchronous
 * body, answered on the caller's thread, or to a coroutine body spawned on the runtime, which
 * answers later. The arguments are parsed once, and text that does not parse counts as no
 * arguments. Each body pulls out its own keys through argument(), which wraps decode failures in
 * one message format. An exception from either kind of body is logged and becomes an error answer,
 * so every handled call reaches its responder.
 */
#include "app/command_handler.hpp"

#include <array>
#include <exception>
#include <optional>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/audio_sources.hpp"
#include "app/piper_voices.hpp"
#include "app/run_control.hpp"
#include "app/segment_replay.hpp"
#include "app/service_settings.hpp"
#include "app/start_config.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"
#include "core/support/json_read.hpp"
#include "core/support/log.hpp"
#include "core/support/log_targets.hpp"

namespace zt {
namespace {

using Json = nlohmann::json;

// Commands with nothing to return answer the JSON literal null.
CommandAnswer null_answer() { return {true, "null"}; }
CommandAnswer error_answer(std::string text) { return {false, std::move(text)}; }
// A failed status keeps only its outermost message.
CommandAnswer answer(Status status) {
  return status ? null_answer() : error_answer(std::move(status).error().message());
}

// A body that throws is a fault of ours: it is logged, and its call fails with the exception's text.
CommandAnswer unexpected_failure(std::string_view command, std::exception_ptr failure) {
  // This text remains when the exception does not derive from std::exception.
  std::string text = "command task ended abnormally";
  try {
    // Rethrowing is how the text is reached through an exception_ptr.
    std::rethrow_exception(std::move(failure));
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
  }
  log::error(log::kFrontendTarget, "a command failed unexpectedly",
             {log::field("cmd", command), log::field("error", text)});
  return error_answer(std::move(text));
}

// One argument of a command, found under `key` and decoded with `decode`.
template <class Decode>
auto argument(const Json& args, std::string_view command, std::string_view key, Decode decode)
    -> decltype(decode(args)) {
  // An array, null or scalar has no keys, so it reports the key as missing, exactly like an object
  // without it.
  const auto found = args.is_object() ? args.find(std::string(key)) : args.end();
  if (!args.is_object() || found == args.end()) {
    // With start_pipeline and "{}", this gives: invalid args `config` for command
    // `start_pipeline`: command start_pipeline missing required key config.
    return Error(fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key,
                             command, command, key));
  }
  auto decoded = decode(*found);
  if (!decoded) {
    // The decoder's message follows the key and command, e.g. a string "3" for segmentId gives
    // "...: invalid type: string \"3\", expected u64".
    return Error(
        fmt::format("invalid args `{}` for command `{}`: {}", key, command, decoded.error().message()));
  }
  return decoded;
}

}  // namespace

// Holds what the handler hands to its tasks. The options are a copy, so a start sees them even
// after the caller's RunOptions is gone.
struct CommandHandler::Impl {
  rt::Runtime& runtime;
  std::shared_ptr<AppState> state;
  std::shared_ptr<EventEmitter> events;
  RunOptions options;

  // The body of an asynchronous command: a task of its own that answers from there. What it uses is copied
  // in, so the handler may go before its tasks end.
  using AsyncBody = net::awaitable<CommandAnswer> (*)(Json args, std::shared_ptr<AppState> state,
                                                      RunContext context);
  using SyncBody = CommandAnswer (*)(const Json& args);

  // Each table entry sets exactly one of `sync` and `async`; handle tests `sync` first.
  struct Command {
    std::string_view name;
    SyncBody sync = nullptr;
    AsyncBody async = nullptr;
  };

  static net::awaitable<CommandAnswer> list_sources(Json, std::shared_ptr<AppState>, RunContext context) {
    // The listing itself runs on the blocking pool; this task only waits for it.
    Result<std::string> sources = co_await list_audio_sources(context.runtime->blocking_pool());
    if (!sources) co_return error_answer(std::move(sources).error().message());
    co_return CommandAnswer{true, std::move(sources).value()};
  }

  static net::awaitable<CommandAnswer> start(Json args, std::shared_ptr<AppState> state, RunContext context) {
    // The config is decoded before start_pipeline is called, so a bad config fails without
    // reaching the run state.
    Result<StartConfig> config = argument(args, "start_pipeline", "config", decode_start_config);
    if (!config) co_return error_answer(std::move(config).error().message());
    StartConfig settings = std::move(config).value();
    Status started = co_await start_pipeline(std::move(state), std::move(context), std::move(settings));
    co_return answer(std::move(started));
  }

  static net::awaitable<CommandAnswer> stop(Json, std::shared_ptr<AppState> state, RunContext) {
    // The answer is null whether or not a run existed.
    co_await stop_pipeline(std::move(state));
    co_return null_answer();
  }

  static net::awaitable<CommandAnswer> jump(Json, std::shared_ptr<AppState> state, RunContext) {
    co_await jump_to_live(std::move(state));
    co_return null_answer();
  }

  static net::awaitable<CommandAnswer> replay(Json args, std::shared_ptr<AppState> state, RunContext) {
    // This key is camelCase, so a call carrying segment_id reports segmentId as missing.
    Result<std::uint64_t> id = argument(args, "replay_segment", "segmentId", json::u64_field);
    if (!id) co_return error_answer(std::move(id).error().message());
    Status replayed = co_await replay_segment(std::move(state), *id);
    co_return answer(std::move(replayed));
  }

  static CommandAnswer list_voices(const Json&) {
    Result<std::string> voices = list_piper_voices();
    if (!voices) return error_answer(std::move(voices).error().message());
    return {true, std::move(voices).value()};
  }
  // Loading has no failure branch here; whatever the load returns is turned into page JSON.
  static CommandAnswer get_llm_settings(const Json&) { return {true, to_page_json(load_llm_settings())}; }
  static CommandAnswer get_elevenlabs_settings(const Json&) {
    return {true, to_page_json(load_elevenlabs_settings())};
  }

  static CommandAnswer save_llm_settings(const Json& args) {
    Result<LlmSettings> settings = argument(args, "save_llm_settings", "settings", decode_llm_settings);
    if (!settings) return error_answer(std::move(settings).error().message());
    // The qualified name reaches the free function rather than this member of the same name.
    return answer(zt::save_llm_settings(*settings));
  }

  static CommandAnswer save_elevenlabs_settings(const Json& args) {
    Result<ElevenLabsSettings> settings =
        argument(args, "save_elevenlabs_settings", "settings", decode_elevenlabs_settings);
    if (!settings) return error_answer(std::move(settings).error().message());
    return answer(zt::save_elevenlabs_settings(*settings));
  }

  // Handle scans all ten entries, comparing names whole and case-sensitively.
  static constexpr std::array<Command, 10> kCommands{{
      {"list_audio_sources", nullptr, &Impl::list_sources},
      {"start_pipeline", nullptr, &Impl::start},
      {"stop_pipeline", nullptr, &Impl::stop},
      {"jump_to_live", nullptr, &Impl::jump},
      {"replay_segment", nullptr, &Impl::replay},
      {"list_piper_voices", &Impl::list_voices, nullptr},
      {"get_llm_settings", &Impl::get_llm_settings, nullptr},
      {"save_llm_settings", &Impl::save_llm_settings, nullptr},
      {"get_elevenlabs_settings", &Impl::get_elevenlabs_settings, nullptr},
      {"save_elevenlabs_settings", &Impl::save_elevenlabs_settings, nullptr},
  }};

  // Runs `body` and hands its answer to `respond`; nothing escapes the task.
  static net::awaitable<void> run_async(const Command* command, Json args, std::shared_ptr<AppState> state,
                                        RunContext context, Responder respond) {
    std::optional<CommandAnswer> result;
    try {
      // The body gets its own copies of the args, state and context.
      result = co_await command->async(std::move(args), std::move(state), std::move(context));
    } catch (...) {
      result = unexpected_failure(command->name, std::current_exception());
    }
    // Called after the try block, so only the body's failures become error answers.
    respond(std::move(*result));
  }
};

std::string command_not_found(std::string_view name) {
  // The format text goes through fmt::runtime, so it is checked when the call runs.
  return fmt::format(fmt::runtime(kCommandNotFound), name);
}

CommandHandler::CommandHandler(rt::Runtime& runtime, std::shared_ptr<AppState> state,
                               std::shared_ptr<EventEmitter> events)
    : CommandHandler(runtime, std::move(state), std::move(events), RunOptions{}) {}

CommandHandler::CommandHandler(rt::Runtime& runtime, std::shared_ptr<AppState> state,
                               std::shared_ptr<EventEmitter> events, const RunOptions& options)
    : impl_(std::make_unique<Impl>(Impl{runtime, std::move(state), std::move(events), options})) {}

CommandHandler::~CommandHandler() = default;

bool CommandHandler::handle(std::string_view name, std::string_view args_json, Responder respond) {
  const Impl::Command* command = nullptr;
  for (const auto& candidate : Impl::kCommands) {
    // Names in the table are unique, so at most one entry matches.
    if (candidate.name == name) command = &candidate;
  }
  if (!command) return false;

  // The shell's command layer gives the arguments parsed, a repeated key keeping its last value; text that is
  // no JSON object counts as no arguments at all.
  Result<Json> parsed = json::parse_strict(args_json, json::DuplicateKeys::last_wins);
  // For example, "no json" fails to parse and becomes a null Json, so argument() reports its key
  // as missing.
  Json args = parsed ? std::move(parsed).value() : Json();

  if (command->sync) {
    CommandAnswer result;
    try {
      // The call runs on the caller's thread, and its answer is sent before handle returns.
      result = command->sync(args);
    } catch (...) {
      result = unexpected_failure(command->name, std::current_exception());
    }
    respond(std::move(result));
    return true;
  }
  // The task receives the runtime pointer, the emitter and a copy of the options.
  RunContext context{&impl_->runtime, impl_->events, impl_->options};
  auto task = Impl::run_async(command, std::move(args), impl_->state, std::move(context), std::move(respond));
  // The handle spawn returns is not kept; the task reports only through respond.
  rt::spawn(impl_->runtime.executor(), std::move(task));
  return true;
}

}  // namespace zt
