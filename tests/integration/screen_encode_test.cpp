// The pumps feeding the real ffmpeg, with pictures from Xvfb and sound from PulseAudio.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <thread>

#include "audio/audio_pump.hpp"
#include "audio/sound_pipe.hpp"
#include "screen/screen_stream.hpp"
#include "screen/video_pump.hpp"
#include "support/painter.hpp"
#include "support/pipe_drain.hpp"
#include "support/port_turn.hpp"
#include "support/scoped_env.hpp"
#include "support/servers.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

// The process environment is passed to posix_spawnp so ffmpeg inherits the test's variables.
extern char** environ;

namespace tcm::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// ffmpeg with a pipe on its standard input, as an encoder of the application would run.
struct Encoder {
  // The constructor spawns ffmpeg with the read end of a new pipe as its standard input, stdout
  // going to /dev/null and stderr to `log`, which is truncated; the write end is kept in stdin_fd.
  explicit Encoder(const std::vector<std::string>& args, const fs::path& log) {
    int p[2];
    // O_CLOEXEC keeps both ends out of the child; the dup2 file action gives the child its own fd
    // 0 without that flag.
    EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
    std::vector<std::string> argv{"ffmpeg", "-hide_banner", "-nostats", "-y"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargs;
    for (auto& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[0], 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // EXPECT rather than ASSERT, because a fatal assertion cannot return from a constructor.
    EXPECT_EQ(posix_spawnp(&pid, "ffmpeg", &fa, nullptr, cargs.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    ::close(p[0]);
    // The parent keeps only the write end, so closing stdin_fd gives ffmpeg end of file.
    stdin_fd.reset(p[1]);
  }
  // A child still running at destruction is killed and reaped; after wait() sets pid to -1, the
  // destructor does nothing.
  ~Encoder() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      wait();
    }
  }
  // waitpid blocks until the child exits; the result is its exit code, or -1 when it ended by a
  // signal.
  int wait() {
    int st = 0;
    ::waitpid(pid, &st, 0);
    pid = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  pid_t pid = -1;
  UniqueFd stdin_fd;
};

// 1280 * 720 * 3 / 2 = 1382400 bytes: a full-size luma plane plus chroma at half width and half
// height.
constexpr size_t kFrame = 1280 * 720 * 3 / 2;  // one 720p NV12 picture

// A 720p30 video pump's context whose pictures go through a real pipe into `file`.
struct PicturePipe {
  // The pump writes into the pipe, and PipeDrain reads the other end into `file`, counting bytes
  // and noting frame arrivals.
  PicturePipe(const fs::path& file, std::shared_ptr<LatestFrame> latest,
              std::shared_ptr<PumpStart> start, std::shared_ptr<std::atomic<bool>> stop) {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    drain.emplace(UniqueFd(ends[0]), file, kFrame);
    pump.stdin_fd.reset(ends[1]);
    pump.stop = std::move(stop);
    pump.start = std::move(start);
    pump.latest = std::move(latest);
    pump.fps = 30;
  }
  // Optional, so the drain is built only once the pipe's read end exists.
  std::optional<PipeDrain> drain;
  VideoPumpContext pump;  // for video_pump
};

TEST(ScreenEncode, VideoPumpFeedsTheEncoderAConstantFrameRate) {
  // With SIGPIPE ignored, a write after the reader has gone fails with an error instead of ending
  // the test process.
  std::signal(SIGPIPE, SIG_IGN);
  XServer x;
  Painter paint;
  // The rectangle covers the second monitor, which starts at x 1920; stream index 1 is expected to
  // capture it.
  paint.rect(1920, 0, 1920, 1080, 0xff0000);
  fs::path dir = make_temp_dir("tcm-encode");

  auto stream = start_screen_stream(1, 720, 30, false, false);
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_NE(wait_first_frame(stream->latest, 4), nullptr);
  // The pump's clock is fixed at this instant, so arrival times below are measured from the same
  // origin.
  const auto start = std::chrono::steady_clock::now();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  PicturePipe pictures(dir / "video.nv12", stream->latest, std::make_shared<PumpStart>(start),
                       stop);
  PipeDrain& drain = *pictures.drain;
  std::thread pump(video_pump, std::move(pictures.pump));
  // Three seconds' worth of the still picture, repeated at the rate.
  ASSERT_TRUE(wait_until([&] { return drain.bytes() >= 90 * kFrame; }, 30s));
  stop->store(true);
  pump.join();
  const double ended =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The drain is finished only after the pump has joined, so every written byte is counted.
  drain.finish();
  stop_screen_stream(std::move(*stream));

  // Never a picture ahead of the clock: picture k goes out no sooner than k/30 s after the start.
  const size_t whole = drain.bytes() / kFrame;
  // At most one frame per 1/30 s plus one; for example, stopping at 3.2 s allows at most 97 whole
  // frames.
  EXPECT_LE(whole, static_cast<size_t>(ended * 30) + 1);
  auto arrivals = drain.arrivals();
  // Frame k may not arrive before k/30 s; the 1e-6 slack absorbs floating-point rounding.
  for (size_t k = 0; k < arrivals.size(); ++k)
    ASSERT_GE(std::chrono::duration<double>(arrivals[k] - start).count(), k / 30.0 - 1e-6)
        << "picture " << k;

  // ffmpeg takes every whole picture written.
  fs::path out = dir / "video.mp4";
  ASSERT_EQ(run_command({"ffmpeg", "-v", "error", "-f", "rawvideo", "-pix_fmt", "nv12", "-s",
                         "1280x720", "-r", "30", "-i", (dir / "video.nv12").string(), "-c:v",
                         "libx264", "-preset", "ultrafast", out.string()})
                .status,
            0);
  // The csv output is "width,height,frames", parsed by the sscanf below.
  auto frames = run_command({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                             "-show_entries", "stream=nb_read_frames,width,height", "-of",
                             "csv=p=0", out.string()});
  ASSERT_EQ(frames.status, 0);
  int w = 0, h = 0, n = 0;
  ASSERT_EQ(std::sscanf(frames.out.c_str(), "%d,%d,%d", &w, &h, &n), 3) << frames.out;
  EXPECT_EQ(w, 1280);
  EXPECT_EQ(h, 720);
  // The encoder must keep every whole raw frame; a trailing partial frame is not counted in
  // `whole`.
  EXPECT_EQ(static_cast<size_t>(n), whole);
  EXPECT_GE(n, 90);

  // The encoded picture is the red of the monitor (BT.709 video range, after x264).
  auto raw = run_command({"ffmpeg", "-v", "error", "-i", out.string(), "-frames:v", "1", "-f",
                          "rawvideo", "-pix_fmt", "nv12", "pipe:1"});
  // The first frame is decoded back to NV12, so the output must be exactly one frame's size.
  ASSERT_EQ(raw.out.size(), 1280u * 720 * 3 / 2);
  const auto* p = reinterpret_cast<const uint8_t*>(raw.out.data());
  // The offset skips the luma plane, then 180 rows of the half-height chroma plane, then 640 bytes
  // into the interleaved U,V pairs; that is the pair for the pixel at the picture's centre, with V
  // in the next byte.
  size_t c = 1280 * 720 + 180 * 1280 + 640;
  // The luma sample at row 360, column 640 is the centre pixel.
  EXPECT_NEAR(p[360 * 1280 + 640], 63, 4);
  EXPECT_NEAR(p[c], 102, 4);
  EXPECT_NEAR(p[c + 1], 240, 4);
  fs::remove_all(dir);
}

// Waits until sound (not silence) has reached every queue of the stream: a player's sound
// reaches the sink only after the player's own buffering.
bool wait_for_sound(const ScreenStream& stream) {
  // Up to 500 tries 10 ms apart, about five seconds in all, before giving up.
  for (int i = 0; i < 500; ++i) {
    bool all = true;
    for (const auto& q : stream.audio_queues) {
      // Each queue is held under its lock only while its tail is scanned.
      auto held = q->lock();
      const std::vector<float>& samples = held->samples;
      bool loud = false;
      // Only the last 960 samples are examined, or all of them when fewer are held; any value
      // above 0.05 in magnitude counts as sound.
      for (size_t k = samples.size() > 960 ? samples.size() - 960 : 0; k < samples.size(); ++k)
        loud = loud || std::fabs(samples[k]) > 0.05f;
      all = all && loud;
    }
    if (all) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Records the stream's sound through the pump and ffmpeg (AAC) for `seconds`, and answers
// the decoded result as interleaved stereo floats at 48 kHz.
std::vector<float> record_sound(ScreenStream& stream, const fs::path& dir, double seconds) {
  // The result is returned empty when no sound pipe can be made, after the test is marked failed.
  auto pipe = create_sound_pipe();
  EXPECT_TRUE(pipe) << pipe.error();
  if (!pipe) return {};
  fs::path out = dir / "sound.m4a";
  // ffmpeg reads 48 kHz stereo f32le from the sound pipe's path, not from its standard input.
  Encoder enc({"-f", "f32le", "-ar", "48000", "-ac", "2", "-i", pipe->path().string(), "-c:a",
               "aac", "-b:a", "192k", out.string()},
              dir / "ffmpeg.log");
  // Standard input is not used for the sound, so its write end is closed at once.
  enc.stdin_fd.reset();
  AudioPumpContext ctx;
  ctx.sound_pipe_path = pipe->path();
  ctx.audio_queues = stream.audio_queues;
  ctx.stop = std::make_shared<std::atomic<bool>>(false);
  ctx.start = std::make_shared<PumpStart>(std::chrono::steady_clock::now());
  auto stop = ctx.stop;
  std::thread pump(audio_pump, std::move(ctx));
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  // The pump is stopped and joined before waiting on ffmpeg, whose exit status must be 0; its log
  // is printed otherwise.
  stop->store(true);
  pump.join();
  EXPECT_EQ(enc.wait(), 0) << read_file(dir / "ffmpeg.log");
  auto probe = run_command({"ffprobe", "-v", "error", "-show_entries",
                            "stream=sample_rate,channels", "-of", "csv=p=0", out.string()});
  // The AAC file must still be 48 kHz stereo, whatever rate the sink ran at.
  EXPECT_EQ(probe.out, "48000,2\n");
  auto raw = run_command({"ffmpeg", "-v", "error", "-i", out.string(), "-f", "f32le", "-ac", "2",
                          "-ar", "48000", "pipe:1"});
  // The decoded bytes are reinterpreted as 4-byte floats; any trailing partial float is dropped.
  std::vector<float> samples(raw.out.size() / 4);
  std::memcpy(samples.data(), raw.out.data(), samples.size() * 4);
  return samples;
}

// The left channel from `from` to `to` seconds.
std::vector<float> left_channel(const std::vector<float>& stereo, double from, double to) {
  std::vector<float> out;
  // Here i counts stereo frames, so 0.3 to 2.2 s covers frames 14400 to 105599 and picks the even,
  // left samples; the loop also stops at the end of the data.
  for (size_t i = static_cast<size_t>(from * 48000); i < stereo.size() / 2 && i < to * 48000; ++i)
    out.push_back(stereo[i * 2]);
  return out;
}

// Frequency from the first to the last rising zero crossing (interpolated).
double measured_frequency(const std::vector<float>& s) {
  double first = -1, last = -1;
  int rises = 0;
  for (size_t i = 1; i < s.size(); ++i) {
    // Only a rise from negative to zero or above counts, so each period of the tone is counted
    // once.
    if (s[i - 1] < 0 && s[i] >= 0) {
      // Linear interpolation between the two samples; for example -0.2 then 0.6 puts the crossing
      // a quarter of the way past sample i-1.
      double t = (i - 1) + s[i - 1] / (s[i - 1] - s[i]);
      if (first < 0) first = t;
      last = t;
      ++rises;
    }
  }
  if (rises < 2) return 0;
  // Here rises-1 whole periods span last-first samples; for example, 1001 rises over 48000 samples
  // gives 1000 Hz.
  return (rises - 1) / ((last - first) / 48000.0);
}

// Power of one frequency (Goertzel), normalised by the length.
double tone_power(const std::vector<float>& s, double freq) {
  // Goertzel coefficient k = 2cos(w); for 1000 Hz, w = 2π/48.
  const double w = 2 * M_PI * freq / 48000.0, k = 2 * std::cos(w);
  double a = 0, b = 0;
  for (float v : s) {
    double n = v + k * a - b;
    b = a;
    a = n;
  }
  // The final a²+b²-k·a·b is the squared magnitude at freq; dividing by N² makes windows of
  // different lengths comparable.
  return (a * a + b * b - k * a * b) / (double(s.size()) * s.size());
}

TEST(ScreenEncode, SystemToneComesOutOfTheSoundPipeAt48k) {
  struct Case {
    const char* what;
    unsigned sink_rate;
    const char* float_sink_rate;  // a float sink made the default instead, or null
  };
  // The three cases are a 16-bit sink at 48 kHz, a 16-bit sink at 44.1 kHz, and a float32 sink at
  // 44.1 kHz made the default; each time the output must be 48 kHz.
  const Case cases[] = {
      {"16-bit interleaved at 48 kHz", 48000, nullptr},
      {"16-bit interleaved at 44.1 kHz", 44100, nullptr},
      {"float planar at 44.1 kHz", 48000, "44100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    XServer x;
    PulseServer pulse(PulseServer::Options{c.sink_rate, true});
    std::string sink = "tsink";
    if (c.float_sink_rate) {
      sink = "fsink";
      // An extra null sink in float32le at the case's rate becomes the default sink, and the tone
      // is played into it.
      ASSERT_EQ(
          pulse
              .pactl({"load-module", "module-null-sink", "sink_name=fsink", "format=float32le",
                      std::string("rate=") + c.float_sink_rate, "channels=2"})
              .status,
          0);
      pulse.pactl({"set-default-sink", "fsink"});
    }
    fs::path dir = make_temp_dir("tcm-sound");
    // Screen 0 at height 180 and 10 frames/s with system sound only, hence exactly one audio
    // queue.
    auto stream = start_screen_stream(0, 180, 10, true, false);
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_EQ(stream->audio_queues.size(), 1u);
    Child tone = pulse.play_tone(sink, 1000, 10);
    ASSERT_TRUE(wait_for_sound(*stream));
    auto sound = record_sound(*stream, dir, 2.5);
    stop_screen_stream(std::move(*stream));
    // The window starts at 0.3 s and ends at 2.2 s, leaving out the edges of the 2.5 s recording.
    auto left = left_channel(sound, 0.3, 2.2);
    ASSERT_GT(left.size(), 48000u);
    double peak = 0;
    for (float v : left) peak = std::max(peak, double(std::fabs(v)));
    EXPECT_GT(peak, 0.05) << "the tone is audible";
    // No gap: every 20 ms of the window carries the tone.
    for (size_t i = 0; i + 960 <= left.size(); i += 960) {
      double e = 0;
      for (size_t k = i; k < i + 960; ++k) e += double(left[k]) * left[k];
      ASSERT_GT(std::sqrt(e / 960), peak / 3) << "at sample " << i;
    }
    EXPECT_NEAR(measured_frequency(left), 1000.0, 10.0);
    fs::remove_all(dir);
  }
}

TEST(ScreenEncode, MicrophoneIsMixedWithSystemSound) {
  XServer x;
  PulseServer pulse;
  fs::path dir = make_temp_dir("tcm-mix");
  auto stream = start_screen_stream(0, 180, 10, true, true);
  ASSERT_TRUE(stream) << stream.error();
  // System sound and microphone give two queues; the tones 1000 Hz and 2500 Hz go to the system
  // sink and to the microphone's feed.
  ASSERT_EQ(stream->audio_queues.size(), 2u);
  Child system_tone = pulse.play_tone("tsink", 1000, 10);
  Child mic_tone = pulse.play_tone("micfeed", 2500, 10);
  ASSERT_TRUE(wait_for_sound(*stream));
  auto sound = record_sound(*stream, dir, 2.5);
  stop_screen_stream(std::move(*stream));
  auto left = left_channel(sound, 0.3, 2.2);
  // Dropping the first sample shifts the interleaving, so left_channel picks the right channel.
  auto right = left_channel(std::vector<float>(sound.begin() + 1, sound.end()), 0.3, 2.2);
  ASSERT_GT(left.size(), 48000u);
  for (const auto* ch : {&left, &right}) {
    // The power at 1700 Hz, which neither tone uses, is the reference; both tones must be 100
    // times stronger in each channel.
    double off = tone_power(*ch, 1700);
    EXPECT_GT(tone_power(*ch, 1000), 100 * off) << "system tone";
    EXPECT_GT(tone_power(*ch, 2500), 100 * off) << "microphone tone, on both sides";
  }
  fs::remove_all(dir);
}

TEST(ScreenEncode, BothPumpsFeedOneEncoderInStep) {
  std::signal(SIGPIPE, SIG_IGN);
  XServer x;
  PulseServer pulse;
  Painter paint;
  paint.rect(0, 0, 1920, 1080, 0x0000ff);
  fs::path dir = make_temp_dir("tcm-av");
  auto stream = start_screen_stream(0, 720, 30, true, false);
  ASSERT_TRUE(stream) << stream.error();
  Child tone = pulse.play_tone("tsink", 1000, 10);
  ASSERT_TRUE(wait_for_sound(*stream));
  ASSERT_NE(wait_first_frame(stream->latest, 4), nullptr);
  auto pipe = create_sound_pipe();
  ASSERT_TRUE(pipe) << pipe.error();
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // As in a capture: the video pump fixes the start once the reader has the first picture.
  PicturePipe picture_pipe(dir / "video.nv12", stream->latest, std::make_shared<PumpStart>(), stop);
  PipeDrain& pictures = *picture_pipe.drain;
  // A second drain reads the sound pipe into sound.f32, standing in for the encoder's audio input.
  PipeDrain sound(pipe->path(), dir / "sound.f32");
  VideoPumpContext& video = picture_pipe.pump;
  AudioPumpContext audio;
  audio.sound_pipe_path = pipe->path();
  audio.audio_queues = stream->audio_queues;
  audio.stop = stop;
  audio.start = video.start;
  std::thread video_thread(video_pump, std::move(video));
  std::thread audio_thread(audio_pump, std::move(audio));
  ASSERT_TRUE(wait_until([&] { return pictures.bytes() >= 90 * kFrame; }, 30s));
  // One flag stops both pumps; both are joined before the drains are finished.
  stop->store(true);
  video_thread.join();
  audio_thread.join();
  pictures.finish();
  sound.finish();
  stop_screen_stream(std::move(*stream));

  // Both inputs into one encoder, as a capture's ffmpeg reads them.
  fs::path out = dir / "clip.mp4";
  ASSERT_EQ(run_command({"ffmpeg",
                         "-v",
                         "error",
                         "-f",
                         "rawvideo",
                         "-pix_fmt",
                         "nv12",
                         "-s",
                         "1280x720",
                         "-r",
                         "30",
                         "-i",
                         (dir / "video.nv12").string(),
                         "-f",
                         "f32le",
                         "-ar",
                         "48000",
                         "-ac",
                         "2",
                         "-i",
                         (dir / "sound.f32").string(),
                         "-c:v",
                         "libx264",
                         "-preset",
                         "ultrafast",
                         "-c:a",
                         "aac",
                         out.string()})
                .status,
            0);
  // The video length expected from the whole frames written; 93 frames gives 3.1 s.
  const double pictures_s = static_cast<double>(pictures.bytes() / kFrame) / 30.0;

  auto probe = run_command({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,duration",
                            "-of", "csv=p=0", out.string()});
  double video_s = 0, audio_s = 0;
  std::istringstream lines(probe.out);
  // Each line is "codec_type,duration"; a line starting with "video" sets video_s, and any other
  // sets audio_s.
  for (std::string line; std::getline(lines, line);) {
    auto comma = line.find(',');
    ASSERT_NE(comma, std::string::npos) << probe.out;
    double d = std::stod(line.substr(comma + 1));
    (line.rfind("video", 0) == 0 ? video_s : audio_s) = d;
  }
  EXPECT_NEAR(video_s, pictures_s, 0.05) << probe.out;
  EXPECT_GE(video_s, 3.0 - 0.05) << probe.out;
  // The sound runs a tenth of a second behind the pictures, no more.
  EXPECT_NEAR(audio_s, video_s - 0.1, 0.1) << probe.out;
  fs::remove_all(dir);
}

TEST(ScreenEncode, SoundOutputsFollowTheChoicesAndNeedARealMicrophone) {
  struct Case {
    bool server_has_mic, system_audio, microphone;
    // The table covers every choice with a microphone present and without one; without it, asking
    // for the microphone fails the start, while system sound alone still works.
    int queues;  // -1: the start fails
  };
  const Case cases[] = {
      {true, false, false, 0}, {true, true, false, 1},  {true, false, true, 1},
      {true, true, true, 2},   {false, true, true, -1}, {false, false, true, -1},
      {false, true, false, 1},
  };
  XServer x;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mic on server " << c.server_has_mic << ", system "
                                      << c.system_audio << ", microphone " << c.microphone);
    PulseServer pulse(PulseServer::Options{48000, c.server_has_mic});
    auto s = start_screen_stream(0, 720, 30, c.system_audio, c.microphone);
    if (c.queues < 0) {
      EXPECT_FALSE(s);
      continue;
    }
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->audio_queues.size(), static_cast<size_t>(c.queues));
    stop_screen_stream(std::move(*s));
  }
}

// The start fails with the text it always had and the cause after it.
TEST(ScreenEncode, SoundWithoutAWorkingSoundServerCannotAttachAndSaysWhy) {
  XServer x;
  fs::path dir = make_temp_dir("tcm-deaf");
  // A server that accepts connections and never answers.
  fs::path sock = dir / "native";
  // The socket is bound and listening but never accepts, so a client connects and then waits for a
  // reply that never comes.
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // At most size-1 bytes are copied, and the zero-initialised addr keeps the last byte as the
  // terminator.
  std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  // A real server that lets in only the holders of its cookie; ours is another. Its port lies
  // below the range of ports handed out at random.
  PortTurn turn(29313);
  // A real server on port 29313 which the client will try with a cookie it was not given.
  PulseServer locked(PulseServer::Options{48000, true, 29313});
  // The cookie file holds 256 'x' bytes, different from the locked server's, so access is denied.
  write_file(dir / "cookie", std::string(256, 'x'));
  struct Case {
    std::string server, message;
  };
  const Case cases[] = {
      {"unix:/nonexistent/tolvecam-pulse",
       "Couldn't attach to the sound stream. No sound server answers at "
       "unix:/nonexistent/tolvecam-pulse."},
      {"unix:" + sock.string(), "Couldn't attach to the sound stream. The sound server at unix:" +
                                    sock.string() + " does not answer."},
      {locked.tcp_server(), "Couldn't attach to the sound stream. The sound server at " +
                                locked.tcp_server() + " denied access."},
  };
  for (const Case& c : cases) {
    // The environment change lasts one case: PULSE_SERVER selects the server and PULSE_COOKIE the
    // cookie file.
    ScopedEnv env;
    env.set("PULSE_SERVER", c.server.c_str());
    env.set("PULSE_COOKIE", (dir / "cookie").c_str());
    auto t0 = std::chrono::steady_clock::now();
    auto s = start_screen_stream(0, 720, 30, true, false);
    ASSERT_FALSE(s) << c.server;
    EXPECT_EQ(s.error(), c.message);
    // Each failure, including the silent server's, must come within 8 s.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 8s) << c.server;
  }
  ::close(listener);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tcm::test
