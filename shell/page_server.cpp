/*
 * Serves the embedded page files to WebKit under a custom URI scheme. register_on installs a
 * handler that takes each request's host and path, asks respond for the status, type and body, and
 * wraps the body in a stream response. respond looks files up in the assets by path, and
 * content_type_for picks the type from the extension. The scheme is also registered as secure and
 * CORS-enabled with WebKit's security manager.
 */
#include "shell/page_server.hpp"

#include <webkit2/webkit2.h>

#include <array>
#include <utility>

namespace zt::shell {

std::string content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".ico", "image/x-icon"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".mp3", "audio/mpeg"},
      {".wasm", "application/wasm"},
  }};
  for (const auto& [extension, type] : kTypes) {
    // The suffix match is case-sensitive: "/app.js" gives text/javascript, while "/LOGO.PNG" or
    // "/notes.txt" fall through to octet-stream.
    if (path.ends_with(extension)) return std::string(type);
  }
  return "application/octet-stream";
}

PageServer::Response PageServer::respond(std::string_view host, std::string_view path) const {
  if (host != "localhost") return {404, "text/plain; charset=utf-8", {}};
  // The type is taken from `key`, not `path`, so "/" is served as text/html.
  const std::string_view key = path.empty() || path == "/" ? std::string_view("/index.html") : path;
  auto body = assets_.get(key);
  if (!body) return {404, "text/plain; charset=utf-8", {}};
  return {200, content_type_for(key), std::move(*body)};
}

void PageServer::register_on(WebKitWebContext* context, const char* scheme) const {
  webkit_web_context_register_uri_scheme(
      context, scheme,
      [](WebKitURISchemeRequest* request, gpointer data) {
        const auto* server = static_cast<const PageServer*>(data);
        // A URI that fails to parse, or one with no host, gives "", which respond answers with
        // 404.
        GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
        const char* host = uri != nullptr ? g_uri_get_host(uri) : nullptr;
        Response response =
            server->respond(host != nullptr ? host : "", webkit_uri_scheme_request_get_path(request));
        if (uri != nullptr) g_uri_unref(uri);

        // The body moves to the heap and the GBytes owns it: its free function deletes the vector
        // once the last reference to the bytes is dropped, which is after WebKit is done with the
        // stream.
        auto* body = new std::vector<std::uint8_t>(std::move(response.body));
        GBytes* bytes = g_bytes_new_with_free_func(
            body->data(), body->size(), [](gpointer b) { delete static_cast<std::vector<std::uint8_t>*>(b); },
            body);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* answer =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
        webkit_uri_scheme_response_set_status(answer, response.status, nullptr);
        webkit_uri_scheme_response_set_content_type(answer, response.content_type.c_str());
        // The content type is also a header, so that the page's own requests see it.
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", response.content_type.c_str());
        webkit_uri_scheme_response_set_http_headers(answer, headers);
        webkit_uri_scheme_request_finish_with_response(request, answer);
        // These unrefs drop only this handler's own references, after the response has been handed
        // to the request.
        g_object_unref(answer);
        g_object_unref(stream);
        g_bytes_unref(bytes);
      },
      const_cast<PageServer*>(this), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
}

}  // namespace zt::shell
