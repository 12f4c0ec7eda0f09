/*
 * Runs ffmpeg over the files as one concatenated input, seeking back from the end and copying the
 * streams, and records a failed exit as a non-fatal test failure.
 */
#include "support/ffmpeg_cut.hpp"

#include <gtest/gtest.h>

#include "capture/clip_remux.hpp"
#include "support/servers.hpp"

namespace tcm::test {

std::filesystem::path ffmpeg_cut(const std::filesystem::path& out,
                                 const std::vector<std::string>& paths, const std::string& from_end,
                                 const std::string& room) {
  std::string concat = concat_input(paths);
  // A negative `-sseof` counts back from the input's end; `-moov_size` reserves the front room for
  // the index.
  auto r = run_command({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-analyzeduration",
                        "500000", "-probesize", "2000000", "-sseof", from_end, "-i", concat, "-c",
                        "copy", "-moov_size", room, out.string()});
  // A non-fatal check, so `out` is still returned after a failed run.
  EXPECT_EQ(r.status, 0);
  return out;
}

}  // namespace tcm::test
