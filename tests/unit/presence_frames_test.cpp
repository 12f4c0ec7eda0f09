/*
 * Tests the Discord presence pieces: the status line built from a PresenceStatus, the IPC frames,
 * the SET_ACTIVITY payload, the nonce, the socket paths tried, and starting and stopping the
 * sender. Each frame is an opcode and a length, both as little-endian 32-bit words, followed by
 * JSON text. The frame and payload tests compare exact bytes, so key order and escaping are
 * checked along with content.
 */
#include <gtest/gtest.h>

#include <regex>

#include "app/presence.hpp"
#include "app/presence_frames.hpp"
#include "app/presence_socket.hpp"
#include "support/scoped_env.hpp"

namespace tcm {
namespace {

TEST(PresenceStateText, ByStatus) {
  struct Case {
    PresenceStatus status;
    std::string want;
  } cases[] = {
      {{0, false, false}, "Idle \xC2\xB7 0 clips"},
      {{1, false, false}, "Idle \xC2\xB7 1 clip"},
      {{2, false, false}, "Idle \xC2\xB7 2 clips"},
      {{3, true, false}, "Replay buffer on \xC2\xB7 3 clips"},
      {{1, true, false}, "Replay buffer on \xC2\xB7 1 clip"},
      {{11, false, true}, "\xF0\x9F\x94\xB4 Recording"},
      {{0, true, true}, "\xF0\x9F\x94\xB4 Recording"},
      {{18446744073709551615ull, false, false}, "Idle \xC2\xB7 18446744073709551615 clips"},
  };
  // The status fields are clip count, replay buffer on, and recording. Recording overrides both
  // the buffer and the count, one clip takes the singular, and the largest 64-bit count prints in
  // full.
  for (auto& c : cases) EXPECT_EQ(presence_state_text(c.status), c.want);
  // size() counts bytes, so the leading four-byte sequence adds 4, giving 4 + 1 + 9 = 14.
  EXPECT_EQ(presence_state_text({0, false, true}).size(), 14u);
}

// Builds an 8-byte header of opcode then length, each as four little-endian bytes; for example, op
// 1 and length 300 give 01 00 00 00 2C 01 00 00.
std::string header(uint32_t op, uint32_t len) {
  std::string h;
  for (uint32_t v : {op, len})
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return h;
}

TEST(PresenceFrames, HandshakeAndCloseBytes) {
  std::string hs = R"({"client_id":"1318467202853093376","v":1})";
  // The handshake uses opcode 0, and its payload length of 0x29 = 41 bytes is the second header
  // word.
  EXPECT_EQ(encode_frame(OP_HANDSHAKE, handshake_payload("1318467202853093376")),
            std::string("\x00\x00\x00\x00\x29\x00\x00\x00", 8) + hs);
  EXPECT_EQ(hs.size(), 0x29u);
  // Close uses opcode 2, and an empty object dumps as two bytes.
  EXPECT_EQ(encode_frame(OP_CLOSE, nlohmann::json::object()),
            std::string("\x02\x00\x00\x00\x02\x00\x00\x00{}", 10));
}

TEST(PresenceFrames, SetActivityPayloadKeysAscendingUtf8Unescaped) {
  auto payload = set_activity_payload(presence_activity({2, true, false}, 1765000000), 4242,
                                      "0f1e2d3c-4b5a-4697-8877-665544332211");
  const std::string site = TOLVECAM_SITE_URL;
  std::string want =
      R"({"args":{"activity":{"assets":{"large_image":")" + site +
      R"(/discord-logo.png","large_text":"Tolvecam"},"buttons":[{"label":"Get Tolvecam","url":")" +
      site +
      R"("}],"details":"Clipping with Tolvecam","state":"Replay buffer on )"
      "\xC2\xB7"
      R"( 2 clips","timestamps":{"start":1765000000}},"pid":4242},"cmd":"SET_ACTIVITY","nonce":"0f1e2d3c-4b5a-4697-8877-665544332211"})";
  std::string frame = encode_frame(OP_COMMAND, payload);
  // Commands use opcode 1.
  EXPECT_EQ(frame, header(1, static_cast<uint32_t>(want.size())) + want);
  EXPECT_TRUE(site.starts_with("https://"));

  // A null activity clears the presence: activity becomes JSON null while pid and nonce stay.
  auto clear = set_activity_payload(nullptr, 7, "n");
  EXPECT_EQ(clear.dump(), R"({"args":{"activity":null,"pid":7},"cmd":"SET_ACTIVITY","nonce":"n"})");
}

TEST(PresenceFrames, NonceIsAFreshVersion4Uuid) {
  // A version 4 UUID has a third group that starts with 4 and a fourth group that starts with 8,
  // 9, a or b.
  std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::string a = new_nonce();
  std::string b = new_nonce();
  EXPECT_TRUE(std::regex_match(a, uuid)) << a;
  EXPECT_TRUE(std::regex_match(b, uuid)) << b;
  EXPECT_NE(a, b);
}

TEST(PresenceSocketCandidates, FortyInOrderFromTheFirstUsableVariable) {
  test::ScopedEnv env;
  env.set("XDG_RUNTIME_DIR", "/run/user/1000");
  env.set("TMPDIR", "/var/tmp/");
  // There are 40 candidates: ten socket numbers, each tried in four places. The places are the
  // base folder, then the app, canary and plain subfolders. So index 4 is the base folder with
  // number 1, and index 39 is the last place with number 9.
  ASSERT_EQ(PRESENCE_SOCKET_CANDIDATES, 40u);
  std::vector<std::string> want_first = {
      "/run/user/1000/discord-ipc-0", "/run/user/1000/app/com.discordapp.Discord/discord-ipc-0",
      "/run/user/1000/snap.discord-canary/discord-ipc-0",
      "/run/user/1000/snap.discord/discord-ipc-0", "/run/user/1000/discord-ipc-1"};
  for (size_t i = 0; i < want_first.size(); ++i)
    EXPECT_EQ(presence_socket_candidate(i), want_first[i]);
  EXPECT_EQ(presence_socket_candidate(39), "/run/user/1000/snap.discord/discord-ipc-9");

  env.set("XDG_RUNTIME_DIR", nullptr);
  // With XDG_RUNTIME_DIR unset, TMPDIR is next, and its trailing slash is not doubled.
  EXPECT_EQ(presence_socket_candidate(0), "/var/tmp/discord-ipc-0");
  EXPECT_EQ(presence_socket_candidate(2), "/var/tmp/snap.discord-canary/discord-ipc-0");

  // A value that is not valid UTF-8 is passed over.
  env.set("TMPDIR", "/tmp/\xff");
  env.set("TMP", "/tmp2");
  EXPECT_EQ(presence_socket_candidate(0), "/tmp2/discord-ipc-0");

  env.set("TMPDIR", nullptr);
  env.set("TMP", nullptr);
  env.set("TEMP", nullptr);
  // With no variable usable, the paths come out relative.
  EXPECT_EQ(presence_socket_candidate(0), "discord-ipc-0");
  EXPECT_EQ(presence_socket_candidate(1), "app/com.discordapp.Discord/discord-ipc-0");
}

TEST(DiscordPresence, StartAndStopAreIdempotentAndPlaceholderIdsStayOff) {
  DiscordSlot slot;
  // A placeholder client id never starts a sender.
  start_discord_presence(slot, "YOUR-DISCORD-CLIENT-ID");
  EXPECT_EQ(slot.sender, nullptr);
  stop_discord_presence(slot);
  EXPECT_EQ(slot.sender, nullptr);

  test::ScopedEnv env;  // no socket can be found here
  env.set("XDG_RUNTIME_DIR", "/nonexistent-tolvecam-test");
  // A sender starts even when no socket can be found, and a second start keeps the same sender.
  start_discord_presence(slot, "1318467202853093376");
  auto first = slot.sender;
  ASSERT_NE(first, nullptr);
  start_discord_presence(slot, "1318467202853093376");
  EXPECT_EQ(slot.sender, first);
  stop_discord_presence(slot);
  EXPECT_EQ(slot.sender, nullptr);
  // The thread reads Stop and closes its end: later sends fail.
  for (int i = 0; i < 200 && first->send(PresenceUpdate{}); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The loop above waits up to 200 × 10 ms = 2 s for the thread to close its end before this final
  // check.
  EXPECT_FALSE(first->send(PresenceUpdate{}));
}

}  // namespace
}  // namespace tcm
