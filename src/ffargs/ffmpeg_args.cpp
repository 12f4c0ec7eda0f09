#include "ffargs/ffmpeg_args.hpp"

#include "segments/segment_names.hpp"

namespace tcm {

ArgList args_from_literals(std::initializer_list<std::string_view> literals) {
  return ArgList(literals.begin(), literals.end());
}

void append_args(ArgList& args, const ArgList& more) {
  args.insert(args.end(), more.begin(), more.end());
}

ArgList encoder_args(const std::string& encoder, uint32_t bitrate, uint32_t fps) {
  uint64_t b = bitrate;
  std::string a = std::to_string(b);
  std::string s = std::to_string(2 * b);
  ArgList args = {"-c:v", encoder};
  if (encoder == "h264_videotoolbox") {
    append_args(args, {"-realtime", "1", "-allow_sw", "1", "-b:v", a, "-maxrate",
                       std::to_string(b + b / 2), "-bufsize", s});
  } else {
    // x264 takes NV12 as it comes and keeps chroma interleaved inside; asking for yuv420p would
    // have ffmpeg split the planes only for x264 to interleave them again. Same 4:2:0 8-bit High
    // stream either way.
    append_args(args, {"-preset", "veryfast", "-tune", "zerolatency", "-b:v", a, "-maxrate", a,
                       "-bufsize", s, "-pix_fmt", "nv12"});
  }
  append_args(args, {"-g", std::to_string(fps), "-force_key_frames", "expr:gte(t,n_forced*1)"});
  return args;
}

ArgList raw_video_input_args(uint32_t width, uint32_t height, uint32_t fps) {
  // Both inputs are described in full here. Probing them would have ffmpeg read about a second
  // of sound before it takes the second picture, and the pictures owed for that second would
  // all be one. Applies to every input, so it comes first.
  ArgList args = args_from_literals({"-nofind_stream_info", "-thread_queue_size", "64", "-f",
                                     "rawvideo", "-pix_fmt", "nv12", "-video_size"});
  args.push_back(std::to_string(width) + "x" + std::to_string(height));
  // Unprobed, the stream has no rate of its own and the encoder would take 25 a second.
  append_args(args, {"-framerate", std::to_string(fps), "-r", std::to_string(fps), "-i", "-"});
  return args;
}

ArgList sound_pipe_input_args(const std::string& pipe_path) {
  ArgList args = args_from_literals(
      {"-thread_queue_size", "2048", "-f", "f32le", "-ar", "48000", "-ac", "2", "-i"});
  args.push_back(pipe_path);
  return args;
}

ArgList audio_args_with_sound() {
  return args_from_literals(
      {"-map", "0:v:0", "-map", "1:a:0", "-c:a", "aac", "-b:a", "160k", "-ar", "48000"});
}

ArgList audio_args_without_sound() { return args_from_literals({"-an"}); }

namespace {

// Prefix, inputs, filter, audio, encoder: audio stands before the encoder arguments.
ArgList session_head(const ArgList& inputs, const std::string& video_filter, const ArgList& encoder,
                     const ArgList& audio) {
  ArgList args = args_from_literals(FFMPEG_PREFIX);
  append_args(args, inputs);
  append_args(args, {"-vf", video_filter});
  append_args(args, audio);
  append_args(args, encoder);
  return args;
}

// The segment muxer reads its output name as a pattern: a '%' of the folder must stay a '%'.
std::string escape_pattern_text(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '%') out.push_back('%');
    out.push_back(c);
  }
  return out;
}

}  // namespace

OutputBuilder segment_output_args(std::string folder, uint32_t ring_size) {
  return [folder = std::move(folder), ring_size](const ArgList& inputs,
                                                 const std::string& video_filter,
                                                 const ArgList& encoder, const ArgList& audio) {
    ArgList args = session_head(inputs, video_filter, encoder, audio);
    append_args(
        args, {"-f", "segment", "-segment_time", "5", "-segment_format", "mpegts", "-segment_wrap",
               std::to_string(ring_size), "-segment_list", folder + "/" + kSegmentListName,
               "-segment_list_type", "csv", "-segment_list_size",
               std::to_string(static_cast<uint32_t>(ring_size + 8u)), "-segment_list_flags",
               "+live", escape_pattern_text(folder) + "/" + kSegmentPattern});
    return args;
  };
}

OutputBuilder recording_output_args(std::string path) {
  return [path = std::move(path)](const ArgList& inputs, const std::string& video_filter,
                                  const ArgList& encoder, const ArgList& audio) {
    ArgList args = session_head(inputs, video_filter, encoder, audio);
    // Each packet goes to the disk as it is muxed, in clusters of at most half a second: a
    // crash or a kill loses the last half second, not the first seconds or a whole write buffer.
    append_args(args,
                {"-flush_packets", "1", "-cluster_time_limit", "500", "-f", "matroska", path});
    return args;
  };
}

}  // namespace tcm
