/*
 * Turns a sound file held in memory into interleaved floats, then into an output's format.
 * decode_clip gives libsndfile a MemoryFile whose callbacks read from the caller's span, so the
 * span must outlive the SNDFILE, which the unique_ptr closes on every return. convert_clip maps
 * channels with map_channels first, then resamples in one libsamplerate call at a ratio that folds
 * in the speed.
 */
#include "core/audio-output/decoded_clip.hpp"

#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

namespace zt {
namespace {

// libsndfile's virtual I/O over a read-only byte span.
struct MemoryFile {
  std::span<const std::uint8_t> bytes;
  sf_count_t position = 0;

  static MemoryFile& of(void* user) { return *static_cast<MemoryFile*>(user); }
  static sf_count_t length(void* user) { return static_cast<sf_count_t>(of(user).bytes.size()); }
  static sf_count_t seek(sf_count_t offset, int whence, void* user) {
    MemoryFile& f = of(user);
    // SEEK_SET counts from 0, SEEK_CUR from the position, any other whence from the end; a target
    // outside [0, length] returns -1 and keeps the position, while seeking exactly to the end is
    // allowed.
    const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f.position : length(user);
    const sf_count_t target = base + offset;
    if (target < 0 || target > length(user)) return -1;
    f.position = target;
    return f.position;
  }
  static sf_count_t read(void* out, sf_count_t count, void* user) {
    MemoryFile& f = of(user);
    // Takes what is left, up to count: with 10 bytes left and count 16, n is 10; at the end, or
    // for a negative count, n is 0.
    const sf_count_t n = std::clamp<sf_count_t>(length(user) - f.position, 0, std::max<sf_count_t>(count, 0));
    if (n > 0) std::memcpy(out, f.bytes.data() + f.position, static_cast<std::size_t>(n));
    f.position += n;
    return n;
  }
  static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
  static sf_count_t tell(void* user) { return of(user).position; }
};

struct SndfileCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};

// A trailing partial frame is dropped. Stereo {0.2, 0.4} to mono gives 0.3, mono to stereo copies
// the sample, and 3 channels to 2 keep channels 0 and 1.
std::vector<float> map_channels(std::vector<float> in, std::uint16_t from, std::uint16_t to) {
  if (from == to) return in;
  const std::size_t frames = in.size() / from;
  std::vector<float> out(frames * to);
  for (std::size_t f = 0; f < frames; ++f) {
    const float* src = in.data() + f * from;
    float* dst = out.data() + f * to;
    if (to == 1) {
      float sum = 0;
      for (std::uint16_t c = 0; c < from; ++c) sum += src[c];
      dst[0] = sum / static_cast<float>(from);
    } else {
      for (std::uint16_t c = 0; c < to; ++c) dst[c] = src[c % from];
    }
  }
  return out;
}

}  // namespace

Result<DecodedClip> decode_clip(std::span<const std::uint8_t> bytes) {
  SF_VIRTUAL_IO io{&MemoryFile::length, &MemoryFile::seek, &MemoryFile::read, &MemoryFile::write,
                   &MemoryFile::tell};
  MemoryFile file{bytes};
  SF_INFO info{};
  std::unique_ptr<SNDFILE, SndfileCloser> sf(sf_open_virtual(&io, SFM_READ, &info, &file));
  // Rejects channel counts and rates that would not survive the casts below.
  if (!sf || info.channels <= 0 || info.channels > 0xFFFF || info.samplerate <= 0) {
    return Error(std::string(kDecodeFailed));
  }

  DecodedClip clip;
  clip.sample_rate = static_cast<std::uint32_t>(info.samplerate);
  clip.channels = static_cast<std::uint16_t>(info.channels);
  // Read until the end rather than trusting the frame count: a streamed WAV declares a placeholder length.
  constexpr sf_count_t kChunkFrames = 16384;
  for (;;) {
    const std::size_t at = clip.samples.size();
    // Each pass grows the vector by one chunk, reads into the new tail and trims it to the frames
    // read; a short read ends the loop, so 20000 mono frames take 16384 and then 3616.
    clip.samples.resize(at + static_cast<std::size_t>(kChunkFrames) * clip.channels);
    const sf_count_t got = sf_readf_float(sf.get(), clip.samples.data() + at, kChunkFrames);
    clip.samples.resize(at + static_cast<std::size_t>(std::max<sf_count_t>(got, 0)) * clip.channels);
    if (got < kChunkFrames) break;
  }
  // An error raised during reading is only seen here, since a short read looks the same as the
  // end.
  if (sf_error(sf.get()) != SF_ERR_NO_ERROR) return Error(std::string(kDecodeFailed));
  // A float file may hold NaN or infinities: played, one such sample would spoil every clip mixed with it.
  for (float& s : clip.samples) {
    if (!std::isfinite(s)) s = 0.0f;
  }
  return clip;
}

Result<std::vector<float>> convert_clip(DecodedClip clip, OutputFormat format, double speed) {
  // Output rate over the sped-up clip rate: 48000 / (22050 * 1.6) is about 1.36; a zero speed
  // gives infinity, refused below.
  const double ratio = static_cast<double>(format.sample_rate) / (clip.sample_rate * speed);
  // Mapped first: the resampler takes at most 128 channels, and fewer channels cost less to resample.
  std::vector<float> mapped = map_channels(std::move(clip.samples), clip.channels, format.channels);
  if (ratio == 1.0 || mapped.empty()) return mapped;
  if (!std::isfinite(ratio) || src_is_valid_ratio(ratio) == 0) {
    return Error("cannot resample the clip").context(std::string(kDecodeFailed));
  }
  const long in_frames = static_cast<long>(mapped.size() / format.channels);
  // One frame beyond the rounded-up length leaves room for rounding; the vector is trimmed to
  // output_frames_gen afterwards.
  const long out_frames = static_cast<long>(std::ceil(static_cast<double>(in_frames) * ratio)) + 1;
  std::vector<float> resampled(static_cast<std::size_t>(out_frames) * format.channels);
  SRC_DATA data{};
  data.data_in = mapped.data();
  data.input_frames = in_frames;
  data.data_out = resampled.data();
  data.output_frames = out_frames;
  data.end_of_input = 1;
  data.src_ratio = ratio;
  // end_of_input is set, so this single call also flushes the resampler's tail.
  if (const int rc = src_simple(&data, SRC_SINC_FASTEST, format.channels); rc != 0) {
    return Error(src_strerror(rc)).context(std::string(kDecodeFailed));
  }
  resampled.resize(static_cast<std::size_t>(data.output_frames_gen) * format.channels);
  return resampled;
}

}  // namespace zt
