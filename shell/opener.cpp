/*
 * Opens web, mail and phone addresses outside the application. The page script sends qualifying
 * link clicks as open_url calls, call checks the argument and the window's permissions, and the
 * launcher hands the address to GIO.
 */
#include "shell/opener.hpp"

#include <gio/gio.h>

#include <fmt/format.h>

namespace zt::shell {

Status launch_with_default_handler(const std::string& url) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    Error failure(
        fmt::format("failed to open {}: {}", url, error != nullptr ? error->message : "unknown error"));
    if (error != nullptr) g_error_free(error);
    return failure;
  }
  return {};
}

std::string OpenerPlugin::page_script() const {
  // Listens in the capture phase. It claims only primary-button clicks not already prevented, on
  // links whose resolved address uses a listed scheme and that target _blank or are clicked with
  // Ctrl or Shift; every other click navigates as usual.
  return R"js((() => {
  const schemes = ['http:', 'https:', 'mailto:', 'tel:'];
  document.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0) return;
    const link = e.target instanceof Element ? e.target.closest('a[href]') : null;
    if (!link) return;
    const url = new URL(link.href, window.location.href);
    if (!schemes.includes(url.protocol)) return;
    if (link.target !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
    e.preventDefault();
    window.webkit.messageHandlers.zt.postMessage(
      JSON.stringify({ cmd: 'plugin:opener|open_url', args: { url: url.href } })).catch(() => {});
  }, true);
})();)js";
}

bool OpenerPlugin::call(std::string_view command, const nlohmann::json& args, PluginHost& host,
                        Responder respond) {
  if (command != "open_url") return false;
  const auto url = args.find("url");
  if (url == args.end() || !url->is_string()) {
    respond(answer_error("invalid args: missing or invalid `url`"));
    return true;
  }
  const std::string address = url->get<std::string>();
  if (!opener_may_open(host.context.permissions, address)) {
    respond(answer_error(fmt::format("Not allowed to open url {}", address)));
    return true;
  }
  Status opened = launch_(address);
  respond(opened ? answer_value(nullptr) : answer_error(opened.error().full_text()));
  return true;
}

}  // namespace zt::shell
