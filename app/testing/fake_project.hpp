#pragma once

// A project directory of a test's own: the three Python workers are the fake worker of
// app/testing/fake_app_worker.py behind the real interpreter paths, ZORVIKTRANSLATOR_ROOT points at it while
// the fixture lives.

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zt::testing {

// Polls `done` for up to 20 s.
template <class F>
bool eventually(F done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The processes whose parent is this one (reaped children are gone from the list).
inline std::vector<pid_t> child_processes() {
  std::vector<pid_t> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    long parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid()) out.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return out;
}

class FakeProject {
 public:
  FakeProject() {
    char tmpl[] = "/tmp/zt-app-project-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    namespace fs = std::filesystem;
    for (const char* dir : {"python-workers/.venv/bin", "python-workers/.venv-kokoro/bin",
                            "python-workers/asr", "python-workers/translation", "python-workers/tts_kokoro",
                            "models/piper", "models/piper-voices", "config", "behaviour"}) {
      fs::create_directories(root_ / dir);
    }
    fs::create_symlink("/usr/bin/python3", root_ / "python-workers/.venv/bin/python");
    fs::create_symlink("/usr/bin/python3", root_ / "python-workers/.venv-kokoro/bin/python");
    worker_script("python-workers/asr/worker_asr.py", "asr");
    worker_script("python-workers/translation/worker_translate.py", "translation");
    worker_script("python-workers/tts_kokoro/worker_tts_kokoro.py", "kokoro");
    worker_script("models/piper/piper", "piper");
    fs::permissions(root_ / "models/piper/piper", fs::perms::owner_all, fs::perm_options::add);
    ::setenv("ZORVIKTRANSLATOR_ROOT", root_.c_str(), 1);
  }
  ~FakeProject() {
    ::unsetenv("ZORVIKTRANSLATOR_ROOT");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  FakeProject(const FakeProject&) = delete;
  FakeProject& operator=(const FakeProject&) = delete;

  std::string path(const std::string& relative) const { return (root_ / relative).string(); }

  // How the worker of `role` ("asr", "translation", "kokoro", "piper") behaves from its next start on.
  void behave(const std::string& role, const std::string& lines) const { write("behaviour/" + role, lines); }

  void write(const std::string& relative, const std::string& text) const {
    std::ofstream(path(relative), std::ios::binary) << text;
  }

  // The recognition and translation interpreter goes missing.
  void remove_worker_python() const { std::filesystem::remove(path("python-workers/.venv/bin/python")); }

  // Every pid a worker of `role` has had, in start order.
  std::vector<pid_t> pids(const std::string& role) const {
    std::ifstream in(path("pids/" + role));
    std::vector<pid_t> out;
    for (long pid; in >> pid;) out.push_back(static_cast<pid_t>(pid));
    return out;
  }

  // The arguments of each start of `role`, after the script.
  std::vector<std::string> argv(const std::string& role) const {
    std::ifstream in(path("argv/" + role));
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // True once none of the processes `role` ever had exists any more, not even unreaped (waits up to 20 s
  // each).
  bool all_gone(const std::string& role) const {
    for (pid_t pid : pids(role)) {
      if (!eventually([pid] { return ::kill(pid, 0) == -1 && errno == ESRCH; })) return false;
    }
    return true;
  }

  // This process's children that run something of this project (their command line names it).
  std::vector<pid_t> running_children() const {
    std::vector<pid_t> out;
    for (pid_t pid : child_processes()) {
      std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
      std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (cmdline.find(root_.string()) != std::string::npos) out.push_back(pid);
    }
    return out;
  }

  // True while every process `role` ever had still runs.
  bool all_running(const std::string& role) const {
    for (pid_t pid : pids(role)) {
      if (::kill(pid, 0) != 0) return false;
    }
    return !pids(role).empty();
  }

 private:
  void worker_script(const std::string& relative, const std::string& role) const {
    std::ostringstream script;
    script << "#!/usr/bin/python3\n"
           << "import runpy, sys\n"
           << "fake = '" << ZT_FAKE_APP_WORKER << "'\n"
           << "sys.argv = [fake, '" << role << "', '" << root_.string() << "'] + sys.argv[1:]\n"
           << "runpy.run_path(fake, run_name='__main__')\n";
    write(relative, script.str());
  }

  std::filesystem::path root_;
};

}  // namespace zt::testing
