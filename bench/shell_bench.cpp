// Run under a display (or it starts a private X server): build/default/bench/zt_shell_bench
//
// Each iteration starts this program twice as a child: once as the real shell, once as a bare WebKitGTK
// window with nothing but a scheme handler over the same embedded page and a reply handler. Each child
// reports when the page's first application command reaches it, with its resident memory and that of its web
// processes; the parent times from its spawn to that report.
#include <dirent.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/bench_main.hpp"
#include "shell/app.hpp"
#include "shell/page_server.hpp"
#include "shell/process.hpp"
#include "shell/testing/service_process.hpp"

namespace zt {
namespace {

// Reads /proc/<pid>/status and parses the number after "VmRSS:" (resident set, in kB); atol skips
// the padding and stops at " kB". Returns 0 if the file can't be opened or has no such line.
long status_kb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// This process and all its descendants (the web and network processes).
long tree_kb() {
  // Each (pid, parent pid) pair from one scan of /proc, collected before the tree is built.
  std::vector<std::pair<pid_t, pid_t>> parents;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* e = readdir(proc)) {
      // Non-numeric entries such as "self" parse as 0 and are skipped.
      const pid_t pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      std::ifstream in(std::string("/proc/") + e->d_name + "/stat");
      std::string stat;
      std::getline(in, stat);
      // The command name sits in parentheses and may itself contain spaces or ')', so the last ')'
      // is taken; the fields after ") " are the state, then the parent pid.
      const auto close = stat.rfind(')');
      // A process that exited between readdir and the open gives an empty line and is dropped.
      if (close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 2));
      std::string state;
      pid_t parent = 0;
      rest >> state >> parent;
      parents.emplace_back(pid, parent);
    }
    closedir(proc);
  }
  // Breadth-first walk: the vector grows while it is scanned, so it is indexed rather than
  // iterated, and each found child is later scanned for its own children.
  std::vector<pid_t> tree{getpid()};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    for (const auto& [pid, parent] : parents) {
      if (parent == tree[i]) tree.push_back(pid);
    }
  }
  long total = 0;
  // Shared pages are counted once per process, so the sum can exceed the memory the tree really
  // uses.
  for (pid_t pid : tree) total += status_kb(pid);
  return total;
}

// The parent reads this single line up to its newline. stdout is flushed by hand because _exit
// skips stdio flushing, destructors and atexit handlers.
[[noreturn]] void report_and_exit() {
  std::printf("rss_kb=%ld tree_kb=%ld\n", status_kb(getpid()), tree_kb());
  std::fflush(stdout);
  _exit(0);
}

// The real shell with the packaged context; the first application command ends the child.
int shell_child() {
  gtk_init(nullptr, nullptr);
  shell::Builder builder;
  builder.options({.ephemeral_web_context = true});
  // Any application command ends the child; report_and_exit never returns, so the lambda needs no
  // return statement.
  builder.invoke_handler([](std::string_view, std::string_view, Responder) -> bool { report_and_exit(); });
  auto app = std::move(builder).build(*generated_context(embedded_page_assets()));
  if (!app) return 1;
  (*app)->run();
  return 1;
}

// Commands whose "cmd" starts with "plugin:" are answered with null so the page keeps starting;
// any other message is the first application command and ends the child. The test is a substring
// match on the message's string form.
gboolean bare_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  char* text = jsc_value_to_string(value);
  const bool plugin = std::strstr(text, "\"cmd\":\"plugin:") != nullptr;
  g_free(text);
  if (!plugin) report_and_exit();
  JSCValue* null = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, null);
  g_object_unref(null);
  return TRUE;
}

// A bare WebKitGTK window over the same page.
int bare_child() {
  gtk_init(nullptr, nullptr);
  // Static so the assets and the server stay alive for the rest of the process while the context's
  // scheme handler uses them.
  static const PageAssets assets = embedded_page_assets();
  static const shell::PageServer server(assets);
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  // Registers the "app" scheme, which the URI loaded below uses.
  server.register_on(context, "app");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The handler name "zt" must match the detail of the signal connected on the next line.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "zt", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::zt", G_CALLBACK(bare_message), nullptr);
  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://localhost/index.html");
  // gtk_main is only left through report_and_exit; reaching the return means the child never
  // reported.
  gtk_main();
  return 1;
}

// Set in prepare and used by run_child to start this same executable as a child.
std::string self_path;

// One child's time from spawn to its report line and the two kB figures it printed.
struct Sample {
  double seconds;
  long rss_kb;
  long tree_kb;
};

// The clock starts before the spawn, so process start-up is included. If the child exits without a
// report, read_until fails, the line stays empty and sscanf leaves both kB figures at 0 while the
// seconds still count; a failed spawn gives all zeros.
Sample run_child(const char* mode) {
  rt::Runtime runtime(1, 1);
  const auto start = std::chrono::steady_clock::now();
  auto child = rt::ChildProcess::spawn(runtime.executor(), self_path, {mode});
  if (!child) return {0, 0, 0};
  auto out = (*child)->take_stdout();
  std::string line;
  boost::system::error_code ec;
  net::read_until(*out, net::dynamic_buffer(line), '\n', ec);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  Sample sample{seconds, 0, 0};
  std::sscanf(line.c_str(), "rss_kb=%ld tree_kb=%ld", &sample.rss_kb, &sample.tree_kb);
  return sample;
}

// Only the shell child's time is the iteration time; the bare child runs each iteration as the
// reference. Means divide by the iteration count and the kB figures by 1024 for MB, while the
// ratios divide the sums, where the count cancels.
void BM_StartToFirstCommand(benchmark::State& state) {
  double shell_s = 0, bare_s = 0, shell_rss = 0, bare_rss = 0, shell_tree = 0, bare_tree = 0;
  for (auto _ : state) {
    const Sample bare = run_child("--child=bare");
    const Sample shell = run_child("--child=shell");
    state.SetIterationTime(shell.seconds);
    bare_s += bare.seconds;
    shell_s += shell.seconds;
    bare_rss += bare.rss_kb;
    shell_rss += shell.rss_kb;
    bare_tree += bare.tree_kb;
    shell_tree += shell.tree_kb;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["shell_ms"] = 1000 * shell_s / n;
  state.counters["bare_ms"] = 1000 * bare_s / n;
  state.counters["time_ratio"] = shell_s / bare_s;
  state.counters["shell_rss_MB"] = shell_rss / n / 1024;
  state.counters["bare_rss_MB"] = bare_rss / n / 1024;
  state.counters["rss_ratio"] = shell_rss / bare_rss;
  state.counters["shell_tree_MB"] = shell_tree / n / 1024;
  state.counters["bare_tree_MB"] = bare_tree / n / 1024;
}
// Fixed at five iterations, each of which starts two windowed processes.
BENCHMARK(BM_StartToFirstCommand)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

const bench::Entry entry{{
    .child = [](int argc, char** argv) -> std::optional<int> {
      // Only a command line of exactly one "--child=..." argument runs a child; anything else
      // gives nullopt.
      if (argc == 2 && std::strcmp(argv[1], "--child=shell") == 0) return shell_child();
      if (argc == 2 && std::strcmp(argv[1], "--child=bare") == 0) return bare_child();
      return std::nullopt;
    },
    .prepare = []() -> std::shared_ptr<void> {
      self_path = shell::current_executable();
      // With DISPLAY set, nothing needs holding; otherwise the returned PrivateDisplay is held for
      // the run.
      if (std::getenv("DISPLAY") != nullptr) return nullptr;
      return std::make_shared<shell::testing::PrivateDisplay>();
    },
}};

}  // namespace
}  // namespace zt
