/*
 * Builds the ffmpeg argument lists for the clip library's remux and thumbnail runs, both after the
 * shared quiet prefix.
 */
#include "ffargs/library_args.hpp"

namespace tcm {

ArgList remux_args(const std::string& input, const std::string& output) {
  ArgList args = args_from_literals(FFMPEG_PREFIX);
  append_args(args, {"-i", input, "-c", "copy", "-movflags", "+faststart", output});
  return args;
}

ArgList thumbnail_args(const std::string& clip, const std::string& thumb) {
  ArgList args = args_from_literals(FFMPEG_PREFIX);
  append_args(args, {"-ss", "0.5", "-i", clip, "-frames:v", "1", "-vf", "scale=480:-2", thumb});
  return args;
}

// Skips FFMPEG_PREFIX, whose "-loglevel error" would hide the input description and its
// "Duration:" line.
ArgList duration_probe_args(const std::string& clip) { return {"-hide_banner", "-i", clip}; }

}  // namespace tcm
