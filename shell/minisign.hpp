#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/support/result.hpp"

namespace zt::shell {

// Checks a minisign signature of `data`: `signature` is the text of the signature file and `public_key` the
// text of the public-key file (each as minisign writes them). Both the file signature, of the file's
// BLAKE2b-512 hash (minisign's default since 0.8; legacy signatures of the file itself are refused), and the
// signature over the trusted comment must verify, with the key id of the key.
// Returns the trusted comment, where minisign writes "timestamp:<unix seconds>\tfile:<file name>".
Result<std::string> verify_minisign(std::span<const std::uint8_t> data, std::string_view signature,
                                    std::string_view public_key);

// Checks only the signature over the trusted comment, without the signed file, and returns the comment.
Result<std::string> verify_trusted_comment(std::string_view signature, std::string_view public_key);

}  // namespace zt::shell
