#include "ffargs/library_args.hpp"

namespace tcm {

ArgList remux_args(const std::string& input, const std::string& output) {
  ArgList args = args_from_literals(FFMPEG_PREFIX);
  append_args(args, {"-i", input, "-c", "copy", "-movflags", "+faststart", output});
  return args;
}

namespace {

// One picture, 480 wide with an even height, as JPEG (from the name's ending).
void append_thumbnail_output(ArgList& args, const std::string& thumb) {
  append_args(args, {"-frames:v", "1", "-vf", "scale=480:-2", thumb});
}

}  // namespace

ArgList thumbnail_args(const std::string& clip, const std::string& thumb) {
  ArgList args = args_from_literals(FFMPEG_PREFIX);
  append_args(args, {"-ss", "0.5", "-i", clip});
  append_thumbnail_output(args, thumb);
  return args;
}

ArgList segment_thumbnail_args(const std::string& sseof, const std::string& input, const std::string& thumb) {
  ArgList args = args_from_literals(FFMPEG_PREFIX);
  append_args(args, {"-sseof", sseof, "-i", input, "-ss", "0.5"});
  append_thumbnail_output(args, thumb);
  return args;
}

ArgList duration_probe_args(const std::string& clip) { return {"-hide_banner", "-i", clip}; }

}  // namespace tcm
