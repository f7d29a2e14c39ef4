// The real program in a private X server, as a user starts it.
#include <stdio.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "shell/testing/service_process.hpp"

namespace zt {
namespace {

using shell::testing::PrivateDisplay;
using shell::testing::run_command;
using shell::testing::ServiceProcess;
using shell::testing::TempDir;

std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  for (int c; (c = fgetc(pipe)) != EOF;) out.push_back(static_cast<char>(c));
  pclose(pipe);
  return out;
}

TEST(AppWindow, OpensTheMainWindowWithTheEmbeddedPage) {
  PrivateDisplay display;
  TempDir project;
  setenv("ZORVIKTRANSLATOR_ROOT", project.file("").c_str(), 1);
  setenv("ZORVIKTRANSLATOR_LOG", "info,frontend_lib=debug", 1);
  setenv("NO_COLOR", "1", 1);
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);  // no credential store of the user's
  // The page's update check goes to a proxy of the test's own, which refuses it, never to the internet.
  const std::string proxy_log = project.file("proxy.log");
  ServiceProcess proxy("/usr/bin/python3", {ZT_REFUSING_PROXY, proxy_log});
  const std::string proxy_url = "http://127.0.0.1:" + proxy.first_line();
  for (const char* name : {"https_proxy", "HTTPS_PROXY"}) setenv(name, proxy_url.c_str(), 1);
  for (const char* name : {"no_proxy", "NO_PROXY"}) unsetenv(name);

  rt::Runtime runtime(1, 1);
  auto started = rt::ChildProcess::spawn(runtime.executor(), ZT_APP_EXECUTABLE, {});
  ASSERT_TRUE(started) << started.error().full_text();
  std::unique_ptr<rt::ChildProcess> app = std::move(started).value();
  auto out = app->take_stdout();

  // The page subscribes to the core's five events and asks for the Piper voices as soon as it runs.
  std::map<std::string, int> answered;
  std::string buffer;
  while (answered["plugin:event|listen"] < 5 || answered["list_piper_voices"] < 1) {
    boost::system::error_code ec;
    const std::size_t n = net::read_until(*out, net::dynamic_buffer(buffer), '\n', ec);
    ASSERT_FALSE(ec) << "the program ended early: " << ec.message();
    const std::string line = buffer.substr(0, n);
    buffer.erase(0, n);
    if (const auto at = line.find("page call answered cmd=\""); at != std::string::npos) {
      const auto start = at + 24;
      ++answered[line.substr(start, line.find('"', start) - start)];
    }
  }

  const std::string windows = output_of("xwininfo -root -tree");
  std::string id;
  int titled = 0;
  std::istringstream lines(windows);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("\"zorvikTranslator\"") == std::string::npos) continue;
    ++titled;
    EXPECT_NE(line.find(" 800x600+"), std::string::npos) << line;
    id = line.substr(line.find("0x"), line.find(' ', line.find("0x")) - line.find("0x"));
  }
  ASSERT_EQ(titled, 1) << windows;

  // Not blank once painted: the page's panels and texts give the picture contrast.
  const std::string shot = std::string(ZT_ARTIFACTS_DIR) + "/app-window.png";
  double spread = 0;
  for (int attempt = 0; attempt < 50 && spread <= 0.05; ++attempt) {
    std::remove(shot.c_str());
    ASSERT_TRUE(run_command("import -window " + id + " '" + shot + "'"));
    spread = std::stod(output_of("convert '" + shot + "' -format '%[fx:standard_deviation]' info:"));
    if (spread <= 0.05) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(output_of("identify -format %wx%h '" + shot + "'"), "800x600");
  EXPECT_GT(spread, 0.05) << shot;

  // The page's update check at its load reached the proxy.
  std::string update_check;
  for (int attempt = 0; attempt < 300 && update_check.empty(); ++attempt) {
    std::ifstream log(proxy_log);
    std::getline(log, update_check);
    if (update_check.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(update_check.starts_with("CONNECT ")) << "the proxy saw: " << update_check;
}

}  // namespace
}  // namespace zt
