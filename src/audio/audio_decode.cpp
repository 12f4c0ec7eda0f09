/*
 * Turns delivered sound buffers into interleaved stereo floats at 48000 Hz in three stages. Raw
 * bytes are decoded to floats, the buffers' layout (mono, two planar, or interleaved) is folded
 * into left/right pairs, then the result is linearly resampled.
 */
#include "audio/audio_decode.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tcm {

std::vector<float> decode_audio_buffer(const uint8_t* bytes, size_t size, uint32_t bits) {
  std::vector<float> out;
  if (bytes == nullptr) return out;
  if (bits == 16) {
    out.resize(size / 2);
    for (size_t i = 0; i < out.size(); ++i) {
      // Assembled little-endian whatever the host order: bytes 0x00, 0x80 give -32768, which
      // scales to -1.0.
      int16_t v = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i]) |
                                       static_cast<uint16_t>(bytes[2 * i + 1]) << 8);
      out[i] = static_cast<float>(v) / 32768.0f;
    }
  } else {
    out.resize(size / 4);
    for (size_t i = 0; i < out.size(); ++i) {
      uint32_t u = static_cast<uint32_t>(bytes[4 * i]) |
                   static_cast<uint32_t>(bytes[4 * i + 1]) << 8 |
                   static_cast<uint32_t>(bytes[4 * i + 2]) << 16 |
                   static_cast<uint32_t>(bytes[4 * i + 3]) << 24;
      // memcpy reinterprets the bit pattern as a float without breaking aliasing rules.
      std::memcpy(&out[i], &u, 4);
    }
  }
  return out;
}

std::vector<float> stereo_from_buffers(const std::vector<AudioBuffer>& buffers, uint32_t bits) {
  std::vector<float> out;
  if (buffers.empty()) return out;
  auto decode = [bits](const AudioBuffer& b) { return decode_audio_buffer(b.data, b.bytes, bits); };
  const uint32_t c0 = buffers[0].channels;
  // A single mono buffer is copied into both channels.
  if (buffers.size() == 1 && c0 == 1) {
    auto s = decode(buffers[0]);
    out.reserve(s.size() * 2);
    for (float v : s) {
      out.push_back(v);
      out.push_back(v);
    }
    return out;
  }
  // Two mono buffers are taken as planar left and right. The shorter one sets the length, and the
  // longer one's extra frames are dropped.
  if (buffers.size() >= 2 && c0 == 1 && buffers[1].channels == 1) {
    auto l = decode(buffers[0]);
    auto r = decode(buffers[1]);
    const size_t n = std::min(l.size(), r.size());
    out.reserve(n * 2);
    for (size_t k = 0; k < n; ++k) {
      out.push_back(l[k]);
      out.push_back(r[k]);
    }
    return out;
  }
  // Otherwise only the first buffer is used, as interleaved frames of c0 channels; only the first
  // two are kept. With c0 = 6, frame k is s[6k], s[6k+1]. A channel count of 0 is read as 1.
  auto s = decode(buffers[0]);
  const size_t d = std::max<uint32_t>(c0, 1);
  const size_t frames = s.size() / d;
  out.reserve(frames * 2);
  for (size_t k = 0; k < frames; ++k) {
    out.push_back(s[k * d]);
    out.push_back(c0 < 2 ? s[k * d] : s[k * d + 1]);
  }
  return out;
}

std::vector<float> resample_to_48k(const std::vector<float>& stereo, double rate) {
  std::vector<float> out;
  const size_t n = stereo.size() / 2;
  if (n == 0) return out;
  // Output length scales by 48000/rate: 441 frames at 44100 Hz give 480. A negative or NaN rate
  // gives no output.
  const double m_total = std::round(static_cast<double>(n) * 48000.0 / rate);
  if (!(m_total > 0)) return out;
  const size_t m_count = static_cast<size_t>(m_total);
  const double step = rate / 48000.0;
  out.resize(m_count * 2);
  for (size_t m = 0; m < m_count; ++m) {
    const double p = step * static_cast<double>(m);
    // Near the end both indices clamp to the last frame, so the output repeats it.
    const size_t i = std::min(static_cast<size_t>(std::floor(p)), n - 1);
    const size_t j = std::min(i + 1, n - 1);
    const float t = static_cast<float>(p - static_cast<double>(i));
    for (size_t c = 0; c < 2; ++c) {
      float a = (1.0f - t) * stereo[i * 2 + c];
      float b = t * stereo[j * 2 + c];
      out[m * 2 + c] = a + b;
    }
  }
  return out;
}

}  // namespace tcm
