#pragma once
// What a media file holds, read back with ffprobe and ffmpeg.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tcm::test {

struct MediaInfo {
  bool ok = false;
  double duration = 0;  // of the container
  std::string video_codec;
  int width = 0;
  int height = 0;
  double fps = 0;
  std::string audio_codec;
  int sample_rate = 0;
  int channels = 0;
};

MediaInfo probe_media(const std::filesystem::path& file);

// Writes an MP4 of `seconds` with a moving test picture and a sine at `hz`, as a saved clip is
// laid out (index first); answers whether ffmpeg made it.
bool make_tone_mp4(const std::filesystem::path& file, double seconds, int hz);

// Mono 48 kHz float samples of [from, from + seconds).
std::vector<float> decode_mono_audio(const std::filesystem::path& file, double from,
                                     double seconds);
// Frequency from the rate of upward zero crossings; 0 for silence.
double zero_crossing_frequency(const std::vector<float>& samples, int rate);
double rms(const std::vector<float>& samples);
// The loudness (rms) of the part of the sound at `hz`, apart from whatever else plays with it.
double tone_level(const std::vector<float>& samples, double hz, int rate);

// The luma of every video frame of the file, each scaled to width x height bytes, in order.
std::vector<std::vector<uint8_t>> frames_luma(const std::filesystem::path& file, int width,
                                              int height);

// The luma of the file's last video frame, width x height bytes; empty when none decodes.
std::vector<uint8_t> last_frame_luma(const std::filesystem::path& file, int width, int height);

// The luma of the file's first `seconds` of video, one vector per frame, each the top `rows`
// rows of width pixels; empty when nothing decodes.
std::vector<std::vector<uint8_t>> first_frames_luma(const std::filesystem::path& file,
                                                    double seconds, int width, int rows);

}  // namespace tcm::test
