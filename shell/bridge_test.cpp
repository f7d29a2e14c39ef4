/*
 * Tests the page-call bridge together with the event hub, the resource table and the page server.
 * A fixture wires the bridge to a dispatcher that knows one command, to the event plugin and to an
 * echo plugin. The event plugin sits over a hub whose poster runs each job at once. Window "main"
 * records the scripts run in it, so a delivery can be checked right after each call.
 */
#include "shell/bridge.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shell/core_plugins.hpp"
#include "shell/event_hub.hpp"
#include "shell/page_server.hpp"

namespace zt {
PageAssets test_page_assets();
}

namespace zt::shell {
namespace {

// A plugin that answers one command and records what it got.
class EchoPlugin final : public Plugin {
 public:
  // Named "updater": it answers only "check", echoing the args it got and the calling window, and
  // returns false for any other command, which the bridge turns into "is not offered by this
  // application".
  std::string_view name() const override { return "updater"; }
  bool call(std::string_view command, const nlohmann::json& args, PluginHost& host,
            Responder respond) override {
    if (command != "check") return false;
    respond(answer_value({{"args", args}, {"window", host.window_label}}));
    return true;
  }
};

struct BridgeTest : ::testing::Test {
  AppContext context = *generated_context(test_page_assets());
  ResourceTable resources;
  std::vector<std::string> scripts;
  // The poster runs each job at once, so emit and emit_to deliver before they return and `scripts`
  // can be checked right after.
  EventHub hub{[](std::function<void()> job) { job(); }};
  EventPlugin events{hub};
  EchoPlugin echo;
  std::vector<std::pair<std::string, std::string>> dispatched;
  // Knows only "list_piper_voices": it records the name and the args text and answers a fixed
  // list; any other name returns false without answering.
  PageCallsToCommands bridge{context,
                             [this](std::string_view name, std::string_view args, Responder respond) {
                               if (name != "list_piper_voices") return false;
                               dispatched.emplace_back(name, args);
                               respond({true, "[\"en_US-amy\"]"});
                               return true;
                             },
                             {&events, &echo},
                             resources};

  BridgeTest() {
    hub.add_window("main", [this](const std::string& s) { scripts.push_back(s); });
  }

  // Fails the test when the bridge answers twice, or not at all before handle returns; with no
  // answer a default CommandAnswer comes back.
  CommandAnswer call(std::string_view message, std::string_view window = "main",
                     PageOrigin origin = PageOrigin::local) {
    std::optional<CommandAnswer> answer;
    bridge.handle(message, Caller{window, origin}, [&](CommandAnswer a) {
      EXPECT_FALSE(answer) << "answered twice";
      answer = std::move(a);
    });
    EXPECT_TRUE(answer) << "no answer to " << message;
    return answer.value_or(CommandAnswer{});
  }
};

TEST_F(BridgeTest, RoutesEachKindOfCall) {
  struct Case {
    const char* message;
    const char* window;
    PageOrigin origin;
    bool ok;
    const char* text;
  };
  const auto local = PageOrigin::local;
  // In order: a plain command, the same from window "other" without args, an unknown command, and
  // a duplicated key where the later value 2 is kept. Then updater's "check" refused on "other"
  // and window's "set_size" refused on "main" by the permissions, a permitted call with no such
  // plugin or no such command, a remote page, and two messages that are not a call object.
  for (const Case& c : {
           Case{R"({"cmd":"list_piper_voices","args":{}})", "main", local, true, R"(["en_US-amy"])"},
           Case{R"({"cmd":"list_piper_voices"})", "other", local, true, R"(["en_US-amy"])"},
           Case{R"({"cmd":"no_such","args":{}})", "main", local, false, "Command no_such not found"},
           Case{R"({"cmd":"plugin:updater|check","args":{"a":1,"a":2}})", "main", local, true,
                R"({"args":{"a":2},"window":"main"})"},
           Case{R"({"cmd":"plugin:updater|check"})", "other", local, false,
                "plugin:updater|check not allowed on window \"other\""},
           Case{R"({"cmd":"plugin:window|set_size","args":{}})", "main", local, false,
                "plugin:window|set_size not allowed on window \"main\""},
           Case{R"({"cmd":"plugin:menu|new","args":{}})", "main", local, false,
                "plugin:menu|new is not offered by this application"},
           Case{R"({"cmd":"plugin:updater|install","args":{}})", "main", local, false,
                "plugin:updater|install is not offered by this application"},
           Case{R"({"cmd":"list_piper_voices"})", "main", PageOrigin::remote, false,
                "calls are accepted only from the application's own page"},
           Case{R"(["list_piper_voices"])", "main", local, false,
                "invalid page call: expected {\"cmd\": <name>, \"args\": {...}}"},
           Case{"not json", "main", local, false,
                "invalid page call: expected {\"cmd\": <name>, \"args\": {...}}"},
       }) {
    const CommandAnswer answer = call(c.message, c.window, c.origin);
    EXPECT_EQ(answer.ok, c.ok) << c.message;
    EXPECT_EQ(answer.text, c.text) << c.message;
  }
  // Only the two list_piper_voices calls from the local origin reached the dispatcher, as the
  // remote one stopped at the origin check; the first one's args text is "{}".
  EXPECT_EQ(dispatched.size(), 2u);
  EXPECT_EQ(dispatched[0].second, "{}");
}

TEST_F(BridgeTest, DeliversEventsToListeningHandlersOnly) {
  // Each listen answers a fresh event id, so the first two differ; handler 3 listens to another
  // event.
  const CommandAnswer first = call(R"({"cmd":"plugin:event|listen","args":{"event":"level","handler":1}})");
  const CommandAnswer second = call(R"({"cmd":"plugin:event|listen","args":{"event":"level","handler":2}})");
  call(R"({"cmd":"plugin:event|listen","args":{"event":"segment-updated","handler":3}})");
  ASSERT_TRUE(first.ok && second.ok);
  EXPECT_NE(first.text, second.text);

  hub.emit("level", R"({"rms":0.5,"text":"a\"b\u2028"})");
  EXPECT_EQ(scripts,
            (std::vector<std::string>{
                "window.__ztDispatch(1, \"level\", {\"rms\":0.5,\"text\":\"a\\\"b\xE2\x80\xA8\"})",
                "window.__ztDispatch(2, \"level\", {\"rms\":0.5,\"text\":\"a\\\"b\xE2\x80\xA8\"})"}));

  scripts.clear();
  const std::string unlisten =
      R"({"cmd":"plugin:event|unlisten","args":{"event":"level","eventId":)" + first.text + "}}";
  EXPECT_TRUE(call(unlisten).ok);
  // After the unlisten only handler 2 hears "level"; the non-JSON payload is dropped and "other"
  // is not a registered window, so one script is left.
  hub.emit("level", "1");
  hub.emit("level", "alert(1)");  // not JSON: dropped
  hub.emit_to("other", "level", "2");
  EXPECT_EQ(scripts, std::vector<std::string>{"window.__ztDispatch(2, \"level\", 1)"});

  scripts.clear();
  // A page's own emit goes through the same hub, so its payload object reaches handler 3;
  // page_loaded then clears the listeners, and the later "null" reaches no one.
  EXPECT_TRUE(
      call(R"({"cmd":"plugin:event|emit","args":{"event":"segment-updated","payload":{"id":4}}})").ok);
  hub.page_loaded("main");
  hub.emit("segment-updated", "null");
  EXPECT_EQ(scripts, std::vector<std::string>{"window.__ztDispatch(3, \"segment-updated\", {\"id\":4})"});

  const CommandAnswer bad = call(R"({"cmd":"plugin:event|listen","args":{"event":"level","handler":"x"}})");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.text, "invalid args: missing or invalid `handler`");
}

TEST_F(BridgeTest, HandsAPayloadForTheNextPageToItsFirstListenerOnce) {
  // page_loaded clears listeners but not this payload, so it waits for the first "pipeline-error"
  // listen in whatever page loads.
  hub.emit_on_listen("main", "pipeline-error", R"("the page stopped")");
  hub.page_loaded("main");  // said before the page that is to hear it loads
  call(R"({"cmd":"plugin:event|listen","args":{"event":"level","handler":1}})");
  EXPECT_EQ(scripts, std::vector<std::string>{});
  // Handler 2 is the first "pipeline-error" listener and gets the payload, which is then removed;
  // handler 3, and handler 1 after the next load, get nothing.
  call(R"({"cmd":"plugin:event|listen","args":{"event":"pipeline-error","handler":2}})");
  call(R"({"cmd":"plugin:event|listen","args":{"event":"pipeline-error","handler":3}})");
  hub.page_loaded("main");
  call(R"({"cmd":"plugin:event|listen","args":{"event":"pipeline-error","handler":1}})");
  EXPECT_EQ(scripts,
            std::vector<std::string>{R"(window.__ztDispatch(2, "pipeline-error", "the page stopped"))"});
}

TEST(ResourceTable, FindsAnObjectOnlyByItsWholeNumberAndType) {
  const AppContext context = *generated_context(test_page_assets());
  ResourceTable table;
  const std::uint64_t rid = table.add(std::make_shared<std::string>("update"));
  // Same low 32 bits as rid but one higher above them; the expectations show the table does not
  // find it by the low part.
  const std::uint64_t wrapped = rid + (std::uint64_t{1} << 32);
  EXPECT_EQ(*table.get<std::string>(rid), "update");
  EXPECT_EQ(table.get<int>(rid), nullptr);
  EXPECT_EQ(table.get<std::string>(wrapped), nullptr);

  ResourcesPlugin plugin;
  PluginHost host{context, table, "main"};
  const auto close = [&](std::uint64_t number) {
    CommandAnswer answer;
    EXPECT_TRUE(
        plugin.call("close", {{"rid", number}}, host, [&](CommandAnswer a) { answer = std::move(a); }));
    return answer;
  };
  EXPECT_EQ(close(wrapped).text, fmt::format("no resource with id {}", wrapped));
  EXPECT_TRUE(table.get<std::string>(rid));
  EXPECT_TRUE(close(rid).ok);
  EXPECT_EQ(table.get<std::string>(rid), nullptr);
}

TEST(PageServer, ServesTheEmbeddedFilesOnLocalhostOnly) {
  const PageAssets assets = test_page_assets();
  const PageServer server(assets);
  struct Case {
    const char* host;
    const char* path;
    int status;
    const char* type;
  };
  // Only host "localhost" with a path starting at "/" is served: "/" gives index.html, each file
  // gets its own text type, and anything else is a plain-text 404.
  for (const Case& c : {Case{"localhost", "/", 200, "text/html; charset=utf-8"},
                        Case{"localhost", "/index.html", 200, "text/html; charset=utf-8"},
                        Case{"localhost", "/assets/index-T3st.js", 200, "text/javascript; charset=utf-8"},
                        Case{"localhost", "/assets/index-T3st.css", 200, "text/css; charset=utf-8"},
                        Case{"localhost", "/missing.js", 404, "text/plain; charset=utf-8"},
                        Case{"localhost", "index.html", 404, "text/plain; charset=utf-8"},
                        Case{"evil.example", "/index.html", 404, "text/plain; charset=utf-8"}}) {
    const auto response = server.respond(c.host, c.path);
    EXPECT_EQ(response.status, c.status) << c.host << c.path;
    EXPECT_EQ(response.content_type, c.type) << c.host << c.path;
  }
  EXPECT_EQ(server.respond("localhost", "/").body, *assets.get("/index.html"));
}

}  // namespace
}  // namespace zt::shell
