/*
 * Checks the test servers themselves. Through xrandr, the X server must list MonL before MonR;
 * through pactl, PulseAudio must report tsink as its default sink and vmic as its default source.
 */
#include <gtest/gtest.h>

#include "support/servers.hpp"

namespace tcm::test {

TEST(TestServers, XServerHasTwoMonitorsInOrder) {
  XServer x;
  auto out = run_command({"xrandr", "--listmonitors"});
  ASSERT_EQ(out.status, 0);
  auto l = out.out.find("MonL");
  auto r = out.out.find("MonR");
  ASSERT_NE(l, std::string::npos) << out.out;
  ASSERT_NE(r, std::string::npos) << out.out;
  EXPECT_LT(l, r);
}

TEST(TestServers, PulseServerHasDefaultSinkAndSource) {
  PulseServer p;
  auto info = p.pactl({"info"});
  ASSERT_EQ(info.status, 0);
  EXPECT_NE(info.out.find("Default Sink: tsink"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("Default Source: vmic"), std::string::npos) << info.out;
}

}  // namespace tcm::test
