/*
 * Estimates a WAV clip's playing time from its RIFF header alone. It walks the chunks until it
 * reaches "data" and divides that chunk's declared length by the frame size and rate taken from an
 * earlier "fmt " chunk. Any header it cannot read gets a fixed fallback, and every result is
 * clamped to a set range.
 */
#include "app/clip_duration.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

namespace zt {
namespace {

// Used when the header gives no duration.
constexpr double kUnreadableSeconds = 2.0;
constexpr double kShortestSeconds = 0.1;
constexpr double kLongestSeconds = 30.0;

struct Format {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits_per_sample = 0;
};

// Little-endian fields of a header that has been checked to be long enough.
std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t u16_at(std::span<const std::uint8_t> b, std::size_t at) {
  // Each byte is promoted to int before the shift, so the high byte is kept.
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
bool tag_at(std::span<const std::uint8_t> b, std::size_t at, const char (&tag)[5]) {
  // Compares four bytes only, ignoring the tag's trailing NUL; the callers have checked that those
  // bytes exist.
  return std::memcmp(b.data() + at, tag, 4) == 0;
}

std::optional<double> seconds_from_header(std::span<const std::uint8_t> wav) {
  if (wav.size() < 12 || !tag_at(wav, 0, "RIFF") || !tag_at(wav, 8, "WAVE")) return std::nullopt;
  std::optional<Format> format;
  // 64-bit offsets keep `at + length` from wrapping when a chunk declares a length near 4 GiB.
  std::uint64_t at = 12;
  while (at + 8 <= wav.size()) {
    const std::uint32_t length = u32_at(wav, at + 4);
    const std::uint64_t body = at + 8;
    if (tag_at(wav, at, "fmt ")) {
      // In the fmt body, channels sit at offset 2, the rate at 4 and the bits per sample at 14; a
      // body shorter than 16 bytes is unreadable.
      if (length < 16 || body + 16 > wav.size()) return std::nullopt;
      format = Format{u16_at(wav, body + 2), u32_at(wav, body + 4), u16_at(wav, body + 14)};
    } else if (tag_at(wav, at, "data")) {
      if (!format || format->channels == 0) return std::nullopt;
      if (format->bits_per_sample == 0 || format->bits_per_sample % 8 != 0) return std::nullopt;
      const std::uint64_t sample_bytes = format->bits_per_sample / 8;
      // For 16-bit stereo a frame is 4 bytes, so a length of 6 is rejected, as is the 0xFFFFFFFF
      // placeholder.
      if (length % (sample_bytes * format->channels) != 0) return std::nullopt;
      const std::uint64_t frames = length / sample_bytes / format->channels;
      // A rate of 0 divides by 1: 10 bytes of 16-bit mono give 5 frames, or 5.0 s.
      return static_cast<double>(frames) / std::max<std::uint32_t>(format->sample_rate, 1);
    }
    // Chunks are padded to an even length.
    at = body + length + (length & 1);
  }
  // The chunks ran out before any data chunk.
  return std::nullopt;
}

}  // namespace

double clip_duration(std::span<const std::uint8_t> wav) {
  // After clamping, 45 s becomes 30 s and 0.05 s becomes 0.1 s.
  const double seconds = seconds_from_header(wav).value_or(kUnreadableSeconds);
  return std::min(kLongestSeconds, std::max(kShortestSeconds, seconds));
}

}  // namespace zt
