/*
 * Tests emit_toast's event and refresh_status. refresh_status counts the clips in clips_dir and
 * reads whether the buffer and recording slots are filled. It stores the result as the last
 * presence status and sends it to the presence channel, once per call.
 */
#include <gtest/gtest.h>

#include "app/status.hpp"
#include "capture/sessions.hpp"
#include "support/recorder.hpp"
#include "support/temp_home.hpp"

namespace tcm {
namespace {

TEST(Toast, PayloadKeysAscending) {
  test::Recorder r;
  emit_toast(r.handle(), "Recovered 2 unfinished recording(s)", "info");
  auto events = r.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "toast");
  // The payload's keys come out sorted, so kind comes before message.
  EXPECT_EQ(events[0].payload.dump(),
            R"J({"kind":"info","message":"Recovered 2 unfinished recording(s)"})J");
}

TEST(RefreshStatus, CountsClipsReadsSlotsAndSendsEveryTime) {
  auto dir = test::make_temp_dir("tcm-status");
  AppState state;
  state.clips_dir = dir;
  refresh_status(state);
  // With an empty folder, no sender and empty slots, the stored status stays at its default.
  EXPECT_EQ(state.discord.lock()->last, PresenceStatus{});

  test::write_file(dir / "a.mp4", "x");
  auto channel = std::make_shared<PresenceChannel>();
  state.discord.lock()->sender = channel;
  {
    auto slots = state.slots.lock();
    slots->buffer.store(std::make_unique<BufferSession>());
    slots->recording.store(std::make_unique<RecordingSession>());
  }
  refresh_status(state);
  refresh_status(state);
  // The expected status after one .mp4 file, a buffer session and a recording session.
  PresenceStatus want{1, true, true};
  EXPECT_EQ(state.discord.lock()->last, want);
  // Both calls sent an update even though the status did not change between them.
  for (int i = 0; i < 2; ++i) {
    auto msg = channel->try_recv();
    ASSERT_TRUE(msg.has_value());
    ASSERT_TRUE(std::holds_alternative<PresenceUpdate>(*msg));
    EXPECT_EQ(std::get<PresenceUpdate>(*msg).status, want);
  }
  EXPECT_FALSE(channel->try_recv().has_value());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tcm
