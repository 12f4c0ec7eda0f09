/*
 * Reads media files back for tests by running ffprobe and ffmpeg as child processes and parsing
 * what they print. Stream facts come from ffprobe's JSON, audio arrives as raw mono floats at
 * 48000 Hz, and video arrives as raw gray bytes cut into fixed-size frames. The analysers rms,
 * zero_crossing_frequency and tone_level work on decode_mono_audio's samples.
 */
#include "support/media_probe.hpp"

#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>

#include "support/ffmpeg_commands.hpp"
#include "support/servers.hpp"

namespace tcm::test {

namespace {

// Turns ffprobe's "num/den" rate into a number: "30000/1001" gives about 29.97, a zero denominator
// such as "0/0" gives 0, and a string without a slash is read whole.
double rate_of(const std::string& fraction) {
  auto slash = fraction.find('/');
  if (slash == std::string::npos) return std::atof(fraction.c_str());
  double den = std::atof(fraction.c_str() + slash + 1);
  return den == 0 ? 0 : std::atof(fraction.substr(0, slash).c_str()) / den;
}

}  // namespace

MediaInfo probe_media(const std::filesystem::path& file) {
  MediaInfo info;
  auto out = run_command({"ffprobe", "-v", "error", "-print_format", "json", "-show_streams",
                          "-show_format", file.string()});
  // A failed probe or unparsable output leaves ok false and every field at its default.
  if (out.status != 0) return info;
  auto j = nlohmann::json::parse(out.out, nullptr, false);
  if (j.is_discarded()) return info;
  info.ok = true;
  info.duration = std::atof(j["format"].value("duration", "0").c_str());
  // Only the first video stream and the first audio stream fill their fields; a later stream of
  // the same type is passed over because its codec field is already set.
  for (const auto& s : j["streams"]) {
    std::string type = s.value("codec_type", "");
    if (type == "video" && info.video_codec.empty()) {
      info.video_codec = s.value("codec_name", "");
      info.width = s.value("width", 0);
      info.height = s.value("height", 0);
      info.fps = rate_of(s.value("avg_frame_rate", "0/1"));
    } else if (type == "audio" && info.audio_codec.empty()) {
      info.audio_codec = s.value("codec_name", "");
      info.sample_rate = std::atoi(s.value("sample_rate", "0").c_str());
      info.channels = s.value("channels", 0);
    }
  }
  return info;
}

bool make_tone_mp4(const std::filesystem::path& file, double seconds, int hz) {
  // At 30 frames per second, -g 30 puts a keyframe every second, and +faststart moves the index to
  // the front of the file.
  return run_command(join({{"ffmpeg", "-loglevel", "error"},
                           picture_and_tone_inputs("640x360", 30, hz),
                           {"-t", std::to_string(seconds), "-c:v", "libx264", "-preset",
                            "ultrafast", "-pix_fmt", "yuv420p", "-g", "30", "-c:a", "aac",
                            "-movflags", "+faststart", "-y", file.string()}}))
             .status == 0;
}

std::vector<float> decode_mono_audio(const std::filesystem::path& file, double from,
                                     double seconds) {
  auto out = run_command({"ffmpeg", "-v", "error", "-ss", std::to_string(from), "-t",
                          std::to_string(seconds), "-i", file.string(), "-vn", "-ac", "1", "-ar",
                          "48000", "-f", "f32le", "-"});
  // The integer division drops a trailing partial float, if there is one.
  std::vector<float> samples(out.out.size() / sizeof(float));
  std::memcpy(samples.data(), out.out.data(), samples.size() * sizeof(float));
  return samples;
}

double zero_crossing_frequency(const std::vector<float>& samples, int rate) {
  if (samples.size() < 2 || rms(samples) < 1e-4) return 0;
  size_t first = 0, last = 0, count = 0;
  // Counts upward crossings (negative to non-negative) and keeps the first and the last; count - 1
  // whole periods span last - first samples. For 1000 Hz at 48000, crossings fall 48 samples
  // apart, so 11 of them span 480 samples and give 10 * 48000 / 480 = 1000.
  for (size_t i = 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0 && samples[i] >= 0) {
      if (count == 0) first = i;
      last = i;
      ++count;
    }
  }
  if (count < 2) return 0;
  return static_cast<double>(count - 1) * rate / static_cast<double>(last - first);
}

double tone_level(const std::vector<float>& samples, double hz, int rate) {
  if (samples.size() < 2) return 0;
  // The sound's projection on a sine and a cosine at `hz`, through a Hann window so that a
  // loud tone nearby does not leak into the answer.
  double re = 0, im = 0, weights = 0;
  const double step = 2 * M_PI * hz / rate;
  const double n = static_cast<double>(samples.size() - 1);
  for (size_t i = 0; i < samples.size(); ++i) {
    const double x = static_cast<double>(i);
    const double w = 0.5 - 0.5 * std::cos(2 * M_PI * x / n);
    re += w * samples[i] * std::cos(step * x);
    im += w * samples[i] * std::sin(step * x);
    weights += w;
  }
  // Dividing by the summed weights undoes the window's gain, and the factor 2 restores a real
  // sine's peak, so a sine of amplitude 0.5 at `hz` gives about 0.5 here and 0.5 / √2 ≈ 0.354 as
  // the answer.
  const double amplitude = 2 * std::hypot(re, im) / weights;
  return amplitude / std::sqrt(2.0);
}

double rms(const std::vector<float>& samples) {
  if (samples.empty()) return 0;
  double sum = 0;
  for (float s : samples) sum += static_cast<double>(s) * s;
  return std::sqrt(sum / samples.size());
}

std::vector<uint8_t> last_frame_luma(const std::filesystem::path& file, int width, int height) {
  auto out = run_command({"ffmpeg", "-v", "error", "-sseof", "-1.5", "-i", file.string(), "-an",
                          "-f", "rawvideo", "-pix_fmt", "gray", "-"});
  // The bytes are sliced, not scaled, so width x height must match the decoded picture. -sseof
  // -1.5 decodes only the last 1.5 seconds, and the final frame is the last width x height bytes
  // of that output.
  size_t frame = static_cast<size_t>(width) * height;
  if (frame == 0 || out.out.size() < frame) return {};
  auto end = out.out.end();
  return std::vector<uint8_t>(end - static_cast<std::ptrdiff_t>(frame), end);
}

namespace {

// The pictures ffmpeg prints as gray bytes, `frame` bytes each.
std::vector<std::vector<uint8_t>> gray_frames(const std::vector<std::string>& ffmpeg_args,
                                              size_t frame) {
  auto out = run_command(ffmpeg_args);
  std::vector<std::vector<uint8_t>> frames;
  // A trailing piece shorter than one frame is left out, and a frame size of 0 yields no frames.
  for (size_t at = 0; frame > 0 && at + frame <= out.out.size(); at += frame)
    frames.emplace_back(out.out.begin() + static_cast<std::ptrdiff_t>(at),
                        out.out.begin() + static_cast<std::ptrdiff_t>(at + frame));
  return frames;
}

}  // namespace

std::vector<std::vector<uint8_t>> first_frames_luma(const std::filesystem::path& file,
                                                    double seconds, int width, int rows) {
  // The crop keeps the top-left width x rows pixels of each picture, unscaled.
  return gray_frames(
      {"ffmpeg", "-v", "error", "-i", file.string(), "-an", "-t", std::to_string(seconds), "-vf",
       "crop=" + std::to_string(width) + ":" + std::to_string(rows) + ":0:0", "-f", "rawvideo",
       "-pix_fmt", "gray", "-"},
      static_cast<size_t>(width) * rows);
}

std::vector<std::vector<uint8_t>> frames_luma(const std::filesystem::path& file, int width,
                                              int height) {
  return gray_frames({"ffmpeg", "-v", "error", "-i", file.string(), "-an", "-vf",
                      "scale=" + std::to_string(width) + ":" + std::to_string(height), "-f",
                      "rawvideo", "-pix_fmt", "gray", "-"},
                     static_cast<size_t>(width) * height);
}

}  // namespace tcm::test
