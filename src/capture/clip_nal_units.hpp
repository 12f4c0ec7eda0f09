#pragma once
// H.264 pictures as the buffer's transport stream carries them (NAL units after start codes) turned
// into the form an MP4 holds them in (each unit after its 4-byte length), the way the MP4 muxer
// turns them, so the writing thread need not scan every byte of the clip.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "media/av_handles.hpp"
#include "util/result.hpp"

namespace tcm {

// The units of `annexb` each after its length: bytes before the first start code are dropped, a
// zero byte before a start code belongs to it, as the muxer splits them.
std::vector<uint8_t> length_prefixed_units(std::basic_string_view<uint8_t> annexb);

// Replaces the packet's data with its length-prefixed form.
Status make_length_prefixed(AVPacket* packet);

// The "avcC" record the MP4 muxer writes for this stream, or nothing when its parameter sets are
// not in start-code form (then the muxer is left to handle the pictures itself).
std::optional<std::vector<uint8_t>> mp4_decoder_record(const AVCodecParameters* h264);

}  // namespace tcm
