#pragma once

#include <string>

#include "app/config/page_assets.hpp"

typedef struct _WebKitWebContext WebKitWebContext;

namespace zt::shell {

// Serves the embedded page files under <scheme>://localhost/; "/" is the page "/index.html".
class PageServer {
 public:
  explicit PageServer(const PageAssets& assets) : assets_(assets) {}

  // `this` must outlive the web context.
  void register_on(WebKitWebContext* context, const char* scheme) const;

  struct Response {
    int status;
    std::string content_type;
    std::vector<std::uint8_t> body;
  };
  // The answer to a request for `host` and `path`.
  Response respond(std::string_view host, std::string_view path) const;

 private:
  const PageAssets& assets_;
};

// The content type of a page file, by its extension.
std::string content_type_for(std::string_view path);

}  // namespace zt::shell
