#pragma once
// Pieces of the ffmpeg commands that tests and benches run to make their media.
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace tcm::test {

using Args = std::vector<std::string>;

// The parts one after the other.
Args join(std::initializer_list<Args> parts);

// Two generated inputs: a moving test picture of `size` ("320x240") at `fps`, and a sine at `hz`.
Args picture_and_tone_inputs(const std::string& size, int fps, int hz);

// The buffer's muxer: 5 s MPEG-TS segments in a ring of `ring` files in `folder`, listed in its
// CSV file; `extra` options come before the segments' name pattern.
Args segment_ring_output(const std::filesystem::path& folder, uint32_t ring,
                         const Args& extra = {});

}  // namespace tcm::test
