// The Wayland tests' entry: the desktop cannot run as root, and the code under test must reach
// the desktop's bus and PipeWire as the desktop's user, so the whole binary becomes that user.
#include <gtest/gtest.h>

#include "support/wayland_desktop.hpp"

int main(int argc, char** argv) {
  tcm::test::become_desktop_user();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
