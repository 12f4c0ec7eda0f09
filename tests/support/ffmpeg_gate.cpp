/*
 * Writes a shell script named ffmpeg in a temporary folder that other runs pass straight to the
 * real ffmpeg on PATH. A run whose arguments contain the marker creates the reached file, then
 * polls for the gate file every 0.02 s. It then runs ffmpeg, creates the ended file and exits with
 * ffmpeg's status. Tests watch and steer the held run only through these three files.
 */
#include "support/ffmpeg_gate.hpp"

#include "support/temp_home.hpp"

namespace tcm::test {

namespace fs = std::filesystem;

FfmpegGate::FfmpegGate(const std::string& marker, std::chrono::seconds ceiling)
    : dir_(make_temp_dir("tcm-ffmpeg-gate")),
      script_(dir_ / "ffmpeg"),
      gate_(dir_ / "gate"),
      reached_(dir_ / "reached"),
      ended_(dir_ / "ended") {
  // Fifty polls of 0.02 s make one second, so the default 60 s gives 3000 polls.
  std::string tries = std::to_string(ceiling.count() * 50);
  write_file(script_, "#!/bin/sh\n"
                      "case \"$*\" in *\"" +
                          marker +
                          "\"*)\n"
                          "  : > '" +
                          reached_.string() +
                          "'\n"
                          "  n=0\n"
                          "  while [ ! -e '" +
                          gate_.string() + "' ] && [ $n -lt " + tries +
                          " ]; do\n"
                          "    sleep 0.02; n=$((n+1))\n"
                          "  done\n"
                          "  ffmpeg \"$@\"; status=$?\n"
                          "  : > '" +
                          ended_.string() +
                          "'\n"
                          "  exit $status;;\n"
                          "esac\n"
                          "exec ffmpeg \"$@\"\n");
  fs::permissions(script_, fs::perms::owner_all);
}

FfmpegGate::~FfmpegGate() {
  // Opening first lets a held run go on instead of polling a removed folder until the ceiling.
  open();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

bool FfmpegGate::reached() const { return fs::exists(reached_); }
bool FfmpegGate::ended() const { return fs::exists(ended_); }
void FfmpegGate::open() { write_file(gate_, ""); }

// Errors are ignored, so shutting an already shut gate, or one no run reached, is fine.
void FfmpegGate::shut() {
  std::error_code ec;
  fs::remove(gate_, ec);
  fs::remove(reached_, ec);
  fs::remove(ended_, ec);
}

}  // namespace tcm::test
