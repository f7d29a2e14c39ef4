#include "core/support/base64.hpp"

#include <sodium.h>

#include <fmt/format.h>

namespace zt {
namespace {

bool is_base64_symbol(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // The alphabet and the padding are checked here: libsodium reads bytes from 0x80 up as symbols.
  std::size_t symbols = 0;
  while (symbols < text.size() && is_base64_symbol(static_cast<unsigned char>(text[symbols]))) ++symbols;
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
