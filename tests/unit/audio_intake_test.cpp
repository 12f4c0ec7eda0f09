/*
 * Unit tests for the audio intake stages, each fed hand-built byte buffers. The stages are
 * decoding samples to floats, laying mono, planar or interleaved buffers out as interleaved
 * stereo, linear resampling to 48 kHz, the bounded queue with its start-up margin, the
 * per-delivery handler that chains these stages into a shared queue, and the mixer that sums
 * queues and clamps. Most tests are tables of cases, and each case streams its name into a failing
 * expectation so the failure shows which case broke.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "audio/audio_decode.hpp"
#include "audio/audio_intake.hpp"
#include "audio/audio_pump.hpp"
#include "audio/audio_queue.hpp"

namespace tcm {
namespace {

// Builds 16-bit sample bytes low byte first, so the result is little-endian on any host; for
// example -32768 (0x8000) gives 0x00 then 0x80.
std::vector<uint8_t> s16(std::initializer_list<int16_t> v) {
  std::vector<uint8_t> out;
  for (int16_t s : v) {
    out.push_back(static_cast<uint8_t>(s & 0xff));
    // The cast to uint16_t makes the shift act on the unsigned bit pattern, so a negative sample
    // yields its two's-complement high byte.
    out.push_back(static_cast<uint8_t>((static_cast<uint16_t>(s) >> 8) & 0xff));
  }
  return out;
}

// Copies the floats' in-memory bytes, four per value, so the bytes are in the host's own order.
std::vector<uint8_t> f32(std::initializer_list<float> v) {
  std::vector<uint8_t> out(v.size() * 4);
  std::memcpy(out.data(), std::data(v), out.size());
  return out;
}

TEST(DecodeAudioBuffer, ReadsSixteenBitIntegersAndFloats) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t bits;
    std::vector<float> want;
  };
  // Two whole samples and one stray byte: the decoder must drop the half sample rather than read
  // it.
  auto odd = s16({-32768, 16384});
  odd.push_back(0x7f);
  auto ragged = f32({0.25f, -1.5f});
  // Three trailing bytes form a partial float, which must be dropped the same way.
  ragged.insert(ragged.end(), {1, 2, 3});
  // The 16-bit cases pin the scale: each sample is divided by 32768, so -32768 gives exactly -1,
  // 16384 gives 0.5 and 32767 gives just under 1. A width of 24 is read as 32-bit floats.
  const Case cases[] = {
      {"16-bit extremes", s16({-32768, 16384, 32767, 0}), 16, {-1.0f, 0.5f, 32767 / 32768.0f, 0}},
      {"16-bit odd byte", odd, 16, {-1.0f, 0.5f}},
      {"floats", f32({0.25f, -1.5f}), 32, {0.25f, -1.5f}},
      {"partial float", ragged, 32, {0.25f, -1.5f}},
      {"other widths read as floats", f32({0.5f}), 24, {0.5f}},
      {"empty", {}, 16, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decode_audio_buffer(c.bytes.data(), c.bytes.size(), c.bits), c.want) << c.what;
}

TEST(StereoFromBuffers, HandlesMonoPlanarAndInterleavedLayouts) {
  auto mono = f32({0.1f, 0.2f});
  auto left = f32({1, 2, 3});
  auto right = f32({-1, -2});
  auto quad = f32({1, 2, 3, 4, 5, 6, 7, 8, 9});  // two whole frames and a partial one
  auto pair = f32({1, 2, 3, 4});
  struct Case {
    const char* what;
    std::vector<AudioBuffer> buffers;
    std::vector<float> want;
  };
  // Buffer sizes are in bytes. Planar buffers give left and right and stop at the shorter one, so
  // 3 and 2 values give 2 frames, and the third buffer is ignored. Four channels keep the first
  // two of each frame, so 9 values give frames {1,2} and {5,6}.
  const Case cases[] = {
      {"mono", {{mono.data(), mono.size(), 1}}, {0.1f, 0.1f, 0.2f, 0.2f}},
      {"planar, unequal lengths",
       {{left.data(), left.size(), 1}, {right.data(), right.size(), 1}, {mono.data(), 8, 1}},
       {1, -1, 2, -2}},
      {"interleaved stereo", {{pair.data(), pair.size(), 2}}, {1, 2, 3, 4}},
      {"four channels, partial frame dropped", {{quad.data(), quad.size(), 4}}, {1, 2, 5, 6}},
      {"zero channels read as mono", {{pair.data(), pair.size(), 0}}, {1, 1, 2, 2, 3, 3, 4, 4}},
      {"second buffer of a stereo pair unused",
       {{pair.data(), pair.size(), 2}, {left.data(), left.size(), 2}},
       {1, 2, 3, 4}},
      {"buffer without data", {{nullptr, 8, 2}}, {}},
      {"no buffer", {}, {}},
  };
  // Every case passes 32 bits, so all buffers are read as floats before the layout step.
  for (const Case& c : cases) EXPECT_EQ(stereo_from_buffers(c.buffers, 32), c.want) << c.what;
}

TEST(Resample, InterpolatesLinearlyTo48k) {
  std::vector<float> ramp;
  // Left counts up and right counts down, so an interpolated value equals its input position and
  // swapped channels would show.
  for (int i = 0; i < 441; ++i) {
    ramp.push_back(static_cast<float>(i));
    ramp.push_back(static_cast<float>(-i));
  }
  auto out = resample_to_48k(ramp, 44100);
  // 441 frames at 44.1 kHz are 10 ms, which is 480 frames at 48 kHz.
  ASSERT_EQ(out.size(), 480u * 2);
  EXPECT_FLOAT_EQ(out[0], 0.0f);
  // Output frame 10 sits at input position 9.1875.
  EXPECT_NEAR(out[20], 9.1875f, 1e-4);
  EXPECT_NEAR(out[21], -9.1875f, 1e-4);
  // Positions at or past the last input frame give the last input frame.
  EXPECT_NEAR(out[479 * 2], 440.0f, 1e-3);

  // Halving 96 kHz keeps input frames 0 and 2, which are {0.5, 0.25} and {0, 0}.
  EXPECT_EQ(resample_to_48k({0.5f, 0.25f, 1, 1, 0, 0, 1, 1}, 96000),
            (std::vector<float>{0.5f, 0.25f, 0, 0}));
  EXPECT_TRUE(resample_to_48k({}, 44100).empty());
  EXPECT_TRUE(resample_to_48k({1.0f}, 44100).empty());  // no whole frame
}

TEST(AudioQueue, KeepsTheNewestTenthOfASecondPastTheBound) {
  AudioQueue q;
  std::vector<float> chunk(kAudioQueueMax);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<float>(i);
  audio_queue_append(q, chunk);
  EXPECT_EQ(q.lock()->samples.size(), kAudioQueueMax) << "exactly at the bound nothing goes";
  audio_queue_append(q, {1e6f, 2e6f});
  // 9600 samples are 4800 stereo frames, a tenth of a second at 48 kHz.
  ASSERT_EQ(q.lock()->samples.size(), 9600u);
  EXPECT_EQ(q.lock()->samples.back(), 2e6f);
  // The oldest kept value is the chunk's index kAudioQueueMax + 2 - 9600, which shows the excess
  // is dropped from the front.
  EXPECT_EQ(q.lock()->samples.front(), static_cast<float>(kAudioQueueMax + 2 - 9600));
}

// Deliveries that come late by less than the margin leave no hole; a source that ran dry waits
// for the margin again before it is heard.
TEST(AudioQueue, HoldsBackItsMarginBeforePlaying) {
  AudioQueue q;
  std::vector<float> mix(960);
  // Clears mix before each take so the buffer shows only what that take wrote.
  auto take = [&] {
    std::fill(mix.begin(), mix.end(), 0.0f);
    return audio_queue_take_into(q, mix.data(), mix.size());
  };
  audio_queue_append(q, std::vector<float>(960 + kAudioQueueMargin - 2, 0.5f));
  EXPECT_EQ(take(), 0u) << "one frame short of a take plus the margin";
  EXPECT_EQ(mix[0], 0.0f);
  audio_queue_append(q, {0.5f, 0.5f});
  EXPECT_EQ(take(), 960u);
  EXPECT_EQ(mix[959], 0.5f);
  // Playing: the margin is spent take by take while deliveries are late.
  size_t left = kAudioQueueMargin;
  while (left >= 960) {
    EXPECT_EQ(take(), 960u);
    left -= 960;
  }
  EXPECT_EQ(take(), left) << "runs dry: what is left, then silence";
  audio_queue_append(q, std::vector<float>(960, 0.25f));
  EXPECT_EQ(take(), 0u) << "after running dry the margin is built again";
  audio_queue_append(q, std::vector<float>(kAudioQueueMargin, 0.25f));
  EXPECT_EQ(take(), 960u);
  // A take removes only 960 samples, so the margin it waited for is still queued.
  EXPECT_EQ(q.lock()->samples.size(), kAudioQueueMargin);

  // A pump that has more than one take to write waits until the queue holds all of it plus the
  // margin; started earlier, the queue would run dry within the same turn.
  AudioQueue late;
  audio_queue_append(late, std::vector<float>(2 * 960 + kAudioQueueMargin - 2, 0.5f));
  // The fourth argument is the pump's whole write for this turn: starting needs that amount plus
  // the margin, so 3 * 960 is out of reach.
  EXPECT_EQ(audio_queue_take_into(late, mix.data(), 960, 3 * 960), 0u);
  EXPECT_EQ(audio_queue_take_into(late, mix.data(), 960, 2 * 960), 0u) << "two frames short";
  audio_queue_append(late, {0.5f, 0.5f});
  EXPECT_EQ(audio_queue_take_into(late, mix.data(), 960, 2 * 960), 960u);
}

TEST(AudioHandler, ConvertsEachDeliveryIntoTheQueue) {
  auto queue = std::make_shared<AudioQueue>();
  AudioHandlerContext ctx{queue};
  auto mono16 = s16({-32768, 16384});
  AudioSampleBuffer sample;
  sample.format = AudioFormatDescription{true, 16, 48000};
  sample.buffers = {{mono16.data(), mono16.size(), 1}};

  // Buffers from the screen output are ignored, and so is a delivery without a buffer list.
  on_audio_sample(ctx, sample, StreamOutput::screen);
  EXPECT_TRUE(queue->lock()->samples.empty()) << "screen buffers are not sound";
  AudioSampleBuffer unreadable = sample;
  unreadable.has_buffer_list = false;
  on_audio_sample(ctx, unreadable, StreamOutput::audio);
  EXPECT_TRUE(queue->lock()->samples.empty());

  on_audio_sample(ctx, sample, StreamOutput::microphone);
  // Mono 16-bit at 48 kHz is decoded and each value is doubled into left and right, with no
  // resampling.
  EXPECT_EQ(queue->lock()->samples, (std::vector<float>{-1, -1, 0.5f, 0.5f}));

  // 48000.5 Hz is close enough not to resample; 44.1 kHz is not.
  queue->lock()->samples.clear();
  std::vector<float> tone(441, 0.25f);
  std::vector<uint8_t> bytes(tone.size() * 4);
  std::memcpy(bytes.data(), tone.data(), bytes.size());
  sample.format = AudioFormatDescription{true, 0, 48000.5};  // 0 bits: floats
  sample.buffers = {{bytes.data(), bytes.size(), 1}};
  on_audio_sample(ctx, sample, StreamOutput::audio);
  // 441 mono frames become 441 stereo frames, which is 882 samples.
  EXPECT_EQ(queue->lock()->samples.size(), 441u * 2);
  queue->lock()->samples.clear();
  sample.format->sample_rate = 44100;
  on_audio_sample(ctx, sample, StreamOutput::audio);
  // At 44.1 kHz the same 441 frames resample to 480.
  EXPECT_EQ(queue->lock()->samples.size(), 480u * 2);

  // Without a sound format description the buffer is taken as floats at 48 kHz.
  queue->lock()->samples.clear();
  sample.format.reset();
  on_audio_sample(ctx, sample, StreamOutput::audio);
  EXPECT_EQ(queue->lock()->samples.size(), 441u * 2);
  EXPECT_EQ(queue->lock()->samples[0], 0.25f);
}

TEST(AudioMix, SumsTheQueuesAndClamps) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto a = std::make_shared<AudioQueue>();
  auto b = std::make_shared<AudioQueue>();
  audio_queue_append(*a, {0.7f, -0.7f, 0.2f, nan, 0.5f, 0.5f});
  audio_queue_append(*b, {0.6f, -0.6f, 0.3f, 0.1f});
  // Setting playing directly skips the margin so the mix takes from both queues at once.
  a->lock()->playing = b->lock()->playing = true;  // past their margins
  auto mix = mix_audio_chunk({a, b}, 4);
  ASSERT_EQ(mix.size(), 8u);
  // 0.7 + 0.6 clamps to 1 and -1.3 clamps to -1.
  EXPECT_EQ(mix[0], 1.0f);
  EXPECT_EQ(mix[1], -1.0f);
  EXPECT_FLOAT_EQ(mix[2], 0.5f);
  // NaN plus 0.1 stays NaN and the clamp lets it through.
  EXPECT_TRUE(std::isnan(mix[3]));
  EXPECT_EQ(mix[4], 0.5f) << "a source that runs short adds silence";
  // Queue a holds 3 frames and b holds 2, so the fourth frame has no source and is silent.
  EXPECT_EQ(mix[6], 0.0f);
  EXPECT_TRUE(a->lock()->samples.empty());
  EXPECT_TRUE(b->lock()->samples.empty());

  audio_queue_append(*a, {0.1f, 0.1f, 0.2f, 0.2f});
  a->lock()->playing = true;
  // One frame is two samples, so only the first pair leaves the queue.
  mix = mix_audio_chunk({a}, 1);
  EXPECT_EQ(mix, (std::vector<float>{0.1f, 0.1f}));
  EXPECT_EQ(a->lock()->samples, (std::vector<float>{0.2f, 0.2f})) << "only the taken samples leave";
}

}  // namespace
}  // namespace tcm
