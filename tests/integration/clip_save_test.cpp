// Clip saves out of a buffer folder laid out by ffmpeg's own segment muxer, held against what
// ffmpeg reads from the finished clip.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/app_state.hpp"
#include "capture/clip_remux.hpp"
#include "capture/clip_save.hpp"
#include "capture/sessions.hpp"
#include "library/clip_probe.hpp"
#include "library/library_files.hpp"
#include "library/mp4_duration.hpp"
#include "segments/clip_plan.hpp"
#include "segments/segment_list.hpp"
#include "segments/segment_names.hpp"
#include "support/ffmpeg_commands.hpp"
#include "support/ffmpeg_cut.hpp"
#include "support/scoped_env.hpp"
#include "support/servers.hpp"
#include "support/small_disk.hpp"
#include "support/temp_home.hpp"

namespace tcm {
namespace {

namespace fs = std::filesystem;

struct SegmentBuffer {
  fs::path root = test::make_temp_dir("tcm-clip");
  fs::path folder = root / "buffer";
  AppState state;

  // 32 s of a moving test picture with sound in 5 s segments of a ring of 8; the newest segment is
  // the one being written, so the list leaves it out.
  SegmentBuffer() {
    fs::create_directories(folder);
    state.clips_dir = root / "Recordings";
    fs::create_directories(state.clips_dir);
    auto r = test::run_command(
        test::join({{"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"},
                    test::picture_and_tone_inputs("320x240", 30, 1000),
                    {"-t", "32", "-map", "0:v", "-map", "1:a", "-c:v", "libx264", "-preset",
                     "ultrafast", "-pix_fmt", "yuv420p", "-g", "30", "-force_key_frames",
                     "expr:gte(t,n_forced*1)", "-c:a", "aac"},
                    test::segment_ring_output(folder, 8)}));
    EXPECT_EQ(r.status, 0);
    std::string list = test::read_file(folder / kSegmentListName);
    list.pop_back();
    test::write_file(folder / kSegmentListName, list.substr(0, list.rfind('\n') + 1));
    auto slots = state.slots.lock();
    slots->settings.clipSeconds = 15;
    slots->buffer.store(
        std::make_unique<BufferSession>(BufferSession{CaptureSession{}, folder, 8}));
  }
  ~SegmentBuffer() { fs::remove_all(root); }
};

// The duration is read from the clip's header, not from ffmpeg: it must still be ffmpeg's.
TEST(ClipSave, DurationIsTheOneFfmpegReadsFromTheClip) {
  SegmentBuffer b;
  auto saved = cut_clip(b.state);
  ASSERT_TRUE(saved) << saved.error();
  fs::path clip = (*saved)["file"].get<std::string>();
  std::string name = clip.filename().string();

  std::string described =
      test::run_command({"sh", "-c", "ffmpeg -hide_banner -i \"$0\" 2>&1", clip.string()}).out;
  auto duration = parse_ffmpeg_duration(described);
  ASSERT_TRUE(duration) << described;
  EXPECT_EQ((*saved)["duration"], *duration);
  EXPECT_NEAR(*duration, 16.0, 0.1);  // target + 1
  EXPECT_EQ(load_library_meta(b.state.clips_dir)[name]["duration"], *duration);

  EXPECT_TRUE(fs::exists(thumb_path(b.state.clips_dir, name)));
}

// The clip is written with its index in room left at the front, where the plain stream copy moves
// the index there in a second pass: the same streams, packets and length either way.
TEST(ClipSave, ClipIsTheSameKindAsTheTwoPassCopy) {
  SegmentBuffer b;
  auto saved = cut_clip(b.state);
  ASSERT_TRUE(saved) << saved.error();
  fs::path clip = (*saved)["file"].get<std::string>();
  EXPECT_TRUE(mp4_index_at_front(clip));

  auto rows = dedupe_segments(read_segment_list(test::read_file(b.folder / kSegmentListName)));
  std::string concat = concat_input(segment_paths(b.folder, plan_clip(rows, 15, 8).files));
  fs::path two_pass = b.root / "two_pass.mp4";
  ASSERT_EQ(
      test::run_command({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-sseof", "-16.00",
                         "-i", concat, "-c", "copy", "-movflags", "+faststart", two_pass.string()})
          .status,
      0);
  auto describe = [](const fs::path& p) {
    return test::run_command(
               {"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                "format=format_name,duration:stream=codec_name,profile,pix_fmt,width,height,"
                "r_frame_rate,sample_rate,channels,nb_read_packets",
                "-of", "default=nw=1", p.string()})
        .out;
  };
  std::string want = describe(two_pass);
  EXPECT_NE(want.find("codec_name=h264"), std::string::npos) << want;
  EXPECT_EQ(describe(clip), want);
  // Every packet, with its times, byte for byte.
  auto packets = [](const fs::path& p) {
    return test::run_command({"ffmpeg", "-v", "error", "-i", p.string(), "-map", "0", "-c", "copy",
                              "-f", "framemd5", "-fflags", "+bitexact", "-"})
        .out;
  };
  std::string want_packets = packets(two_pass);
  EXPECT_GT(std::count(want_packets.begin(), want_packets.end(), '\n'), 100) << want_packets;
  EXPECT_EQ(packets(clip), want_packets);
}

// The cut made in the program is ffmpeg's, byte for byte: where the seek lands inside the files,
// where the clip asks for more than there is, and from a single file.
TEST(ClipSave, ProgramsCutIsFfmpegsByteForByte) {
  SegmentBuffer b;
  auto rows = dedupe_segments(read_segment_list(test::read_file(b.folder / kSegmentListName)));
  auto all = segment_paths(b.folder, plan_clip(rows, 25, 8).files);
  ASSERT_GE(all.size(), 6u);
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    int64_t from_end_seconds;
  };
  const Case cases[] = {
      {"seek inside", all, 16},
      {"seek into the first file", all, 30},
      {"longer than the files", all, 100},
      {"one file", {all[2]}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path mine = b.root / "mine.mp4";
    auto cut = remux_clip_tail(c.paths, -c.from_end_seconds * 1000000, "200000", mine);
    ASSERT_TRUE(cut) << cut.error();
    fs::path theirs = test::ffmpeg_cut(b.root / "theirs.mp4", c.paths,
                                       "-" + std::to_string(c.from_end_seconds), "200000");
    std::string want = test::read_file(theirs);
    EXPECT_GT(want.size(), 100000u);
    EXPECT_TRUE(test::read_file(mine) == want);
  }
}

// Files whose times run backwards (the ring's newest files first) are left to ffmpeg, which mends
// the times its own way; the save still makes ffmpeg's clip.
TEST(ClipSave, TimesRunningBackwardsAreCutByFfmpeg) {
  SegmentBuffer b;
  auto rows = read_segment_list(test::read_file(b.folder / kSegmentListName));
  ASSERT_GE(rows.size(), 4u);
  std::rotate(rows.begin(), rows.begin() + 3, rows.end());
  std::string list;
  for (const auto& row : rows)
    list += row.name + "," + std::to_string(row.start) + "," + std::to_string(row.end) + "\n";
  test::write_file(b.folder / kSegmentListName, list);
  auto plan = plan_clip(dedupe_segments(rows), 15, 8);
  auto paths = segment_paths(b.folder, plan.files);

  EXPECT_FALSE(remux_clip_tail(paths, -16000000, "200000", b.root / "refused.mp4"));
  auto saved = cut_clip(b.state);
  ASSERT_TRUE(saved) << saved.error();
  fs::path theirs = test::ffmpeg_cut(b.root / "theirs.mp4", paths, "-16.00", "112768");
  EXPECT_TRUE(test::read_file((*saved)["file"].get<std::string>()) == test::read_file(theirs));
}

// The files of a folder, by name.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A clips folder that is full, read-only or gone while the buffer runs: the save answers the
// cause in words with the folder, never the hidden file's name; nothing half written stays, the
// buffer and the earlier clip stay as they were, and the next save into a sound folder works.
TEST(ClipSave, AFailingClipsFolderIsToldAndTheNextSaveWorks) {
  SegmentBuffer b;
  const fs::path& clips = b.state.clips_dir;
  auto earlier = cut_clip(b.state);
  ASSERT_TRUE(earlier) << earlier.error();
  fs::path earlier_clip = (*earlier)["file"].get<std::string>();
  const std::string earlier_bytes = test::read_file(earlier_clip);
  const std::string folder = clips.string();

  enum class Fault { full, read_only, gone };
  struct Case {
    const char* name;
    Fault fault;
    bool by_ffmpeg;    // the cut left to ffmpeg, whose own words follow on a later line
    std::string said;  // the answer's first line; empty: the save works
  };
  const Case cases[] = {
      {"full disk", Fault::full, false,
       "Couldn't save the clip: the disk is full: no room left in " + folder},
      {"read-only folder", Fault::read_only, false,
       "Couldn't save the clip: the folder " + folder + " is read-only"},
      {"full disk, ffmpeg's cut", Fault::full, true,
       "Couldn't save the clip: the disk is full: no room left in " + folder},
      {"read-only folder, ffmpeg's cut", Fault::read_only, true,
       "Couldn't save the clip: the folder " + folder + " is read-only"},
      {"folder removed", Fault::gone, false, ""},
      {"folder removed, ffmpeg's cut", Fault::gone, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScopedEnv env;
    if (c.by_ffmpeg) env.set("TCM_FFMPEG", "ffmpeg");
    std::optional<test::SmallDisk> disk;
    if (c.fault == Fault::gone) {
      fs::remove_all(clips);
    } else {
      disk.emplace(clips, 64 * 1024);
      if (c.fault == Fault::read_only) disk->make_read_only();
    }
    auto saved = cut_clip(b.state);
    if (c.said.empty()) {
      ASSERT_TRUE(saved) << saved.error();
      EXPECT_TRUE(fs::exists((*saved)["file"].get<std::string>()));
      EXPECT_GT((*saved)["duration"].get<double>(), 10.0);
      continue;
    }
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().substr(0, saved.error().find('\n')), c.said) << saved.error();
    EXPECT_EQ(saved.error().find(".tolvecam-part-"), std::string::npos) << saved.error();
    EXPECT_EQ(saved.error().find('\n') != std::string::npos, c.by_ffmpeg) << saved.error();
    ASSERT_TRUE(b.state.slots.lock()->buffer);
    EXPECT_TRUE(names_in(clips).empty());
    ASSERT_TRUE(disk->unmount()) << "a file is still open in the clips folder";

    EXPECT_EQ(test::read_file(earlier_clip), earlier_bytes);
    auto next = cut_clip(b.state);
    ASSERT_TRUE(next) << next.error();
    EXPECT_TRUE(fs::exists((*next)["file"].get<std::string>()));
  }
}

}  // namespace
}  // namespace tcm
