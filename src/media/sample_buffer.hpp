#pragma once
// A delivered piece of sound as a sound source hands it out, in the source's own format. The
// memory belongs to the source and is valid only during the delivery call.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace tcm {

struct AudioFormatDescription {
  bool is_audio = true;           // the description's media type is sound
  uint32_t bits_per_channel = 0;  // 16: signed integers; 32: floats; 0: unknown
  double sample_rate = 0;         // 0: unknown
};

struct AudioBuffer {
  const uint8_t* data = nullptr;  // null: the buffer carries nothing
  size_t bytes = 0;
  uint32_t channels = 0;
};

struct AudioSampleBuffer {
  std::optional<AudioFormatDescription> format;
  // False when the buffer list cannot be had; then `buffers` means nothing.
  bool has_buffer_list = true;
  // One buffer of interleaved channels, or one buffer per channel (planar).
  std::vector<AudioBuffer> buffers;
};

}  // namespace tcm
