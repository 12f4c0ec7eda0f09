/*
 * Checks how a replay clip is planned from the segment list CSV. Rows are parsed, repeats of a
 * file name are collapsed, and plan_clip walks back over the newest rows to cover the target
 * length, then appends the segment still being written. Each plan's files, offset into the first
 * file and covered duration are compared, and clip_plan_debug renders a plan as fixed text for
 * exact comparison.
 */
#include <gtest/gtest.h>

#include "segments/clip_plan.hpp"
#include "segments/segment_list.hpp"

namespace tcm {
namespace {

using Files = std::vector<std::string>;

// The ring of ten 5.2-second segments after wrapping once: seg002 .. seg009, seg000, seg001.
std::string wrapped_ring_csv() {
  // Each row spans 5.2 s and follows on from the one before, so the ten rows run from 0 to 52.0.
  std::string csv;
  double t = 0;
  for (int i = 0; i < 10; ++i) {
    // With i from 0 to 9, this gives ring positions 2 through 9, then 0 and 1: the oldest row is
    // seg002 and the newest is seg001.
    int n = (i + 2) % 10;
    char line[64];
    std::snprintf(line, sizeof line, "%s,%f,%f\n", segment_file_name(n).c_str(), t, t + 5.2);
    csv += line;
    t += 5.2;
  }
  return csv;
}

TEST(ClipPlan, WorkedExampleOfTenWrappedSegments) {
  auto rows = dedupe_segments(read_segment_list(wrapped_ring_csv()));
  ASSERT_EQ(rows.size(), 10u);
  // With a 30 s setting and a ring of 10, the seven finished rows seg005 through seg001 cover 7 ×
  // 5.2 = 36.4 s. The expected 35 s duration is 5 s over the target, and the 1.4 s offset is 36.4
  // − 35. seg002 is appended as the segment being written.
  ClipPlan plan = plan_clip(rows, 30, 10);
  Files want{"seg005.ts", "seg006.ts", "seg007.ts", "seg008.ts",
             "seg009.ts", "seg000.ts", "seg001.ts", "seg002.ts"};
  EXPECT_EQ(plan.files, want);
  EXPECT_DOUBLE_EQ(plan.offset, 1.4);
  EXPECT_DOUBLE_EQ(plan.duration, 35.0);
  EXPECT_EQ(clip_plan_debug(plan),
            "ClipPlan { files: [\"seg005.ts\", \"seg006.ts\", \"seg007.ts\", \"seg008.ts\", "
            "\"seg009.ts\", \"seg000.ts\", \"seg001.ts\", \"seg002.ts\"], offset: 1.4, "
            "duration: 35.0 }");
}

// With N = 10, the target stops at 35 s whatever the setting, while the other rings leave the
// setting as it is. sseof_text is always one second more than the target, negated, with two
// decimals.
TEST(ClipPlan, TargetIsCappedByTheRing) {
  struct Case {
    uint32_t clip_seconds, wrap, target;
    const char* sseof;
  };
  for (auto c : std::vector<Case>{{30, 10, 30, "-31.00"},
                                  {600, 10, 35, "-36.00"},
                                  {60, 10, 35, "-36.00"},
                                  {15, 8, 15, "-16.00"},
                                  {600, 124, 600, "-601.00"},
                                  {120, 28, 120, "-121.00"}}) {
    SCOPED_TRACE(testing::Message() << c.clip_seconds << "s, N=" << c.wrap);
    EXPECT_EQ(clip_target_seconds(c.clip_seconds, c.wrap), c.target);
    EXPECT_EQ(sseof_text(clip_target_seconds(c.clip_seconds, c.wrap)), c.sseof);
  }
  // A longer setting while N = 10 walks up to 40 seconds: eight finished rows.
  auto rows = dedupe_segments(read_segment_list(wrapped_ring_csv()));
  // With the setting at 600 and N = 10, eight finished rows (seg004 through seg001, 41.6 s) plus
  // the current segment make nine files, and the duration is 40 s.
  EXPECT_EQ(plan_clip(rows, 600, 10).files.size(), 9u);
  EXPECT_DOUBLE_EQ(plan_clip(rows, 600, 10).duration, 40.0);
}

// The last file is the next ring number after the newest row's number, modulo the ring size. For
// example, seg009 with a ring of 10 gives seg000, and seg123 with a ring of 124 gives seg000. A
// name that yields no usable number, such as "abc" or "-7", gives seg000. "+7" and the doubled
// "segseg007.ts.ts" still give seg008.
TEST(ClipPlan, SegmentBeingWritten) {
  struct Case {
    const char* csv;
    uint32_t wrap;
    const char* current;
  };
  for (auto c : std::vector<Case>{
           {"", 10, "seg000.ts"},
           {"seg004.ts,20,25\n", 10, "seg005.ts"},
           {"seg009.ts,45,50\n", 10, "seg000.ts"},
           {"abc.ts,0,5\n", 10, "seg000.ts"},
           {"segseg007.ts.ts,0,5\n", 10, "seg008.ts"},
           {"seg+7.ts,0,5\n", 10, "seg008.ts"},
           {"seg-7.ts,0,5\n", 10, "seg000.ts"},
           {"seg4294967295.ts,0,5\n", 10, "seg000.ts"},  // the sum wraps in 32 bits
           {"seg123.ts,0,5\n", 124, "seg000.ts"},
           {"seg122.ts,0,5\n", 124, "seg123.ts"},
       }) {
    SCOPED_TRACE(c.csv);
    auto rows = dedupe_segments(read_segment_list(c.csv));
    EXPECT_EQ(plan_clip(rows, 30, c.wrap).files.back(), c.current);
  }
}

// With no finished rows, nothing is covered, so the offset and duration are both zero.
TEST(ClipPlan, EmptyListPlansOnlyTheSegmentBeingWritten) {
  ClipPlan plan = plan_clip({}, 30, 10);
  EXPECT_EQ(plan.files, Files{"seg000.ts"});
  EXPECT_EQ(clip_plan_debug(plan),
            "ClipPlan { files: [\"seg000.ts\"], offset: 0.0, duration: 0.0 }");
}

// seg001 runs from 10 back to 5, so it adds no time. seg000 and seg002 cover 10 s, short of the 15
// s target, so all three are kept with no offset and seg003 follows as the current segment.
TEST(ClipPlan, BackwardsRowAddsNothingButIsKept) {
  auto rows = read_segment_list("seg000.ts,0,5\nseg001.ts,10,5\nseg002.ts,10,15\n");
  ClipPlan plan = plan_clip(rows, 15, 8);
  EXPECT_EQ(plan.files, (Files{"seg000.ts", "seg001.ts", "seg002.ts", "seg003.ts"}));
  EXPECT_DOUBLE_EQ(plan.duration, 10.0);
  EXPECT_DOUBLE_EQ(plan.offset, 0.0);
}

// Fields are trimmed, fields after the third are ignored, and a trailing CR is dropped. A time may
// carry a sign, an exponent, or a dot at either end. A line is skipped for an empty name, a
// missing or empty end, hex, "inf", a space inside a number or an unfinished exponent.
TEST(SegmentList, LinesThatAreUsedAndSkipped) {
  struct Case {
    const char* line;
    bool used;
  };
  for (auto c : std::vector<Case>{
           {"seg001.ts,46.000000,50.000000", true},
           {"  seg001.ts , 46 , 50  ", true},
           {"seg001.ts,46,50,extra,fields", true},
           {"seg001.ts,-1.5e1,+2E2", true},
           {"seg001.ts,.5,5.", true},
           {"seg001.ts,46,50\r", true},
           {",46,50", false},
           {"   ,46,50", false},
           {"seg001.ts,46", false},
           {"seg001.ts,46,", false},
           {"seg001.ts,abc,50", false},
           {"seg001.ts,4 6,50", false},
           {"seg001.ts,0x10,50", false},
           {"seg001.ts,inf,50", false},
           {"seg001.ts,46,5e", false},
           {"", false},
           {"seg001.ts,46.000", false},  // cut off while ffmpeg rewrites the list
       }) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(read_segment_list(c.line).size(), c.used ? 1u : 0u);
  }
  auto rows = read_segment_list("seg001.ts,-1.5e1,+2E2");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_DOUBLE_EQ(rows[0].start, -15.0);
  EXPECT_DOUBLE_EQ(rows[0].end, 200.0);
}

// CRLF and LF both end a line, and the blank line yields no row. For a repeated name,
// dedupe_segments keeps the later row at the later row's place, so seg003 with start 40 comes
// after seg004.
TEST(SegmentList, LineEndingsAndDuplicates) {
  auto rows = read_segment_list("seg003.ts,0,5\r\nseg004.ts,5,10\n\nseg003.ts,40,45.5");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_DOUBLE_EQ(rows[2].end, 45.5);

  auto kept = dedupe_segments(rows);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].name, "seg004.ts");
  EXPECT_EQ(kept[1].name, "seg003.ts");
  EXPECT_DOUBLE_EQ(kept[1].start, 40.0);
}

// Names escape quote, backslash and tab with a backslash. A whole number gets ".0", and very large
// values such as 1e16 are written in exponent form.
TEST(ClipPlan, DebugFormOfNumbersAndNames) {
  struct Case {
    ClipPlan plan;
    const char* text;
  };
  for (const auto& c : std::vector<Case>{
           {{{"a\"b\\c"}, 0.25, 12.5},
            "ClipPlan { files: [\"a\\\"b\\\\c\"], offset: 0.25, duration: 12.5 }"},
           {{{"x\ty"}, 1e16, 35}, "ClipPlan { files: [\"x\\ty\"], offset: 1e16, duration: 35.0 }"},
           {{{}, 1.5e17, 100}, "ClipPlan { files: [], offset: 1.5e17, duration: 100.0 }"},
       }) {
    EXPECT_EQ(clip_plan_debug(c.plan), c.text);
  }
}

}  // namespace
}  // namespace tcm
