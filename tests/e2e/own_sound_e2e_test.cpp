// The program's own sound stays out of its clips: a clip reviewed in the page's player while the
// replay buffer runs leaves no trace in the next clip, while another program's sound is kept.
#include <gtest/gtest.h>

#include "support/app_driver.hpp"
#include "support/folder_files.hpp"
#include "support/media_probe.hpp"
#include "support/page.hpp"
#include "support/servers.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace tcm::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kPlaying =
    "(() => { const v = document.getElementById('player-video');"
    " return !v.paused && !v.muted && v.volume > 0 && v.currentTime > arguments[0]; })()";

TEST(OwnSoundE2E, TheClipPlayersSoundIsNotInTheNextClip) {
  XServer x;
  PulseServer pulse;
  TempHome home;
  const fs::path data_dir = home.home() / ".local/share" / TOLVECAM_BUNDLE_ID;
  write_file(data_dir / "settings.json", json{{"clipSeconds", 15},
                                              {"resolution", "720p"},
                                              {"fps", 30},
                                              {"discordPresence", false},
                                              {"systemAudio", true}}
                                             .dump());
  // A clip whose sound is a 1 kHz tone, to be reviewed.
  fs::create_directories(home.clips_dir());
  const fs::path reviewed = home.clips_dir() / "Tone to review.mp4";
  ASSERT_TRUE(make_tone_mp4(reviewed, 30, 1000));
  Child game = pulse.play_game_tone("tsink", 440);

  AppDriver::Options opts;
  opts.home = home.home();
  AppDriver app(opts);
  app.wait_ready();
  Page page(app);
  ASSERT_TRUE(page.find("Clips"));
  ASSERT_TRUE(page.turn_buffer_on()) << page.toasts().dump();

  page.click("Play", reviewed.filename().string());
  ASSERT_TRUE(page.wait_for(kPlaying, 30s, json::array({0.2})));
  // The player's sound really reaches the sound server, as one of the program's own streams.
  ASSERT_TRUE(wait_until(
      [&] {
        return pulse.pactl({"list", "sink-inputs"}).out.find("tolvecam.own = \"1\"") !=
               std::string::npos;
      },
      10s))
      << pulse.pactl({"list", "sink-inputs"}).out;
  ASSERT_TRUE(page.wait_for(kPlaying, 30s, json::array({6.0})));

  // The clip hotkey, as the player covers the page.
  ASSERT_EQ(run_command({"xdotool", "key", "F8"}).status, 0);
  ASSERT_TRUE(page.wait_toast("info", "Clip saved (", 60s)) << page.toasts().dump();
  std::vector<fs::path> saved;
  for (const auto& f : files_in(home.clips_dir(), ".mp4"))
    if (f != reviewed) saved.push_back(f);
  ASSERT_EQ(saved.size(), 1u);
  // The player played for the last six seconds or more.
  const std::vector<float> sound =
      decode_mono_audio(saved[0], probe_media(saved[0]).duration - 6, 5);
  ASSERT_FALSE(sound.empty());
  EXPECT_GT(tone_level(sound, 440, 48000), 0.02) << "the other program's sound is kept";
  EXPECT_LT(tone_level(sound, 1000, 48000), 0.001) << "the player's sound is in the clip";
}

}  // namespace
}  // namespace tcm::test
