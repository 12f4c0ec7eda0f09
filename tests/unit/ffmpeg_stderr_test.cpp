#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "process/ffmpeg_process.hpp"
#include "util/files.hpp"
#include "util/text.hpp"

namespace tcm {
namespace {

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(StderrTail, Cases) {
  const std::string euro = "\xE2\x82\xAC";  // 3 bytes
  struct Case {
    std::string name, text, want;
  };
  const Case cases[] = {
      {"short text is trimmed", "  \n error: boom \t\n", "error: boom"},
      {"only white space", " \t\r\n\xE3\x80\x80 ", ""},
      {"unicode spaces trimmed", "\xC2\xA0\xE3\x80\x80x y\xE2\x80\xA9", "x y"},
      {"exactly 400 bytes", repeat("a", 400), repeat("a", 400)},
      {"401 bytes keeps the last 400", "b" + repeat("a", 400), repeat("a", 400)},
      // 999 bytes: cut at 599 moves forward to 600, leaving 133 characters.
      {"multi-byte cut moves forward", repeat(euro, 333), repeat(euro, 133)},
      {"not trimmed again after the cut", repeat("a", 100) + "  " + repeat("b", 398),
       "  " + repeat("b", 398)},
  };
  for (const auto& c : cases) EXPECT_EQ(stderr_tail(c.text), c.want) << c.name;
}

TEST(StderrText, BoundsOnCharacterBoundaries) {
  std::string t;
  append_stderr_chunk(t, repeat("a", 7999));
  append_stderr_chunk(t, "b");
  EXPECT_EQ(t.size(), 8000u) << "8000 bytes are kept whole";
  append_stderr_chunk(t, "c");
  EXPECT_EQ(t, repeat("a", 3998) + "bc");

  // A cut that would split a 3-byte character moves past it.
  std::string m = repeat("\xE2\x82\xAC", 2667);  // 8001 bytes
  std::string u;
  append_stderr_chunk(u, m);
  EXPECT_LE(u.size(), 4000u);
  EXPECT_TRUE(is_valid_utf8(u));
  EXPECT_EQ(u, repeat("\xE2\x82\xAC", 1333));

  // Each chunk is decoded on its own: a character split across chunks becomes replacements.
  std::string s;
  append_stderr_chunk(s, "x\xE2\x82");
  append_stderr_chunk(s, "\xAC");
  EXPECT_EQ(s, "x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(StderrText, ReaderThreadKeepsTheTailOfALongStreamAndMarksItsEnd) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto text = std::make_shared<StderrText>();
  std::thread reader(stderr_reader, UniqueFd(fds[0]), text);
  // 30000 bytes of 2- and 3-byte characters in odd-sized writes, then a known ending.
  std::string body = repeat("\xC3\xA9\xE2\x82\xAC", 6000);
  for (size_t off = 0; off < body.size(); off += 777) {
    std::string part = body.substr(off, 777);
    ASSERT_EQ(::write(fds[1], part.data(), part.size()), static_cast<ssize_t>(part.size()));
    EXPECT_LE(text->text().size(), 8000u);
  }
  // While the pipe is open its end has not come.
  EXPECT_FALSE(text->wait_finished(std::chrono::steady_clock::now()));
  std::string end = "\nerror: the end";
  ASSERT_EQ(::write(fds[1], end.data(), end.size()), static_cast<ssize_t>(end.size()));
  ::close(fds[1]);
  // Whoever waits for the last words gets them once the reader has come to the end.
  ASSERT_TRUE(text->wait_finished(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
  const std::string t = text->text();
  reader.join();
  EXPECT_LE(t.size(), 8000u);
  EXPECT_TRUE(is_valid_utf8(t));
  EXPECT_EQ(t.substr(t.size() - end.size()), end);
  EXPECT_EQ(stderr_tail(t).substr(stderr_tail(t).size() - 14), "error: the end");
}

}  // namespace
}  // namespace tcm
