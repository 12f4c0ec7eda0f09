#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <thread>
#include <tuple>

#include "audio/audio_pump.hpp"
#include "audio/sound_pipe.hpp"
#include "platform/private_dir.hpp"
#include "support/pipe_fill.hpp"
#include "support/scoped_env.hpp"
#include "support/wait.hpp"

namespace tcm {
namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

struct AudioPumpRig {
  AudioPumpRig(std::chrono::duration<double> started_ago,
               std::vector<std::shared_ptr<AudioQueue>> queues = {}) {
    std::signal(SIGPIPE, SIG_IGN);
    auto p = create_sound_pipe();
    EXPECT_TRUE(p) << p.error();
    pipe.emplace(std::move(*p));
    AudioPumpContext ctx;
    ctx.sound_pipe_path = pipe->path();
    ctx.audio_queues = std::move(queues);
    ctx.stop = stop;
    pump_start = clock::now() - std::chrono::duration_cast<clock::duration>(started_ago);
    ctx.start = std::make_shared<PumpStart>(pump_start);
    thread = std::thread(audio_pump, std::move(ctx));
  }
  ~AudioPumpRig() {
    stop->store(true);
    if (reader >= 0) ::close(reader);
    if (thread.joinable()) thread.join();
  }
  void open_reader() { reader = ::open(pipe->path().c_str(), O_RDONLY | O_NONBLOCK); }
  // Seconds since the pump's start instant.
  double elapsed() const {
    return std::chrono::duration<double>(clock::now() - pump_start).count();
  }
  // Everything that arrives within `d` (and at least `at_least` samples if they come within a
  // second), as floats; `first_at` is when the first byte came, in seconds since pump_start.
  std::vector<float> read_for(std::chrono::milliseconds d, size_t at_least = 0,
                              double* first_at = nullptr) {
    std::vector<uint8_t> bytes;
    auto until = clock::now() + d;
    auto give_up = clock::now() + 1s;
    uint8_t buf[65536];
    while (clock::now() < until || (bytes.size() < at_least * 4 && clock::now() < give_up)) {
      pollfd pfd{reader, POLLIN, 0};
      ::poll(&pfd, 1, 5);
      ssize_t n = ::read(reader, buf, sizeof buf);
      if (n > 0) {
        if (bytes.empty() && first_at) *first_at = elapsed();
        bytes.insert(bytes.end(), buf, buf + n);
      }
    }
    std::vector<float> out(bytes.size() / 4);
    if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
  }
  std::optional<SoundPipe> pipe;
  int reader = -1;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  clock::time_point pump_start;
  std::thread thread;
};

TEST(AudioPump, WritesTheClockLessATenthOfASecond) {
  AudioPumpRig rig(1100ms);
  rig.open_reader();
  auto got = rig.read_for(40ms, 48000 * 2);
  // One second was due at once, then real time, never ahead of the clock less 0.1 s.
  EXPECT_GE(got.size(), 48000u * 2);
  EXPECT_LE(got.size(), static_cast<size_t>((rig.elapsed() - 0.1) * 48000) * 2);
  EXPECT_EQ(got.size() % 2, 0u);
  for (float v : got) ASSERT_EQ(v, 0.0f) << "no sound queued: silence";
}

TEST(AudioPump, NothingButTheLeadInInTheFirstTenthOfASecond) {
  AudioPumpRig rig(0ms);
  rig.open_reader();
  // ffmpeg reads an input's first bytes as it opens it: two frames of silence go at once.
  EXPECT_EQ(rig.read_for(50ms, 4), std::vector<float>(4, 0.0f));
  double first_at = -1;
  EXPECT_FALSE(rig.read_for(200ms, 1, &first_at).empty());
  EXPECT_GE(first_at, 0.1);
}

TEST(AudioPump, SkipsWhatIsMoreThanThreeSecondsBehind) {
  AudioPumpRig rig(5s);
  rig.open_reader();
  auto got = rig.read_for(50ms);
  // Without the skip 4.9 s would come at once; with it only what fell due after the jump.
  EXPECT_LE(got.size(), static_cast<size_t>((rig.elapsed() - 5.0) * 48000 + 1) * 2);
}

TEST(AudioPump, MixesTheQueuesIntoThePipe) {
  auto system = std::make_shared<AudioQueue>();
  auto mic = std::make_shared<AudioQueue>();
  // Sound from before the pump's start would put all later sound behind the picture.
  audio_queue_append(*system, std::vector<float>(24000, 0.9f));
  system->lock()->playing = true;
  AudioPumpRig rig(120ms, {system, mic});
  rig.open_reader();
  auto before = rig.read_for(30ms, 2);
  ASSERT_FALSE(before.empty());
  for (float v : before) ASSERT_EQ(v, 0.0f) << "stale sound was written";

  for (auto& [q, n, v] : {std::tuple{system, 960, 0.7f}, std::tuple{mic, 480, 0.6f}}) {
    auto held = q->lock();
    held->samples.assign(n, v);
    held->playing = true;  // past its margin
  }
  auto got = rig.read_for(60ms, 960);
  size_t at = 0;
  while (at < got.size() && got[at] == 0.0f) ++at;
  ASSERT_LE(at + 960, got.size()) << "the queued sound did not come";
  EXPECT_EQ(at % 2, 0u);
  EXPECT_EQ(got[at], 1.0f) << "0.7 + 0.6 is clamped";
  EXPECT_EQ(got[at + 479], 1.0f);
  EXPECT_EQ(got[at + 480], 0.7f);
  EXPECT_EQ(got[at + 959], 0.7f);
  if (got.size() > at + 960) {
    EXPECT_EQ(got[at + 960], 0.0f);
  }
}

// A busy machine holds up a source's deliveries past its margin, then hands them over at once:
// the pump waits for them instead of putting silence in their place, but not forever.
TEST(AudioPump, ALateSourceHoldsTheSoundBackInsteadOfLeavingAHole) {
  auto system = std::make_shared<AudioQueue>();
  AudioPumpRig rig(120ms, {system});
  rig.open_reader();
  ASSERT_FALSE(rig.read_for(30ms, 2).empty());
  {
    auto held = system->lock();
    held->samples.assign(960, 0.5f);
    held->playing = true;  // past its margin
  }
  ASSERT_TRUE(test::wait_until([&] { return system->lock()->samples.empty(); }, 2000ms, 1ms));
  audio_queue_append(*system, std::vector<float>(960, 0.25f));  // the late delivery
  std::vector<float> got;
  size_t at = 0;
  while (rig.elapsed() < 10) {
    auto more = rig.read_for(0ms, 2);
    got.insert(got.end(), more.begin(), more.end());
    while (at < got.size() && got[at] == 0.0f) ++at;
    if (got.size() >= at + 1920) break;
  }
  const double seen_at = rig.elapsed();
  ASSERT_LE(at + 1920, got.size()) << "the queued sound did not come";
  EXPECT_EQ(got[at + 959], 0.5f);
  EXPECT_EQ(got[at + 960], 0.25f) << "silence was put between the deliveries";
  EXPECT_EQ(got[at + 1919], 0.25f);

  // The source stays dry: after its wait the pump goes on with silence.
  std::vector<float> after(got.begin() + static_cast<std::ptrdiff_t>(at + 1920), got.end());
  if (after.empty()) {
    double next_at = -1;
    while (after.empty() && rig.elapsed() < seen_at + 5) after = rig.read_for(0ms, 2, &next_at);
    ASSERT_FALSE(after.empty()) << "a dry source stopped the sound";
    EXPECT_GE(next_at - seen_at, 0.4) << "did not wait for the late source";
  }
  EXPECT_EQ(after[0], 0.0f);
}

TEST(AudioPump, EndsOnStopBeforeOpeningAndOnAWriteError) {
  {
    AudioPumpRig rig(0ms);
    std::this_thread::sleep_for(50ms);
    auto t0 = clock::now();
    rig.stop->store(true);
    rig.thread.join();
    EXPECT_LT(clock::now() - t0, 100ms);
  }
  {
    AudioPumpRig rig(1s);
    rig.open_reader();
    rig.read_for(30ms);
    ::close(rig.reader);
    rig.reader = -1;
    rig.thread.join();  // returns once a write fails
    EXPECT_FALSE(rig.stop->load());
  }
}

TEST(AudioPump, StopEndsAWriteIntoAReaderThatStoppedReading) {
  AudioPumpRig rig(2s);
  rig.open_reader();  // and never reads
  ASSERT_TRUE(test::wait_pipe_full(rig.reader));
  auto t0 = clock::now();
  rig.stop->store(true);
  rig.thread.join();
  EXPECT_LT(clock::now() - t0, 200ms);
}

TEST(AudioPump, GivesUpWhenNobodyOpensThePipeWithinTenSeconds) {
  AudioPumpRig rig(0ms);
  auto t0 = clock::now();
  rig.thread.join();
  auto waited = clock::now() - t0;
  EXPECT_GE(waited, 9900ms);
  EXPECT_LT(waited, 11s);
  rig.open_reader();
  EXPECT_TRUE(rig.read_for(50ms).empty()) << "nothing is written after giving up";
}

TEST(SoundPipe, IsAPrivateFifoThatGoesAwayWithItsOwner) {
  auto a = create_sound_pipe();
  auto b = create_sound_pipe();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_NE(a->path(), b->path());
  EXPECT_EQ(a->path().parent_path(), private_temp_dir());
  std::string name = a->path().filename().string();
  std::string prefix = "tolvecam-sound-" + std::to_string(::getpid()) + "-";
  EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
  EXPECT_EQ(name.substr(name.size() - 4), ".f32");
  std::string number = name.substr(prefix.size(), name.size() - prefix.size() - 4);
  EXPECT_FALSE(number.empty());
  EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << number;

  struct stat st;
  ASSERT_EQ(::stat(a->path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto path = a->path();
  { SoundPipe gone = std::move(*a); }
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(std::filesystem::exists(b->path()));
}

TEST(SoundPipe, ReportsAFolderThatCannotHoldIt) {
  test::ScopedEnv env;
  env.set("XDG_RUNTIME_DIR", nullptr);
  env.set("TMPDIR", "/nonexistent-tolvecam-dir");
  auto p = create_sound_pipe();
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), "couldn't create the sound pipe: Can't use the private folder "
                       "/nonexistent-tolvecam-dir/tolvecam-" +
                           std::to_string(::geteuid()) +
                           ": No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tcm
