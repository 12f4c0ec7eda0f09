#pragma once
// media/: what crosses from the platform sources into the features: a grabbed picture
// (pixel_buffer), a piece of sound (sample_buffer), which output it is for (stream_output),
// a monitor (monitor_info), and the converter every screen source runs its pictures through
// (nv12_converter, bgrx_to_nv12). The sources fill them, screen/ and audio/ read them. The
// libav handles (av_handles) serve the code that reads and writes media files in the program.
//
// A delivered picture as the grabber hands it out: planes with their own row strides. The
// memory belongs to the grabber and is valid only during the delivery call.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tcm {

struct PixelPlane {
  const uint8_t* base = nullptr;
  size_t bytes_per_row = 0;
  size_t height = 0;  // rows
};

struct PixelBuffer {
  bool planar = true;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<PixelPlane> planes;
  // When set, the planes lie in this block as tight NV12 of width x height, and a receiver may
  // keep the block instead of copying the planes: the sender never writes a shared block again.
  std::shared_ptr<const std::vector<uint8_t>> keepable;
};

}  // namespace tcm
