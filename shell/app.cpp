#include "shell/app.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "core/support/json_write.hpp"
#include "core/support/log.hpp"
#include "core/support/log_targets.hpp"
#include "shell/context_menu.hpp"
#include "shell/core_plugins.hpp"
#include "shell/main_loop.hpp"
#include "shell/page_server.hpp"

namespace zt::shell {
namespace {

constexpr const char* kScheme = "app";
constexpr const char* kHandlerName = "zt";

// A GObject reference released on the main loop, whichever thread drops the last copy.
template <class T>
std::shared_ptr<T> main_loop_ref(T* object, void (*unref)(T*)) {
  return std::shared_ptr<T>(object, [unref](T* o) { run_on_main_loop([o, unref] { unref(o); }); });
}

void unref_reply(WebKitScriptMessageReply* r) { webkit_script_message_reply_unref(r); }
void unref_object(JSCContext* c) { g_object_unref(c); }
void unref_response(WebKitResponsePolicyDecision* d) { g_object_unref(d); }

// The page's promise settles on the main loop, however and wherever the command answers; a second answer is
// ignored.
Responder page_reply(WebKitScriptMessageReply* reply, JSCContext* js) {
  auto reply_ref = main_loop_ref(webkit_script_message_reply_ref(reply), unref_reply);
  auto js_ref = main_loop_ref(JSC_CONTEXT(g_object_ref(js)), unref_object);
  auto answered = std::make_shared<std::atomic<bool>>(false);
  return [reply_ref, js_ref, answered](CommandAnswer answer) {
    if (answered->exchange(true)) return;
    run_on_main_loop([reply_ref, js_ref, answer = std::move(answer)] {
      if (!answer.ok) {
        webkit_script_message_reply_return_error_message(reply_ref.get(), answer.text.c_str());
        return;
      }
      JSCValue* value = jsc_value_new_from_json(js_ref.get(), answer.text.c_str());
      if (value == nullptr) {
        webkit_script_message_reply_return_error_message(reply_ref.get(), "the command's answer is not JSON");
        return;
      }
      webkit_script_message_reply_return_value(reply_ref.get(), value);
      g_object_unref(value);
    });
  };
}

bool is_local_uri(const char* uri) {
  if (uri == nullptr) return false;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return false;
  const bool local = g_strcmp0(g_uri_get_scheme(parsed), kScheme) == 0 &&
                     g_strcmp0(g_uri_get_host(parsed), "localhost") == 0;
  g_uri_unref(parsed);
  return local;
}

// The empty document a frame or window starts with. (A srcdoc frame's document is not one: it is refused.)
bool is_inert_uri(const char* uri) { return g_strcmp0(uri, "about:blank") == 0; }

// The page's opener link rule and anything else a plugin runs before the page's own scripts.
const char* kLocalPages[] = {"app://localhost/*", nullptr};

}  // namespace

struct Window {
  std::string label;
  std::string url;  // the page it opens with
  GtkWidget* gtk = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  struct App::Impl* app = nullptr;
  bool page_shown = false;  // a page has committed: any later one replaces it
  // After its page's web process ended: the page loaded again, until it has committed and then finished.
  enum class Reload { none, loading, committed } after_end = Reload::none;
};

// "plugin:window|...": the calling window's state, read-only, and its maximize toggle.
class WindowPlugin final : public Plugin {
 public:
  explicit WindowPlugin(std::map<std::string, std::unique_ptr<Window>, std::less<>>& windows)
      : windows_(windows) {}
  std::string_view name() const override { return "window"; }
  bool call(std::string_view command, const nlohmann::json& args, PluginHost& host,
            Responder respond) override;

 private:
  std::map<std::string, std::unique_ptr<Window>, std::less<>>& windows_;
};

struct App::Impl {
  AppContext context;
  std::vector<std::unique_ptr<Plugin>> plugins;
  std::vector<std::shared_ptr<void>> managed;
  std::shared_ptr<EventHub> events;
  ShellOptions options;
  ResourceTable resources;
  Dispatcher dispatch;
  std::unique_ptr<PageCallsToCommands> bridge;
  std::unique_ptr<PageServer> page_server;
  WebKitWebContext* web_context = nullptr;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows;
  bool quitting = false;
  bool automation = false;  // a WebDriver drives the window (test builds only)

  Impl(AppContext c) : context(std::move(c)) {}
  Status open_window(const WindowConfig& config);
  void window_closed(Window* window);
  // Ends the run as the page's Stop does, then hands the window labelled `label` to `then` on the main loop,
  // if it is still open.
  void end_run_then(std::string label, std::function<void(Window&)> then);
};

namespace {

#ifdef ZT_WEBDRIVER
// Only in a build made for the end-to-end test: the WebDriver that started the program (it hands the program
// its inspector address) drives the program's own window rather than a browsing context of its own.
WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
  auto* app = static_cast<App::Impl*>(data);
  return app->windows.empty() ? nullptr : app->windows.begin()->second->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), data);
}
#endif

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer data) {
  auto* window = static_cast<Window*>(data);
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
  const std::string message = text != nullptr ? text : "";
  g_free(text);
  const Caller caller{window->label, is_local_uri(webkit_web_view_get_uri(window->view))
                                         ? PageOrigin::local
                                         : PageOrigin::remote};
  window->app->bridge->handle(message, caller, page_reply(reply, jsc_value_get_context(value)));
  return TRUE;
}

// A page of ours that replaces the one shown (a reload, the page loaded again after its process ended) is
// let in once the run has ended as the page's Stop ends it, so that the new page's "Stopped" is true. Until
// then the page shown stays: it gets the run's end event, which reaches the main loop before the stop's
// answer does, and no end of that run is left to reach the new page.
void show_after_run_ended(Window& window, WebKitResponsePolicyDecision* response) {
  auto held = main_loop_ref(WEBKIT_RESPONSE_POLICY_DECISION(g_object_ref(response)), unref_response);
  window.app->end_run_then(window.label, [held](Window&) {
    // As WebKit decides a main frame's response by itself.
    auto* decision = WEBKIT_POLICY_DECISION(held.get());
    webkit_response_policy_decision_is_mime_type_supported(held.get())
        ? webkit_policy_decision_use(decision)
        : webkit_policy_decision_ignore(decision);
  });
}

// Every frame sees the message handler, and a message does not say which frame sent it; the page has no
// frames. So nothing but our own page may load in the top frame, and no frame gets a document with scripts
// of its own: neither a file, not even one of ours, nor a srcdoc.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* window = static_cast<Window*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (webkit_response_policy_decision_is_main_frame_main_resource(response)) {
      if (!window->page_shown) return FALSE;
      show_after_run_ended(*window, response);
      return TRUE;
    }
    const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    log::warn(log::kFrontendTarget, "frame blocked", {log::field("uri", uri != nullptr ? uri : "")});
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(
      webkit_navigation_policy_decision_get_navigation_action(navigation)));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && (is_local_uri(uri) || is_inert_uri(uri))) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  log::warn(log::kFrontendTarget, "navigation blocked", {log::field("uri", uri != nullptr ? uri : "")});
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<Window*>(data);
  using Reload = Window::Reload;
  if (event == WEBKIT_LOAD_COMMITTED) {
    window->page_shown = true;
    window->app->events->page_loaded(window->label);
    if (window->after_end == Reload::loading) window->after_end = Reload::committed;
  }
  // (A load that fails finishes too, without a commit.)
  if (event == WEBKIT_LOAD_FINISHED && window->after_end == Reload::committed)
    window->after_end = Reload::none;
}

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was terminated by the application";
  }
  return "ended";
}

// The page's process ended (the out-of-memory killer, a crash): the window would keep its last frame, with
// a Stop that reaches nothing. The run ends, whether or not a page comes back, then the page loads again and
// says why in its banner. A page that ends again before it has loaded is left as it is, rather than loaded
// again and again.
void on_page_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* window = static_cast<Window*>(data);
  const char* why = termination_text(reason);
  window->app->events->page_loaded(window->label);  // its subscriptions went with it
  if (window->after_end != Window::Reload::none) {
    log::error(log::kFrontendTarget,
               "the page's web process ended again before the page had loaded; it is not loaded again",
               {log::field("window", window->label), log::field("reason", why)});
    return;
  }
  log::error(log::kFrontendTarget,
             "the page's web process ended; the run is stopped and the page loaded again",
             {log::field("window", window->label), log::field("reason", why)});
  window->after_end = Window::Reload::loading;
  std::string told;
  json::append_string(told, fmt::format("The window's page stopped (its web process {}) and has been loaded "
                                        "again; a run that was going was stopped with it.",
                                        why));
  window->app->events->emit_on_listen(window->label, "pipeline-error", std::move(told));
  window->app->end_run_then(window->label,
                            [](Window& w) { webkit_web_view_load_uri(w.view, w.url.c_str()); });
}

// The page's own close (window.close(), a WebDriver's Close Window) closes the window as its title bar does.
void on_page_close(WebKitWebView*, gpointer data) { gtk_widget_destroy(static_cast<Window*>(data)->gtk); }

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  remove_page_navigation(menu);
  return webkit_context_menu_get_n_items(menu) == 0;  // nothing left to offer: no menu
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->app->window_closed(window);
}

void on_script_done(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error != nullptr) {
    log::write(log::kFrontendTarget, log::Level::debug, "event delivery failed",
               {log::field("error", error->message)});
    g_error_free(error);
  }
  if (value != nullptr) g_object_unref(value);
}

GdkPixbuf* icon_pixbuf(const Icon& icon) {
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  return pixbuf;
}

}  // namespace

Status App::Impl::open_window(const WindowConfig& config) {
  auto window = std::make_unique<Window>();
  window->label = config.label;
  window->app = this;

  window->content = webkit_user_content_manager_new();
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(window->content, kHandlerName,
                                                                              nullptr)) {
    return Error("unable to register the page's message handler");
  }
  g_signal_connect(window->content, "script-message-with-reply-received::zt", G_CALLBACK(on_message),
                   window.get());
  for (const auto& plugin : plugins) {
    const std::string script = plugin->page_script();
    if (script.empty()) continue;
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kLocalPages, nullptr);
    webkit_user_content_manager_add_script(window->content, user_script);
    webkit_user_script_unref(user_script);
  }

  window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                              "user-content-manager", window->content,
                                              "is-controlled-by-automation", gboolean{automation}, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(window->view);
  webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, options.page_console_to_stdout);
  // A plain document, drawn by the CPU: composited, each of its frames goes through GL, which without a GPU
  // is software rendering spread over every core, several times the CPU time for the same page.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), window.get());
  g_signal_connect(window->view, "load-changed", G_CALLBACK(on_load_changed), window.get());
  g_signal_connect(window->view, "web-process-terminated", G_CALLBACK(on_page_ended), window.get());
  g_signal_connect(window->view, "close", G_CALLBACK(on_page_close), window.get());
  g_signal_connect(window->view, "context-menu", G_CALLBACK(on_context_menu), nullptr);

  GtkWindow* gtk = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  window->gtk = GTK_WIDGET(gtk);
  gtk_window_set_title(gtk, config.title.c_str());
  gtk_window_set_default_size(gtk, static_cast<int>(config.width), static_cast<int>(config.height));
  gtk_window_set_resizable(gtk, config.resizable);
  gtk_window_set_decorated(gtk, config.decorations);
  gtk_window_set_deletable(gtk, config.closable);
  gtk_window_set_keep_above(gtk, config.always_on_top);
  gtk_window_set_skip_taskbar_hint(gtk, config.skip_taskbar);
  gtk_window_set_accept_focus(gtk, config.focus);
  gtk_window_set_position(gtk, config.center ? GTK_WIN_POS_CENTER : GTK_WIN_POS_NONE);
  if (config.x && config.y) gtk_window_move(gtk, static_cast<int>(*config.x), static_cast<int>(*config.y));
  if (config.min_width || config.min_height || config.max_width || config.max_height) {
    GdkGeometry limits{};
    int hints = 0;
    if (config.min_width || config.min_height) {
      limits.min_width = static_cast<int>(config.min_width.value_or(0));
      limits.min_height = static_cast<int>(config.min_height.value_or(0));
      hints |= GDK_HINT_MIN_SIZE;
    }
    if (config.max_width || config.max_height) {
      limits.max_width = static_cast<int>(config.max_width.value_or(G_MAXINT));
      limits.max_height = static_cast<int>(config.max_height.value_or(G_MAXINT));
      hints |= GDK_HINT_MAX_SIZE;
    }
    gtk_window_set_geometry_hints(gtk, nullptr, &limits, static_cast<GdkWindowHints>(hints));
  }
  if (config.maximized) gtk_window_maximize(gtk);
  if (config.fullscreen) gtk_window_fullscreen(gtk);
  gtk_container_add(GTK_CONTAINER(gtk), GTK_WIDGET(window->view));
  g_signal_connect(gtk, "destroy", G_CALLBACK(on_destroy), window.get());

  WebKitWebView* view = window->view;
  events->add_window(config.label, [view](const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, on_script_done,
                                        nullptr);
  });

  window->url = fmt::format("{}://localhost/{}", kScheme, config.url);
  webkit_web_view_load_uri(view, window->url.c_str());
  if (config.visible) gtk_widget_show_all(window->gtk);
  windows.emplace(config.label, std::move(window));
  return {};
}

void App::Impl::window_closed(Window* window) {
  // The web view and its content manager may outlive this record: nothing of theirs reaches it any more.
  g_signal_handlers_disconnect_by_data(window->view, window);
  g_signal_handlers_disconnect_by_data(window->content, window);
  g_object_unref(window->content);
  const std::string label = window->label;
  events->remove_window(label);
  windows.erase(label);
  if (windows.empty() && !quitting) gtk_main_quit();
}

void App::Impl::end_run_then(std::string label, std::function<void(Window&)> then) {
  auto resume = [this, label = std::move(label), then = std::move(then)] {
    if (const auto it = windows.find(label); it != windows.end()) then(*it->second);
  };
  // The stop answers (null, with a run or without) once the run's end event is on the main loop's queue,
  // which keeps its order.
  if (!dispatch("stop_pipeline", "{}", [resume](CommandAnswer) { run_on_main_loop(resume); })) {
    run_on_main_loop(std::move(resume));
  }
}

bool WindowPlugin::call(std::string_view command, const nlohmann::json& args, PluginHost& host,
                        Responder respond) {
  const auto it = windows_.find(host.window_label);
  if (it == windows_.end()) return false;
  GtkWindow* gtk = GTK_WINDOW(it->second->gtk);
  GdkWindow* gdk = gtk_widget_get_window(it->second->gtk);
  const GdkWindowState state = gdk != nullptr ? gdk_window_get_state(gdk) : GdkWindowState{};
  const int scale = gtk_widget_get_scale_factor(it->second->gtk);
  const auto size = [&](bool outer) {
    int width = 0;
    int height = 0;
    if (outer && gdk != nullptr) {
      GdkRectangle frame;
      gdk_window_get_frame_extents(gdk, &frame);
      width = frame.width;
      height = frame.height;
    } else {
      gtk_window_get_size(gtk, &width, &height);
    }
    return nlohmann::json{{"width", width * scale}, {"height", height * scale}};
  };
  const auto position = [&](bool outer) {
    int x = 0;
    int y = 0;
    if (gdk != nullptr) {
      if (outer) {
        GdkRectangle frame;
        gdk_window_get_frame_extents(gdk, &frame);
        x = frame.x;
        y = frame.y;
      } else {
        gdk_window_get_origin(gdk, &x, &y);
      }
    }
    return nlohmann::json{{"x", x * scale}, {"y", y * scale}};
  };
  const std::map<std::string_view, std::function<nlohmann::json()>> reads = {
      {"title", [&] { return nlohmann::json(gtk_window_get_title(gtk) ? gtk_window_get_title(gtk) : ""); }},
      {"scale_factor", [&] { return nlohmann::json(scale); }},
      {"inner_size", [&] { return size(false); }},
      {"outer_size", [&] { return size(true); }},
      {"inner_position", [&] { return position(false); }},
      {"outer_position", [&] { return position(true); }},
      {"is_focused", [&] { return nlohmann::json(static_cast<bool>(gtk_window_is_active(gtk))); }},
      {"is_fullscreen", [&] { return nlohmann::json((state & GDK_WINDOW_STATE_FULLSCREEN) != 0); }},
      {"is_maximized", [&] { return nlohmann::json((state & GDK_WINDOW_STATE_MAXIMIZED) != 0); }},
      {"is_minimized", [&] { return nlohmann::json((state & GDK_WINDOW_STATE_ICONIFIED) != 0); }},
      {"is_always_on_top", [&] { return nlohmann::json((state & GDK_WINDOW_STATE_ABOVE) != 0); }},
      {"is_resizable", [&] { return nlohmann::json(static_cast<bool>(gtk_window_get_resizable(gtk))); }},
      {"is_decorated", [&] { return nlohmann::json(static_cast<bool>(gtk_window_get_decorated(gtk))); }},
      {"is_closable", [&] { return nlohmann::json(static_cast<bool>(gtk_window_get_deletable(gtk))); }},
      {"is_visible",
       [&] { return nlohmann::json(static_cast<bool>(gtk_widget_is_visible(GTK_WIDGET(gtk)))); }},
      {"is_enabled",
       [&] { return nlohmann::json(static_cast<bool>(gtk_widget_is_sensitive(GTK_WIDGET(gtk)))); }},
      {"is_maximizable", [&] { return nlohmann::json(static_cast<bool>(gtk_window_get_resizable(gtk))); }},
      {"is_minimizable", [&] { return nlohmann::json(true); }},
      {"get_all_windows",
       [&] {
         nlohmann::json labels = nlohmann::json::array();
         for (const auto& [label, w] : windows_) labels.push_back(label);
         return labels;
       }},
  };
  if (const auto read = reads.find(command); read != reads.end()) {
    respond(answer_value(read->second()));
    return true;
  }
  if (command == "internal_toggle_maximize") {
    if (gtk_window_get_resizable(gtk)) {
      (state & GDK_WINDOW_STATE_MAXIMIZED) != 0 ? gtk_window_unmaximize(gtk) : gtk_window_maximize(gtk);
    }
    respond(answer_value(nullptr));
    return true;
  }
  return false;
}

Builder::Builder() : events_(std::make_shared<EventHub>()) {}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::manage(std::shared_ptr<void> state) {
  managed_.push_back(std::move(state));
  return *this;
}

Builder& Builder::invoke_handler(Dispatcher dispatch) {
  dispatch_ = std::move(dispatch);
  return *this;
}

Builder& Builder::options(ShellOptions options) {
  options_ = options;
  return *this;
}

Result<std::unique_ptr<App>> Builder::build(AppContext context) && {
  auto impl = std::make_unique<App::Impl>(std::move(context));
  impl->events = events_;
  impl->options = options_;
  impl->managed = std::move(managed_);
  // The shell's own parts come first, then the registered plugins in their order.
  impl->plugins.push_back(std::make_unique<AppPlugin>(fmt::format(
      "{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version())));
  impl->plugins.push_back(std::make_unique<EventPlugin>(*events_));
  impl->plugins.push_back(std::make_unique<ResourcesPlugin>());
  impl->plugins.push_back(std::make_unique<WindowPlugin>(impl->windows));
  for (auto& p : plugins_) impl->plugins.push_back(std::move(p));

  std::vector<Plugin*> routed;
  for (const auto& p : impl->plugins) routed.push_back(p.get());
  Dispatcher dispatch =
      dispatch_ ? std::move(dispatch_) : [](std::string_view, std::string_view, Responder) { return false; };
  impl->dispatch = dispatch;
  impl->bridge = std::make_unique<PageCallsToCommands>(impl->context, std::move(dispatch), std::move(routed),
                                                       impl->resources);

  const bool incognito = std::any_of(impl->context.config.windows.begin(), impl->context.config.windows.end(),
                                     [](const WindowConfig& w) { return w.incognito; });
  impl->web_context = options_.ephemeral_web_context || incognito ? webkit_web_context_new_ephemeral()
                                                                  : webkit_web_context_new();
#ifdef ZT_WEBDRIVER
  if (g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr) {
    impl->automation = true;
    webkit_web_context_set_automation_allowed(impl->web_context, TRUE);
    g_signal_connect(impl->web_context, "automation-started", G_CALLBACK(on_automation_started), impl.get());
  }
#endif
  impl->page_server = std::make_unique<PageServer>(impl->context.assets);
  impl->page_server->register_on(impl->web_context, kScheme);

  const Icon& icon = impl->context.default_window_icon;
  if (icon.width > 0 && icon.rgba.size() == std::size_t{icon.width} * icon.height * 4) {
    GdkPixbuf* pixbuf = icon_pixbuf(icon);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
  }

  for (const WindowConfig& window : impl->context.config.windows) {
    if (!window.create) continue;
    if (Status opened = impl->open_window(window); !opened) {
      return std::move(opened).error().context(fmt::format("failed to open the window \"{}\"", window.label));
    }
  }
  return std::unique_ptr<App>(new App(std::move(impl)));
}

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

App::~App() {
  impl_->quitting = true;
  while (!impl_->windows.empty()) gtk_widget_destroy(impl_->windows.begin()->second->gtk);
  g_object_unref(impl_->web_context);
}

void App::run() {
  const MainLoopRun run;
  gtk_main();
}

void App::quit() { gtk_main_quit(); }

const AppContext& App::context() const { return impl_->context; }

}  // namespace zt::shell
