#include <gtest/gtest.h>

#include <algorithm>

#include "segments/segment_names.hpp"
#include "support/app_driver.hpp"
#include "support/ffmpeg_gate.hpp"
#include "support/page.hpp"
#include "support/servers.hpp"
#include "support/temp_home.hpp"
#include "support/wait.hpp"

namespace tcm::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// A clip cut holds the main lock while its ffmpeg copies. A settings change made meanwhile must
// leave the window answering, and keep its place among the page's calls. The cut's ffmpeg waits
// at a gate that the test opens, so "during the cut" is an order of events, not a time.
class WindowDuringCut : public ::testing::Test {
 protected:
  XServer x{false};
  PulseServer pulse;
  TempHome home;
  FfmpegGate cut{"concat:"};  // only the cut reads a concatenation

  WindowDuringCut() {
    write_file(home.data_dir() / "settings.json",
               R"({"clipSeconds":15,"resolution":"720p","fps":30,"sourceId":"screen:1",)"
               R"("systemAudio":false,"micAudio":false,"discordPresence":false})");
  }
};

TEST_F(WindowDuringCut, SettingsChangeLeavesTheWindowAnswering) {
  AppDriver app(AppDriver::Options{home.home(), {{"TCM_FFMPEG", cut.script()}}, "/dev/null"});
  app.wait_ready();
  Page page(app);

  json started = app.invoke("buffer_start");
  ASSERT_TRUE(started.contains("ok")) << started.dump();
  // A finished segment, so that the cut has something to copy.
  fs::path list = home.buffer_dir() / kSegmentListName;
  ASSERT_TRUE(wait_until([&] { return !read_file(list).empty(); }, 60s, 100ms));

  // Every answer the page gets is noted in the order it arrives.
  app.execute_async(R"JS(
    const T = window.__TOLVECAM__;
    window.__answers = [];
    window.__call = (cmd, args) => T.invoke(cmd, args).then(
      v => window.__answers.push({cmd, ok: v}), e => window.__answers.push({cmd, error: String(e)}));
    window.__call('clip_save');
    done(null);
  )JS");
  ASSERT_TRUE(wait_until([&] { return cut.reached(); }, 60s));

  // The cut holds the main lock now: a settings change, then a later call of the page.
  app.execute_async(R"JS(
    window.__call('settings_set', {patch: {clipSeconds: 60}});
    window.__call('app_info');
    done(null);
  )JS");
  // The window still runs scripts, and a command that needs no lock answers.
  EXPECT_EQ(page.eval("return 6 * 7;"), 42);
  EXPECT_EQ(app.invoke("auth_user"), json({{"ok", {{"user", nullptr}}}}));
  EXPECT_FALSE(cut.ended()) << "the window answered only once the cut had ended";

  cut.open();
  bool all_answered = page.wait_for("window.__answers.length === 3", 60s);
  json answers = page.eval("return window.__answers;");
  ASSERT_TRUE(all_answered) << answers.dump();
  std::vector<std::string> order;
  for (const auto& a : answers) order.push_back(a["cmd"]);

  json by_cmd;
  for (const auto& a : answers) by_cmd[a["cmd"].get<std::string>()] = a;
  ASSERT_TRUE(by_cmd["clip_save"].contains("ok")) << answers.dump();
  EXPECT_TRUE(fs::exists(by_cmd["clip_save"]["ok"]["file"].get<std::string>())) << answers.dump();
  ASSERT_TRUE(by_cmd["settings_set"].contains("ok")) << answers.dump();
  EXPECT_EQ(by_cmd["settings_set"]["ok"]["clipSeconds"], 60);
  EXPECT_EQ(json::parse(read_file(home.data_dir() / "settings.json"))["clipSeconds"], 60);
  EXPECT_TRUE(by_cmd["app_info"].contains("ok")) << answers.dump();
  // The page's later call is answered after its earlier one.
  auto at = [&](const std::string& cmd) {
    return std::find(order.begin(), order.end(), cmd) - order.begin();
  };
  EXPECT_LT(at("settings_set"), at("app_info")) << answers.dump();
}

}  // namespace
}  // namespace tcm::test
