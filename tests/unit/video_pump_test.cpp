#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <thread>

#include "screen/video_pump.hpp"
#include "support/pipe_fill.hpp"
#include "support/wait.hpp"

namespace tcm {
namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

constexpr size_t kPictureBytes = 6;  // a 2x2 NV12 picture

struct PumpRig {
  PumpRig(uint32_t fps, std::chrono::duration<double> started_ago, bool with_picture) {
    std::signal(SIGPIPE, SIG_IGN);
    int p[2];
    EXPECT_EQ(::pipe2(p, O_CLOEXEC), 0);
    read_end = p[0];
    latest = std::make_shared<LatestFrame>();
    if (with_picture) set_picture(7);
    VideoPumpContext ctx;
    ctx.stdin_fd.reset(p[1]);
    ctx.stop = stop;
    pump_start = clock::now() - std::chrono::duration_cast<clock::duration>(started_ago);
    ctx.start = std::make_shared<PumpStart>(pump_start);
    ctx.latest = latest;
    ctx.fps = fps;
    thread = std::thread(video_pump, std::move(ctx));
  }
  ~PumpRig() {
    stop->store(true);
    if (thread.joinable()) thread.join();
    if (read_end >= 0) ::close(read_end);
  }
  void set_picture(uint8_t v) {
    *latest->lock() = std::make_shared<const std::vector<uint8_t>>(kPictureBytes, v);
  }
  size_t pictures_waiting() const {
    int n = 0;
    ::ioctl(read_end, FIONREAD, &n);
    return static_cast<size_t>(n) / kPictureBytes;
  }
  int read_end = -1;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<LatestFrame> latest;
  clock::time_point pump_start;
  std::thread thread;
};

TEST(VideoPump, FirstTurnWritesWhatIsDueWithinTheCatchUpLimit) {
  struct Case {
    uint32_t fps;
    double started_ago;
    size_t pictures;  // written by the first turn
    bool capped;      // the first turn jumped past owed pictures
  };
  const Case cases[] = {
      {60, 1.0, 61, false},                      // pictures 0 to 60
      {30, 2.0, 61, false},                      // a 2 s stall: all 60 owed pictures at once
      {30, 2.9, 88, false}, {30, 4.0, 1, true},  // more than 3 s owed: only the newest
      {10, 0.0, 1, false},                       // picture 0 is due at once
      {0, 0.5, 1, false},                        // fps 0 paces like 1
  };
  for (const Case& c : cases) {
    PumpRig rig(c.fps, std::chrono::duration<double>(c.started_ago), true);
    // The first turn, however late a busy machine lets the pump run.
    test::wait_until([&] { return rig.pictures_waiting() >= c.pictures; }, 10s, 1ms);
    size_t n = rig.pictures_waiting();
    // Later turns may have added what fell due since; a busy machine can delay the look.
    const double f = std::max<uint32_t>(c.fps, 1);
    const double now_due =
        std::floor(std::chrono::duration<double>(clock::now() - rig.pump_start).count() * f);
    const size_t most = c.capped ? static_cast<size_t>(now_due - std::floor(c.started_ago * f)) + 1
                                 : static_cast<size_t>(now_due) + 1;
    EXPECT_GE(n, c.pictures) << c.fps << " fps, " << c.started_ago << " s";
    EXPECT_LE(n, std::max(most, c.pictures)) << c.fps << " fps, " << c.started_ago << " s";
  }
}

TEST(VideoPump, RepeatsThePictureAtTheFrameRate) {
  PumpRig rig(30, 0s, true);
  // A second's worth, however late a busy machine lets the pump or this thread run.
  ASSERT_TRUE(test::wait_until([&] { return rig.pictures_waiting() >= 30; }, 10s, 1ms));
  size_t n = rig.pictures_waiting();
  // Never ahead of the clock: picture k falls due k/30 s after the start.
  const double elapsed = std::chrono::duration<double>(clock::now() - rig.pump_start).count();
  EXPECT_LE(n, static_cast<size_t>(std::floor(elapsed * 30)) + 1);
  std::vector<uint8_t> bytes(n * kPictureBytes);
  ASSERT_EQ(::read(rig.read_end, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  EXPECT_EQ(bytes, std::vector<uint8_t>(bytes.size(), 7));
}

// Frames due since the rig's pump_start, at `f` per second.
double frames_due(const PumpRig& rig, clock::time_point at, double f) {
  return std::floor(std::chrono::duration<double>(at - rig.pump_start).count() * f);
}

// Waits for the first burst of pictures and answers how many arrived.
size_t first_burst(const PumpRig& rig) {
  for (int i = 0; i < 200 && rig.pictures_waiting() == 0; ++i) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(5ms);
  return rig.pictures_waiting();
}

TEST(VideoPump, WritesNothingBeforeTheFirstPictureThenCatchesUp) {
  PumpRig rig(30, 1s, false);
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(rig.pictures_waiting(), 0u);
  rig.set_picture(9);
  auto set_at = clock::now();
  size_t n = first_burst(rig);
  // Everything due since the pump's start, the first picture repeated.
  EXPECT_GE(n, frames_due(rig, set_at, 30) + 1);
  EXPECT_LE(n, frames_due(rig, clock::now(), 30) + 1);

  // After more than 3 s without a picture, only the owed pictures of the last turns remain.
  PumpRig late(30, 6s, false);
  std::this_thread::sleep_for(30ms);
  late.set_picture(9);
  n = first_burst(late);
  EXPECT_GE(n, 1u);
  EXPECT_LE(n, frames_due(late, clock::now(), 30) - 180 + 1);
}

TEST(VideoPump, StopEndsAWriteIntoAReaderThatStoppedReading) {
  PumpRig rig(30, 2s, false);
  { *rig.latest->lock() = std::make_shared<const std::vector<uint8_t>>(1 << 20, 9); }
  // Nobody reads: the pump fills the pipe and waits for room.
  ASSERT_TRUE(test::wait_pipe_full(rig.read_end));
  auto t0 = clock::now();
  rig.stop->store(true);
  rig.thread.join();
  EXPECT_LT(clock::now() - t0, 200ms);
}

TEST(VideoPump, StopClosesStandardInputWithinATurn) {
  PumpRig rig(30, 0s, true);
  std::this_thread::sleep_for(50ms);
  auto t0 = clock::now();
  rig.stop->store(true);
  rig.thread.join();
  EXPECT_LT(clock::now() - t0, 100ms);
  std::vector<uint8_t> buf(4096);
  ssize_t total = 0, n;
  while ((n = ::read(rig.read_end, buf.data(), buf.size())) > 0) total += n;
  EXPECT_EQ(n, 0) << "end of file once the pump has closed its end";
  EXPECT_GT(total, 0);
}

// A large picture goes into the pipe by reference: the pump must keep it from the grabber
// until the reader has read it all, and let it go afterwards.
TEST(VideoPump, KeepsALargePictureUntilTheReaderHasReadIt) {
  constexpr size_t kLarge = 300 << 10;
  PumpRig rig(1, 0s, false);
  ASSERT_GE(::fcntl(rig.read_end, F_SETPIPE_SZ, 512 << 10), static_cast<int>(kLarge) + 8192);
  std::weak_ptr<const std::vector<uint8_t>> first;
  {
    auto picture = std::make_shared<const std::vector<uint8_t>>(kLarge, 3);
    first = picture;
    *rig.latest->lock() = std::move(picture);
  }
  auto unread = [&] {
    int n = 0;
    ::ioctl(rig.read_end, FIONREAD, &n);
    return static_cast<size_t>(n);
  };
  ASSERT_TRUE(test::wait_until([&] { return unread() >= kLarge; }, 10s, 1ms));
  rig.set_picture(4);  // the slot lets go of the first picture
  EXPECT_FALSE(first.expired()) << "let go while its bytes were still in the pipe";

  std::vector<uint8_t> bytes(kLarge);
  size_t got = 0;
  while (got < kLarge) {
    const ssize_t n = ::read(rig.read_end, bytes.data() + got, kLarge - got);
    ASSERT_GT(n, 0);
    got += static_cast<size_t>(n);
  }
  EXPECT_EQ(bytes, std::vector<uint8_t>(kLarge, 3));
  EXPECT_TRUE(test::wait_until([&] { return first.expired(); }, 10s, 5ms))
      << "still held after the reader read it";
}

TEST(VideoPump, AWriteErrorEndsThePump) {
  PumpRig rig(60, 0s, true);
  std::this_thread::sleep_for(30ms);
  ::close(rig.read_end);
  rig.read_end = -1;
  auto t0 = clock::now();
  rig.thread.join();  // would hang if the pump went on after EPIPE
  EXPECT_LT(clock::now() - t0, 200ms);
  EXPECT_FALSE(rig.stop->load());
}

}  // namespace
}  // namespace tcm
