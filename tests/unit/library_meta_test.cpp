/*
 * Checks the library metadata helpers against exact expectations. library_meta_text must lay out a
 * JSON value byte for byte, with sorted keys and two-space indents. load_library_meta must answer
 * an empty object for a missing file or one that does not hold a JSON object. update_library_meta
 * must set aside an unreadable file before writing, and must write nothing when its callback
 * answers false. parse_ffmpeg_duration must pull seconds out of the first Duration line of ffmpeg
 * output.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "library/clip_probe.hpp"
#include "library/library_files.hpp"
#include "support/temp_home.hpp"

namespace tcm {
namespace {

namespace fs = std::filesystem;

TEST(LibraryMeta, PrettyLayoutByteForByte) {
  LibraryMeta one = LibraryMeta::object();
  // Keys are given here as kind before duration, so the expected text shows that sorting happens;
  // 30.52 must come back exactly as written, with no extra digits.
  one["Tolvecam Clip 2025-01-02 10-11-12.mp4"] = {{"kind", "clip"}, {"duration", 30.52}};
  EXPECT_EQ(library_meta_text(one),
            "{\n  \"Tolvecam Clip 2025-01-02 10-11-12.mp4\": {\n    \"duration\": 30.52,\n"
            "    \"kind\": \"clip\"\n  }\n}");
  EXPECT_EQ(library_meta_text(LibraryMeta::object()), "{}");

  // Keys sorted by bytes, nested objects too; null duration; values kept as they are.
  LibraryMeta two = LibraryMeta::object();
  two["b.mp4"] = {{"kind", "recording"}, {"duration", nullptr}};
  // Byte order puts upper-case 'B' (0x42) before lower-case 'b' (0x62), and the multi-byte 'é'
  // after both.
  two["B.mp4"] = {{"z", {{"y", 1}, {"a", {1, 2}}}}};
  two["é.mp4"] = "anything";
  EXPECT_EQ(library_meta_text(two),
            "{\n  \"B.mp4\": {\n    \"z\": {\n      \"a\": [\n        1,\n        2\n      ],\n"
            "      \"y\": 1\n    }\n  },\n  \"b.mp4\": {\n    \"duration\": null,\n"
            "    \"kind\": \"recording\"\n  },\n  \"é.mp4\": \"anything\"\n}");
}

TEST(LibraryMeta, LoadSaveAndUnreadableFiles) {
  fs::path dir = test::make_temp_dir("tcm-meta");
  EXPECT_EQ(load_library_meta(dir), LibraryMeta::object()) << "missing file";
  // Each value is readable bytes that are not a JSON object: an array, broken syntax, a bare
  // string, and bytes that are not valid UTF-8. All of them load as an empty object, just as a
  // missing file does.
  for (const char* bad : {"[1, 2]", "{not json", "\"text\"", "\xff\xfe{}"}) {
    test::write_file(dir / ".tolvecam.json", bad);
    EXPECT_EQ(load_library_meta(dir), LibraryMeta::object()) << bad;
  }

  // A change over an unreadable file keeps the old bytes aside instead of destroying them.
  test::write_file(dir / ".tolvecam.json", "{broken");
  update_library_meta(dir, [](LibraryMeta& m) {
    m["a.mp4"] = {{"duration", 1.5}, {"kind", "clip"}};
    return true;
  });
  // The new entry was written even though the old file could not be parsed.
  EXPECT_EQ(load_library_meta(dir)["a.mp4"]["duration"], 1.5);
  int aside = 0;
  for (auto& e : fs::directory_iterator(dir)) {
    std::string n = e.path().filename();
    // rfind from position 0 works as a starts-with test, so any suffix the aside name carries
    // counts.
    if (n.rfind(".tolvecam.json.unreadable-", 0) == 0) {
      ++aside;
      EXPECT_EQ(test::read_file(e.path()), "{broken");
    }
  }
  // Exactly one aside copy exists, and it holds the old bytes unchanged.
  EXPECT_EQ(aside, 1);

  // A change that answers false writes nothing.
  fs::remove(dir / ".tolvecam.json");
  update_library_meta(dir, [](LibraryMeta&) { return false; });
  EXPECT_FALSE(fs::exists(dir / ".tolvecam.json"));
  fs::remove_all(dir);
}

TEST(FfmpegDuration, Parsing) {
  struct Case {
    std::string text;
    std::optional<double> want;
  };
  // Fields are hours, minutes and seconds, rounded to two decimals. For example, 01:02:03.456
  // gives 3600 + 120 + 3.456 = 3723.456, which rounds to 3723.46. Fewer than three pieces, or a
  // space after a colon, gives nothing, and only the first Duration line counts.
  const Case cases[] = {
      {"  Duration: 01:02:03.456, start: 0.000000, bitrate: 6000 kb/s", 3723.46},
      {"Input #0\n  Duration: 00:00:30.52, start: 0.0\n", 30.52},
      {"Duration: 00:00:00.005", 0.01},  // halves away from zero
      {"Duration:\t 00:01:00\n", 60.0},
      {"Duration: 00:00:01.5:99, x", 1.5},  // pieces after the third are ignored
      {"Duration: +1:00:00", 3600.0},
      {"Duration: N/A, bitrate: N/A", std::nullopt},
      {"Duration: 00:30", std::nullopt},
      {"Duration: 00: 00:30", std::nullopt},
      {"no description at all", std::nullopt},
      {"", std::nullopt},
      {"Duration: 00:00:02.00, start: 0\nDuration: 00:00:09.00, start: 0", 2.0},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ffmpeg_duration(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace tcm
