/*
 * Verifies minisign signatures with libsodium. read_files splits the signature and public-key
 * texts into lines, decodes the base64 lines into fixed-size arrays, and checks the algorithm and
 * key id. verify_comment then checks the global signature over the file signature and the trusted
 * comment. verify_minisign first checks the Ed25519 signature of the data's BLAKE2b hash and then
 * runs verify_comment. verify_trusted_comment runs only the comment check. The comment in
 * SignatureFiles is a view into the signature text, so each entry point copies it into a
 * std::string before returning.
 */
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

// Splits on '\n' and drops one trailing '\r' from each line. A final newline adds no empty line,
// so "a\r\nb\n" gives {"a", "b"}, but empty lines in between are kept.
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
  // A wrong length fails before any copy, so `out` is written only on success.
  const auto bytes = decode_base64(text);
  if (!bytes || bytes->size() != N) return false;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return true;
}

// The two files, read; the signature is by the key's key id.
struct SignatureFiles {
  std::array<std::uint8_t, 42> key{};  // "Ed", key id, Ed25519 public key
  std::array<std::uint8_t, 74> sig{};  // algorithm, key id, Ed25519 signature
  std::array<std::uint8_t, 64> global{};
  std::string_view comment;
};

Result<SignatureFiles> read_files(std::string_view signature, std::string_view public_key) {
  // sodium_init returns a negative value only on failure, and it must succeed before any libsodium
  // call below.
  if (sodium_init() < 0) return Error("libsodium could not be initialised");
  SignatureFiles files;
  const auto key_lines = lines(public_key);
  if (key_lines.size() < 2 || !key_lines[0].starts_with("untrusted comment:") ||
      !decode_exact(key_lines[1], files.key) || std::memcmp(files.key.data(), "Ed", 2) != 0) {
    return Error("invalid update public key");
  }
  const auto sig_lines = lines(signature);
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (sig_lines.size() < 4 || !sig_lines[0].starts_with("untrusted comment:") ||
      !decode_exact(sig_lines[1], files.sig) || !sig_lines[2].starts_with(kTrusted) ||
      !decode_exact(sig_lines[3], files.global)) {
    return Error("invalid update signature");
  }
  // This is a view into `signature`, so it is valid only while that text lives.
  files.comment = sig_lines[2].substr(kTrusted.size());
  // The algorithm bytes are covered by neither signature: taking "Ed" as legacy would let anyone relabel a
  // prehashed signature and have the file's hash itself verify as the file.
  if (std::memcmp(files.sig.data(), "Ed", 2) == 0) {
    return Error("the update's signature is a legacy one, not prehashed, and is refused");
  }
  if (std::memcmp(files.sig.data(), "ED", 2) != 0) return Error("unsupported signature algorithm");
  // Bytes 2 to 9 of both decoded blobs hold the key id.
  if (std::memcmp(files.sig.data() + 2, files.key.data() + 2, 8) != 0) {
    return Error("the update is signed with another key than the application's");
  }
  return files;
}

// The global signature covers the file signature and the trusted comment.
Status verify_comment(const SignatureFiles& files) {
  // The signed message is the 64-byte file signature (what follows the 2 algorithm bytes and 8
  // key-id bytes), then the comment text after its prefix.
  std::vector<std::uint8_t> signed_comment(files.sig.begin() + 10, files.sig.end());
  signed_comment.insert(signed_comment.end(), files.comment.begin(), files.comment.end());
  if (crypto_sign_verify_detached(files.global.data(), signed_comment.data(), signed_comment.size(),
                                  files.key.data() + 10) != 0) {
    return Error("the update's trusted comment signature does not verify");
  }
  return {};
}

}  // namespace

Result<std::string> verify_minisign(std::span<const std::uint8_t> data, std::string_view signature,
                                    std::string_view public_key) {
  auto files = read_files(signature, public_key);
  if (!files) return std::move(files).error();
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  // Unkeyed BLAKE2b with crypto_generichash_BYTES_MAX (64) output bytes, which is the hash an "ED"
  // signature covers.
  crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
  if (crypto_sign_verify_detached(files->sig.data() + 10, digest.data(), digest.size(),
                                  files->key.data() + 10) != 0) {
    return Error("the update's signature does not verify");
  }
  if (Status ok = verify_comment(*files); !ok) return std::move(ok).error();
  return std::string(files->comment);
}

Result<std::string> verify_trusted_comment(std::string_view signature, std::string_view public_key) {
  auto files = read_files(signature, public_key);
  if (!files) return std::move(files).error();
  if (Status ok = verify_comment(*files); !ok) return std::move(ok).error();
  return std::string(files->comment);
}

}  // namespace zt::shell
