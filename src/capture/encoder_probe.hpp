#pragma once
#include <string>

#include "capture/capture_slots.hpp"
#include "ffargs/ffmpeg_args.hpp"

namespace tcm {

// The probe run for one candidate: 0.3 s of black 320x180 at 30 fps into the null muxer.
ArgList probe_encoder_args(const std::string& candidate);

// The H.264 encoder for new sessions: the cached choice, or the first candidate that ffmpeg
// really runs ("h264_videotoolbox", then "libx264"; "libx264" when none does), cached in the
// state. Takes the main lock only to read and to store the cache; must be called without it.
std::string probe_encoder(CaptureState& state);

}  // namespace tcm
