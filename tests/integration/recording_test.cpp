/*
 * Integration tests that drive the recording commands through the fixture's call helpers against
 * real ffmpeg encoders, then check the JSON answers, the recovery and clips folders, the library
 * metadata, and the events and notifications. A recording started with record_start writes
 * rec-<startedAt>.mkv into the recovery folder. record_finish remuxes that file into an MP4 clip
 * and removes the Matroska file. Some tests store a RecordingSession straight into the state's
 * slots, so that record_finish works on a prepared file with no encoder behind it. The salvage
 * tests place files in the recovery folder and call recover_unfinished_recordings, while the
 * watchdog tests kill encoders and expect one capture:stopped event per dead capture.
 */
#include <signal.h>

#include <algorithm>
#include <thread>

#include "app/setup.hpp"
#include "capture/live_recordings.hpp"
#include "capture/recording.hpp"
#include "capture/sessions.hpp"
#include "capture/watchdog.hpp"
#include "capture_fixture.hpp"
#include "library/library_files.hpp"
#include "support/folder_files.hpp"
#include "support/media_probe.hpp"

namespace tcm::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// The empty subclass only gives these tests their own suite name; state, recorder and the call
// helpers come from CaptureFixture or the support headers.
class RecordingTest : public CaptureFixture {};

// A short real Matroska file with picture and sound.
void make_mkv(const fs::path& path, double seconds) {
  // ffmpeg's lavfi generators give a 320x240 picture at 30 frames/s and a 440 Hz tone at 48 kHz,
  // encoded as H.264 and AAC for `seconds`; 1.0 gives about 30 frames.
  auto r = run_command({"ffmpeg",
                        "-v",
                        "error",
                        "-f",
                        "lavfi",
                        "-i",
                        "testsrc=size=320x240:rate=30",
                        "-f",
                        "lavfi",
                        "-i",
                        "sine=frequency=440:sample_rate=48000",
                        "-t",
                        std::to_string(seconds),
                        "-c:v",
                        "libx264",
                        "-c:a",
                        "aac",
                        "-f",
                        "matroska",
                        path.string()});
  // A fatal assertion here returns only from this helper, not from the calling test, which goes on
  // with whatever file was written.
  ASSERT_EQ(r.status, 0);
}

// A real Matroska file cut off before its first cluster, as a kill right after ffmpeg wrote its
// header leaves it: no picture, no sound.
void make_header_only_mkv(const fs::path& path) {
  make_mkv(path, 1.0);
  // The whole file is read, the first match of the four-byte pattern is found, and only the bytes
  // before it are written back; if the pattern is missing the assertion fails and the file stays
  // whole.
  std::string bytes = read_file(path);
  size_t cluster = bytes.find("\x1F\x43\xB6\x75");
  ASSERT_NE(cluster, std::string::npos);
  write_file(path, bytes.substr(0, cluster));
}

TEST_F(RecordingTest, StartFinishAndTheAnswersAround) {
  // Finishing with nothing started is a successful call whose answer carries an error text, not a
  // failed call.
  EXPECT_EQ(call("record_finish")->dump(), R"({"error":"Not recording."})");

  auto started = call("record_start");
  ASSERT_TRUE(started.ok()) << started.error();
  // startedAt is also the number in the Matroska file's name, so the test can derive the path the
  // recording writes to.
  uint64_t at = (*started)["startedAt"];
  fs::path mkv = state->recovery_dir / ("rec-" + std::to_string(at) + ".mkv");
  EXPECT_TRUE(wait_for_file(mkv, 3s));
  // nlohmann::json keeps object keys sorted, so comparing the dumps compares the whole state
  // object, including the null-free recordingStartedAt.
  EXPECT_EQ(
      call("capture_state")->dump(),
      json::object({{"bufferOn", false}, {"recording", true}, {"recordingStartedAt", at}}).dump());
  // The same recording answers again; no second file or capture.
  EXPECT_EQ((*call("record_start"))["startedAt"], at);
  // A second record_start must neither create another Matroska file nor spawn another encoder
  // process.
  EXPECT_EQ(files_in(state->recovery_dir).size(), 1u);
  EXPECT_EQ(encoders().size(), 1u);

  // Four seconds of recording puts the saved duration inside the 4 to 6 second window checked
  // below.
  std::this_thread::sleep_for(4s);
  // Clearing here makes the event and notification checks see only what the finish produced.
  recorder.clear();
  auto saved = call("record_finish");
  ASSERT_TRUE(saved.ok()) << saved.error();
  ASSERT_TRUE(saved->contains("file")) << saved->dump();
  fs::path file = (*saved)["file"].get<std::string>();
  EXPECT_EQ(file.filename().string().rfind("Tolvecam Recording ", 0), 0u) << file;
  double duration = (*saved)["duration"];
  EXPECT_GT(duration, 4.0);
  EXPECT_LT(duration, 6.0);
  // A successful finish deletes the Matroska file from the recovery folder and leaves no encoder
  // running.
  EXPECT_FALSE(fs::exists(mkv));
  EXPECT_TRUE(encoders().empty());

  MediaInfo info = probe_media(file);
  EXPECT_TRUE(has_capture_format(info));
  // Audio decoded from 2.5 s for 1.5 s must cross zero at 1000 Hz within 20 Hz, the tone the
  // fixture's sound setup is expected to play.
  EXPECT_NEAR(zero_crossing_frequency(decode_mono_audio(file, 2.5, 1.5), 48000), 1000.0, 20.0);
  EXPECT_TRUE(fs::exists(thumb_path(state->clips_dir, file.filename().string())));
  EXPECT_EQ(load_library_meta(state->clips_dir)[file.filename().string()]["kind"], "recording");

  // A finish emits exactly one event, library:changed, plus one "Recording saved" notification.
  EXPECT_EQ(event_names(), std::vector<std::string>{"library:changed"});
  ASSERT_EQ(recorder.notifications().size(), 1u);
  EXPECT_EQ(recorder.notifications()[0].first, "Recording saved");

  // After the finish the state is back to not recording, with recordingStartedAt null.
  EXPECT_EQ(call("record_finish")->dump(), R"({"error":"Not recording."})");
  EXPECT_EQ(call("capture_state")->dump(),
            R"({"bufferOn":false,"recording":false,"recordingStartedAt":null})");
}

// The library never lists a file that is not a whole clip, also while a finish writes one.
TEST_F(RecordingTest, ListingDuringFinishShowsOnlyWholeClips) {
  // The Matroska file is allowed up to 20 s to pass 200000 bytes, so the remux takes long enough
  // for several listings to run during it.
  ASSERT_TRUE(call("record_start").ok());
  fs::path mkv = state->slots.lock()->recording->mkv_path;
  auto until = std::chrono::steady_clock::now() + 20s;
  std::error_code ec;
  while (fs::file_size(mkv, ec) < 200000 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(50ms);
  ASSERT_GE(fs::file_size(mkv, ec), 200000u);

  // The finish runs on another thread so this thread can keep listing the library while the clip
  // is being written.
  auto finish = call_async("record_finish");
  int listings = 0;
  std::vector<std::string> not_whole;
  // Each pass checks both the library_list answer and the folder on disk for zero-size entries;
  // names starting with '.' are left out of the folder check.
  while (finish.wait_for(0ms) != std::future_status::ready) {
    auto listed = call("library_list");
    ASSERT_TRUE(listed.ok());
    for (const auto& e : *listed)
      if (e["size"] == 0) not_whole.push_back(e["name"]);
    for (const auto& e : fs::directory_iterator(state->clips_dir, ec))
      if (e.is_regular_file(ec) && e.path().filename().string()[0] != '.' && e.file_size(ec) == 0)
        not_whole.push_back(e.path().filename().string());
    ++listings;
  }
  auto saved = finish.get();
  ASSERT_TRUE(saved.ok() && saved->contains("file")) << saved->dump();
  // More than three listings shows the polling really overlapped the finish.
  EXPECT_GT(listings, 3);
  EXPECT_TRUE(not_whole.empty()) << not_whole.size() << " empty entries, first " << not_whole[0];
  auto listed = call("library_list");
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0]["path"], (*saved)["file"]);
  EXPECT_GT((*listed)[0]["size"].get<uint64_t>(), 200000u);
  // Nothing hidden is left behind either.
  EXPECT_EQ(files_in(state->clips_dir, ".mp4").size(), 1u);
}

TEST_F(RecordingTest, EmptyMatroskaIsNotSaved) {
  fs::create_directories(state->recovery_dir);
  fs::path mkv = state->recovery_dir / "rec-5.mkv";
  // The same checks run twice: once for an empty file and once for a file cut before its first
  // cluster.
  for (bool header_only : {false, true}) {
    if (header_only) make_header_only_mkv(mkv);
    else write_file(mkv, "");
    // A default CaptureSession means no encoder; started_at 5 matches the rec-5.mkv name.
    state->slots.lock()->recording.store(
        std::make_unique<RecordingSession>(RecordingSession{CaptureSession{}, 5, mkv, {}}));
    // Both kinds of empty input give the same error, and the Matroska file, the clip and the
    // metadata are all gone afterwards.
    EXPECT_EQ(call("record_finish")->dump(),
              R"({"error":"Couldn't save recording: Recording was empty."})");
    EXPECT_FALSE(fs::exists(mkv));
    EXPECT_TRUE(files_in(state->clips_dir).empty());
    EXPECT_TRUE(load_library_meta(state->clips_dir).empty());
  }
}

TEST_F(RecordingTest, FailedRemuxKeepsTheMatroskaFile) {
  fs::create_directories(state->recovery_dir);
  fs::path mkv = state->recovery_dir / "rec-6.mkv";
  // Content ffmpeg cannot read makes the remux fail; the answer must be the prefix followed by
  // some cause, and the Matroska file must remain for a later salvage.
  write_file(mkv, "this is not matroska");
  state->slots.lock()->recording.store(
      std::make_unique<RecordingSession>(RecordingSession{CaptureSession{}, 6, mkv, {}}));
  auto a = call("record_finish");
  ASSERT_TRUE(a.ok());
  std::string error = (*a)["error"];
  EXPECT_EQ(error.rfind("Couldn't save recording: ", 0), 0u) << error;
  EXPECT_GT(error.size(), std::string("Couldn't save recording: ").size());
  EXPECT_TRUE(fs::exists(mkv));
  EXPECT_TRUE(files_in(state->clips_dir).empty());
}

TEST_F(RecordingTest, DeadEncoderReportedOnceAndStillFinished) {
  ASSERT_TRUE(call("record_start").ok());
  uint64_t at = state->slots.lock()->recording->started_at;
  // The jthread's destructor requests a stop and joins, so the watchdog runs only for the length
  // of this test.
  std::jthread watchdog(
      [&](std::stop_token st) { capture_watchdog(recorder.handle(), state, st); });
  std::this_thread::sleep_for(2s);
  auto pids = encoders();
  ASSERT_EQ(pids.size(), 1u);
  // Ended from outside: ffmpeg closes its file and exits on its own.
  ::kill(pids[0], SIGTERM);
  // SIGTERM lets ffmpeg close its file and exit; the watchdog must report it as the recording
  // within 5 s.
  ASSERT_TRUE(recorder.wait_for_event("capture:stopped", 1, 5s));
  EXPECT_EQ(recorder.events_named("capture:stopped")[0].payload, json({{"what", "recording"}}));
  // Waiting another 6.5 s without a second event shows the dead recording is reported only once.
  std::this_thread::sleep_for(6500ms);
  EXPECT_EQ(recorder.events_named("capture:stopped").size(), 1u);
  // Still held: the page finishes it.
  EXPECT_EQ((*call("capture_state"))["recording"], true);
  EXPECT_EQ((*call("record_start"))["startedAt"], at);

  auto saved = call("record_finish");
  ASSERT_TRUE(saved.ok());
  ASSERT_TRUE(saved->contains("file")) << saved->dump();
  EXPECT_TRUE(probe_media((*saved)["file"].get<std::string>()).ok);

  // A later recording whose encoder dies is reported as well.
  ASSERT_TRUE(call("record_start").ok());
  // A second recording, killed with SIGKILL this time, must raise the event count to two.
  pids = encoders();
  ASSERT_EQ(pids.size(), 1u);
  std::this_thread::sleep_for(1s);
  ::kill(pids[0], SIGKILL);
  EXPECT_TRUE(recorder.wait_for_event("capture:stopped", 2, 5s));
}

// The quit asks the program's watchdog to end before it stops the captures: the watchdog's
// thread ends (it lets go of the state, the last holder here), and the recording the quit stops
// is saved, not reported as a capture that stopped.
TEST_F(RecordingTest, QuitEndsTheWatchdogBeforeItStopsTheCaptures) {
  // The destructor fulfils the promise, so the test can tell when the last shared_ptr to the state
  // has been released.
  struct WatchedState : AppState {
    std::promise<void> gone;
    ~WatchedState() override { gone.set_value(); }
  };
  auto watched = std::make_shared<WatchedState>();
  auto gone = watched->gone.get_future();
  fs::path root = make_temp_dir("tcm-watched");
  watched->clips_dir = root / "clips";
  watched->buffer_dir = root / "buffer";
  watched->recovery_dir = root / "recording-in-progress";
  fs::create_directories(watched->clips_dir);
  fs::create_directories(watched->recovery_dir);
  *watched->slots.lock() = CaptureSlots(capture_test_settings());
  // A leftover one-second recording gives the watchdog's startup salvage something to recover; its
  // toast is the sign that the watchdog is running.
  make_mkv(watched->recovery_dir / "rec-100.mkv", 1.0);

  start_capture_watchdog(recorder.handle(), watched);
  // Its salvage at start has run: the watchdog is up.
  ASSERT_TRUE(recorder.wait_for_event("toast", 1, 60s));
  // This state is not the fixture's, so the recording is started through record_start_blocking
  // directly rather than through call.
  auto started = record_start_blocking(recorder.handle(), *watched);
  ASSERT_TRUE(started.ok()) << started.error();
  ASSERT_TRUE(wait_for_file(watched->slots.lock()->recording->mkv_path, 3s));

  // After on_exit_event the test drops its own reference; the promise becomes ready only when
  // every other holder, the watchdog thread among them, has let go within 30 s.
  on_exit_event(recorder.handle(), watched);
  watched.reset();
  ASSERT_EQ(gone.wait_for(30s), std::future_status::ready) << "the watchdog did not end";

  EXPECT_TRUE(recorder.events_named("capture:stopped").empty());
  std::vector<std::string> names;
  for (const auto& clip : files_in(root / "clips", ".mp4"))
    names.push_back(clip.filename().string());
  // Two clips are expected: the one recovered from rec-100.mkv and the recording the quit saved,
  // which carries no "(recovered)" mark.
  ASSERT_EQ(names.size(), 2u);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names[0].rfind("Tolvecam Recording (recovered) ", 0), 0u) << names[0];
  EXPECT_EQ(names[1].rfind("Tolvecam Recording ", 0), 0u) << names[1];
  EXPECT_EQ(names[1].find("(recovered)"), std::string::npos) << names[1];
  EXPECT_TRUE(files_in(root / "recording-in-progress").empty());
  fs::remove_all(root);
}

// Of the files placed here, only rec-100.mkv is a whole, unlocked, lower-case .mkv recording with
// content; it is the one clip expected.
TEST_F(RecordingTest, SalvageAtStart) {
  fs::create_directories(state->recovery_dir);
  make_mkv(state->recovery_dir / "rec-100.mkv", 2.0);
  write_file(state->recovery_dir / "rec-101.mkv", "");
  make_header_only_mkv(state->recovery_dir / "rec-104.mkv");
  make_mkv(state->recovery_dir / "rec-102.MKV", 1.0);
  write_file(state->recovery_dir / "notes.txt", "keep");
  write_file(state->recovery_dir / ".mkv", "x");
  // A file that another process holds locked, as a running recording of another copy would.
  make_mkv(state->recovery_dir / "rec-103.mkv", 1.0);
  // flock holds an exclusive lock on rec-103.mkv for as long as its sleep runs.
  Child holder(
      {"flock", "--exclusive", (state->recovery_dir / "rec-103.mkv").string(), "sleep", "600"}, {},
      "/dev/null", true);
  // lock_unfinished_recording is polled until it fails, which shows the child has taken the lock;
  // the loop gives up after 10 s.
  auto until = std::chrono::steady_clock::now() + 10s;
  while (lock_unfinished_recording(state->recovery_dir / "rec-103.mkv") &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(20ms);
  ASSERT_FALSE(lock_unfinished_recording(state->recovery_dir / "rec-103.mkv"))
      << "flock never held it";
  // The file of a recording that runs in this process is not touched either.
  ASSERT_TRUE(call("record_start").ok());
  fs::path own = state->slots.lock()->recording->mkv_path;
  ASSERT_TRUE(wait_for_file(own, 3s));

  // Only rec-100.mkv is recovered: the empty and header-only files are deleted, while the
  // upper-case extension, the other names, the locked file and this process's own recording are
  // left alone.
  EXPECT_EQ(recover_unfinished_recordings(recorder.handle(), *state), 1u);

  auto clips = files_in(state->clips_dir, ".mp4");
  ASSERT_EQ(clips.size(), 1u);
  std::string name = clips[0].filename().string();
  EXPECT_EQ(name.rfind("Tolvecam Recording (recovered) ", 0), 0u) << name;
  EXPECT_NEAR(probe_media(clips[0]).duration, 2.0, 0.2);
  EXPECT_TRUE(fs::exists(thumb_path(state->clips_dir, name)));
  EXPECT_EQ(load_library_meta(state->clips_dir)[name]["kind"], "recording");

  EXPECT_FALSE(fs::exists(state->recovery_dir / "rec-100.mkv"));
  EXPECT_FALSE(fs::exists(state->recovery_dir / "rec-101.mkv"));
  EXPECT_FALSE(fs::exists(state->recovery_dir / "rec-104.mkv"));
  EXPECT_TRUE(fs::exists(state->recovery_dir / "rec-102.MKV"));
  EXPECT_TRUE(fs::exists(state->recovery_dir / "notes.txt"));
  EXPECT_TRUE(fs::exists(state->recovery_dir / ".mkv"));
  EXPECT_TRUE(fs::exists(state->recovery_dir / "rec-103.mkv"));
  EXPECT_TRUE(fs::exists(own));

  EXPECT_EQ(event_names(), (std::vector<std::string>{"library:changed", "toast"}));
  auto toast = recorder.events_named("toast")[0].payload;
  EXPECT_EQ(toast, json({{"message", "Recovered 1 unfinished recording(s)"}, {"kind", "info"}}));

  // Nothing left to salvage: no event, no toast.
  recorder.clear();
  // A second pass with nothing left to recover returns 0 and emits no events at all.
  EXPECT_EQ(recover_unfinished_recordings(recorder.handle(), *state), 0u);
  EXPECT_TRUE(recorder.events().empty());
}

TEST_F(RecordingTest, SalvageOfTwoFilesInOneSecondKeepsBoth) {
  fs::create_directories(state->recovery_dir);
  make_mkv(state->recovery_dir / "rec-1.mkv", 1.0);
  make_mkv(state->recovery_dir / "rec-2.mkv", 1.0);
  write_file(state->recovery_dir / "rec-3.mkv", "broken");
  // Two recoveries in the same second must get distinct clip names, and the unreadable rec-3.mkv
  // stays in place.
  EXPECT_EQ(recover_unfinished_recordings(recorder.handle(), *state), 2u);
  EXPECT_EQ(files_in(state->clips_dir, ".mp4").size(), 2u);
  // The one that could not be remuxed waits for the next start.
  EXPECT_TRUE(fs::exists(state->recovery_dir / "rec-3.mkv"));
  EXPECT_EQ(recorder.events_named("toast")[0].payload["message"],
            "Recovered 2 unfinished recording(s)");
}

TEST_F(RecordingTest, NoRecoveryFolderMeansNothingToSay) {
  // With no recovery folder ever created, the salvage returns 0 and stays silent.
  EXPECT_EQ(recover_unfinished_recordings(recorder.handle(), *state), 0u);
  EXPECT_TRUE(recorder.events().empty());
}

}  // namespace
}  // namespace tcm::test
