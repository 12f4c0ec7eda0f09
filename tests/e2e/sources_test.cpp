// The source list of the real program: sizes from the window system's monitors.
#include <gtest/gtest.h>

#include "support/app_driver.hpp"
#include "support/servers.hpp"
#include "support/temp_home.hpp"

namespace tcm::test {
namespace {

using nlohmann::json;

TEST(AppSources, DisplaysNamedWithTheSizesOfTheShellsMonitors) {
  XServer x;
  TempHome home;
  AppDriver app(AppDriver::Options{home.home(), {}, "/dev/null"});
  app.wait_ready();
  json got = app.invoke("sources_list");
  ASSERT_TRUE(got.contains("ok")) << got.dump().substr(0, 300);
  const json& sources = got["ok"];
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0]["id"], "screen:0");
  EXPECT_EQ(sources[0]["name"], "Screen 1 \xC2\xB7 1920\u00D71080");
  EXPECT_EQ(sources[1]["id"], "screen:1");
  // GDK lists only monitors that have an output; the test server's second monitor has none, and
  // its size comes from the X server.
  EXPECT_EQ(sources[1]["name"], "Screen 2 \xC2\xB7 1920\u00D71080");
  for (auto& s : sources)
    EXPECT_TRUE(s["thumb"].get<std::string>().starts_with("data:image/jpeg;base64,/9j/"));
  // The page receives the keys in field order.
  json keys = app.execute_async(
      "window.__TOLVECAM__.invoke('sources_list').then(v => done(Object.keys(v[0])));");
  EXPECT_EQ(keys, json::array({"id", "name", "thumb"}));
}

}  // namespace
}  // namespace tcm::test
