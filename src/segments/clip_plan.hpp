#pragma once
// segments/: segment_list reads the list the buffer's ffmpeg keeps of finished segments;
// clip_plan picks the files that cover the last seconds; segment_names spells the files' names.
// Pure: capture reads and cuts.
//
// Which segment files cover the last seconds of the buffer. Pure: the caller reads the list.
#include <cstdint>
#include <string>
#include <vector>

#include "segments/segment_list.hpp"
#include "segments/segment_names.hpp"

namespace tcm {

struct ClipPlan {
  std::vector<std::string> files;  // oldest first; the last is the segment being written
  double offset = 0;               // seconds the chosen finished segments exceed the walk limit
  double duration = 0;             // seconds of the walk limit they cover
};

// The clip length actually cut: the setting, capped so that the ring still holds it.
uint32_t clip_target_seconds(uint32_t clip_seconds, uint32_t segment_wrap);

// The number of the segment ffmpeg writes now: the one after the last finished row, 0 when that
// cannot be told.
uint32_t current_segment_number(const std::vector<SegmentEntry>& rows, uint32_t segment_wrap);

// `rows` already de-duplicated, in list order.
ClipPlan plan_clip(const std::vector<SegmentEntry>& rows, uint32_t clip_seconds,
                   uint32_t segment_wrap);

// One line: ClipPlan { files: ["seg005.ts", ...], offset: 1.4, duration: 35.0 }
std::string clip_plan_debug(const ClipPlan& plan);

// The "-sseof" value: minus (target + 1) with two decimals, e.g. "-31.00".
std::string sseof_text(uint32_t target_seconds);

}  // namespace tcm
