#pragma once
// Starting one capture: stream, first picture, sound pipe, ffmpeg, pumps, start check.
#include "capture/capture_config.hpp"
#include "capture/capture_session.hpp"
#include "ffargs/ffmpeg_args.hpp"
#include "screen/screen_messages.hpp"
#include "screen/screen_stream.hpp"
#include "util/result.hpp"

namespace tcm {

// Blocks for the stream start, up to 4 s for the first picture and the 400 ms start check.
// `sound_away` gets the message for a sound server that went away while the capture runs.
Result<CaptureSession> start_capture_session(const CaptureConfig& config,
                                             const OutputBuilder& builder,
                                             SoundNotice sound_away = {});

// The message for an ffmpeg that ended during the start check, from its standard-error tail.
std::string start_failure_message(const std::string& stderr_tail_text);

}  // namespace tcm
