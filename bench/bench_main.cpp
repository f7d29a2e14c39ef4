/*
 * Supplies main for benchmark executables, which may register Hooks through a single static Entry
 * constructed before main. main can hand the whole run to a child hook; otherwise it runs Google
 * Benchmark with an optional prepared object and an optional reporter.
 */
#include "bench/bench_main.hpp"

#include <cassert>
#include <csignal>
#include <utility>

namespace zt::bench {
namespace {

// Set before main by the executable's Entry, if it has one; read only by main.
std::optional<Hooks>& registered() {
  // A function-local static exists before any Entry constructor in another file calls this.
  static std::optional<Hooks> hooks;
  return hooks;
}

}  // namespace

Entry::Entry(Hooks hooks) {
  assert(!registered() && "one zt::bench::Entry per executable");
  registered() = std::move(hooks);
}

}  // namespace zt::bench

int main(int argc, char** argv) {
  // Without an Entry, every hook is empty.
  const zt::bench::Hooks hooks = zt::bench::registered().value_or(zt::bench::Hooks{});
  if (hooks.child) {
    // A child hook that returns a status ends the program before Google Benchmark parses the
    // arguments.
    if (const std::optional<int> status = hooks.child(argc, argv)) return *status;
  }
  // Writes to a closed pipe then return an error instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  {
    // The prepared object lives until after Shutdown.
    std::shared_ptr<void> prepared = hooks.prepare ? hooks.prepare() : nullptr;
    std::unique_ptr<benchmark::BenchmarkReporter> reporter = hooks.reporter ? hooks.reporter() : nullptr;
    benchmark::RunSpecifiedBenchmarks(reporter.get());
    benchmark::Shutdown();
  }
  return 0;
}
