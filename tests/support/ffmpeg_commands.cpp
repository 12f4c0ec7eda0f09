/*
 * Builds ffmpeg argument lists as string vectors, which `join` puts end to end.
 */
#include "support/ffmpeg_commands.hpp"

#include "segments/segment_names.hpp"

namespace tcm::test {

Args join(std::initializer_list<Args> parts) {
  Args out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Args picture_and_tone_inputs(const std::string& size, int fps, int hz) {
  // ("320x240", 30, 440) gives "testsrc2=size=320x240:rate=30" and
  // "sine=frequency=440:sample_rate=48000".
  return {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=" + std::to_string(fps),
          "-f", "lavfi", "-i", "sine=frequency=" + std::to_string(hz) + ":sample_rate=48000"};
}

Args segment_ring_output(const std::filesystem::path& folder, uint32_t ring, const Args& extra) {
  Args out = {"-f",
              "segment",
              "-segment_time",
              "5",
              "-segment_format",
              "mpegts",
              "-segment_wrap",
              std::to_string(ring),
              "-segment_list",
              (folder / kSegmentListName).string(),
              "-segment_list_type",
              "csv"};
  // ffmpeg takes output options before the output name, so `extra` goes here and the pattern comes
  // last.
  out.insert(out.end(), extra.begin(), extra.end());
  out.push_back((folder / kSegmentPattern).string());
  return out;
}

}  // namespace tcm::test
