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
    T.listen('library:changed', e => {
      heard.push(e);
      T.invoke('library_list').then(list => done({heard, answer, names: list.map(c => c.name)}));
    }).then(() => T.invoke('library_delete', {name}))
      .then(a => { answer = a; }, e => done({error: String(e)}));
    let answer;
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

}  // namespace
}  // namespace tcm::test
