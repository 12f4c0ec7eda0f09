#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include "support/app_driver.hpp"
#include "support/servers.hpp"
#include "support/temp_home.hpp"

namespace tcm::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Started by a launcher that closed standard output, with clips to move at start: the move's
// message must not go into whatever file takes descriptor 1 (the X connection would), so the
// window comes up, answers, and a SIGTERM still ends the program cleanly.
TEST(ClosedStreams, StartsAnswersAndQuitsWithStandardOutputClosed) {
  XServer x{false};
  TempHome home;
  fs::path older = home.movies_dir() / "Tolvecam";
  write_file(older / "old one.mp4", "video");
  write_file(older / "old two.mp4", "video");
  AppDriver app(AppDriver::Options{home.home(), {}, ""});
  app.wait_ready();

  std::error_code ec;
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(app.app_pid()) + "/fd/1", ec), "/dev/null");
  json list = app.invoke("library_list");
  ASSERT_TRUE(list.contains("ok")) << list.dump();
  std::vector<std::string> names;
  for (const auto& e : list["ok"]) names.push_back(e["name"]);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"old one.mp4", "old two.mp4"}));

  ::kill(app.app_pid(), SIGTERM);
  auto status = app.wait_exit(40s);
  ASSERT_TRUE(status.has_value()) << "no end after SIGTERM";
  EXPECT_EQ(*status, 0);
}

}  // namespace
}  // namespace tcm::test
