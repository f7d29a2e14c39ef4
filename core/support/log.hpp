#pragma once

#include <concepts>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

// Structured logging: one logger per target, fields written as key=value after the message, and a level
// filter read from ZORVIKTRANSLATOR_LOG ("info", or "warn,pipeline=debug").
namespace zt::log {

enum class Level { trace, debug, info, warn, error, off };

struct Field {
  std::string key;
  std::string value;  // already rendered: texts quoted and escaped, numbers and booleans plain
  bool operator==(const Field&) const = default;
};

inline Field field(std::string key, std::string_view text) {
  return {std::move(key), fmt::format("{:?}", text)};
}
inline Field field(std::string key, const char* text) {
  return field(std::move(key), std::string_view(text));
}
inline Field field(std::string key, const std::string& text) {
  return field(std::move(key), std::string_view(text));
}
template <class T>
requires std::is_arithmetic_v<T> Field field(std::string key, T value) {
  return {std::move(key), fmt::format("{}", value)};
}

// A parsed level filter: a default level and per-target levels.
struct Filter {
  Level default_level = Level::info;
  std::vector<std::pair<std::string, Level>> targets;
  Level level_for(std::string_view target) const;
};

// nullopt when `spec` is not a valid filter.
std::optional<Filter> parse_filter(std::string_view spec);

// Installs the process-wide sink: standard output, coloured unless NO_COLOR is non-empty, with the filter
// from ZORVIKTRANSLATOR_LOG ("info" when unset or invalid, without a message). Later calls change nothing.
void init();

bool enabled(std::string_view target, Level level);
// The message and the field values are written with their control characters (C0, DEL, C1) escaped as
// "\n", "\r", "\t" or "\xHH": a record is one line, and text from outside cannot drive the terminal.
void write(std::string_view target, Level level, std::string_view message,
           std::initializer_list<Field> fields = {});

inline void info(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  write(target, Level::info, message, fields);
}
inline void warn(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  write(target, Level::warn, message, fields);
}
inline void error(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  write(target, Level::error, message, fields);
}

// One written event, as a Capture sees it.
struct Record {
  std::string target;
  Level level;
  std::string message;
  std::vector<Field> fields;
};

// Records every event written while it lives (whatever the filter), as written: escaped; for tests.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Record> records() const;
  std::vector<Record> records_for(std::string_view target) const;
  // Every message and field value that contains `text` (a secret must yield none).
  std::vector<std::string> mentioning(std::string_view text) const;
};

}  // namespace zt::log
