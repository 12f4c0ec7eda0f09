// The real program: its hotkeys reach the page, and its Discord status reaches a stand-in client.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/app_driver.hpp"
#include "support/fake_discord.hpp"
#include "support/hotkey_scripts.hpp"
#include "support/servers.hpp"
#include "support/temp_home.hpp"

namespace tcm::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Gathers, in order, the state of each SET_ACTIVITY command that sets an activity; frames of other
// ops and commands with a null activity are skipped, so an empty result means no status has been
// set yet.
std::vector<std::string> activity_states(const std::vector<DiscordFrame>& frames) {
  std::vector<std::string> out;
  for (auto& f : frames) {
    if (f.op != 1) continue;
    auto p = f.json();
    if (p["cmd"] == "SET_ACTIVITY" && !p["args"]["activity"].is_null())
      out.push_back(p["args"]["activity"]["state"]);
  }
  return out;
}

const std::string HOTKEYS_SEEN = hotkeys_seen_script(20000);

TEST(AppHotkeysAndPresence, PressesReachThePageAndTheStatusReachesDiscord) {
  XServer x{false};
  TempHome home;
  fs::path runtime = home.root() / "run";
  fs::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  FakeDiscord discord(runtime / "discord-ipc-0");

  AppDriver app(
      AppDriver::Options{home.home(), {{"XDG_RUNTIME_DIR", runtime.string()}}, "/dev/null"});
  app.wait_ready();
  ASSERT_TRUE(discord.wait_until([](auto& f) { return !activity_states(f).empty(); }, 30s));
  // The first status set: idle, with no clips, since the fresh home holds none.
  EXPECT_EQ(activity_states(discord.frames()).front(), "Idle \xC2\xB7 0 clips");

  // Listening starts before any key is pressed, so no press goes unseen.
  ASSERT_EQ(app.execute_async(kListenHotkeys), true);
  ASSERT_EQ(run_command({"xdotool", "key", "F8"}).status, 0);
  ASSERT_EQ(run_command({"xdotool", "key", "F9"}).status, 0);
  // Order matters: F8 is expected as the clip hotkey and F9 as the record hotkey.
  EXPECT_EQ(app.execute_async(HOTKEYS_SEEN, json::array({2})),
            json::array({"hotkey:clip", "hotkey:record"}));

  // A new clip hotkey from the page moves the grab.
  json set = app.invoke("settings_set", {{"patch", {{"clipHotkey", "Shift+F7"}}}});
  ASSERT_TRUE(set.contains("ok")) << set.dump();
  // Clears the presses seen so far, so the next check counts only the three keys below.
  ASSERT_EQ(app.execute_async("window.__hk = []; done(true);"), true);
  // F8, the old clip key, must no longer fire, so only Shift+F7 and F9 count towards the two
  // expected.
  ASSERT_EQ(run_command({"xdotool", "key", "F8"}).status, 0);
  ASSERT_EQ(run_command({"xdotool", "key", "shift+F7"}).status, 0);
  ASSERT_EQ(run_command({"xdotool", "key", "F9"}).status, 0);
  EXPECT_EQ(app.execute_async(HOTKEYS_SEEN, json::array({2})),
            json::array({"hotkey:clip", "hotkey:record"}));

  // Switching presence off from the page clears the status and closes the connection.
  set = app.invoke("settings_set", {{"patch", {{"discordPresence", false}}}});
  ASSERT_TRUE(set.contains("ok")) << set.dump();
  EXPECT_TRUE(discord.wait_until([](auto& f) { return !f.empty() && f.back().op == 2; }, 30s));

  // Closing the window must end the program with status 0.
  app.close_window();
  auto status = app.wait_exit(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace tcm::test
