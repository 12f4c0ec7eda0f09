/*
 * Tests how finished outputs are named and published. library_file_name builds the visible name
 * from a kind and a local time. publish_output moves a hidden dot-file to the first free numbered
 * name without touching existing files. owner_pid_in_name reads a process id from a temporary file
 * name. The clip-name helpers validate, sanitize and strip names that users type.
 */
#include <gtest/gtest.h>

#include "library/library_names.hpp"
#include "library/output_publish.hpp"
#include "support/temp_home.hpp"
#include "util/stale_files.hpp"

namespace tcm {
namespace {

namespace fs = std::filesystem;

// Builds a std::tm from calendar values using the struct's offsets, where years count from 1900
// and months from 0; all other fields stay zero.
std::tm at(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return tm;
}

TEST(LibraryFileName, KindsAndTimeLayout) {
  // The time uses dashes rather than colons between hour, minute and second.
  EXPECT_EQ(library_file_name("Clip", at(2025, 1, 2, 10, 11, 12)),
            "Tolvecam Clip 2025-01-02 10-11-12.mp4");
  EXPECT_EQ(library_file_name("Recording", at(2025, 3, 9, 21, 4, 55)),
            "Tolvecam Recording 2025-03-09 21-04-55.mp4");
  // The kind goes into the name verbatim, spaces and brackets included.
  EXPECT_EQ(library_file_name("Recording (recovered)", at(2025, 12, 31, 0, 0, 0)),
            "Tolvecam Recording (recovered) 2025-12-31 00-00-00.mp4");
}

TEST(PublishOutput, HiddenUntilWholeAndNeverReplaces) {
  fs::path dir = test::make_temp_dir("tcm-publish");
  auto t = at(2025, 1, 2, 10, 11, 12);
  // The plain name and the (2) name are already taken, so publishing must choose (3).
  test::write_file(dir / "Tolvecam Recording 2025-01-02 10-11-12.mp4", "first");
  test::write_file(dir / "Tolvecam Recording 2025-01-02 10-11-12 (2).mp4", "second");
  fs::path hidden = hidden_output_path(dir);
  EXPECT_EQ(hidden.parent_path(), dir);
  EXPECT_EQ(hidden.filename().string()[0], '.');
  // Two calls give different hidden paths, so two outputs in one folder never share a file.
  EXPECT_NE(hidden, hidden_output_path(dir));
  test::write_file(hidden, "third");
  auto published = publish_output(hidden, dir, "Recording", t);
  ASSERT_TRUE(published.ok()) << published.error();
  EXPECT_EQ(*published, dir / "Tolvecam Recording 2025-01-02 10-11-12 (3).mp4");
  EXPECT_EQ(test::read_file(*published), "third");
  // The hidden file is moved to its new name, not copied.
  EXPECT_FALSE(fs::exists(hidden));
  EXPECT_EQ(test::read_file(dir / "Tolvecam Recording 2025-01-02 10-11-12.mp4"), "first");
  EXPECT_EQ(test::read_file(dir / "Tolvecam Recording 2025-01-02 10-11-12 (2).mp4"), "second");
  // A file that is gone cannot be published; nothing appears.
  EXPECT_FALSE(publish_output(dir / ".gone.mp4", dir, "Clip", t).ok());
  EXPECT_FALSE(fs::exists(dir / "Tolvecam Clip 2025-01-02 10-11-12.mp4"));
  fs::remove_all(dir);
}

TEST(StaleFiles, OwnerPidInName) {
  struct Case {
    const char* name;
    pid_t pid;
  } cases[] = {{".tolvecam-part-123-ab.mp4", 123},     {".tolvecam-part-123.mp4", 0},
               {".tolvecam-part--ab.mp4", 0},          {".tolvecam-part-12x-ab.mp4", 0},
               {".tolvecam-part-123-ab.mkv", 0},       {"tolvecam-part-123-ab.mp4", 0},
               {".tolvecam-part-99999999999-a.mp4", 0}};
  // The answer is 0 unless the name is exactly the prefix, then digits, a dash, a tail and the
  // suffix. Each of these gives 0: no dash after the digits, no digits, a non-digit, another
  // suffix, no leading dot, or a number too large for pid_t.
  for (const auto& c : cases)
    EXPECT_EQ(owner_pid_in_name(c.name, ".tolvecam-part-", ".mp4"), c.pid) << c.name;
}

TEST(ClipNames, Validation) {
  struct Case {
    std::string name;
    bool ok;
  };
  // A valid name is one non-hidden path component with no embedded NUL; spaces and non-ASCII
  // letters are allowed. Every refusal gives the same message.
  const Case cases[] = {
      {"x.mp4", true},
      {"my clip (2).mp4", true},
      {"é ü 日本.mp4", true},
      {"", false},
      {".hidden.mp4", false},
      {".", false},
      {"..", false},
      {"a/b.mp4", false},
      {"a/", false},
      {"/abs.mp4", false},
      {std::string("a\0b.mp4", 7), false},
  };
  for (const auto& c : cases) {
    auto r = validate_clip_name(c.name);
    EXPECT_EQ(r.ok(), c.ok) << c.name;
    if (!r.ok()) {
      EXPECT_EQ(r.error(), "invalid clip name");
    }
  }
}

TEST(ClipNames, SanitizeAndCleanNewBase) {
  struct Case {
    std::string input, sanitized, cleaned;
  };
  const Case cases[] = {
      {" my:clip?.mp4 ", " myclip.mp4 ", "myclip"},
      {"a\"*/:<>?\\|b", "ab", "ab"},
      {"tab\there\x7f\xC2\x80\xC2\x9F\xC2\xA0"
       "end",
       "tabhere\xC2\xA0"
       "end",
       "tabhere\xC2\xA0"
       "end"},
      {"日本 clip", "日本 clip", "日本 clip"},
      {"a.mp4.mp4", "a.mp4.mp4", "a"},
      {"a.MP4", "a.MP4", "a.MP4"},
      {"...", "...", "..."},
      {"?", "", ""},
      {"x.mp4", "x.mp4", "x"},
      // Trailing ".mp4" goes before sanitizing; what sanitizing leaves is trimmed again.
      {" a :.mp4", " a .mp4", "a"},
      {"b.mp4 |", "b.mp4 ", "b.mp4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_base_name(c.input), c.sanitized) << c.input;
    EXPECT_EQ(clean_new_base(c.input), c.cleaned) << c.input;
  }
}

}  // namespace
}  // namespace tcm
