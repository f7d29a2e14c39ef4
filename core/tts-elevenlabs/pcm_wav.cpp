/*
 * Wraps little-endian 16-bit PCM sample bytes into a WAV file. The file has the canonical 44-byte
 * header, written field by field with little-endian helpers, followed by the samples copied as
 * they are.
 */
#include "core/tts-elevenlabs/pcm_wav.hpp"

#include <cstring>
#include <limits>

namespace zt {
namespace {

constexpr std::size_t kHeaderSize = 44;

void put_u16(std::uint8_t* at, std::uint16_t v) {
  at[0] = static_cast<std::uint8_t>(v);
  at[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

Result<std::vector<std::uint8_t>> pcm16_wav(std::string_view sample_bytes, std::uint16_t channels,
                                            std::uint32_t sample_rate) {
  const std::uint16_t block_align = static_cast<std::uint16_t>(channels * 2);
  // Drops a partial last frame: for one channel block_align is 2, so 4801 bytes give 4800.
  const std::size_t data_size = sample_bytes.size() - sample_bytes.size() % block_align;
  // The RIFF size field holds data_size + 36, so data_size may be at most 2^32 - 1 - 36 for both
  // size fields to fit.
  if (data_size > std::numeric_limits<std::uint32_t>::max() - (kHeaderSize - 8)) {
    return Error("too much audio for a WAV file");
  }
  std::vector<std::uint8_t> wav(kHeaderSize + data_size);
  std::uint8_t* h = wav.data();
  std::memcpy(h, "RIFF", 4);
  put_u32(h + 4, static_cast<std::uint32_t>(kHeaderSize - 8 + data_size));
  std::memcpy(h + 8, "WAVEfmt ", 8);
  put_u32(h + 16, 16);
  put_u16(h + 20, 1);  // integer PCM
  put_u16(h + 22, channels);
  put_u32(h + 24, sample_rate);
  // Byte rate: 24000 Hz mono gives 24000 * 2 = 48000 bytes a second.
  put_u32(h + 28, sample_rate * block_align);
  put_u16(h + 32, block_align);
  put_u16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put_u32(h + 40, static_cast<std::uint32_t>(data_size));
  // Skipped when there is nothing to copy; an empty string_view may hold a null data pointer.
  if (data_size > 0) std::memcpy(h + kHeaderSize, sample_bytes.data(), data_size);
  return wav;
}

}  // namespace zt
