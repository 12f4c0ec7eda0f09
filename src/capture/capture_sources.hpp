#pragma once
// The displays the page can choose from, each with a small JPEG of what it shows now.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/app_handle.hpp"
#include "screen/latest_frame.hpp"
#include "util/answer.hpp"
#include "util/unique_fd.hpp"

namespace tcm {

struct CaptureSource {
  std::string id;     // "screen:N"
  std::string name;   // "Screen 1 · 1920×1080"
  std::string thumb;  // a JPEG data URL, or "" without a picture
};

nlohmann::ordered_json capture_source_json(const CaptureSource& source);

// "{width}×{height}" of each of the shell's monitors, in its order; none when it gives no list.
std::vector<std::string> monitor_labels(const AppHandle& app);
std::vector<std::string> monitor_labels(const std::vector<MonitorInfo>& monitors);

// The command's blocking work: the shell's monitors, told to the screen streams in a Wayland
// session (there they are the displays), then the sources with their labels.
std::vector<CaptureSource> list_session_sources(const AppHandle& app);
// "Screen {position}" and, when the shell has a monitor at that place, " · {label}".
std::string capture_source_name(size_t position, const std::vector<std::string>& labels);

// The blocking part: one thumbnail thread per display, all at once.
std::vector<CaptureSource> list_capture_sources(const std::vector<std::string>& labels);

// A JPEG 320 pixels wide of the display's first picture; none on any failure. In a Wayland
// session the picture comes from a running stream of that monitor, since starting one could
// open the desktop's sharing dialog; none when no stream of it runs.
std::optional<std::string> grab_display_thumbnail(uint32_t display);

// Feeds the raw picture to ffmpeg and closes its input, so ffmpeg sees the end.
void thumbnail_frame_writer(Picture picture, UniqueFd input);

}  // namespace tcm
