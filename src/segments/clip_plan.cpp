/*
 * Picks the segment files that cover the newest seconds of the ring and formats the resulting plan
 * for logs and for ffmpeg's "-sseof" argument. plan_clip takes the current segment's number from
 * current_segment_number and its length cap from clip_target_seconds, then walks the finished rows
 * from newest to oldest. The two debug helpers only format values for clip_plan_debug.
 */
#include "segments/clip_plan.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "util/numbers.hpp"

namespace tcm {

namespace {

// Rounds to two decimals, e.g. 1.4049 becomes 1.4, so the offset and duration carry no float
// noise.
double round2(double v) { return std::round(v * 100.0) / 100.0; }

// Shortest text that reads back as the same double, always with a decimal point or exponent.
std::string debug_number(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  double a = std::fabs(v);
  // Magnitudes of at least 1e16 or below 1e-4 use scientific form; zero always takes the fixed
  // branch and comes out as "0.0".
  if (a != 0 && (a >= 1e16 || a < 1e-4)) {
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string s(buf, r.ptr);
    // "1e+16" -> "1e16", "1.5e-05" -> "1.5e-5"
    size_t e = s.find('e');
    std::string mant = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    bool neg = !exp.empty() && exp[0] == '-';
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) exp.erase(0, 1);
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    return mant + "e" + (neg ? "-" : "") + exp;
  }
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  std::string s(buf, r.ptr);
  // Fixed output of a whole number has no point, so 35 becomes "35.0".
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::string debug_quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Repeats the strip, so "seg005.ts" leaves "005" for the number parser.
std::string_view strip_segment_affixes(std::string_view name) {
  while (name.starts_with(kSegmentPrefix)) name.remove_prefix(kSegmentPrefix.size());
  while (name.ends_with(kSegmentSuffix)) name.remove_suffix(kSegmentSuffix.size());
  return name;
}

}  // namespace

uint32_t clip_target_seconds(uint32_t clip_seconds, uint32_t segment_wrap) {
  // With segment_wrap 20 the cap is 85, so a 120 second setting is cut to 85.
  uint32_t ring_cap = segment_wrap * 5u - 15u;
  return clip_seconds < ring_cap ? clip_seconds : ring_cap;
}

uint32_t current_segment_number(const std::vector<SegmentEntry>& rows, uint32_t segment_wrap) {
  if (rows.empty() || segment_wrap == 0) return 0;
  auto n = parse_u32_decimal(strip_segment_affixes(rows.back().name));
  if (!n) return 0;
  // Wraps to the ring's start: last row "seg019.ts" with wrap 20 gives (19 + 1) % 20 = 0.
  return static_cast<uint32_t>(*n + 1u) % segment_wrap;
}

ClipPlan plan_clip(const std::vector<SegmentEntry>& rows, uint32_t clip_seconds,
                   uint32_t segment_wrap) {
  ClipPlan plan;
  // The segment still being written always goes in first, so it ends up last after the reversal.
  std::vector<std::string> reversed{segment_file_name(current_segment_number(rows, segment_wrap))};
  double limit = static_cast<double>(clip_target_seconds(clip_seconds, segment_wrap)) + 5.0;
  double covered = 0;
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    // The test runs before adding, so the row that crosses the limit is kept: with target 30
    // (limit 35) and 10 second rows, four rows give 40, offset 5 and duration 35.
    if (covered >= limit) break;
    reversed.push_back(it->name);
    double len = it->end - it->start;
    if (len > 0) covered += len;  // negative or NaN lengths add nothing
  }
  plan.files.assign(reversed.rbegin(), reversed.rend());
  double within = covered < limit ? covered : limit;
  plan.offset = round2(covered - within);
  plan.duration = round2(within);
  return plan;
}

std::string clip_plan_debug(const ClipPlan& plan) {
  std::string out = "ClipPlan { files: [";
  for (size_t i = 0; i < plan.files.size(); ++i) {
    if (i) out += ", ";
    out += debug_quoted(plan.files[i]);
  }
  out += "], offset: " + debug_number(plan.offset) + ", duration: " + debug_number(plan.duration) +
         " }";
  return out;
}

std::string sseof_text(uint32_t target_seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "-%.2f", static_cast<double>(target_seconds) + 1.0);
  return buf;
}

}  // namespace tcm
