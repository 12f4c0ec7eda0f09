#pragma once
// What one capture start is made from: the settings of the moment, the display and the encoder.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tcm {

struct CaptureState;

struct CaptureConfig {
  std::string resolution;
  std::string encoder;
  uint32_t display_id = 0;
  uint32_t fps = 60;
  uint32_t clip_seconds = 30;
  bool system_audio = true;
  bool mic_audio = false;
};

// "720p" -> 720, "1080p" -> 1080, "1440p" -> 1440; anything else (native) has no limit.
std::optional<uint32_t> resolution_height(const std::string& resolution);

// Video bits per second for a resolution; 30 fps and below get 65 % of it.
uint32_t capture_bitrate(const std::string& resolution, uint32_t fps);

// "screen:<id>" when that id is listed; else the first listed display, or 0 with none.
uint32_t choose_display_id(const std::optional<std::string>& source_id,
                           const std::vector<uint32_t>& displays);

// Copies the settings under the main lock, then lists the displays and probes the encoder with
// no lock held. Never fails.
CaptureConfig capture_config_from_settings(CaptureState& state);

}  // namespace tcm
