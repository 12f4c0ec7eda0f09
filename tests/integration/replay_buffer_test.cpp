#include <signal.h>

#include <algorithm>
#include <set>
#include <thread>

#include "capture/clip_remux.hpp"
#include "capture/clip_save.hpp"
#include "capture/sessions.hpp"
#include "capture/watchdog.hpp"
#include "capture_fixture.hpp"
#include "library/library_files.hpp"
#include "platform/private_dir.hpp"
#include "segments/segment_list.hpp"
#include "segments/segment_names.hpp"
#include "support/ffmpeg_cut.hpp"
#include "support/folder_files.hpp"
#include "support/media_probe.hpp"
#include "support/scoped_env.hpp"
#include "support/screen_clock.hpp"
#include "support/small_disk.hpp"

namespace tcm::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

class ReplayBufferTest : public CaptureFixture {};

size_t count_segments(const fs::path& folder) {
  return test::files_in(folder, std::string(kSegmentSuffix)).size();
}

TEST_F(ReplayBufferTest, ClipOfTheLastSecondsWithPictureAndSound) {
  // The clock sits at the top-left of the second monitor, which "screen:1" captures.
  ScreenClock clock(1920, 0);

  auto none = call("clip_save");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->dump(), R"({"error":"Turn on the replay buffer first."})");
  EXPECT_TRUE(recorder.notifications().empty());
  EXPECT_TRUE(recorder.events().empty());

  // Left by an earlier run; the new buffer starts from an empty folder.
  ASSERT_TRUE(ensure_private_dir(home.private_dir()).ok());
  write_file(state->buffer_dir / segment_file_name(7), "stale");
  auto started = call("buffer_start");
  ASSERT_TRUE(started.ok()) << started.error();
  EXPECT_TRUE(started->is_null());
  EXPECT_FALSE(fs::exists(state->buffer_dir / segment_file_name(7)));
  EXPECT_EQ(call("capture_state")->dump(),
            R"({"bufferOn":true,"recording":false,"recordingStartedAt":null})");
  // A second start while one runs starts nothing.
  EXPECT_TRUE(call("buffer_start")->is_null());
  EXPECT_EQ(encoders().size(), 1u);

  std::this_thread::sleep_for(19s);
  EXPECT_LE(count_segments(state->buffer_dir), 8u);

  recorder.clear();
  uint32_t asked_at = ScreenClock::now_value();
  auto t0 = std::chrono::steady_clock::now();
  auto saved = call("clip_save");
  auto answer_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_TRUE(saved.ok()) << saved.error();
  ASSERT_TRUE(saved->contains("file")) << saved->dump();
  fs::path file = (*saved)["file"].get<std::string>();
  EXPECT_EQ(file.parent_path(), state->clips_dir);
  EXPECT_EQ(file.filename().string().rfind("Tolvecam Clip ", 0), 0u) << file;
  ASSERT_TRUE((*saved)["duration"].is_number());
  double duration = (*saved)["duration"];
  EXPECT_GE(duration, 14.5);
  EXPECT_LE(duration, 16.6);
  RecordProperty("clip_save_ms", std::to_string(answer_ms));
  std::printf("clip_save answered in %.0f ms\n", answer_ms);

  MediaInfo info = probe_media(file);
  ASSERT_TRUE(info.ok);
  EXPECT_TRUE(has_capture_format(info));
  EXPECT_NEAR(info.duration, duration, 0.6);

  auto tone = decode_mono_audio(file, 2.0, 5.0);
  EXPECT_GT(rms(tone), 0.1);
  EXPECT_NEAR(zero_crossing_frequency(tone, 48000), 1000.0, 20.0);

  EXPECT_TRUE(fs::exists(thumb_path(state->clips_dir, file.filename().string())));
  auto meta = load_library_meta(state->clips_dir);
  ASSERT_TRUE(meta.contains(file.filename().string())) << meta.dump();
  EXPECT_EQ(meta[file.filename().string()]["kind"], "clip");
  EXPECT_EQ(meta[file.filename().string()]["duration"], duration);

  EXPECT_EQ(event_names(), std::vector<std::string>{"library:changed"});
  auto notes = recorder.notifications();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].first, "Clip saved (" + std::to_string(std::lround(duration)) + "s)");
  EXPECT_EQ(notes[0].second, "Saved to Documents \u203a Tolvecam \u203a Recordings");

  // How old the clip's last picture was when the save was asked for.
  auto luma = last_frame_luma(file, info.width, info.height);
  ASSERT_FALSE(luma.empty());
  int64_t age = ScreenClock::age_ms(asked_at, ScreenClock::read(luma, info.width, 1920));
  std::printf("last picture of the clip: %lld ms before clip_save\n", static_cast<long long>(age));
  RecordProperty("freshness_ms", std::to_string(age));
  EXPECT_LE(age, 1000);
  // The cut reads the segment being written up to where it has got, so a picture taken after
  // the request may be in it, but none taken after the answer.
  EXPECT_GE(age, -std::lround(answer_ms) - 50);

  // Saves in the same second keep every clip.
  std::vector<double> times{answer_ms};
  std::set<std::string> files{file.string()};
  for (int i = 0; i < 4; ++i) {
    auto t = std::chrono::steady_clock::now();
    auto again = call("clip_save");
    times.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
    ASSERT_TRUE(again.ok() && again->contains("file")) << again->dump();
    files.insert((*again)["file"].get<std::string>());
  }
  EXPECT_EQ(files.size(), 5u);
  for (const auto& f : files) EXPECT_GT(fs::file_size(f), 100000u) << f;
  std::sort(times.begin(), times.end());
  std::printf("clip_save of a %.0f s clip at 720p30, median of 5: %.0f ms\n", duration, times[2]);

  // The program's own cut of the buffer's finished files is ffmpeg's, byte for byte.
  auto rows = dedupe_segments(read_segment_list(read_file(state->buffer_dir / kSegmentListName)));
  std::vector<std::string> names;
  for (const auto& row : rows) names.push_back(row.name);
  auto finished = segment_paths(state->buffer_dir, names);
  ASSERT_GE(finished.size(), 2u);
  fs::path mine = home.root() / "mine.mp4";
  auto cut = remux_clip_tail(finished, -8000000, "200000", mine);
  ASSERT_TRUE(cut) << cut.error();
  fs::path theirs = ffmpeg_cut(home.root() / "theirs.mp4", finished, "-8", "200000");
  EXPECT_GT(fs::file_size(theirs), 100000u);
  EXPECT_TRUE(read_file(mine) == read_file(theirs));

  EXPECT_TRUE(call("buffer_stop")->is_null());
  EXPECT_FALSE(fs::exists(state->buffer_dir));
  EXPECT_TRUE(encoders().empty());
  EXPECT_EQ(call("capture_state")->dump(),
            R"({"bufferOn":false,"recording":false,"recordingStartedAt":null})");
  EXPECT_TRUE(call("buffer_stop")->is_null());
}

// The clock values of a clip's pictures in [from, to) seconds, one per frame.
struct ClockRun {
  size_t frames = 0;
  size_t distinct = 0;
  size_t longest_repeat = 0;  // the most frames in a row showing one value
};

ClockRun clock_run(const std::vector<std::vector<uint8_t>>& frames, size_t from, size_t to) {
  ClockRun run;
  std::set<uint32_t> seen;
  size_t repeat = 0;
  uint32_t last = 0;
  for (size_t i = from; i < std::min(to, frames.size()); ++i) {
    const uint32_t v = ScreenClock::read(frames[i], 1920, 1920);
    repeat = (run.frames > 0 && v == last) ? repeat + 1 : 1;
    run.longest_repeat = std::max(run.longest_repeat, repeat);
    last = v;
    seen.insert(v);
    ++run.frames;
  }
  run.distinct = seen.size();
  return run;
}

TEST_F(ReplayBufferTest, FirstSecondOfTheBufferMovesLikeTheRest) {
  {
    auto slots = state->slots.lock();
    slots->settings.resolution = "1080p";
    slots->settings.fps = 60;
  }
  ScreenClock clock(1920, 0);
  auto started = call("buffer_start");
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_TRUE(started->is_null()) << started->dump();
  // A clip saved once the first segment is listed holds the buffer from its first picture.
  ASSERT_TRUE(eventually(
      [&] {
        return read_file(state->buffer_dir / kSegmentListName).find(".ts,") != std::string::npos;
      },
      60s));
  auto saved = call("clip_save");
  ASSERT_TRUE(saved.ok() && saved->contains("file")) << saved->dump();
  const fs::path file = (*saved)["file"].get<std::string>();
  ASSERT_LT((*saved)["duration"].get<double>(), 15.0);

  const auto frames =
      first_frames_luma(file, 4.0, 1920, ScreenClock::kMargin * 2 + ScreenClock::kSquare);
  ASSERT_GE(frames.size(), 4u * 60 - 2) << saved->dump();
  const ClockRun first = clock_run(frames, 0, 60);
  const ClockRun later = clock_run(frames, 180, 240);
  std::printf("distinct pictures: first second %zu of %zu (longest repeat %zu), fourth second %zu "
              "of %zu (longest repeat %zu)\n",
              first.distinct, first.frames, first.longest_repeat, later.distinct, later.frames,
              later.longest_repeat);
  RecordProperty("first_second_distinct", std::to_string(first.distinct));
  RecordProperty("fourth_second_distinct", std::to_string(later.distinct));
  // As live as the rest of the clip, on however busy a machine: no start-up freeze.
  EXPECT_GE(first.distinct * 10, later.distinct * 7);
  EXPECT_LE(first.longest_repeat, std::max<size_t>(6, later.longest_repeat * 2));
  EXPECT_TRUE(call("buffer_stop")->is_null());
}

TEST_F(ReplayBufferTest, NothingBufferedBeforeTheFirstSegment) {
  // A buffer whose folder has no segment yet, as right after its start.
  fs::create_directories(state->buffer_dir);
  state->slots.lock()->buffer.store(
      std::make_unique<BufferSession>(BufferSession{CaptureSession{}, state->buffer_dir, 8}));
  auto a = call("clip_save");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(a->dump(), R"({"error":"Nothing buffered yet. Give it a few seconds."})");
  EXPECT_TRUE(recorder.notifications().empty());
  EXPECT_TRUE(recorder.events().empty());

  // The planner's line, only when asked for (an empty value asks too).
  testing::internal::CaptureStderr();
  EXPECT_TRUE(call("clip_save").ok());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ScopedEnv env;
  env.set("TCM_DEBUG", "");
  write_file(state->buffer_dir / kSegmentListName,
             "seg000.ts,0,5.2\nseg001.ts,5.2,10.4\nseg000.ts,41.6,46.8\n");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(call("clip_save").ok());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[clip] finished=2 plan=ClipPlan { files: [\"seg001.ts\", \"seg000.ts\", "
            "\"seg001.ts\"], offset: 0.0, duration: 10.4 }\n");
}

TEST_F(ReplayBufferTest, FailedCutLeavesNoClip) {
  // A segment that is not MPEG-TS at all: ffmpeg refuses it.
  fs::create_directories(state->buffer_dir);
  write_file(state->buffer_dir / segment_file_name(0), "not a transport stream");
  state->slots.lock()->buffer.store(
      std::make_unique<BufferSession>(BufferSession{CaptureSession{}, state->buffer_dir, 8}));
  auto a = call("clip_save");
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(a->contains("error")) << a->dump();
  EXPECT_FALSE((*a)["error"].get<std::string>().empty());
  EXPECT_TRUE(fs::is_empty(state->clips_dir));
}

// The clips folder's disk fills while the buffer and a recording run: the save answers why, in
// words that name the folder, and neither capture notices. The recording's finish fails the
// same way and keeps its file for the salvage; once there is room, the next save works, and a
// folder removed meanwhile is made again.
TEST_F(ReplayBufferTest, AFullClipsFolderFailsTheSaveAndTheCapturesRunOn) {
  ASSERT_TRUE(call("buffer_start").ok());
  auto started = call("record_start");
  ASSERT_TRUE(started.ok()) << started.error();
  fs::path mkv = state->recovery_dir /
                 ("rec-" + std::to_string((*started)["startedAt"].get<uint64_t>()) + ".mkv");
  // A finished segment to cut, and more of the recording than the full disk holds.
  ASSERT_TRUE(eventually([&] { return count_segments(state->buffer_dir) >= 2; }, 30s));
  std::error_code ec;
  ASSERT_TRUE(eventually([&] { return fs::file_size(mkv, ec) > 256 * 1024 && !ec; }, 30s));
  const std::string folder = state->clips_dir.string();
  auto capturing = encoders();
  ASSERT_EQ(capturing.size(), 2u);

  std::optional<SmallDisk> disk(std::in_place, state->clips_dir, 64 * 1024);
  auto failed = call("clip_save");
  ASSERT_TRUE(failed.ok()) << failed.error();
  EXPECT_EQ(failed->dump(),
            json({{"error", "Couldn't save the clip: the disk is full: no room left in " + folder}})
                .dump());
  EXPECT_TRUE(fs::is_empty(state->clips_dir));
  EXPECT_EQ(encoders(), capturing);
  EXPECT_EQ(call("capture_state")->dump(), json({{"bufferOn", true},
                                                 {"recording", true},
                                                 {"recordingStartedAt", (*started)["startedAt"]}})
                                               .dump());

  auto finished = call("record_finish");
  ASSERT_TRUE(finished.ok() && finished->contains("error")) << finished->dump();
  std::string said = (*finished)["error"];
  EXPECT_EQ(said.substr(0, said.find('\n')),
            "Couldn't save recording: the disk is full: no room left in " + folder)
      << said;
  EXPECT_EQ(said.find(".tolvecam-part-"), std::string::npos) << said;
  EXPECT_TRUE(fs::is_empty(state->clips_dir));
  EXPECT_TRUE(fs::exists(mkv));
  ASSERT_TRUE(disk->unmount()) << "a file is still open in the clips folder";

  auto saved = call("clip_save");
  ASSERT_TRUE(saved.ok() && saved->contains("file")) << saved->dump();
  EXPECT_TRUE(probe_media((*saved)["file"].get<std::string>()).ok);

  // The recording's file is whole, and the salvage makes the removed folder again.
  fs::remove_all(state->clips_dir);
  EXPECT_EQ(recover_unfinished_recordings(recorder.handle(), *state), 1u);
  EXPECT_FALSE(fs::exists(mkv));
  size_t recovered = 0;
  for (const auto& e : fs::directory_iterator(state->clips_dir))
    if (e.path().filename().string().rfind("Tolvecam Recording (recovered) ", 0) == 0) {
      ++recovered;
      EXPECT_TRUE(probe_media(e.path()).ok) << e.path();
    }
  EXPECT_EQ(recovered, 1u);
}

TEST_F(ReplayBufferTest, OverlappingStartsMakeOneBuffer) {
  auto first = call_async("buffer_start");
  auto second = call_async("buffer_start");
  auto a = first.get();
  auto b = second.get();
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_TRUE(a->is_null());
  EXPECT_TRUE(b->is_null());
  EXPECT_EQ(encoders().size(), 1u);
  // A stop right after a start stops what that start brought up.
  auto start = call_async("buffer_start");
  EXPECT_TRUE(call("buffer_stop")->is_null());
  EXPECT_TRUE(start.get()->is_null());
  auto restart = call_async("buffer_start");
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(call("buffer_stop")->is_null());
  EXPECT_TRUE(restart.get()->is_null());
  EXPECT_FALSE(state->slots.lock()->buffer);
  EXPECT_TRUE(encoders().empty());
  EXPECT_FALSE(fs::exists(state->buffer_dir));
}

TEST_F(ReplayBufferTest, DeadEncoderIsReportedAndTheBufferRemoved) {
  ASSERT_TRUE(call("buffer_start").ok());
  std::jthread watchdog(
      [&](std::stop_token st) { capture_watchdog(recorder.handle(), state, st); });
  auto pids = encoders();
  ASSERT_EQ(pids.size(), 1u);
  std::this_thread::sleep_for(1s);
  ::kill(pids[0], SIGKILL);
  auto killed_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(recorder.wait_for_event("capture:stopped", 1, 5s));
  auto after = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed_at).count();
  EXPECT_LE(after, 3.6);
  auto stopped = recorder.events_named("capture:stopped");
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].payload, json({{"what", "buffer"}}));
  EXPECT_FALSE(state->slots.lock()->buffer);
  EXPECT_FALSE(fs::exists(state->buffer_dir));
  std::this_thread::sleep_for(3500ms);
  EXPECT_EQ(recorder.events_named("capture:stopped").size(), 1u);
}

class NoMicrophoneTest : public CaptureFixture {
 protected:
  NoMicrophoneTest() : CaptureFixture(PulseServer::Options{48000, false}) {}
};

TEST_F(NoMicrophoneTest, BufferRunsWithoutTheMicrophoneAndSaysSoFirst) {
  state->slots.lock()->settings.micAudio = true;
  std::vector<std::string> events_at_answer;
  auto p = std::make_shared<std::promise<Answer>>();
  auto f = p->get_future();
  Invocation inv{"buffer_start", json::object(), [&, p](Answer a) {
                   events_at_answer = event_names();
                   p->set_value(std::move(a));
                 }};
  invoke_handler(DispatchContext{state, recorder.handle(), &runtime}, std::move(inv));
  auto a = f.get();
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_EQ(events_at_answer, std::vector<std::string>{"toast"});
  auto toast = recorder.events_named("toast")[0].payload;
  EXPECT_EQ(toast["kind"], "error");
  EXPECT_EQ(toast["message"],
            "Microphone is off: the sound server has no microphone to record. Plug one in or "
            "choose it as the default input, then start again.");
  EXPECT_TRUE(state->slots.lock()->buffer);

  // The system sound still reaches the clip.
  std::this_thread::sleep_for(9s);
  auto saved = call("clip_save");
  ASSERT_TRUE(saved.ok() && saved->contains("file")) << saved->dump();
  auto tone = decode_mono_audio((*saved)["file"].get<std::string>(), 5.0, 2.0);
  EXPECT_GT(rms(tone), 0.05);
  // Present, not measured: dropped sound chunks under load raise the pitch by a few percent.
  EXPECT_NEAR(zero_crossing_frequency(tone, 48000), 1000.0, 50.0);
}

}  // namespace
}  // namespace tcm::test
