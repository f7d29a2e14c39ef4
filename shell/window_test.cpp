// The shell in a real window under a private X server: the page from the embedded table, calls both ways,
// events from another thread, the permission check, and the blocking of navigation and of frames.
#include <gtk/gtk.h>

#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/support/log.hpp"
#include "shell/app.hpp"
#include "shell/opener.hpp"
#include "shell/testing/service_process.hpp"

namespace zt {
// Its result is what generated_context turns into the context the app is built from below.
PageAssets bridge_page_assets();
}

namespace zt::shell {
namespace {

TEST(Window, BridgesThePageAndTheShell) {
  // Created before gtk_init_check so GTK's display connection is made while the private server
  // exists.
  testing::PrivateDisplay display;
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  // Captures log records for the whole run, so the blocked navigations and frames can be read back
  // after run() returns.
  log::Capture log;

  Builder builder;
  std::vector<std::string> opened;
  builder.plugin(std::make_unique<OpenerPlugin>([&](const std::string& url) -> Status {
    opened.push_back(url);
    return {};
  }));
  std::shared_ptr<EventEmitter> events = builder.events();
  std::vector<std::thread> threads;
  nlohmann::json report;
  std::string still_here;
  std::vector<std::string> reached;  // what the page's frames got through to the core
  // Set only after a successful build; the handler reads it only while run() is going, which is
  // after that assignment.
  App* running = nullptr;
  builder.options({.ephemeral_web_context = true, .page_console_to_stdout = true});
  // Returning false for any other name lets the shell answer the page itself, which is how
  // report["unknown"] gets "Command no_such_command not found".
  builder.invoke_handler([&](std::string_view name, std::string_view args, Responder respond) {
    if (name == "echo") {
      // Answered later, from another thread.
      threads.emplace_back([args = std::string(args), respond] { respond({true, args}); });
    } else if (name == "start_ticks") {
      // Answers first, then emits from another thread, so the page sees the reply before ticks
      // n=1, 2 and 3 arrive in that order.
      respond({true, "null"});
      threads.emplace_back([events] {
        for (int i = 1; i <= 3; ++i) events->emit("tick", nlohmann::json{{"n", i}}.dump());
      });
    } else if (name == "report") {
      // The page's report call carries every result as JSON; report stays null if this branch
      // never runs.
      report = nlohmann::json::parse(args);
      respond({true, "true"});
    } else if (name == "frame_reached") {
      reached.emplace_back(args);
      respond({true, "null"});
    } else if (name == "still_here") {
      still_here = nlohmann::json::parse(args).value("href", "");
      respond({true, "null"});
      // still_here ends the test run: quitting makes run() return so the checks below can read
      // what was gathered.
      running->quit();
    } else {
      return false;
    }
    return true;
  });

  auto context = generated_context(bridge_page_assets());
  ASSERT_TRUE(context);
  auto app = std::move(builder).build(std::move(context).value());
  ASSERT_TRUE(app) << app.error().full_text();
  running = app->get();
  // Fallback: if the page never calls still_here, the main loop ends after 60 seconds and the
  // null-report assertion fails with its message.
  g_timeout_add_seconds(
      60,
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  running->run();
  // Echo and tick threads may outlive their calls, so they are joined only after the loop has
  // stopped.
  for (auto& t : threads) t.join();

  ASSERT_FALSE(report.is_null()) << "the page never reported";
  EXPECT_EQ(report["href"], "app://localhost/index.html");
  EXPECT_EQ(report["echo"],
            (nlohmann::json{{"ok", true}, {"value", {{"text", "h\u00e9 \"quoted\" \u2028"}}}}));
  EXPECT_EQ(report["unknown"],
            (nlohmann::json{{"ok", false}, {"error", "Command no_such_command not found"}}));
  EXPECT_EQ(report["refused"]["ok"], false);
  EXPECT_EQ(report["refused"]["error"], "plugin:window|set_size not allowed on window \"main\"");
  EXPECT_EQ(report["title"], (nlohmann::json{{"ok", true}, {"value", "zorvikTranslator"}}));
  EXPECT_EQ(report["innerSize"]["value"], (nlohmann::json{{"width", 800}, {"height", 600}}));
  EXPECT_EQ(report["identifier"],
            (nlohmann::json{{"ok", true}, {"value", "io.zorvikdevops.zorviktranslator.app"}}));
  // Empty means no frame's call ever reached the handler.
  EXPECT_EQ(reached, std::vector<std::string>{}) << "a frame reached the core";
  EXPECT_EQ(report["unlistenType"], "function");
  EXPECT_EQ(report["ticks"], nlohmann::json::parse(R"([{"n":1},{"n":2},{"n":3}])"));
  EXPECT_EQ(opened,
            (std::vector<std::string>{"https://example.org/new-window", "mailto:someone@example.org"}));
  EXPECT_EQ(still_here, "app://localhost/index.html") << "the page navigated away";
  std::vector<std::string> blocked;
  for (const auto& record : log.records_for("frontend_lib")) {
    if (record.message.ends_with(" blocked"))
      blocked.push_back(record.message + " " + record.fields.at(0).value);
  }
  // (WebKit itself already refuses the page's move to a file: address.)
  EXPECT_THAT(blocked, ::testing::UnorderedElementsAre(
                           R"(navigation blocked "about:srcdoc")", R"(navigation blocked "about:srcdoc")",
                           R"(frame blocked "app://localhost/assets/frame.html")",
                           R"(frame blocked "app://localhost/assets/frame.html")",
                           R"(navigation blocked "http://example.invalid/frame.html")",
                           R"(navigation blocked "http://example.invalid/away.html")"));
}

}  // namespace
}  // namespace zt::shell
