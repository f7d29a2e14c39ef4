#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <benchmark/benchmark.h>

namespace zt::bench {

// The entry every benchmark executable shares (bench_main.cpp), as the tests share theirs: it ignores
// SIGPIPE, reads the library's flags (an unknown one ends the program with status 1), runs the benchmarks and
// shuts the library down. An executable that needs more says so once, at namespace scope:
//   const zt::bench::Entry entry{{.reporter = [] { return std::make_unique<RatioReporter>(); }}};
struct Hooks {
  // Sees the arguments before anything else; a status ends the program with it, nothing run (a child mode).
  std::function<std::optional<int>(int argc, char** argv)> child = nullptr;
  // After the flags, before the clocks (servers, displays); what it returns lives until the benchmarks have
  // run and the library is shut down.
  std::function<std::shared_ptr<void>()> prepare = nullptr;
  // The reporter of the run; without one, the console's.
  std::function<std::unique_ptr<benchmark::BenchmarkReporter>()> reporter = nullptr;
};

// Hands the executable's hooks to the shared entry; one per executable.
class Entry {
 public:
  explicit Entry(Hooks hooks);
};

}  // namespace zt::bench
