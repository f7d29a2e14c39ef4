#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zt {

// One embedded page file: its path below the page root with a leading "/", and its bytes as one brotli
// stream.
struct PageAssetEntry {
  std::string_view key;
  std::span<const std::uint8_t> stored;
};

// The page files compiled into the program, read-only for the life of the process. Look-ups need no lock.
class PageAssets {
 public:
  // `entries` must stay valid as long as this table (the generated tables are static data).
  PageAssets(std::span<const PageAssetEntry> entries, std::vector<std::string> global_csp_hashes)
      : entries_(entries), global_csp_hashes_(std::move(global_csp_hashes)) {}

  // The plain bytes of the entry whose key equals `key` exactly, decompressed afresh; nothing when there is
  // no such entry or its stream does not decompress.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;

  // Every entry with its stored (compressed) bytes.
  std::span<const PageAssetEntry> entries() const { return entries_; }

  // The content-security hashes that apply to the page `page_key`: the global ones (no page has its own).
  const std::vector<std::string>& csp_hashes(std::string_view page_key) const { return global_csp_hashes_; }

 private:
  std::span<const PageAssetEntry> entries_;
  std::vector<std::string> global_csp_hashes_;
};

// A whole brotli stream decompressed through 4096-byte buffers; nothing when it is corrupt, truncated or
// followed by other bytes.
std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stored);

// The page built from ui/ (generated at build time).
PageAssets embedded_page_assets();

}  // namespace zt
