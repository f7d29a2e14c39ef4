/*
 * Builds paths under the project root, choosing the root afresh on each call from the root
 * environment variable, from "../.." when a models directory sits there, or from the build-time
 * directory.
 */
#include "app/project_path.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/support/utf8.hpp"

#ifndef ZT_BUILD_PROJECT_DIR
#error "ZT_BUILD_PROJECT_DIR must name the project directory of the build"
#endif

namespace zt {
namespace {

std::string project_root() {
  if (const char* env = std::getenv("ZORVIKTRANSLATOR_ROOT")) {
    // A value that is not valid UTF-8 falls through, while an empty one is still returned.
    if (is_valid_utf8(env)) return env;
  }
  std::error_code ec;
  // The error_code overload turns a failed check into false instead of an exception.
  if (std::filesystem::is_directory("../../models", ec)) return "../..";
  return ZT_BUILD_PROJECT_DIR;
}

}  // namespace

std::string project_path(std::string_view relative) {
  std::string path = project_root();
  // An empty root gets no slash, so the relative path comes back alone.
  if (!path.empty() && path.back() != '/') path += '/';
  path += relative;
  return utf8_lossy(path);
}

}  // namespace zt
