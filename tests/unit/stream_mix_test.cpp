// Other programs' streams, recorded one by one, mixed on the output's time line: in step, no
// sound lost or doubled, nobody waited for beyond the bound.
#include <gtest/gtest.h>

#include <vector>

#include "platform/pulse/stream_mix.hpp"

namespace tcm {
namespace {

// Mono, and a stream that falls 4 frames behind the output is not waited for.
struct StreamMixTest : ::testing::Test {
  StreamMix mix{1, 4};
  std::vector<float> heard;

  void add(uint32_t stream, std::vector<float> v) { mix.add(stream, v.data(), v.size()); }
  void take() {
    const auto& out = mix.take();
    heard.insert(heard.end(), out.begin(), out.end());
  }
};

// Both streams start in the output's first turn, and from then on the output's and the streams'
// deliveries of each turn come in any order.
TEST_F(StreamMixTest, StreamsInStepAreSummedFrameByFrameWhicheverArrivesFirst) {
  mix.clock(3);
  take();
  add(1, {1, 2, 3});
  take();
  add(2, {10, 20, 30});
  take();
  mix.clock(3);
  take();
  add(1, {4, 5});
  take();
  mix.clock(2);
  take();
  add(2, {40, 50});
  take();
  add(1, {6});
  add(2, {60});
  take();
  mix.clock(1);
  take();
  EXPECT_EQ(heard, (std::vector<float>{0, 0, 0, 11, 22, 33, 44, 55, 66}));
}

TEST_F(StreamMixTest, ALateStreamHoldsTheMixBackUpToTheBoundThenTheMixGoesOn) {
  add(1, {1, 1});
  mix.clock(2);
  take();
  ASSERT_EQ(heard.size(), 2u);
  mix.clock(3);  // stream 1 is 3 frames behind: within the bound, waited for
  take();
  EXPECT_EQ(heard.size(), 2u);
  add(1, {2, 2, 2});
  take();
  EXPECT_EQ(heard, (std::vector<float>{1, 1, 2, 2, 2}));

  mix.clock(6);  // now 6 behind: the output goes on with silence in its place
  take();
  EXPECT_EQ(heard.size(), 11u);
  // Its next sound was played now, not where it left off.
  add(1, {7, 7});
  mix.clock(2);
  take();
  EXPECT_EQ(std::vector<float>(heard.begin() + 5, heard.end()),
            (std::vector<float>{0, 0, 0, 0, 0, 0, 7, 7}));
}

TEST_F(StreamMixTest, AnEndedStreamIsHeardToItsLastFrameAndHoldsNothingBack) {
  add(1, {1, 1});
  add(2, {5, 5});
  mix.clock(2);
  take();
  add(1, {2, 2});
  mix.end(1);
  mix.clock(4);
  add(2, {6, 6, 6, 6});
  take();
  EXPECT_EQ(heard, (std::vector<float>{6, 6, 8, 8, 6, 6}));
  // Another stream's sound later is not held for the ended one.
  mix.clock(1);
  add(2, {9});
  take();
  EXPECT_EQ(heard.back(), 9);
}

TEST_F(StreamMixTest, WithoutStreamsTheOutputsPaceGivesSilence) {
  mix.clock(3);
  take();
  EXPECT_EQ(heard, (std::vector<float>{0, 0, 0}));
}

}  // namespace
}  // namespace tcm
