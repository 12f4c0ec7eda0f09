// Pictures turned from start-code form into the length-prefixed form of MP4, split where the MP4
// muxer splits them (its own conversion is what the clip's bytes are compared with).
#include <gtest/gtest.h>

#include <vector>

#include "capture/clip_nal_units.hpp"

namespace tcm {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes converted(const Bytes& in) {
  return length_prefixed_units(std::basic_string_view<uint8_t>(in.data(), in.size()));
}

TEST(NalUnits, SplitAsTheMuxerSplitsThem) {
  struct Case {
    const char* name;
    Bytes in;
    Bytes out;
  };
  const Case cases[] = {
      {"four-byte start codes",
       {0, 0, 0, 1, 9, 0xf0, 0, 0, 0, 1, 0x65, 1, 2},
       {0, 0, 0, 2, 9, 0xf0, 0, 0, 0, 3, 0x65, 1, 2}},
      {"three-byte start codes",
       {0, 0, 1, 0x67, 7, 0, 0, 1, 0x68, 8},
       {0, 0, 0, 2, 0x67, 7, 0, 0, 0, 2, 0x68, 8}},
      {"bytes before the first start code dropped",
       {5, 6, 0, 0, 1, 0x41, 3},
       {0, 0, 0, 2, 0x41, 3}},
      // Only one zero goes with the start code; more stay at the end of the unit before.
      {"trailing zeros",
       {0, 0, 1, 0x41, 3, 0, 0, 0, 0, 1, 0x41},
       {0, 0, 0, 3, 0x41, 3, 0, 0, 0, 0, 1, 0x41}},
      {"zeros inside a unit", {0, 0, 1, 0x41, 0, 0, 3, 0, 2}, {0, 0, 0, 6, 0x41, 0, 0, 3, 0, 2}},
      // The muxer's search stops three bytes before the end.
      {"start code in the last three bytes",
       {0, 0, 1, 0x41, 7, 0, 0, 1},
       {0, 0, 0, 5, 0x41, 7, 0, 0, 1}},
      {"no start code", {1, 2, 3, 4}, {}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(converted(c.in), c.out);
  }
}

}  // namespace
}  // namespace tcm
