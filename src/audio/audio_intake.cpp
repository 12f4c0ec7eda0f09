/*
 * Drops the screen output's samples and reads the format, falling back to 32-bit floats at 48000
 * Hz. It then folds the buffers to stereo and appends them to the source's queue.
 */
#include "audio/audio_intake.hpp"

#include <cmath>

#include "audio/audio_decode.hpp"

namespace tcm {

void on_audio_sample(const AudioHandlerContext& context, const AudioSampleBuffer& sample,
                     StreamOutput output) {
  if (output == StreamOutput::screen) return;
  uint32_t bits = 32;
  double rate = 48000;
  if (sample.format && sample.format->is_audio) {
    bits = sample.format->bits_per_channel != 0 ? sample.format->bits_per_channel : 32;
    if (sample.format->sample_rate > 0) rate = sample.format->sample_rate;
  }
  if (!sample.has_buffer_list) return;
  std::vector<float> stereo = stereo_from_buffers(sample.buffers, bits);
  // Resampling is skipped within 1 Hz of 48000.
  if (std::fabs(rate - 48000.0) >= 1.0) stereo = resample_to_48k(stereo, rate);
  audio_queue_append(*context.queue, stereo);
}

}  // namespace tcm
