#pragma once

// What the worker client tests share: the fake worker script, a scratch directory and a way to run a
// coroutine.

#include <signal.h>
#include <stdlib.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/runtime/net.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/task.hpp"

namespace zt::worker::fake {

using namespace std::chrono_literals;

inline const std::string kPython = "/usr/bin/python3";
inline const std::string kFakeWorker = ZT_FAKE_WORKER;

// The fake worker's command-line arguments after the interpreter.
inline std::vector<std::string> fake_worker(const std::vector<std::string>& args) {
  std::vector<std::string> all{kFakeWorker};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/zt-worker-test-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Writes a script that runs the fake worker with `args`, whatever arguments it is started with itself; those
// are written to "<script>.argv", one per line. For clients that choose their worker's arguments.
inline std::string wrapper_script(const TempDir& dir, const std::vector<std::string>& args) {
  static int count = 0;
  const std::string path = dir.file("worker" + std::to_string(++count) + ".py");
  auto hex = [](const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
      out += digits[c >> 4];
      out += digits[c & 15];
    }
    return out;
  };
  std::ofstream out(path);
  out << "import os, runpy, sys\n"
      << "with open(__file__ + '.argv', 'w') as f:\n"
      << "    f.write(''.join(a + '\\n' for a in sys.argv[1:]))\n"
      << "fake = " << '"' << kFakeWorker << '"' << "\n"
      << "sys.argv = [fake]\n";
  for (const auto& a : args) out << "sys.argv.append(os.fsdecode(bytes.fromhex('" << hex(a) << "')))\n";
  out << "runpy.run_path(fake, run_name='__main__')\n";
  return path;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs `task` on the runtime and blocks until it ends.
template <class T>
T run(rt::Runtime& runtime, net::awaitable<T> task) {
  return rt::spawn(runtime.executor(), std::move(task)).wait();
}

inline net::awaitable<void> sleep_for(std::chrono::steady_clock::duration d) {
  net::steady_timer timer(co_await net::this_coro::executor, d);
  co_await timer.async_wait(net::use_awaitable);
}

// Polls `done` for up to 10 s.
template <class F>
bool eventually(F done) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The pid a fake worker started with --pidfile wrote, once it is there.
inline pid_t read_pid(const std::string& pidfile) {
  std::string text;
  eventually([&] { return !(text = read_file(pidfile)).empty(); });
  return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
}

// True once no process of that id exists any more, not even unreaped.
inline bool process_gone(pid_t pid) {
  return eventually([&] { return ::kill(pid, 0) == -1 && errno == ESRCH; });
}

}  // namespace zt::worker::fake
