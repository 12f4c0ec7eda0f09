#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <thread>

#include "screen/video_pump.hpp"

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
    ctx.pump_start = clock::now() - std::chrono::duration_cast<clock::duration>(started_ago);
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
    std::lock_guard lk(latest->lock);
    latest->picture = std::make_shared<const std::vector<uint8_t>>(kPictureBytes, v);
  }
  size_t pictures_waiting() const {
    int n = 0;
    ::ioctl(read_end, FIONREAD, &n);
    return static_cast<size_t>(n) / kPictureBytes;
  }
  int read_end = -1;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<LatestFrame> latest;
  std::thread thread;
};

TEST(VideoPump, FirstTurnWritesWhatIsDueWithinTheCatchUpLimit) {
  struct Case {
    uint32_t fps;
    double started_ago;
    size_t pictures;
  };
  const Case cases[] = {
      {60, 1.0, 61},  // pictures 0 to 60
      {30, 2.0, 61},  // a 2 s stall: all 60 owed pictures at once
      {30, 2.9, 88},
      {30, 4.0, 1},   // more than 3 s owed: only the newest
      {10, 0.0, 1},   // picture 0 is due at once
      {0, 0.5, 1},    // fps 0 paces like 1
  };
  for (const Case& c : cases) {
    PumpRig rig(c.fps, std::chrono::duration<double>(c.started_ago), true);
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(rig.pictures_waiting(), c.pictures) << c.fps << " fps, " << c.started_ago << " s";
  }
}

TEST(VideoPump, RepeatsThePictureAtTheFrameRate) {
  PumpRig rig(30, 0s, true);
  std::this_thread::sleep_for(1s);
  size_t n = rig.pictures_waiting();
  EXPECT_GE(n, 30u);
  EXPECT_LE(n, 32u);
  std::vector<uint8_t> bytes(n * kPictureBytes);
  ASSERT_EQ(::read(rig.read_end, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  EXPECT_EQ(bytes, std::vector<uint8_t>(bytes.size(), 7));
}

TEST(VideoPump, WritesNothingBeforeTheFirstPictureThenCatchesUp) {
  PumpRig rig(30, 1s, false);
  std::this_thread::sleep_for(60ms);
  EXPECT_EQ(rig.pictures_waiting(), 0u);
  rig.set_picture(9);
  std::this_thread::sleep_for(40ms);
  // About 1.1 s are due at 30 fps: pictures 0 to 33, give or take a turn.
  size_t n = rig.pictures_waiting();
  EXPECT_GE(n, 32u);
  EXPECT_LE(n, 35u);

  PumpRig late(30, 6s, false);
  std::this_thread::sleep_for(30ms);
  late.set_picture(9);
  std::this_thread::sleep_for(40ms);
  EXPECT_GE(late.pictures_waiting(), 1u);
  EXPECT_LE(late.pictures_waiting(), 3u);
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
