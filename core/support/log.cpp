/*
 * Routes structured log records through one process-wide State guarded by a mutex. init_locked
 * reads the filter and builds a standard output sink once, on the first call to init, enabled or
 * write. write first copies each record, escaped, into an active Capture whatever the filter says.
 * It then checks the filter, finds or creates the spdlog logger for the target, and formats and
 * logs the line after releasing the lock. A Capture points State at one file-level vector while it
 * lives, and its readers copy that vector under the same mutex.
 */
#include "core/support/log.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace zt::log {
namespace {

// Matching ignores case, so "INFO" and "Info" both parse as info; any other word is no level.
std::optional<Level> parse_level(std::string_view s) {
  std::string lower(s);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower == "trace") return Level::trace;
  if (lower == "debug") return Level::debug;
  if (lower == "info") return Level::info;
  if (lower == "warn") return Level::warn;
  if (lower == "error") return Level::error;
  if (lower == "off") return Level::off;
  return std::nullopt;
}

// A target must be non-empty and use only letters, digits, '_', '-', ':' and '.'. A directive with
// spaces, such as "not a filter", is therefore rejected.
bool valid_target(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == '-' || c == ':' || c == '.';
  });
}

spdlog::level::level_enum to_spdlog(Level l) {
  switch (l) {
    case Level::trace:
      return spdlog::level::trace;
    case Level::debug:
      return spdlog::level::debug;
    case Level::info:
      return spdlog::level::info;
    case Level::warn:
      return spdlog::level::warn;
    case Level::error:
      return spdlog::level::err;
    case Level::off:
      break;
  }
  return spdlog::level::off;
}

// Appends `text` with its control characters (C0, DEL and C1) written as escapes in the form the fields'
// quoting uses, so that a record stays one line and outside text cannot drive the terminal. Everything else,
// words and bytes that are no UTF-8 alike, is kept as it is.
void append_escaped(std::string& out, std::string_view text) {
  // Each escaped byte becomes two lowercase hex digits, high nibble first: 0x1f gives "\x1f".
  static constexpr char kHex[] = "0123456789abcdef";
  auto escape = [&](unsigned char c) {
    switch (c) {
      case '\n':
        out += "\\n";
        return;
      case '\r':
        out += "\\r";
        return;
      case '\t':
        out += "\\t";
        return;
      default:
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      escape(c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // 0xC2 followed by a byte in 0x80..0x9F is the two-byte form of a C1 character, and only the
      // second byte is written, so bytes C2 9B become "\x9b". A 0xC2 at the end of the text, or
      // one followed by any other byte, is kept as it is.
      escape(static_cast<unsigned char>(text[++i]));  // U+0080..U+009F
    } else {
      out += text[i];
    }
  }
}

std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_escaped(out, text);
  return out;
}

// The loggers map uses std::less<> so that a string_view target can be looked up without building
// a string. capture is null unless a Capture is alive.
struct State {
  std::mutex mutex;
  bool initialised = false;
  Filter filter;
  spdlog::sink_ptr sink;
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  std::vector<Record>* capture = nullptr;
};

State& state() {
  static State s;
  return s;
}

// initialised is set before the work, so a failed sink creation is never retried and every later
// call finds the same state. An unset or unparseable variable gives Filter{}, which is info for
// every target.
void init_locked(State& s) {
  if (s.initialised) return;
  s.initialised = true;
  const char* spec = std::getenv("ZORVIKTRANSLATOR_LOG");
  s.filter = (spec ? parse_filter(spec) : std::nullopt).value_or(Filter{});
  const char* no_color = std::getenv("NO_COLOR");
  try {
    if (no_color && *no_color) {
      s.sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    } else {
      s.sink = std::make_shared<spdlog::sinks::stdout_color_sink_mt>();
    }
    s.sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("%Y-%m-%dT%H:%M:%S.%fZ %^%5l%$ %n: %v",
                                                                      spdlog::pattern_time_type::utc));
    s.sink->set_level(spdlog::level::trace);
  } catch (const spdlog::spdlog_ex&) {
    // With no sink, write still fills an active Capture but returns before logging anything.
    s.sink.reset();  // no log output, the program goes on
  }
}

}  // namespace

Level Filter::level_for(std::string_view target) const {
  // The longest matching target directive wins; a directive names a target or a parent of it ("a" for
  // "a::b").
  std::size_t best = 0;
  Level level = default_level;
  for (const auto& [name, l] : targets) {
    // A parent matches only at a "::" boundary: "pipeline" matches "pipeline::inner" but not
    // "pipelines".
    bool match = target == name || (target.size() > name.size() + 1 && target.starts_with(name) &&
                                    target.substr(name.size(), 2) == "::");
    // Using >= lets a later directive of the same length win, so "pipeline=debug,pipeline=off"
    // leaves the target off. With no match at all, the default level stands.
    if (match && name.size() >= best) {
      best = name.size();
      level = l;
    }
  }
  return level;
}

std::optional<Filter> parse_filter(std::string_view spec) {
  Filter f;
  std::optional<Level> bare_default;
  bool any = false;
  // The loop runs while pos <= size so that the text after the last comma is read too. Empty
  // items, as in "a,,b", are skipped, but a spec with nothing else in it, such as "", is rejected
  // below.
  for (std::size_t pos = 0; pos <= spec.size();) {
    auto comma = std::min(spec.find(',', pos), spec.size());
    std::string_view d = spec.substr(pos, comma - pos);
    pos = comma + 1;
    if (d.empty()) continue;
    any = true;
    auto eq = d.find('=');
    if (eq == std::string_view::npos) {
      // A bare level sets the default, and the last one given wins. In "a=b=c" the text "b=c" is
      // no level, so that spec fails below.
      if (auto l = parse_level(d)) {
        bare_default = *l;
      } else if (valid_target(d)) {
        f.targets.emplace_back(std::string(d), Level::trace);  // a bare target enables all its levels
      } else {
        return std::nullopt;
      }
      continue;
    }
    auto target = d.substr(0, eq);
    auto l = parse_level(d.substr(eq + 1));
    if (!valid_target(target) || !l) return std::nullopt;
    f.targets.emplace_back(std::string(target), *l);
  }
  if (!any) return std::nullopt;
  f.default_level = bare_default.value_or(Level::info);
  return f;
}

void init() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  init_locked(s);
}

bool enabled(std::string_view target, Level level) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  init_locked(s);
  // A target set to off is never enabled, not even for error.
  auto min = s.filter.level_for(target);
  return min != Level::off && level >= min;
}

void write(std::string_view target, Level level, std::string_view message,
           std::initializer_list<Field> fields) {
  auto& s = state();
  std::shared_ptr<spdlog::logger> logger;
  {
    std::lock_guard lock(s.mutex);
    init_locked(s);
    // The record is captured before the filter check, so a Capture also sees records that the
    // filter or a missing sink drops.
    if (s.capture) {
      Record record{std::string(target), level, escaped(message), {}};
      for (const auto& f : fields) record.fields.push_back({escaped(f.key), escaped(f.value)});
      s.capture->push_back(std::move(record));
    }
    auto min = s.filter.level_for(target);
    if (!s.sink || min == Level::off || level < min) return;
    auto it = s.loggers.find(target);
    // Each target's logger is made once and kept. Its own level and flush point are set to trace,
    // so Filter alone decides what is written and every record is flushed at once.
    if (it == s.loggers.end()) {
      auto created = std::make_shared<spdlog::logger>(std::string(target), s.sink);
      created->set_level(spdlog::level::trace);
      created->flush_on(spdlog::level::trace);
      it = s.loggers.emplace(std::string(target), std::move(created)).first;
    }
    // Copying the shared_ptr keeps the logger alive after the lock is released, so escaping and
    // the sink write run outside the mutex.
    logger = it->second;
  }
  std::string line;
  append_escaped(line, message);
  for (const auto& f : fields) {
    line += ' ';
    append_escaped(line, f.key);
    line += '=';
    append_escaped(line, f.value);
  }
  try {
    logger->log(to_spdlog(level), line);
  } catch (...) {
    // A failing sink must not take the caller down.
  }
}

namespace {
std::vector<Record> captured;
}

// Clears records left from before and points State at the file-level vector, which every Capture
// object shares.
Capture::Capture() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  captured.clear();
  s.capture = &captured;
}

Capture::~Capture() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.capture = nullptr;
  captured.clear();
}

std::vector<Record> Capture::records() const {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return captured;
}

std::vector<Record> Capture::records_for(std::string_view target) const {
  // Filters a copy of the records taken under the lock.
  auto all = records();
  std::erase_if(all, [&](const Record& r) { return r.target != target; });
  return all;
}

std::vector<std::string> Capture::mentioning(std::string_view text) const {
  std::vector<std::string> found;
  for (const Record& r : records()) {
    if (r.message.find(text) != std::string::npos) found.push_back(r.message);
    for (const Field& f : r.fields) {
      // A field match is reported as "key=value", with the value in its rendered form.
      if (f.value.find(text) != std::string::npos) found.push_back(f.key + "=" + f.value);
    }
  }
  return found;
}

}  // namespace zt::log
