/*
 * Picks the H.264 encoder by running a short ffmpeg encode for each candidate in order and caching
 * the first that succeeds in the capture state's slots, so later calls skip the probes.
 */
#include "capture/encoder_probe.hpp"

#include "process/ffmpeg_process.hpp"

namespace tcm {

ArgList probe_encoder_args(const std::string& candidate) {
  ArgList args = args_from_literals(FFMPEG_PREFIX);
  append_args(args, args_from_literals({"-f", "lavfi", "-i", "color=c=black:size=320x180:rate=30",
                                        "-t", "0.3", "-pix_fmt", "nv12"}));
  append_args(args, encoder_args(candidate, 2000000, 30));
  append_args(args, args_from_literals({"-f", "null", "-"}));
  return args;
}

std::string probe_encoder(CaptureState& state) {
  {
    // The lock is held only for this read and released before the probes, which each run ffmpeg to
    // completion.
    auto slots = state.slots.lock();
    if (slots->encoder_cache) return *slots->encoder_cache;
  }
  std::string chosen = "libx264";
  for (const char* candidate : {"h264_videotoolbox", "libx264"}) {
    if (run_ffmpeg(probe_encoder_args(candidate))) {
      chosen = candidate;
      break;
    }
  }
  state.slots.lock()->encoder_cache = chosen;
  return chosen;
}

}  // namespace tcm
