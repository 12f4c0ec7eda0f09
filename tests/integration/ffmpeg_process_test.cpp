/*
 * These integration tests run the real ffmpeg through run_ffmpeg and spawn_ffmpeg, and check how
 * the program is chosen, how an encoder is probed and cached, and how capture and buffer sessions
 * are stopped. Each test picks the program through TCM_FFMPEG, held in a ScopedEnv. Setting it to
 * nullptr falls back to the ffmpeg link beside the test executable. A shell wrapper logs every run
 * so the tests can count the probe's calls. The stop tests time each stop and use waitpid and kill
 * to prove the child was reaped and nothing is left running.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "app/app_state.hpp"
#include "capture/capture_session.hpp"
#include "capture/encoder_probe.hpp"
#include "capture/session_stop.hpp"
#include "capture/sessions.hpp"
#include "process/ffmpeg_process.hpp"
#include "segments/segment_names.hpp"
#include "support/scoped_env.hpp"
#include "support/servers.hpp"
#include "support/temp_home.hpp"

namespace tcm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The real ffmpeg behind a wrapper that notes every run.
struct CountingFfmpeg {
  fs::path dir = test::make_temp_dir("tcm-ffwrap");
  fs::path log = dir / "calls";
  fs::path script = dir / "ffmpeg-wrapper";
  CountingFfmpeg() {
    // The wrapper appends its whole argument list as one line to the log, then execs ffmpeg with
    // the same arguments, so the exit status and output are ffmpeg's own.
    test::write_file(script,
                     "#!/bin/sh\necho \"$*\" >> '" + log.string() + "'\nexec ffmpeg \"$@\"\n");
    // Without the execute bit the script could not be started as a program.
    fs::permissions(script, fs::perms::owner_all);
  }
  ~CountingFfmpeg() { fs::remove_all(dir); }
  // Splits the log into one entry per run. For "a\nb\n": at=0 finds nl=1 and gives "a", at=2 finds
  // nl=3 and gives "b", and at=4 equals the size, so the loop stops.
  std::vector<std::string> calls() const {
    std::vector<std::string> out;
    std::string all = test::read_file(log);
    for (size_t at = 0; at < all.size();) {
      size_t nl = all.find('\n', at);
      out.push_back(all.substr(at, nl - at));
      at = nl + 1;
    }
    return out;
  }
};

// waitpid fails with ECHILD only when the pid is no longer a child of this process, that is,
// someone already reaped it. A live child (0) or a zombie reaped by this very call (pid) both give
// false.
bool is_reaped(pid_t pid) {
  int status;
  return ::waitpid(pid, &status, WNOHANG) < 0 && errno == ECHILD;
}

// The input is a generated source, not stdin, paced in real time by -re for 120 seconds, so the
// end of stdin does not stop it and only a kill ends it early.
const ArgList kIgnoresEndOfInput = {
    "-hide_banner",       "-loglevel", "error", "-re", "-f",   "lavfi", "-i",
    "color=s=32x32:r=10", "-t",        "120",   "-f",  "null", "-"};

TEST(EncoderProbe, ChoosesLibx264ByRunningFfmpegAndCachesIt) {
  CountingFfmpeg ff;
  test::ScopedEnv env;
  env.set("TCM_FFMPEG", ff.script.string().c_str());
  AppState state;
  EXPECT_EQ(probe_encoder(state), "libx264");
  auto calls = ff.calls();
  // Both attempts pass through the wrapper, so the log shows the order in which the encoders were
  // tried.
  ASSERT_EQ(calls.size(), 2u) << "h264_videotoolbox fails here, then libx264 is tried";
  EXPECT_NE(calls[0].find("-c:v h264_videotoolbox"), std::string::npos);
  EXPECT_NE(calls[1].find("-c:v libx264"), std::string::npos);
  EXPECT_EQ(state.slots.lock()->encoder_cache, std::optional<std::string>("libx264"));

  // The second probe is answered from encoder_cache, which is why the log still holds two runs.
  EXPECT_EQ(probe_encoder(state), "libx264");
  EXPECT_EQ(ff.calls().size(), 2u) << "a cached name runs nothing";
}

TEST(EncoderProbe, NoWorkingFfmpegFallsBackToLibx264) {
  test::ScopedEnv env;
  env.set("TCM_FFMPEG", "/nonexistent/ffmpeg");
  AppState state;
  EXPECT_EQ(probe_encoder(state), "libx264");
  EXPECT_EQ(state.slots.lock()->encoder_cache, std::optional<std::string>("libx264"));
}

TEST(FfmpegCommand, ProgramChoice) {
  // The test binary's own path, whose directory is where ffmpeg_program looks when TCM_FFMPEG is
  // unset.
  fs::path exe = fs::read_symlink("/proc/self/exe");
  {
    test::ScopedEnv env;
    env.set("TCM_FFMPEG", nullptr);
    EXPECT_EQ(ffmpeg_program(), (exe.parent_path() / "ffmpeg").string());
    // The build puts a link to ffmpeg beside the executable, so it runs.
    auto out = run_ffmpeg({"-hide_banner", "-version"});
    ASSERT_TRUE(out.ok()) << out.error();
    EXPECT_EQ(out->rfind("ffmpeg version", 0), 0u);
  }
  {
    test::ScopedEnv env;
    env.set("TCM_FFMPEG", "/opt/my ffmpeg");
    EXPECT_EQ(ffmpeg_program(), "/opt/my ffmpeg");
    // The path with a space is used whole as the program, and the arguments pass through
    // unchanged, "a b" included, with no splitting.
    EXPECT_EQ(ffmpeg_command({"-i", "a b"}).args, (ArgList{"-i", "a b"}));
  }
  {
    test::ScopedEnv env;
    env.set("TCM_FFMPEG", "/opt/\xff\xfe");
    EXPECT_EQ(ffmpeg_program(), (exe.parent_path() / "ffmpeg").string()) << "not UTF-8: ignored";
  }
  // An absolute path that does not exist, a bare name that is not found and an empty value must
  // all give the same start error from both entry points.
  for (const char* missing : {"/nonexistent/ffmpeg", "tcm-no-such-program", ""}) {
    test::ScopedEnv env;
    env.set("TCM_FFMPEG", missing);
    const std::string want = "couldn't start ffmpeg: No such file or directory (os error 2)";
    auto run = run_ffmpeg({"-version"});
    ASSERT_FALSE(run.ok()) << missing;
    EXPECT_EQ(run.error(), want) << missing;
    auto spawn = spawn_ffmpeg({"-version"});
    ASSERT_FALSE(spawn.ok()) << missing;
    EXPECT_EQ(spawn.error(), want) << missing;
  }
}

TEST(RunFfmpeg, OutputOnSuccessAndStderrTailOnFailure) {
  test::ScopedEnv env;
  env.set("TCM_FFMPEG", nullptr);
  // 300 frames of 64x64 grey: 1.2 MB on standard output, read whole.
  auto frames = run_ffmpeg({"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                            "color=c=white:s=64x64:r=30", "-frames:v", "300", "-f", "rawvideo",
                            "-pix_fmt", "gray", "-"});
  ASSERT_TRUE(frames.ok()) << frames.error();
  // 300 frames of 64*64 one-byte pixels come to 1,228,800 bytes, which shows the whole of standard
  // output was read.
  ASSERT_EQ(frames->size(), 300u * 64 * 64);
  EXPECT_EQ(static_cast<unsigned char>((*frames)[12345]), 255) << "full-range white";

  auto failed = run_ffmpeg({"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "color",
                            "-c:v", "h264_videotoolbox", "-f", "null", "-"});
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().find("Unknown encoder 'h264_videotoolbox'"), std::string::npos)
      << failed.error();
  // Running stderr_tail again changes nothing, so the error already is a trimmed tail.
  EXPECT_EQ(failed.error(), stderr_tail(failed.error())) << "trimmed, at most 400 bytes";
}

TEST(FfmpegSession, StopKillsAnFfmpegThatIgnoresTheEndOfItsInput) {
  test::ScopedEnv env;
  env.set("TCM_FFMPEG", nullptr);
  auto session = spawn_ffmpeg(kIgnoresEndOfInput);
  ASSERT_TRUE(session.ok()) << session.error();
  pid_t pid = session->child.pid;
  // Gives ffmpeg time to be running before it is stopped.
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(session_is_running(*session));
  auto t0 = Clock::now();
  stop_capture_session(std::move(*session));
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  // The 7.9 to 9.5 second window requires stop to wait about eight seconds for a voluntary exit
  // before it forces the process down.
  EXPECT_GE(secs, 7.9);
  EXPECT_LT(secs, 9.5);
  EXPECT_TRUE(is_reaped(pid));
  // Signal 0 only tests whether the pid exists, so failure means the process is gone.
  EXPECT_NE(::kill(pid, 0), 0) << "no process is left behind";
}

TEST(FfmpegSession, StopLetsAnFfmpegReadingStdinFinishItsFile) {
  test::ScopedEnv env;
  env.set("TCM_FFMPEG", nullptr);
  fs::path dir = test::make_temp_dir("tcm-spawn");
  fs::path out = dir / "out.mkv";
  auto session = spawn_ffmpeg({"-hide_banner", "-loglevel", "error", "-y", "-f", "rawvideo",
                               "-pix_fmt", "gray", "-video_size", "16x16", "-framerate", "10", "-i",
                               "-", "-c:v", "libx264", "-f", "matroska", out.string()});
  ASSERT_TRUE(session.ok()) << session.error();
  // Each frame is 16*16 = 256 bytes of one grey value, matching the declared gray 16x16 input, so
  // twenty writes make twenty frames.
  std::string frame(16 * 16, '\x80');
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(::write(session->child.stdin_fd.get(), frame.data(), frame.size()), 256);
  pid_t pid = session->child.pid;
  auto t0 = Clock::now();
  stop_capture_session(std::move(*session));
  EXPECT_LT(Clock::now() - t0, 4s) << "the end of its input lets ffmpeg finish, no kill";
  EXPECT_TRUE(is_reaped(pid));
  auto probe =
      test::run_command({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                         "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", out.string()});
  EXPECT_EQ(probe.status, 0);
  // Counting the decoded frames shows that all 20 reached the file, so ffmpeg ended on its own
  // rather than being killed partway.
  EXPECT_EQ(probe.out, "20\n");
  fs::remove_all(dir);
}

TEST(FfmpegSession, EarlyExitIsSeenAndItsStandardErrorKept) {
  test::ScopedEnv env;
  env.set("TCM_FFMPEG", nullptr);
  auto session = spawn_ffmpeg({"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "color",
                               "-c:v", "h264_videotoolbox", "-f", "null", "-"});
  ASSERT_TRUE(session.ok()) << session.error();
  // One deadline bounds both the wait for the exit and the wait for the stderr text.
  auto deadline = Clock::now() + 10s;
  while (session_is_running(*session) && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  ASSERT_FALSE(session_is_running(*session));
  // A second query after the exit must still report not running, using the status kept from the
  // first.
  EXPECT_FALSE(session_is_running(*session)) << "the kept status answers again";
  std::string tail;
  // The captured stderr may lag behind the exit, so it is polled until the expected text shows up.
  while (Clock::now() < deadline) {
    tail = stderr_tail(session->stderr_text->text());
    if (tail.find("Unknown encoder") != std::string::npos) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_NE(tail.find("Unknown encoder 'h264_videotoolbox'"), std::string::npos) << tail;
  auto t0 = Clock::now();
  stop_capture_session(std::move(*session));
  EXPECT_LT(Clock::now() - t0, 1s) << "an ended ffmpeg is not waited for";
}

TEST(FfmpegSession, DroppedSessionLeavesNoProcess) {
  test::ScopedEnv env;
  env.set("TCM_FFMPEG", nullptr);
  pid_t pid;
  {
    // This ffmpeg reads raw frames from stdin, so it runs until that input ends or it is killed.
    auto session = spawn_ffmpeg({"-hide_banner", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt",
                                 "gray", "-video_size", "16x16", "-i", "-", "-f", "null", "-"});
    ASSERT_TRUE(session.ok()) << session.error();
    pid = session->child.pid;
  }
  // The session went out of scope without an explicit stop, and the test requires its child to be
  // reaped anyway.
  EXPECT_TRUE(is_reaped(pid));
}

TEST(BufferStop, StopsTheCaptureAndRemovesTheFolder) {
  test::ScopedEnv env;
  env.set("TCM_FFMPEG", nullptr);
  fs::path dir = test::make_temp_dir("tcm-buffer");
  // A segment file and a segment list make the folder non-empty, so the stop has to delete it
  // whole.
  test::write_file(dir / segment_file_name(0), "x");
  test::write_file(dir / kSegmentListName, "seg000.ts,0.0,5.0\n");
  auto buffer = std::make_unique<BufferSession>();
  buffer->folder = dir;
  auto session = spawn_ffmpeg({"-hide_banner", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt",
                               "gray", "-video_size", "16x16", "-i", "-", "-f", "null", "-"});
  ASSERT_TRUE(session.ok());
  pid_t pid = session->child.pid;
  buffer->session = std::move(*session);
  stop_buffer_session(std::move(buffer));
  EXPECT_TRUE(is_reaped(pid));
  EXPECT_FALSE(fs::exists(dir));

  // A folder deleted meanwhile is no error.
  BufferSession gone;
  gone.folder = dir;
  // -version exits at once, so this session's process may already be gone when it is stopped.
  auto second = spawn_ffmpeg({"-hide_banner", "-version"});
  ASSERT_TRUE(second.ok());
  gone.session = std::move(*second);
  stop_buffer_session(std::move(gone));
  EXPECT_FALSE(fs::exists(dir));
}

}  // namespace
}  // namespace tcm
