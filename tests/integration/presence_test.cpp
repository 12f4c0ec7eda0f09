// Discord presence against a stand-in Discord client on a real Unix socket.
#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

#include "app/presence.hpp"
#include "app/settings_commands.hpp"
#include "app/status.hpp"
#include "capture/sessions.hpp"
#include "support/fake_discord.hpp"
#include "support/recorder.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_home.hpp"

namespace tcm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::DiscordFrame;
using test::FakeDiscord;

// The status text shown when the clips folder holds no clips.
const std::string IDLE_0 = "Idle \xC2\xB7 0 clips";

// A frame that sets an activity. The clearing frame carries a null activity and is left out, so it
// never counts as an activity.
bool is_set_activity(const DiscordFrame& f) {
  return f.op == 1 && f.json()["cmd"] == "SET_ACTIVITY" && !f.json()["args"]["activity"].is_null();
}

// The state line of each set activity, in the order the client received them.
std::vector<std::string> states(const std::vector<DiscordFrame>& frames) {
  std::vector<std::string> out;
  for (auto& f : frames)
    if (is_set_activity(f)) out.push_back(f.json()["args"]["activity"]["state"]);
  return out;
}

// Waits until `n` activities have arrived.
auto activities(size_t n) {
  // Uses at least n rather than exactly n, so frames that arrive after the wait starts do not make
  // it fail.
  return [n](const std::vector<DiscordFrame>& frames) { return states(frames).size() >= n; };
}

// A state whose presence can be switched through settings_set and whose status is refreshed for
// real; sockets are looked for below a folder of the test.
struct PresenceRig {
  test::TempHome home;
  test::Recorder rec;
  test::ScopedEnv env;
  fs::path runtime = home.root() / "run";
  AppState state;
  PresenceRig() {
    fs::create_directories(runtime);
    env.set("XDG_RUNTIME_DIR", runtime.c_str());
    state.data_dir = home.data_dir();
    state.clips_dir = home.clips_dir();
    fs::create_directories(state.clips_dir);
  }
  // Stops presence even when an assertion ends the test early.
  ~PresenceRig() { stop(); }
  void start() {
    // The discord slot stays locked while presence starts or stops.
    auto slot = state.discord.lock();
    start_discord_presence(*slot);
  }
  void stop() {
    auto slot = state.discord.lock();
    stop_discord_presence(*slot);
  }
};

TEST(DiscordPresence, HandshakeThenActivityThatFollowsTheCaptureState) {
  PresenceRig rig;
  FakeDiscord discord(rig.runtime / "discord-ipc-0");
  test::write_file(rig.state.clips_dir / "one.mp4", "x");
  refresh_status(rig.state);
  rig.start();
  ASSERT_TRUE(discord.wait_until(activities(1), 5s));

  auto frames = discord.frames();
  ASSERT_GE(frames.size(), 2u);
  // The handshake is op 0 and carries the client id and protocol version 1.
  EXPECT_EQ(frames[0].op, 0u);
  EXPECT_EQ(frames[0].payload, R"({"client_id":")" TOLVECAM_DISCORD_CLIENT_ID R"(","v":1})");
  json set = frames[1].json();
  // nlohmann dumps object keys in sorted order without spaces, so equality shows how the sender
  // writes its payload.
  EXPECT_EQ(frames[1].payload, set.dump());  // compact, keys ascending, UTF-8 as is
  EXPECT_EQ(set["args"]["pid"], ::getpid());
  // The single clip written before refresh_status gives the singular form.
  EXPECT_EQ(set["args"]["activity"]["state"], "Idle \xC2\xB7 1 clip");
  EXPECT_EQ(set["args"]["activity"]["details"], "Clipping with Tolvecam");
  int64_t start = set["args"]["activity"]["timestamps"]["start"];
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  // The start time must fall no more than 10 seconds before now and never after it.
  EXPECT_LE(now - start, 10);
  EXPECT_GE(now, start);

  {
    auto slots = rig.state.slots.lock();
    // Storing a buffer session should turn the state into the replay-buffer text on the next
    // refresh.
    slots->buffer.store(std::make_unique<BufferSession>());
  }
  refresh_status(rig.state);
  {
    auto slots = rig.state.slots.lock();
    slots->recording.store(std::make_unique<RecordingSession>());
  }
  refresh_status(rig.state);
  refresh_status(rig.state);  // unchanged status: sent again all the same
  ASSERT_TRUE(discord.wait_until(activities(4), 5s));
  frames = discord.frames();
  EXPECT_EQ(states(frames),
            (std::vector<std::string>{"Idle \xC2\xB7 1 clip", "Replay buffer on \xC2\xB7 1 clip",
                                      "\xF0\x9F\x94\xB4 Recording", "\xF0\x9F\x94\xB4 Recording"}));
  // One connection, one handshake; every frame carries its own nonce; the start time holds.
  EXPECT_EQ(discord.connections(), 1);
  std::set<std::string> nonces;
  for (auto& f : frames) {
    if (!is_set_activity(f)) continue;
    nonces.insert(f.json()["nonce"].get<std::string>());
    EXPECT_EQ(f.json()["args"]["activity"]["timestamps"]["start"], start);
  }
  // Four activities with four distinct nonces show that no nonce is reused.
  EXPECT_EQ(nonces.size(), 4u);
}

TEST(DiscordPresence, FindsTheClientInTmpdirOnItsSecondSocket) {
  PresenceRig rig;
  // Unsetting the runtime folder makes the search fall back to TMPDIR, and the socket with index 1
  // shows that the search goes past index 0.
  rig.env.set("XDG_RUNTIME_DIR", nullptr);
  fs::path tmp = rig.home.root() / "tmp";
  rig.env.set("TMPDIR", tmp.c_str());
  FakeDiscord discord(tmp / "discord-ipc-1");
  rig.start();
  ASSERT_TRUE(discord.wait_until(activities(1), 5s));
  EXPECT_EQ(states(discord.frames()), std::vector<std::string>{IDLE_0});
}

TEST(DiscordPresence, AClientThatStartsLaterIsFoundWithin15Seconds) {
  PresenceRig rig;
  rig.start();
  std::this_thread::sleep_for(500ms);  // the first search has found nothing
  FakeDiscord discord(rig.runtime / "discord-ipc-0");
  // 17 seconds covers the 15-second search interval plus some slack.
  EXPECT_TRUE(discord.wait_until(activities(1), 17s));
}

TEST(DiscordPresence, SwitchingOffInTheSettingsClearsAndCloses) {
  PresenceRig rig;
  FakeDiscord discord(rig.runtime / "discord-ipc-0");
  // Presence is first switched off so that switching it on below starts it afresh.
  ASSERT_TRUE(settings_set(rig.state, rig.rec.handle(), {{"discordPresence", false}}).ok());
  // Switching on starts presence and refreshes the status.
  test::write_file(rig.state.clips_dir / "a.mp4", "x");
  test::write_file(rig.state.clips_dir / "b.mp4", "x");
  ASSERT_TRUE(settings_set(rig.state, rig.rec.handle(), {{"discordPresence", true}}).ok());
  // Two activities are expected, one from the start and one from the refresh. The last one must
  // already count both clips.
  ASSERT_TRUE(discord.wait_until(activities(2), 5s));
  EXPECT_EQ(states(discord.frames()).back(), "Idle \xC2\xB7 2 clips");
  EXPECT_NE(rig.state.discord.lock()->sender, nullptr);

  ASSERT_TRUE(settings_set(rig.state, rig.rec.handle(), {{"discordPresence", false}}).ok());
  EXPECT_EQ(rig.state.discord.lock()->sender, nullptr);
  // Op 2 is the close frame, and it must come after the clearing activity.
  ASSERT_TRUE(discord.wait_until([](auto& f) { return !f.empty() && f.back().op == 2; }, 5s));
  auto frames = discord.frames();
  ASSERT_GE(frames.size(), 2u);
  // The frame just before the close clears the activity by sending a null value.
  const auto& clear = frames[frames.size() - 2];
  EXPECT_EQ(clear.op, 1u);
  EXPECT_EQ(clear.json()["cmd"], "SET_ACTIVITY");
  EXPECT_TRUE(clear.json()["args"]["activity"].is_null());
  EXPECT_EQ(frames.back().payload, "{}");
}

TEST(DiscordPresence, AClientThatDroppedTheConnectionIsFoundAgainAfterTheNextUpdate) {
  PresenceRig rig;
  FakeDiscord discord(rig.runtime / "discord-ipc-0");
  rig.start();
  ASSERT_TRUE(discord.wait_until(activities(1), 5s));
  discord.drop_connections();
  std::this_thread::sleep_for(200ms);
  refresh_status(rig.state);  // this write fails and drops the dead connection
  test::write_file(rig.state.clips_dir / "a.mp4", "x");
  refresh_status(rig.state);  // the next turn connects again and shows the newest status
  ASSERT_TRUE(discord.wait_until(activities(2), 5s));
  // A second connection after the drop, and likewise a second handshake below.
  EXPECT_EQ(discord.connections(), 2);
  auto frames = discord.frames();
  EXPECT_EQ(states(frames).back(), "Idle \xC2\xB7 1 clip");
  int handshakes = 0;
  for (auto& f : frames) handshakes += f.op == 0;
  EXPECT_EQ(handshakes, 2);
}

TEST(DiscordPresence, AHandshakeAnswerShorterThanItsLengthFieldFails) {
  PresenceRig rig;
  FakeDiscord discord(rig.runtime / "discord-ipc-0", FakeDiscord::Handshake::Truncated);
  // A second, healthy client further down the list is not tried after a failed handshake.
  FakeDiscord other(rig.runtime / "discord-ipc-1");
  rig.start();
  ASSERT_TRUE(discord.wait_until([](auto& f) { return !f.empty(); }, 5s));
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(states(discord.frames()).empty());
  EXPECT_EQ(other.connections(), 0);

  discord.set_handshake(FakeDiscord::Handshake::Ready);
  refresh_status(rig.state);
  ASSERT_TRUE(discord.wait_until(activities(1), 5s));
  // After the handshake is fixed, the refresh reconnects to the same first socket rather than
  // moving on to the next one.
  EXPECT_EQ(discord.connections(), 2);
  EXPECT_EQ(other.connections(), 0);
}

TEST(DiscordPresence, SwitchingOffWithoutAClientSendsNothingAndEnds) {
  PresenceRig rig;
  rig.start();
  // The sender is copied before stop, because stopping clears it from the slot.
  auto channel = rig.state.discord.lock()->sender;
  rig.stop();
  bool ended = false;
  // Polls up to 100 times at 20 ms, about 2 seconds, until send reports that the channel has
  // ended.
  for (int i = 0; i < 100 && !ended; ++i) {
    ended = !channel->send(PresenceUpdate{});
    if (!ended) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(ended);
  // A client appearing now hears nothing.
  FakeDiscord discord(rig.runtime / "discord-ipc-0");
  std::this_thread::sleep_for(300ms);
  // No connection within 300 ms shows that nothing is still searching.
  EXPECT_EQ(discord.connections(), 0);
}

}  // namespace
}  // namespace tcm
