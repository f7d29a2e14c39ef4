/*
 * Tests the process plugin's restart in two ways: once through a separate probe program that
 * really replaces itself, and once with a program file that does not exist.
 */
#include "shell/process.hpp"

#include <sys/wait.h>

#include <cstdio>

#include <gtest/gtest.h>

namespace zt {
PageAssets test_page_assets();
}

namespace zt::shell {
namespace {

TEST(ProcessPlugin, ARestartEndsTheRunFirstAndPassesNoDescriptorOrChildOn) {
  // stderr is merged into the output, so a failed restart's answer, or any "fd" or "child" line
  // the new process reports, makes the output differ from "restarted\n".
  FILE* probe = popen(ZT_RESTART_PROBE " 2>&1", "r");
  ASSERT_NE(probe, nullptr);
  std::string output;
  for (int c; (c = std::fgetc(probe)) != EOF;) output.push_back(static_cast<char>(c));
  const int status = pclose(probe);
  EXPECT_EQ(output, "restarted\n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(ProcessPlugin, AFailedRestartAnswersWithTheReason) {
  const AppContext context = *generated_context(test_page_assets());
  ResourceTable resources;
  PluginHost host{context, resources, "main"};
  int ended = 0;
  ProcessPlugin plugin("/nonexistent/zorvik-translator", [&ended] { ++ended; });
  CommandAnswer answer{true, ""};
  EXPECT_TRUE(plugin.call("restart", nlohmann::json::object(), host, [&](CommandAnswer a) { answer = a; }));
  // before_restart runs even though execv then fails.
  EXPECT_EQ(ended, 1);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text,
            "failed to restart /nonexistent/zorvik-translator: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace zt::shell
