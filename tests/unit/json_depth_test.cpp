#include <gtest/gtest.h>

#include "auth/session.hpp"
#include "library/library_files.hpp"
#include "settings/settings.hpp"
#include "support/temp_home.hpp"
#include "util/json_depth.hpp"

namespace tcm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// `depth` arrays around `inner`.
std::string arrays(size_t depth, const std::string& inner = "0") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(JsonDepth, CountsArraysAndObjectsButNotStrings) {
  const int limit = kMaxJsonDepth;
  struct Case {
    std::string text;
    bool exceeds;
  };
  const Case cases[] = {
      {"0", false},
      {arrays(limit), false},
      {arrays(limit + 1), true},
      {arrays(100000), true},
      {"{\"a\":" + arrays(limit - 1) + "}", false},
      {"{\"a\":" + arrays(limit) + "}", true},
      // Siblings do not add up.
      {"[" + arrays(limit - 1) + "," + arrays(limit - 1) + "]", false},
      // Brackets in strings are text, also after escaped quotes and backslashes.
      {"[\"" + std::string(200, '[') + "\"]", false},
      {"[\"\\\"" + std::string(200, '{') + "\"]", false},
      {"[\"\\\\\"," + arrays(limit - 1) + "]", false},
      {"[\"\\\\\"," + arrays(limit) + "]", true},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(json_nesting_exceeds(k.text), k.exceeds) << k.text.substr(0, 80);
    json v = parse_json_limited(k.text);
    EXPECT_EQ(v.is_discarded(), k.exceeds) << k.text.substr(0, 80);
    if (!k.exceeds) {
      EXPECT_EQ(v, json::parse(k.text));
    }
  }
  EXPECT_TRUE(parse_json_limited("{broken").is_discarded());
}

// Every file we read: nesting up to the limit reads as before; beyond it the file counts as
// unreadable, and nothing on the way crashes.
TEST(JsonDepth, FilesNestedAtAndBeyondTheLimit) {
  struct Case {
    const char* what;
    std::string inner;  // the value under one key of the file's object
    bool readable;
  };
  const Case cases[] = {
      {"at the limit", arrays(kMaxJsonDepth - 1), true},
      {"one beyond", arrays(kMaxJsonDepth), false},
      {"150 KB of [", std::string(150 * 1024, '['), false},
      {"100000 deep and closed", arrays(100000), false},
  };
  fs::path dir = test::make_temp_dir("tcm-depth");
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string file = "{\"deep.mp4\":" + k.inner + "}";

    // Metadata: an unreadable file is set aside by the next change, which then succeeds.
    test::write_file(dir / kLibraryMetaFile, file);
    EXPECT_EQ(load_library_meta(dir).contains("deep.mp4"), k.readable);
    update_library_meta(dir, [](LibraryMeta& m) {
      m["new.mp4"] = {{"duration", 2.5}, {"kind", "clip"}};
      return true;
    });
    LibraryMeta after = load_library_meta(dir);
    EXPECT_EQ(after["new.mp4"]["kind"], "clip");
    EXPECT_EQ(after.contains("deep.mp4"), k.readable);
    int aside = 0;
    for (auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().starts_with(".tolvecam.json.unreadable-")) {
        ++aside;
        EXPECT_EQ(test::read_file(e.path()), file);
      }
    EXPECT_EQ(aside, k.readable ? 0 : 1);

    // The session file: a deep one is no session.
    test::write_file(dir / "auth.json", file);
    EXPECT_EQ(read_session(dir / "auth.json").has_value(), k.readable);

    // The settings file: a deep one gives the defaults.
    test::write_file(dir / "settings.json", "{\"clipSeconds\":120,\"sourceId\":" + k.inner + "}");
    EXPECT_EQ(load_settings(dir).clipSeconds, k.readable ? 120u : Settings{}.clipSeconds);
  }
  fs::remove_all(dir);
}

// Pretty-printing indents by depth, so the rewrite of a file grows with its nesting; with the
// limit the growth is bounded by it (a 20 KB file of 10,000 levels was rewritten as 200 MB).
TEST(JsonDepth, RewriteOfANestedMetadataFileStaysSmall) {
  std::string zeros;
  while (zeros.size() < 20 * 1024) zeros += "0,";
  zeros += "0";
  std::string file = "{\"a.mp4\":" + arrays(kMaxJsonDepth - 1, zeros) + "}";
  fs::path dir = test::make_temp_dir("tcm-depth-size");
  test::write_file(dir / kLibraryMetaFile, file);
  update_library_meta(dir, [](LibraryMeta& m) {
    m["b.mp4"] = {{"duration", nullptr}, {"kind", "clip"}};
    return true;
  });
  size_t rewritten = fs::file_size(dir / kLibraryMetaFile);
  // Each "0," of 2 bytes becomes a line indented by two blanks per level.
  EXPECT_LE(rewritten, file.size() * (kMaxJsonDepth + 2));
  EXPECT_GT(rewritten, file.size()) << "the entry was kept and rewritten";
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tcm
