/*
 * Integration tests that run the real ffmpeg and ffprobe against the library's clip probing: the
 * duration read from an MP4 header, the thumbnail written under the clips folder's .thumbs, and
 * the entries merged into .tolvecam.json. Each test builds a throwaway Library and makes its clips
 * with ffmpeg's lavfi sources. It then calls probe_clip_and_thumbnail, write_clip_thumbnail,
 * mp4_header_duration or mp4_index_at_front and holds the result against what ffmpeg itself
 * reports or writes. The last test runs metadata writers on several threads at once and counts the
 * entries that survive.
 */
#include <gtest/gtest.h>

#include <thread>

#include "app/app_state.hpp"
#include "ffargs/library_args.hpp"
#include "library/clip_probe.hpp"
#include "library/clip_thumbnail.hpp"
#include "library/library_files.hpp"
#include "library/mp4_duration.hpp"
#include "support/ffmpeg_commands.hpp"
#include "support/servers.hpp"
#include "support/temp_home.hpp"

namespace tcm {
namespace {

namespace fs = std::filesystem;

// Fixture holding one clips folder, root/Recordings, inside a fresh temp directory; root is
// declared before state, so it exists when the constructor sets clips_dir, and the destructor
// removes everything under it.
struct Library {
  fs::path root = test::make_temp_dir("tcm-probe");
  AppState state;
  Library() {
    state.clips_dir = root / "Recordings";
    fs::create_directories(state.clips_dir);
  }
  ~Library() { fs::remove_all(root); }
};

// Encodes a moving test picture of the given size and length as H.264 yuv420p at 30 fps; a failed
// encode is a fatal failure, but the ASSERT only returns from this helper, not from the calling
// test.
void make_clip(const fs::path& path, const std::string& size, double seconds) {
  auto r =
      test::run_command({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                         "testsrc2=size=" + size + ":rate=30", "-t", std::to_string(seconds),
                         "-c:v", "libx264", "-pix_fmt", "yuv420p", path.string()});
  ASSERT_EQ(r.status, 0);
}

// csv=p=0 prints one line per stream as codec,width,height, for example "mjpeg,480,270\n" for a
// thumbnail.
std::string ffprobe_stream(const fs::path& p) {
  return test::run_command({"ffprobe", "-v", "error", "-show_entries",
                            "stream=codec_name,width,height", "-of", "csv=p=0", p.string()})
      .out;
}

TEST(ClipProbe, ThumbnailDurationAndMetadataEntry) {
  Library lib;
  const std::string name = "Tolvecam Clip 2025-01-02 10-11-12.mp4";
  fs::path clip = lib.state.clips_dir / name;
  make_clip(clip, "640x360", 2.5);
  // A stale thumbnail is replaced, other entries stay.
  test::write_file(thumb_path(lib.state.clips_dir, name), "old");
  // An unrelated entry already in the metadata file lets the test check that probing merges its
  // own entry instead of rewriting the whole file.
  test::write_file(lib.state.clips_dir / ".tolvecam.json",
                   R"({"a.mp4": {"duration": 1, "kind": "recording"}})");

  auto duration = probe_clip_and_thumbnail(lib.state.clips_dir, clip, "clip");
  ASSERT_TRUE(duration.has_value());
  EXPECT_DOUBLE_EQ(*duration, 2.5);
  fs::path thumb = lib.state.clips_dir / ".thumbs" / (name + ".jpg");
  // The thumbnail is scaled to 480 wide with the aspect kept: 640x360 becomes 480x270.
  EXPECT_EQ(ffprobe_stream(thumb), "mjpeg,480,270\n");
  // The file is written with keys in sorted order and a two-space indent; the new entry is keyed
  // by the clip's file name and holds the probed duration and the kind passed in.
  EXPECT_EQ(test::read_file(lib.state.clips_dir / ".tolvecam.json"),
            "{\n  \"Tolvecam Clip 2025-01-02 10-11-12.mp4\": {\n    \"duration\": 2.5,\n"
            "    \"kind\": \"clip\"\n  },\n  \"a.mp4\": {\n    \"duration\": 1,\n"
            "    \"kind\": \"recording\"\n  }\n}");

  // Probing again replaces the entry.
  probe_clip_and_thumbnail(lib.state.clips_dir, clip, "recording");
  // Probing the same clip with another kind overwrites its entry; the size of 2 shows that no
  // second key was added.
  EXPECT_EQ(load_library_meta(lib.state.clips_dir)[name]["kind"], "recording");
  EXPECT_EQ(load_library_meta(lib.state.clips_dir).size(), 2u);
}

// The thumbnail is the picture at 0.5 s: a clip that is black except from 0.4 s to 0.6 s, where it
// is white, has a white thumbnail (its first frame, or one a wrong seek finds, is black).
TEST(ClipProbe, ThumbnailShowsThePictureAtHalfASecond) {
  Library lib;
  const std::string name = "flash.mp4";
  fs::path clip = lib.state.clips_dir / name;
  auto r =
      test::run_command({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                         "color=c=black:size=640x360:rate=30,"
                         "drawbox=color=white:t=fill:enable='between(t,0.4,0.6)'",
                         "-t", "3", "-c:v", "libx264", "-pix_fmt", "yuv420p", clip.string()});
  ASSERT_EQ(r.status, 0);
  probe_clip_and_thumbnail(lib.state.clips_dir, clip, "clip");
  // Decodes the thumbnail to raw 8-bit gray, one byte per pixel, so the output length must be
  // exactly 480 * 270 = 129600.
  auto luma = test::run_command({"ffmpeg", "-v", "error", "-i",
                                 thumb_path(lib.state.clips_dir, name).string(), "-f", "rawvideo",
                                 "-pix_fmt", "gray", "-"})
                  .out;
  ASSERT_EQ(luma.size(), 480u * 270u);
  double sum = 0;
  for (unsigned char v : luma) sum += v;
  // A mean luma above 200 out of 255 means the picture is mostly white, as only the frames from
  // 0.4 s to 0.6 s are.
  EXPECT_GT(sum / static_cast<double>(luma.size()), 200.0)
      << "the thumbnail is not the picture at 0.5 s";
}

// The movie header gives the duration ffmpeg would describe, for the kinds of MP4 the library
// holds; a fragmented file, whose header does not cover its fragments, is left to ffmpeg.
TEST(ClipProbe, HeaderDurationIsFfmpegs) {
  Library lib;
  struct Case {
    const char* name;
    std::vector<std::string> encode;  // ffmpeg arguments: inputs and output options
    bool from_header;
  };
  // Two lavfi inputs, a picture and a tone, each cut by its own -t, so the sound can outlast the
  // video as in sound_longer.mp4.
  auto inputs = [](const char* video_seconds, const char* sound_seconds) {
    return std::vector<std::string>{
        "-t", video_seconds, "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30",
        "-t", sound_seconds, "-f", "lavfi", "-i", "sine=frequency=500:sample_rate=48000"};
  };
  // Returns a copy of a with b appended; it is used to build argument lists.
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // from_header says whether mp4_header_duration should give ffmpeg's duration; for the fragmented
  // file it must give nullopt instead.
  const Case cases[] = {
      {"faststart.mp4",
       with(inputs("2.5", "2.5"), {"-c:v", "libx264", "-c:a", "aac", "-movflags", "+faststart"}),
       true},
      {"index_at_end.mp4", with(inputs("3.37", "3.37"), {"-c:v", "libx264", "-c:a", "aac"}), true},
      {"sound_longer.mp4", with(inputs("1.2", "2.71"), {"-c:v", "libx264", "-c:a", "aac"}), true},
      {"long_timescale.mp4",
       with(inputs("4.04", "1"), {"-an", "-c:v", "libx264", "-video_track_timescale", "1000000"}),
       true},
      {"fragmented.mp4",
       with(inputs("2", "2"), {"-an", "-c:v", "libx264", "-movflags", "frag_keyframe+empty_moov"}),
       false},
  };
  for (const auto& c : cases) {
    fs::path file = lib.state.clips_dir / c.name;
    auto argv = with({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"}, c.encode);
    argv.push_back(file.string());
    ASSERT_EQ(test::run_command(argv).status, 0) << c.name;
    // ffmpeg given only an input prints the file's description to stderr, which 2>&1 captures; the
    // path goes in as sh's $0, so it needs no quoting. The exit status is not checked, because
    // there is no output file.
    std::string described =
        test::run_command({"sh", "-c", "ffmpeg -hide_banner -i \"$0\" 2>&1", file.string()}).out;
    auto want = parse_ffmpeg_duration(described);
    ASSERT_TRUE(want) << c.name << described;
    auto header = mp4_header_duration(file);
    EXPECT_EQ(header, c.from_header ? want : std::nullopt) << c.name;
    // clip_duration must match ffmpeg in every case, including the fragmented one, where the
    // header gives nothing.
    EXPECT_EQ(clip_duration(file), want) << c.name;
  }

  // A recording as it is finished: Matroska remuxed into MP4.
  fs::path mkv = lib.root / "rec.mkv", mp4 = lib.state.clips_dir / "rec.mp4";
  auto encode =
      with(with({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"}, inputs("3.1", "3.1")),
           {"-c:v", "libx264", "-c:a", "aac", "-f", "matroska", mkv.string()});
  ASSERT_EQ(test::run_command(encode).status, 0);
  // remux_args starts after the program name, so "ffmpeg" is put in front of it.
  ASSERT_EQ(test::run_command(with({"ffmpeg"}, remux_args(mkv.string(), mp4.string()))).status, 0);
  std::string described =
      test::run_command({"sh", "-c", "ffmpeg -hide_banner -i \"$0\" 2>&1", mp4.string()}).out;
  auto want = parse_ffmpeg_duration(described);
  ASSERT_TRUE(want) << described;
  EXPECT_EQ(mp4_header_duration(mp4), want);
}

// The thumbnail made in the program is, byte for byte, the one ffmpeg writes with the thumbnail
// arguments: limited and full range, a stated BT.709 matrix, B-frames, odd sizes, wide pixels.
TEST(ClipProbe, ThumbnailIsTheOneFfmpegWrites) {
  Library lib;
  struct Case {
    const char* name;
    std::string picture;              // lavfi source
    std::vector<std::string> encode;  // output options
  };
  const Case cases[] = {
      {"buffer_like.mp4",
       "testsrc2=size=1920x1080:rate=60",
       {"-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency", "-pix_fmt", "yuv420p",
        "-g", "60"}},
      {"bt709_odd_bframes.mp4",
       "testsrc2=size=1366x768:rate=30",
       {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-colorspace", "bt709", "-color_primaries",
        "bt709", "-color_trc", "bt709", "-color_range", "tv"}},
      {"full_range.mp4",
       "testsrc2=size=1280x720:rate=60",
       {"-c:v", "libx264", "-pix_fmt", "yuvj420p"}},
      {"odd_pal_rate.mp4",
       "testsrc2=size=1001x601:rate=25",
       {"-c:v", "libx264", "-pix_fmt", "yuv420p"}},
      {"wide_pixels.mp4",
       "testsrc2=size=640x360:rate=30,setsar=4/3",
       {"-c:v", "libx264", "-pix_fmt", "yuv420p"}},
  };
  for (const auto& c : cases) {
    fs::path clip = lib.state.clips_dir / c.name;
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f",
                                     "lavfi",  "-i",           c.picture,   "-t",    "1.5"};
    argv.insert(argv.end(), c.encode.begin(), c.encode.end());
    argv.push_back(clip.string());
    ASSERT_EQ(test::run_command(argv).status, 0) << c.name;
    fs::path theirs = lib.root / "theirs.jpg", ours = lib.root / "ours.jpg";
    // thumbnail_args likewise leaves out the program name, which is inserted at the front.
    ArgList run = thumbnail_args(clip.string(), theirs.string());
    run.insert(run.begin(), "ffmpeg");
    ASSERT_EQ(test::run_command(run).status, 0) << c.name;
    auto made = write_clip_thumbnail(clip, ours);
    ASSERT_TRUE(made) << c.name << ": " << made.error();
    // The files are compared with == inside EXPECT_TRUE, so a mismatch does not print the JPEG
    // bytes.
    EXPECT_TRUE(test::read_file(ours) == test::read_file(theirs)) << c.name;
  }
  // What it cannot read leaves no file behind.
  fs::path junk = lib.state.clips_dir / "junk.mp4", ours = lib.root / "junk.jpg";
  test::write_file(junk, "not a video");
  // write_clip_thumbnail returns a value with error(); it fails on a file that is not a video and
  // must not create the output.
  EXPECT_FALSE(write_clip_thumbnail(junk, ours));
  EXPECT_FALSE(fs::exists(ours));
}

// The index stands at the front only when the whole chain of boxes is sound: an index that
// outgrew the room reserved for it is written over the media data, and ffmpeg still exits 0.
TEST(ClipProbe, IndexAtFrontOnlyWhenTheFileIsWhole) {
  Library lib;
  fs::path source = lib.root / "source.ts";
  ASSERT_EQ(test::run_command(
                test::join({{"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"},
                            test::picture_and_tone_inputs("320x240", 30, 500),
                            {"-t", "3", "-c:v", "libx264", "-c:a", "aac", source.string()}}))
                .status,
            0);
  struct Case {
    const char* name;
    std::vector<std::string> index;  // muxer options
    bool at_front;
  };
  const Case cases[] = {
      {"faststart.mp4", {"-movflags", "+faststart"}, true},
      {"room_reserved.mp4", {"-moov_size", "40000"}, true},
      {"room_too_small.mp4", {"-moov_size", "300"}, false},
      {"index_at_end.mp4", {}, false},
  };
  for (const auto& c : cases) {
    fs::path out = lib.state.clips_dir / c.name;
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner",  "-loglevel", "quiet", "-y",
                                     "-i",     source.string(), "-c",        "copy"};
    argv.insert(argv.end(), c.index.begin(), c.index.end());
    argv.push_back(out.string());
    // The status is not asserted, since the file with too little room still exits 0; the file's
    // existence is checked instead.
    test::run_command(argv);
    ASSERT_TRUE(fs::exists(out)) << c.name;
    EXPECT_EQ(mp4_index_at_front(out), c.at_front) << c.name;
  }
  test::write_file(lib.state.clips_dir / "junk.mp4", "not a video at all");
  EXPECT_FALSE(mp4_index_at_front(lib.state.clips_dir / "junk.mp4"));
}

TEST(ClipProbe, OutputsGoToTheClipsFolderAndOddSizesStayEven) {
  Library lib;
  fs::path elsewhere = lib.root / "elsewhere" / "odd.mp4";
  fs::create_directories(elsewhere.parent_path());
  make_clip(elsewhere, "500x375", 1.0);
  probe_clip_and_thumbnail(lib.state.clips_dir, elsewhere, "clip");
  // The thumbnail goes under the clips folder even though the clip lies elsewhere, keyed by the
  // file name alone; 500x375 scaled to 480 wide is 480x360.
  EXPECT_EQ(ffprobe_stream(lib.state.clips_dir / ".thumbs" / "odd.mp4.jpg"), "mjpeg,480,360\n");
  EXPECT_TRUE(load_library_meta(lib.state.clips_dir).contains("odd.mp4"));
  // Nothing may be written next to the source clip.
  EXPECT_FALSE(fs::exists(elsewhere.parent_path() / ".thumbs"));
}

TEST(ClipProbe, FileWithoutDurationGivesNull) {
  Library lib;
  for (auto [name, bytes] : {std::pair<std::string, std::string>{"empty.mp4", ""},
                             {"junk.mp4", "this is not a video at all"}}) {
    test::write_file(lib.state.clips_dir / name, bytes);
    // An empty or unreadable file gives an empty optional and no thumbnail, yet it still gets an
    // entry with a null duration and the kind passed in.
    EXPECT_FALSE(probe_clip_and_thumbnail(lib.state.clips_dir, lib.state.clips_dir / name, "clip"));
    EXPECT_FALSE(fs::exists(thumb_path(lib.state.clips_dir, name))) << name;
    // dump() without an indent gives compact JSON with sorted keys, so the whole entry can be
    // compared as one string.
    EXPECT_EQ(load_library_meta(lib.state.clips_dir)[name].dump(),
              R"({"duration":null,"kind":"clip"})");
  }
}

// Through a link in place of .thumbs ffmpeg would overwrite a .jpg anywhere: no thumbnail then.
TEST(ClipProbe, LinkInPlaceOfThumbsGetsNoThumbnail) {
  Library lib;
  fs::path outside = lib.root / "elsewhere";
  fs::create_directories(outside);
  test::write_file(outside / "a.mp4.jpg", "not ours");
  // .thumbs is a directory link to a folder outside the library, which already holds a file named
  // as this clip's thumbnail would be.
  fs::create_directory_symlink(outside, lib.state.clips_dir / ".thumbs");
  fs::path clip = lib.state.clips_dir / "a.mp4";
  make_clip(clip, "320x240", 1.0);
  // The duration is still probed and the entry written, while the file behind the link keeps its
  // bytes.
  EXPECT_TRUE(probe_clip_and_thumbnail(lib.state.clips_dir, clip, "clip").has_value());
  EXPECT_EQ(test::read_file(outside / "a.mp4.jpg"), "not ours");
  EXPECT_EQ(load_library_meta(lib.state.clips_dir)["a.mp4"]["kind"], "clip");
}

TEST(LibraryMetaLock, ConcurrentWritersKeepEveryEntry) {
  Library lib;
  const fs::path dir = lib.state.clips_dir;
  std::vector<std::thread> writers;
  // Eight threads each add 40 distinct keys through update_library_meta, so all 320 must be there
  // afterwards if no update overwrites another.
  for (int w = 0; w < 8; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 40; ++i)
        update_library_meta(dir, [&](LibraryMeta& m) {
          m["w" + std::to_string(w) + "-" + std::to_string(i) + ".mp4"] = {{"kind", "clip"}};
          return true;
        });
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(load_library_meta(dir).size(), 8u * 40);

  // The real writers: two clips probed at the same time both keep their entries.
  make_clip(dir / "one.mp4", "320x180", 1.0);
  make_clip(dir / "two.mp4", "320x180", 2.0);
  // Two probes run at once with different kinds; both entries must survive alongside the 320.
  std::thread a([&] { probe_clip_and_thumbnail(lib.state.clips_dir, dir / "one.mp4", "clip"); });
  std::thread b(
      [&] { probe_clip_and_thumbnail(lib.state.clips_dir, dir / "two.mp4", "recording"); });
  a.join();
  b.join();
  auto meta = load_library_meta(dir);
  EXPECT_EQ(meta.size(), 8u * 40 + 2);
  EXPECT_EQ(meta["one.mp4"]["duration"], 1.0);
  EXPECT_EQ(meta["two.mp4"]["duration"], 2.0);
  // Only the metadata file and the thumbnails: no temporary file is left behind.
  std::vector<std::string> names;
  // Only the top level of the clips folder is listed, so a leftover temporary file written next to
  // .tolvecam.json would show up as a fifth name.
  for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".thumbs", ".tolvecam.json", "one.mp4", "two.mp4"}));
}

}  // namespace
}  // namespace tcm
