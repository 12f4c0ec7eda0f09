#pragma once
// The sound outputs' handler: each delivered buffer becomes stereo at 48000 Hz in its queue.
#include <memory>

#include "audio/audio_queue.hpp"
#include "media/sample_buffer.hpp"
#include "media/stream_output.hpp"

namespace tcm {

struct AudioHandlerContext {
  std::shared_ptr<AudioQueue> queue;
};

void on_audio_sample(const AudioHandlerContext& context, const AudioSampleBuffer& sample,
                     StreamOutput output);

}  // namespace tcm
