#include <gtest/gtest.h>

#include "support/app_driver.hpp"
#include "support/servers.hpp"
#include "support/temp_home.hpp"

namespace tcm::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Native events reach the page's listeners in the real window: the page listens for
// "library:changed", deletes a clip through the bridge, and hears about it.
TEST(LibraryEvents, DeleteThroughTheBridgeReachesThePageListener) {
  XServer x{false};
  TempHome home;
  fs::path clips = home.clips_dir();
  write_file(clips / "doomed clip.mp4", "video");
  write_file(clips / ".thumbs" / "doomed clip.mp4.jpg", "jpg");
  write_file(clips / "kept.mp4", "video");
  AppDriver app(AppDriver::Options{home.home(), {}, "/dev/null"});
  app.wait_ready();

  json got = app.execute_async(R"JS(
    const T = window.__TOLVECAM__, name = arguments[0];
    const heard = [];
    let first;
    const event = new Promise(resolve => { first = resolve; });
    T.listen('library:changed', e => { heard.push(e); first(); })
      .then(() => Promise.all([T.invoke('library_delete', {name}), event]))
      .then(([answer]) => T.invoke('library_list').then(list => ({answer, list})))
      .then(({answer, list}) => done({heard, answer, names: list.map(c => c.name)}),
            e => done({error: String(e)}));
  )JS",
                               json::array({"doomed clip.mp4"}));
  ASSERT_FALSE(got.contains("error")) << got.dump();
  ASSERT_EQ(got["heard"].size(), 1u) << got.dump();
  EXPECT_EQ(got["heard"][0]["event"], "library:changed");
  EXPECT_TRUE(got["heard"][0]["payload"].is_null()) << got.dump();
  EXPECT_EQ(got["answer"], json::object());
  EXPECT_EQ(got["names"], json::array({"kept.mp4"}));
  EXPECT_FALSE(fs::exists(clips / "doomed clip.mp4"));
  EXPECT_FALSE(fs::exists(clips / ".thumbs" / "doomed clip.mp4.jpg"));
  EXPECT_TRUE(fs::exists(clips / "kept.mp4"));

  // The opener finds no file manager and no folder handler here; that is no error for the page.
  EXPECT_EQ(app.invoke("library_reveal", {{"name", "kept.mp4"}}), json({{"ok", nullptr}}));
  EXPECT_EQ(app.invoke("library_reveal", {{"name", nullptr}}), json({{"ok", nullptr}}));
}

// The real program moves clips out of the older folder at start, says so once on standard
// output, and the page lists them.
TEST(LibraryEvents, StartMigratesTheOlderFolder) {
  XServer x{false};
  TempHome home;
  fs::path older = home.movies_dir() / "Tolvecam";
  write_file(older / "old one.mp4", "video");
  write_file(older / "old two.mp4", "video");
  write_file(older / ".thumbs" / "old one.mp4.jpg", "jpg");
  write_file(older / ".tolvecam.json", R"({"old one.mp4": {"duration": 4.5, "kind": "clip"}})");
  fs::path out = home.root() / "app-stdout.txt";
  AppDriver app(AppDriver::Options{home.home(), {}, out});
  app.wait_ready();

  json list = app.invoke("library_list");
  ASSERT_TRUE(list.contains("ok")) << list.dump();
  std::map<std::string, json> by_name;
  for (const auto& e : list["ok"]) by_name[e["name"].get<std::string>()] = e;
  ASSERT_EQ(by_name.size(), 2u) << list.dump();
  EXPECT_EQ(by_name["old one.mp4"]["duration"], 4.5);
  EXPECT_EQ(by_name["old one.mp4"]["thumb"],
            (home.clips_dir() / ".thumbs" / "old one.mp4.jpg").string());
  EXPECT_FALSE(fs::exists(older));
  app.close_window();
  ASSERT_TRUE(app.wait_exit(std::chrono::seconds(30)).has_value());
  EXPECT_EQ(read_file(out), "[migrate] moved 2 clip(s) to " + home.clips_dir().string() + "\n");
}

}  // namespace
}  // namespace tcm::test
