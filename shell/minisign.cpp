#include "shell/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "core/support/base64.hpp"

namespace zt::shell {
namespace {

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// Exactly `N` bytes of base64.
template <std::size_t N>
bool decode_exact(std::string_view text, std::array<std::uint8_t, N>& out) {
  const auto bytes = decode_base64(text);
  if (!bytes || bytes->size() != N) return false;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return true;
}

}  // namespace

Status verify_minisign(std::span<const std::uint8_t> data, std::string_view signature,
                       std::string_view public_key) {
  if (sodium_init() < 0) return Error("libsodium could not be initialised");
  const auto key_lines = lines(public_key);
  std::array<std::uint8_t, 42> key{};  // "Ed", key id, Ed25519 public key
  if (key_lines.size() < 2 || !key_lines[0].starts_with("untrusted comment:") ||
      !decode_exact(key_lines[1], key) || std::memcmp(key.data(), "Ed", 2) != 0) {
    return Error("invalid update public key");
  }
  const auto sig_lines = lines(signature);
  std::array<std::uint8_t, 74> sig{};  // algorithm, key id, Ed25519 signature
  std::array<std::uint8_t, 64> global{};
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (sig_lines.size() < 4 || !sig_lines[0].starts_with("untrusted comment:") ||
      !decode_exact(sig_lines[1], sig) || !sig_lines[2].starts_with(kTrusted) ||
      !decode_exact(sig_lines[3], global)) {
    return Error("invalid update signature");
  }
  const bool prehashed = std::memcmp(sig.data(), "ED", 2) == 0;
  if (!prehashed && std::memcmp(sig.data(), "Ed", 2) != 0) return Error("unsupported signature algorithm");
  if (std::memcmp(sig.data() + 2, key.data() + 2, 8) != 0) {
    return Error("the update is signed with another key than the application's");
  }

  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  const std::uint8_t* message = data.data();
  std::size_t message_size = data.size();
  if (prehashed) {
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    message = digest.data();
    message_size = digest.size();
  }
  if (crypto_sign_verify_detached(sig.data() + 10, message, message_size, key.data() + 10) != 0) {
    return Error("the update's signature does not verify");
  }
  const std::string_view comment = sig_lines[2].substr(kTrusted.size());
  std::vector<std::uint8_t> signed_comment(sig.begin() + 10, sig.end());
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global.data(), signed_comment.data(), signed_comment.size(),
                                  key.data() + 10) != 0) {
    return Error("the update's trusted comment signature does not verify");
  }
  return {};
}

}  // namespace zt::shell
