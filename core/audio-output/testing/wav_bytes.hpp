#pragma once

// Hand-made sound files for tests.

#include <cmath>
#include <cstdint>
#include <numbers>
#include <string_view>
#include <vector>

namespace zt::testing {

using Bytes = std::vector<std::uint8_t>;

inline void put_u16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put_u32(Bytes& out, std::uint32_t v) {
  put_u16(out, static_cast<std::uint16_t>(v));
  put_u16(out, static_cast<std::uint16_t>(v >> 16));
}

// One chunk: id, declared length (the real one unless given), body.
inline Bytes chunk(std::string_view id, const Bytes& body, std::int64_t declared_length = -1) {
  Bytes out(id.begin(), id.end());
  put_u32(out, declared_length < 0 ? static_cast<std::uint32_t>(body.size())
                                   : static_cast<std::uint32_t>(declared_length));
  out.insert(out.end(), body.begin(), body.end());
  if (body.size() % 2 == 1) out.push_back(0);
  return out;
}

// A "fmt " chunk; `tag` 1 is integer PCM, 3 float.
inline Bytes fmt_chunk(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                       std::uint16_t tag = 1) {
  Bytes body;
  put_u16(body, tag);
  put_u16(body, channels);
  put_u32(body, rate);
  const std::uint16_t align = static_cast<std::uint16_t>(channels * ((bits + 7) / 8));
  put_u32(body, rate * align);
  put_u16(body, align);
  put_u16(body, bits);
  return chunk("fmt ", body);
}

// "RIFF" <size> "WAVE" followed by the chunks.
inline Bytes riff(const std::vector<Bytes>& chunks, std::string_view form = "WAVE") {
  Bytes rest(form.begin(), form.end());
  for (const auto& c : chunks) rest.insert(rest.end(), c.begin(), c.end());
  Bytes out{'R', 'I', 'F', 'F'};
  put_u32(out, static_cast<std::uint32_t>(rest.size()));
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// Interleaved samples in [-1, 1] as 16-bit integer PCM.
inline Bytes pcm16(const std::vector<float>& samples) {
  Bytes out;
  for (float s : samples) {
    const long v = std::lround(static_cast<double>(s) * 32767.0);
    put_u16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(v)));
  }
  return out;
}

// A sine of `freq` Hz at `amplitude` on every channel.
inline std::vector<float> sine(std::uint32_t rate, std::uint16_t channels, double seconds, double freq,
                               double amplitude) {
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<float> out;
  out.reserve(frames * channels);
  for (std::size_t i = 0; i < frames; ++i) {
    const double v = amplitude * std::sin(2 * std::numbers::pi * freq * static_cast<double>(i) / rate);
    for (std::uint16_t c = 0; c < channels; ++c) out.push_back(static_cast<float>(v));
  }
  return out;
}

// The canonical 44-byte-header 16-bit PCM WAV of a sine.
inline Bytes tone_wav(std::uint32_t rate, std::uint16_t channels, double seconds, double freq,
                      double amplitude) {
  return riff(
      {fmt_chunk(channels, rate, 16), chunk("data", pcm16(sine(rate, channels, seconds, freq, amplitude)))});
}

}  // namespace zt::testing
