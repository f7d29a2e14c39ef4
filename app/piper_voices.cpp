/*
 * Lists voice model ids by scanning a directory with opendir/readdir and keeping the names whose
 * extension is "onnx", then renders them as a JSON array for the command. The DirCloser deleter
 * closes the listing on every return path.
 */
#include "app/piper_voices.hpp"

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string_view>

#include "app/project_path.hpp"
#include "core/support/json_write.hpp"
#include "core/support/utf8.hpp"

namespace zt {
namespace {

constexpr std::string_view kVoiceExtension = "onnx";

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

// The id of a voice file name, or none. A name whose only dot is its first character has no extension.
std::optional<std::string> voice_id(std::string_view name) {
  const auto dot = name.rfind('.');
  // A dot at index 0 makes ".onnx" no voice, whereas "..onnx" yields the id ".".
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // Case-sensitive, so "loud.ONNX" is skipped.
  if (name.substr(dot + 1) != kVoiceExtension) return std::nullopt;
  return utf8_lossy(name.substr(0, dot));
}

}  // namespace

Result<std::vector<std::string>> piper_voice_ids(const std::string& dir) {
  std::unique_ptr<DIR, DirCloser> listing(opendir(dir.c_str()));
  if (!listing) return Error::os(errno);
  std::vector<std::string> ids;
  while (const dirent* entry = readdir(listing.get())) {
    if (auto id = voice_id(entry->d_name)) ids.push_back(std::move(*id));
  }
  // Compares bytes, so an uppercase "Zed" sorts before lowercase ids.
  std::stable_sort(ids.begin(), ids.end());
  return ids;
}

Result<std::string> list_piper_voices() {
  auto ids = piper_voice_ids(project_path("models/piper-voices"));
  if (!ids) return std::move(ids).error();
  std::string out = "[";
  for (const auto& id : *ids) {
    // A size above 1 means an id already follows "[", so a comma goes first.
    if (out.size() > 1) out += ',';
    json::append_string(out, id);
  }
  out += ']';
  return out;
}

}  // namespace zt
