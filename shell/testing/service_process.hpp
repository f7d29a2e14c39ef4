#pragma once

// What the shell tests share: a scratch directory, commands run to completion, and helper services (an X
// server, an HTTPS server) that live as long as their handle.

#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime/child_process.hpp"
#include "core/runtime/runtime.hpp"
#include "core/worker-client/tests/fake_worker.hpp"

namespace zt::shell::testing {

using worker::fake::TempDir;

// Runs a command line through /bin/sh, for test set-up with fixed arguments; true on exit status 0.
inline bool run_command(const std::string& command) { return std::system(command.c_str()) == 0; }

// A helper process that reports itself ready by printing one line; killed and reaped with its handle.
class ServiceProcess {
 public:
  ServiceProcess(const std::string& program, const std::vector<std::string>& args) {
    auto child = rt::ChildProcess::spawn(runtime_.executor(), program, args);
    if (!child) {
      ADD_FAILURE() << program << ": " << child.error().full_text();
      return;
    }
    child_ = std::move(child).value();
    auto out = child_->take_stdout();
    boost::system::error_code ec;
    net::read_until(*out, net::dynamic_buffer(first_line_), '\n', ec);
    if (const auto end = first_line_.find('\n'); end != std::string::npos) first_line_.resize(end);
    if (first_line_.empty()) ADD_FAILURE() << program << " did not start: " << ec.message();
    stdout_.emplace(std::move(*out));
  }

  const std::string& first_line() const { return first_line_; }

 private:
  rt::Runtime runtime_{1, 1};
  std::unique_ptr<rt::ChildProcess> child_;
  std::optional<net::posix::stream_descriptor> stdout_;  // kept open so that the service never sees EPIPE
  std::string first_line_;
};

// A private X server and private XDG directories for one test process; DISPLAY points at the server.
class PrivateDisplay {
 public:
  PrivateDisplay()
      : xvfb_("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"}) {
    display_ = ":" + xvfb_.first_line();
    setenv("DISPLAY", display_.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    for (const char* name : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
      const std::string path = home_.file(name);
      run_command("mkdir -p -m 700 '" + path + "'");
      setenv(name, path.c_str(), 1);
    }
  }

  const std::string& display() const { return display_; }
  const TempDir& home() const { return home_; }

 private:
  ServiceProcess xvfb_;
  TempDir home_;
  std::string display_;
};

}  // namespace zt::shell::testing
