/*
 * Turns the saved settings into one capture start's configuration: the resolution's height and
 * bitrate, the display to record and the encoder, with the settings read under the main lock and
 * the slower lookups done after it.
 */
#include "capture/capture_config.hpp"

#include <algorithm>
#include <string_view>

#include "capture/capture_slots.hpp"
#include "capture/encoder_probe.hpp"
#include "screen/screen_stream.hpp"
#include "util/numbers.hpp"

namespace tcm {

std::optional<uint32_t> resolution_height(const std::string& resolution) {
  if (resolution == "720p") return 720u;
  if (resolution == "1080p") return 1080u;
  if (resolution == "1440p") return 1440u;
  return std::nullopt;
}

uint32_t capture_bitrate(const std::string& resolution, uint32_t fps) {
  // Any other resolution (native) keeps the highest rate; 1080p at 30 fps or less gives 12000000 *
  // 65 / 100 = 7800000.
  uint32_t bitrate = 35000000;
  if (resolution == "720p") bitrate = 6000000;
  else if (resolution == "1080p") bitrate = 12000000;
  else if (resolution == "1440p") bitrate = 20000000;
  if (fps <= 30) bitrate = bitrate * 65u / 100u;
  return bitrate;
}

uint32_t choose_display_id(const std::optional<std::string>& source_id,
                           const std::vector<uint32_t>& displays) {
  constexpr std::string_view prefix = "screen:";
  // The id must follow the prefix and be listed: with displays {1, 2}, "screen:2" gives 2, while
  // "screen:5" or "screen:" falls back to 1.
  if (source_id && source_id->size() > prefix.size() &&
      std::string_view(*source_id).substr(0, prefix.size()) == prefix) {
    auto id = parse_u32_decimal(std::string_view(*source_id).substr(prefix.size()));
    if (id && std::find(displays.begin(), displays.end(), *id) != displays.end()) return *id;
  }
  return displays.empty() ? 0u : displays.front();
}

CaptureConfig capture_config_from_settings(CaptureState& state) {
  // The lock holder lives only to the end of this statement, so listing displays and probing the
  // encoder run without the lock.
  Settings settings = state.slots.lock()->settings;
  std::vector<uint32_t> displays = list_displays();
  CaptureConfig config;
  config.resolution = settings.resolution;
  config.display_id = choose_display_id(settings.sourceId, displays);
  config.encoder = probe_encoder(state);
  config.fps = settings.fps;
  config.clip_seconds = settings.clipSeconds;
  config.system_audio = settings.systemAudio;
  config.mic_audio = settings.micAudio;
  return config;
}

}  // namespace tcm
