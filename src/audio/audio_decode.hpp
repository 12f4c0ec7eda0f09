#pragma once
// Turning one delivered sound buffer into interleaved stereo at 48000 Hz.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/sample_buffer.hpp"

namespace tcm {

// 16 bits: signed little-endian integers scaled by 2^-15 (a trailing odd byte is ignored);
// anything else: little-endian 32-bit floats as they are (a trailing partial float is ignored).
std::vector<float> decode_audio_buffer(const uint8_t* bytes, size_t size, uint32_t bits);

// Interleaved stereo from mono, planar or interleaved buffers.
std::vector<float> stereo_from_buffers(const std::vector<AudioBuffer>& buffers, uint32_t bits);

// Linear interpolation from `rate` to 48000 Hz, per channel.
std::vector<float> resample_to_48k(const std::vector<float>& stereo, double rate);

}  // namespace tcm
