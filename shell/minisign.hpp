#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/support/result.hpp"

namespace zt::shell {

// Checks a minisign signature of `data`: `signature` is the text of the signature file and `public_key` the
// text of the public-key file (each as minisign writes them). Both the file signature (plain or prehashed
// with BLAKE2b-512) and the signature over the trusted comment must verify, with the key id of the key.
// Returns the trusted comment, where minisign writes "timestamp:<unix seconds>\tfile:<file name>".
Result<std::string> verify_minisign(std::span<const std::uint8_t> data, std::string_view signature,
                                    std::string_view public_key);

// Checks only the signature over the trusted comment, without the signed file, and returns the comment.
Result<std::string> verify_trusted_comment(std::string_view signature, std::string_view public_key);

}  // namespace zt::shell
