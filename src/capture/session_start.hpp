#pragma once
// Starting one capture: stream, first picture, sound pipe, ffmpeg, pumps, start check.
#include "capture/capture_config.hpp"
#include "capture/capture_session.hpp"
#include "ffargs/ffmpeg_args.hpp"
#include "util/result.hpp"

namespace tcm {

inline constexpr const char* kMicrophoneOffMessage =
    "Microphone is off: the sound server has no microphone to record. Plug one in or choose it "
    "as the default input, then start again.";

// Blocks for the stream start, up to 4 s for the first picture and the 400 ms start check.
Result<CaptureSession> start_capture_session(const CaptureConfig& config,
                                             const OutputBuilder& builder);

// The message for an ffmpeg that ended during the start check, from its standard-error tail.
std::string start_failure_message(const std::string& stderr_tail_text);

}  // namespace tcm
