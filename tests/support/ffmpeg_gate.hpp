#pragma once
// An ffmpeg stand-in (TCM_FFMPEG) that holds chosen runs at a gate the test opens, so that
// "while ffmpeg runs" is an order of events rather than a time.
#include <chrono>
#include <filesystem>
#include <string>

namespace tcm::test {

class FfmpegGate {
 public:
  // Holds the runs whose arguments contain `marker`; every other run is the real ffmpeg at
  // once. A gate left shut gives way after about `ceiling`, so that a program waiting for the
  // held run fails its test instead of hanging it.
  explicit FfmpegGate(const std::string& marker,
                      std::chrono::seconds ceiling = std::chrono::seconds(60));
  // Opens the gate and removes the stand-in.
  ~FfmpegGate();
  FfmpegGate(const FfmpegGate&) = delete;
  FfmpegGate& operator=(const FfmpegGate&) = delete;

  // The value for TCM_FFMPEG.
  std::string script() const { return script_.string(); }
  // A held run has reached the gate.
  bool reached() const;
  // A held run's real ffmpeg has ended.
  bool ended() const;
  void open();
  // Shuts the gate again for the next run and forgets the earlier runs.
  void shut();

 private:
  std::filesystem::path dir_, script_, gate_, reached_, ended_;
};

}  // namespace tcm::test
