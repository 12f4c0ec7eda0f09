/*
 * Checks the exact ffmpeg argument lists the program builds: encoder rate control chosen by
 * encoder name, the full lists for the replay buffer and for a recording, the segment list size,
 * the '%' escaping of the buffer folder, and the probe, remux, thumbnail and duration commands.
 * Expected lists are glued together from option groups with test::join and compared whole, so any
 * change of order or value fails.
 */
#include <gtest/gtest.h>

#include "capture/encoder_probe.hpp"
#include "capture/replay_buffer.hpp"
#include "ffargs/ffmpeg_args.hpp"
#include "ffargs/library_args.hpp"
#include "support/ffmpeg_commands.hpp"

namespace tcm {
namespace {

using test::join;

// For h264_videotoolbox, maxrate is 1.5× the bitrate and bufsize 2×, so 2000000 gives 3000000 and
// 4000000. For any other name, maxrate equals the bitrate, bufsize is 2×, and x264 presets and
// nv12 are added.
TEST(EncoderArgs, RateControlByExactEncoderName) {
  struct Case {
    std::string encoder;
    uint32_t bitrate, fps;
    ArgList want;
  };
  // -g equals the fps, and the forced-key-frame expression asks for a key frame once a second,
  // when t reaches n_forced seconds.
  const ArgList keyframes30 = {"-g", "30", "-force_key_frames", "expr:gte(t,n_forced*1)"};
  const Case cases[] = {
      {"h264_videotoolbox", 2000000, 30,
       join({{"-c:v", "h264_videotoolbox", "-realtime", "1", "-allow_sw", "1", "-b:v", "2000000",
              "-maxrate", "3000000", "-bufsize", "4000000"},
             keyframes30})},
      {"libx264", 2000000, 30,
       join({{"-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency", "-b:v", "2000000",
              "-maxrate", "2000000", "-bufsize", "4000000", "-pix_fmt", "nv12"},
             keyframes30})},
      // Only the exact name gets the hardware group.
      {"H264_videotoolbox", 2000000, 30,
       join({{"-c:v", "H264_videotoolbox", "-preset", "veryfast", "-tune", "zerolatency", "-b:v",
              "2000000", "-maxrate", "2000000", "-bufsize", "4000000", "-pix_fmt", "nv12"},
             keyframes30})},
      // Odd rates round M down; 64-bit sums do not wrap.
      {"h264_videotoolbox",
       3,
       60,
       {"-c:v", "h264_videotoolbox", "-realtime", "1", "-allow_sw", "1", "-b:v", "3", "-maxrate",
        "4", "-bufsize", "6", "-g", "60", "-force_key_frames", "expr:gte(t,n_forced*1)"}},
      {"h264_videotoolbox",
       4294967295u,
       60,
       {"-c:v", "h264_videotoolbox", "-realtime", "1", "-allow_sw", "1", "-b:v", "4294967295",
        "-maxrate", "6442450942", "-bufsize", "8589934590", "-g", "60", "-force_key_frames",
        "expr:gte(t,n_forced*1)"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(encoder_args(c.encoder, c.bitrate, c.fps), c.want) << c.encoder;
}

TEST(SessionArgs, WorkedExampleBufferWithSound) {
  const std::string folder = "/tmp/tolvecam-buffer";
  ArgList inputs =
      join({raw_video_input_args(1920, 1080, 60), sound_pipe_input_args("/tmp/p.pcm")});
  // The list the buffer really runs.
  ArgList args = flushing_segment_output(folder, 10)(
      inputs, "format=nv12", encoder_args("h264_videotoolbox", 12000000, 60),
      audio_args_with_sound());
  // One input or option group per line.
  // clang-format off
  ArgList want = {
      "-hide_banner", "-loglevel", "error", "-nostats", "-y",
      "-nofind_stream_info", "-thread_queue_size", "64", "-f", "rawvideo", "-pix_fmt", "nv12", "-video_size", "1920x1080",
      "-framerate", "60", "-r", "60", "-i", "-",
      "-thread_queue_size", "2048", "-f", "f32le", "-ar", "48000", "-ac", "2", "-i", "/tmp/p.pcm",
      "-vf", "format=nv12",
      "-map", "0:v:0", "-map", "1:a:0", "-c:a", "aac", "-b:a", "160k", "-ar", "48000",
      "-c:v", "h264_videotoolbox", "-realtime", "1", "-allow_sw", "1", "-b:v", "12000000",
      "-maxrate", "18000000", "-bufsize", "24000000", "-g", "60", "-force_key_frames",
      "expr:gte(t,n_forced*1)",
      "-f", "segment", "-segment_time", "5", "-segment_format", "mpegts", "-segment_wrap", "10",
      "-segment_list", "/tmp/tolvecam-buffer/buffer.csv", "-segment_list_type", "csv",
      "-segment_list_size", "18", "-segment_list_flags", "+live",
      "-segment_format_options", "flush_packets=1", "/tmp/tolvecam-buffer/seg%03d.ts"};
  // clang-format on
  EXPECT_EQ(args, want);
}

// Without sound, -an goes right after the filter and before the encoder group, and a recording
// ends in matroska with packets flushed.
TEST(SessionArgs, RecordingWithoutSoundKeepsAnBeforeEncoder) {
  ArgList enc = encoder_args("libx264", 7800000, 30);
  ArgList args = recording_output_args("/data/rec 1.mkv")(
      raw_video_input_args(1280, 720, 30), "format=nv12", enc, audio_args_without_sound());
  ArgList want = join(
      {{"-hide_banner", "-loglevel", "error", "-nostats", "-y"},
       raw_video_input_args(1280, 720, 30),
       {"-vf", "format=nv12", "-an"},
       enc,
       {"-flush_packets", "1", "-cluster_time_limit", "500", "-f", "matroska", "/data/rec 1.mkv"}});
  EXPECT_EQ(args, want);
  // Index 8 of the raw video input group is the value of -video_size.
  EXPECT_EQ(raw_video_input_args(1280, 720, 30)[8], "1280x720");
}

TEST(SessionArgs, SegmentListSizeIsRingPlusEight) {
  for (auto [n, size] : {std::pair<uint32_t, std::string>{8, "16"}, {124, "132"}}) {
    ArgList args = flushing_segment_output("/b", n)({}, "format=nv12", {}, {"-an"});
    // 5 leading options, "-vf" with its filter, "-an", then 19 segment arguments; index 8+7 is the
    // -segment_wrap value and 8+13 the -segment_list_size value, so 8 gives 16 and 124 gives 132.
    ASSERT_EQ(args.size(), 5u + 2 + 1 + 19);
    EXPECT_EQ(args[8 + 7], std::to_string(n));
    EXPECT_EQ(args[8 + 13], size);
  }
}

// A '%' in the folder stays a '%' for the segment pattern; the list path is a plain name.
TEST(SessionArgs, PercentInBufferFolderIsEscapedOnlyInThePattern) {
  ArgList args = segment_output_args("/run/a%d%%b", 8)({}, "format=nv12", {}, {"-an"});
  EXPECT_EQ(args[8 + 9], "/run/a%d%%b/buffer.csv");
  // Every '%' in the folder is doubled in the pattern, so "a%d%%b" becomes "a%%d%%%%b" and only
  // seg%03d.ts expands.
  EXPECT_EQ(args.back(), "/run/a%%d%%%%b/seg%03d.ts");
}

// The probe encodes 0.3 s of black lavfi video at 2000000 b/s and 30 fps into a null output. Remux
// copies the streams with faststart. The thumbnail seeks 0.5 s before -i and scales one frame to a
// width of 480.
TEST(OtherArgs, ProbeRemuxThumbnailAndDuration) {
  EXPECT_EQ(probe_encoder_args("libx264"),
            join({{"-hide_banner", "-loglevel", "error", "-nostats", "-y", "-f", "lavfi", "-i",
                   "color=c=black:size=320x180:rate=30", "-t", "0.3", "-pix_fmt", "nv12"},
                  encoder_args("libx264", 2000000, 30),
                  {"-f", "null", "-"}}));
  EXPECT_EQ(remux_args("/r/rec 1.mkv", "/c/Tolvecam Recording 1.mp4"),
            (ArgList{"-hide_banner", "-loglevel", "error", "-nostats", "-y", "-i", "/r/rec 1.mkv",
                     "-c", "copy", "-movflags", "+faststart", "/c/Tolvecam Recording 1.mp4"}));
  EXPECT_EQ(
      thumbnail_args("/c/a b.mp4", "/c/.thumbs/a b.mp4.jpg"),
      (ArgList{"-hide_banner", "-loglevel", "error", "-nostats", "-y", "-ss", "0.5", "-i",
               "/c/a b.mp4", "-frames:v", "1", "-vf", "scale=480:-2", "/c/.thumbs/a b.mp4.jpg"}));
  EXPECT_EQ(duration_probe_args("/c/a.mp4"), (ArgList{"-hide_banner", "-i", "/c/a.mp4"}));
}

}  // namespace
}  // namespace tcm
