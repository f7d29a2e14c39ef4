#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/support/result.hpp"

namespace zt {

// A WAV file of 16-bit integer samples with the canonical 44-byte header, from raw little-endian sample
// bytes copied as they are; a final partial frame (for one channel: an odd last byte) is dropped. Fails only
// when the samples do not fit the header's 32-bit sizes.
Result<std::vector<std::uint8_t>> pcm16_wav(std::string_view sample_bytes, std::uint16_t channels,
                                            std::uint32_t sample_rate);

}  // namespace zt
