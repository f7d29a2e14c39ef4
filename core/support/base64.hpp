#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/support/result.hpp"

namespace zt {

// Standard base64 to bytes: only the symbols A-Z, a-z, 0-9, "+" and "/", "=" only as the padding of the last
// group of four, and the unused bits of the last symbol zero. Anything else fails, saying where: "invalid
// byte 0x.. at offset N", "invalid padding" or "invalid last symbol at offset N: its unused bits are not
// zero".
Result<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace zt
