#pragma once
// ffargs/: pure functions from the capture settings to ffmpeg argument lists: inputs,
// encoder, filters and outputs of a session here, remux and thumbnail in library_args;
// process/ runs them.
//
// The argument lists of every capture ffmpeg. Each element is one argument of the child process;
// no shell ever sees them.
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "process/child_process.hpp"

namespace tcm {

// Every ffmpeg run starts with these: no banner, errors only, no progress, overwrite outputs.
inline constexpr std::array<std::string_view, 5> FFMPEG_PREFIX = {"-hide_banner", "-loglevel",
                                                                  "error", "-nostats", "-y"};

ArgList args_from_literals(std::initializer_list<std::string_view> literals);
template <size_t N>
ArgList args_from_literals(const std::array<std::string_view, N>& literals) {
  return ArgList(literals.begin(), literals.end());
}
// Copies `more` onto the end of `args`.
void append_args(ArgList& args, const ArgList& more);

// "-c:v", the encoder, its rate control, then one key frame per second.
ArgList encoder_args(const std::string& encoder, uint32_t bitrate, uint32_t fps);
// Raw NV12 pictures of width x height on standard input.
ArgList raw_video_input_args(uint32_t width, uint32_t height, uint32_t fps);
// Interleaved 32-bit float stereo at 48 kHz from the sound pipe.
ArgList sound_pipe_input_args(const std::string& pipe_path);
// The sound pipe mapped and encoded as AAC.
ArgList audio_args_with_sound();
// "-an".
ArgList audio_args_without_sound();

// Builds a session's complete argument list from its inputs, video filter, encoder arguments and
// audio arguments (in that order of parameters).
using OutputBuilder = std::function<ArgList(const ArgList& inputs, const std::string& video_filter,
                                            const ArgList& encoder, const ArgList& audio)>;
// The replay buffer: 5-second MPEG-TS segments in a ring of `ring_size` files under `folder`,
// listed in folder/buffer.csv. A '%' in the folder is written "%%" in the segment pattern.
OutputBuilder segment_output_args(std::string folder, uint32_t ring_size);
// A full recording written as Matroska to `path`, flushed packet by packet in clusters of at
// most half a second.
OutputBuilder recording_output_args(std::string path);

}  // namespace tcm
