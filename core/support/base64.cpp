#include "core/support/base64.hpp"

#include <sodium.h>

#include <array>

#include <fmt/format.h>

namespace zt {
namespace {

constexpr std::array<bool, 256> kIsSymbol = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[c] =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  }
  return table;
}();

// The length of the run of symbols at the start of `text`. Blocks are checked without a branch per byte: a
// test per byte on random symbols is mispredicted so often that it costs half as much as decoding.
std::size_t symbol_run(std::string_view text) {
  constexpr std::size_t kBlock = 64;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  for (; i + kBlock <= text.size(); i += kBlock) {
    bool all = true;
    for (std::size_t k = 0; k < kBlock; ++k) all &= kIsSymbol[p[i + k]];
    if (!all) break;
  }
  while (i < text.size() && kIsSymbol[p[i]]) ++i;
  return i;
}

}  // namespace

Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // The alphabet and the padding are checked here: libsodium reads bytes from 0x80 up as symbols.
  const std::size_t symbols = symbol_run(text);
  std::size_t end = symbols;
  while (end < text.size() && text[end] == '=') ++end;
  if (end < text.size()) {
    return Error(
        fmt::format("invalid byte {:#04x} at offset {}", static_cast<unsigned char>(text[end]), end));
  }
  if (text.size() % 4 != 0 || end - symbols > 2) return Error("invalid padding");
  if (text.empty()) return std::vector<std::uint8_t>{};  // libsodium's output must not be null

  std::vector<std::uint8_t> bytes(text.size() / 4 * 3);
  std::size_t length = 0;
  if (::sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
    return Error(fmt::format("invalid last symbol at offset {}: its unused bits are not zero", symbols - 1));
  }
  bytes.resize(length);
  return bytes;
}

}  // namespace zt
