#pragma once
// The CSV list of finished segments that ffmpeg keeps in the buffer folder.
#include <string>
#include <string_view>
#include <vector>

namespace tcm {

struct SegmentEntry {
  std::string name;
  double start = 0;
  double end = 0;
};

// One entry per usable line, in line order. Lines cut off while ffmpeg rewrites the list, empty
// lines and lines with a non-numeric time are skipped; fields after the third are ignored.
std::vector<SegmentEntry> read_segment_list(std::string_view text);

// The ring reuses names: of the rows with one name only the last stays, in list order.
std::vector<SegmentEntry> dedupe_segments(std::vector<SegmentEntry> rows);

}  // namespace tcm
