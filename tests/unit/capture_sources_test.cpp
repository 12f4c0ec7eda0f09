/*
 * Checks how capture sources are named and serialized. A screen's name takes the size label of the
 * monitor at the same position, the labels come from the monitor list of an app handle, a source
 * becomes a JSON object with fixed keys, and thumbnails use standard base64.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "capture/capture_sources.hpp"
#include "support/recorder.hpp"
#include "util/base64.hpp"

namespace tcm {
namespace {

// Positions count from 1, so position 2 takes labels[1]. A position with no label gets a bare
// "Screen N".
TEST(CaptureSourceName, SuffixFromTheMonitorAtTheSamePlace) {
  std::vector<std::string> two = {"2560\u00D71440", "1920\u00D71080"};
  struct Case {
    size_t position;
    std::vector<std::string> labels;
    std::string want;
  } cases[] = {
      {1, two, "Screen 1 \xC2\xB7 2560\u00D71440"},
      {2, two, "Screen 2 \xC2\xB7 1920\u00D71080"},
      {3, two, "Screen 3"},
      {2, {"1920\u00D71080"}, "Screen 2"},
      {1, {}, "Screen 1"},
  };
  for (auto& c : cases) EXPECT_EQ(capture_source_name(c.position, c.labels), c.want);
}

// Each label is width × height, in the order the monitors are listed. A monitors callback that
// throws, or a default AppHandle, gives no labels at all.
TEST(MonitorLabels, PhysicalSizesInTheShellsOrderOrNoneOnFailure) {
  test::Recorder rec;
  rec.monitors = {{"MonL", 0, 0, 3840, 2160}, {"MonR", 3840, 0, 1280, 1024}};
  EXPECT_EQ(monitor_labels(rec.handle()),
            (std::vector<std::string>{"3840\u00D72160", "1280\u00D71024"}));
  AppHandle failing = rec.handle();
  failing.monitors = []() -> std::vector<MonitorInfo> { throw std::runtime_error("no display"); };
  EXPECT_TRUE(monitor_labels(failing).empty());
  EXPECT_TRUE(monitor_labels(AppHandle{}).empty());
}

TEST(CaptureSourceJson, KeysInFieldOrder) {
  EXPECT_EQ(capture_source_json({"screen:1", "Screen 2", ""}).dump(),
            R"({"id":"screen:1","name":"Screen 2","thumb":""})");
}

TEST(Base64, StandardAlphabetWithPadding) {
  struct Case {
    std::string in, out;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foobar", "Zm9vYmFy"},
               {std::string("\xff\xfe\x00", 3), "//4A"},
               {"\xfb\xef", "++8="}};
  // The cases include a NUL byte and high bytes, so the input is treated as raw bytes, and "+" and
  // "/" appear in the output.
  for (auto& c : cases) EXPECT_EQ(base64_encode(c.in), c.out);
}

}  // namespace
}  // namespace tcm
