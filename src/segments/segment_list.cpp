/*
 * Turns the text of the finished-segment list into entries and drops older rows that reuse a name.
 * read_segment_list parses line by line with split; dedupe_segments then keeps one row per name.
 */
#include "segments/segment_list.hpp"

#include <algorithm>
#include <unordered_set>

#include "util/numbers.hpp"
#include "util/text.hpp"

namespace tcm {

namespace {

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t from = 0;
  for (;;) {
    // Empty pieces are kept, so "a,,b" gives three pieces and a line with no comma gives one.
    size_t at = s.find(sep, from);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(from));
      return out;
    }
    out.push_back(s.substr(from, at - from));
    from = at + 1;
  }
}

}  // namespace

std::vector<SegmentEntry> read_segment_list(std::string_view text) {
  std::vector<SegmentEntry> rows;
  size_t from = 0;
  while (from < text.size()) {
    size_t nl = text.find('\n', from);
    std::string_view line =
        nl == std::string_view::npos ? text.substr(from) : text.substr(from, nl - from);
    from = nl == std::string_view::npos ? text.size() : nl + 1;

    auto pieces = split(trim_unicode_space(line), ',');
    // A line cut off mid-write has fewer than three fields and is skipped here.
    if (pieces.size() < 3) continue;
    std::string_view name = trim_unicode_space(pieces[0]);
    if (name.empty()) continue;
    auto start = parse_decimal_double(trim_unicode_space(pieces[1]));
    auto end = parse_decimal_double(trim_unicode_space(pieces[2]));
    if (!start || !end) continue;
    rows.push_back(SegmentEntry{std::string(name), *start, *end});
  }
  return rows;
}

std::vector<SegmentEntry> dedupe_segments(std::vector<SegmentEntry> rows) {
  std::unordered_set<std::string> seen;
  std::vector<SegmentEntry> kept;
  kept.reserve(rows.size());
  // Walking from the end makes the first row seen per name its last one; the reversal below
  // restores list order, so rows a, b, a become b, a.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    if (seen.insert(it->name).second) kept.push_back(std::move(*it));
  }
  std::reverse(kept.begin(), kept.end());
  return kept;
}

}  // namespace tcm
