/*
 * Serves embedded page files. PageAssets::get scans the entry table for an exact key and hands
 * that entry's stored bytes to brotli_decompress, which streams them through one decoder instance
 * in fixed chunks. Nothing is cached, so each call decompresses again.
 */
#include "app/config/page_assets.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include <brotli/decode.h>

namespace zt {

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stored) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  constexpr std::size_t kBuffer = 4096;
  std::array<std::uint8_t, kBuffer> input{};
  std::array<std::uint8_t, kBuffer> output{};
  std::vector<std::uint8_t> plain;
  plain.reserve(stored.size());

  std::size_t fed = 0;
  std::size_t available_in = 0;
  const std::uint8_t* next_in = input.data();
  for (;;) {
    // Input is refilled only after the decoder has taken the previous chunk, since it may stop
    // midway to ask for more output space.
    if (available_in == 0 && fed < stored.size()) {
      available_in = std::min(kBuffer, stored.size() - fed);
      std::copy_n(stored.data() + fed, available_in, input.data());
      next_in = input.data();
      fed += available_in;
    }
    std::size_t available_out = kBuffer;
    std::uint8_t* next_out = output.data();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                                     &available_out, &next_out, nullptr);
    plain.insert(plain.end(), output.data(), next_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Success with input left over means bytes follow the stream, and that is refused.
        if (available_in != 0 || fed != stored.size()) return std::nullopt;
        return plain;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        // An empty or truncated stream ends here, because every byte has been given and the
        // decoder still wants more.
        if (fed == stored.size()) return std::nullopt;
        break;
      default:
        return std::nullopt;
    }
  }
}

std::optional<std::vector<std::uint8_t>> PageAssets::get(std::string_view key) const {
  const auto entry =
      std::find_if(entries_.begin(), entries_.end(), [key](const PageAssetEntry& e) { return e.key == key; });
  if (entry == entries_.end()) return std::nullopt;
  return brotli_decompress(entry->stored);
}

}  // namespace zt
