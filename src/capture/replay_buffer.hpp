#pragma once
// The replay buffer: a capture writing 5-second segments into a ring of files.
#include "capture/capture_config.hpp"
#include "capture/capture_slots.hpp"
#include "capture/sessions.hpp"
#include "ffargs/ffmpeg_args.hpp"
#include "platform/app_handle.hpp"
#include "util/answer.hpp"

namespace tcm {

// N, the files in the ring, from the clip length at start: ceil(clip/5) + 4, at least 8.
uint32_t segment_ring_size(uint32_t clip_seconds);

// The disk space a buffer needs before it starts: its full ring at the configured rates, a
// margin, and room left over for the rest of the desktop.
uint64_t buffer_space_needed(const CaptureConfig& config, uint32_t ring);

// The output the buffer's ffmpeg runs: the segment ring, each segment flushed as it grows.
OutputBuilder flushing_segment_output(const std::string& folder, uint32_t ring);

// The capture part of buffer_start: a fresh buffer folder with room for the ring, and a running
// capture into it.
Result<BufferSession> start_buffer_session(const AppHandle& app, CaptureState& state);

// The commands' bodies; they block.
Answer buffer_start_blocking(const AppHandle& app, CaptureState& state);
Answer buffer_stop_blocking(const AppHandle& app, CaptureState& state);

}  // namespace tcm
