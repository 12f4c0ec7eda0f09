/*
 * Builds the bytes and JSON payloads sent to the Discord client: the activity text from a presence
 * status, the handshake and SET_ACTIVITY payloads, the framed message with its eight-byte header,
 * and a fresh nonce per command.
 */
#include "app/presence_frames.hpp"

#include <random>

#include "util/random.hpp"

namespace tcm {

std::string presence_state_text(const PresenceStatus& status) {
  if (status.recording) return "\xF0\x9F\x94\xB4 Recording";
  // The count picks singular or plural: 1 gives "1 clip", 0 or 3 give "0 clips" and "3 clips".
  std::string count = std::to_string(status.clips) + (status.clips == 1 ? " clip" : " clips");
  if (status.bufferOn) return "Replay buffer on \xC2\xB7 " + count;
  return "Idle \xC2\xB7 " + count;
}

nlohmann::json presence_activity(const PresenceStatus& status, int64_t start) {
  const std::string site = TOLVECAM_SITE_URL;
  return {
      {"assets", {{"large_image", site + "/discord-logo.png"}, {"large_text", "Tolvecam"}}},
      {"buttons", nlohmann::json::array({{{"label", "Get Tolvecam"}, {"url", site}}})},
      {"details", "Clipping with Tolvecam"},
      {"state", presence_state_text(status)},
      {"timestamps", {{"start", start}}},
  };
}

nlohmann::json handshake_payload(const std::string& client_id) {
  return {{"client_id", client_id}, {"v", 1}};
}

nlohmann::json set_activity_payload(const nlohmann::json& activity, int64_t pid,
                                    const std::string& nonce) {
  return {
      {"args", {{"activity", activity}, {"pid", pid}}}, {"cmd", "SET_ACTIVITY"}, {"nonce", nonce}};
}

std::string encode_frame(uint32_t op, const nlohmann::json& payload) {
  // With the replace handler, invalid UTF-8 in any string becomes a replacement character instead
  // of making dump throw.
  std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto len = static_cast<uint32_t>(text.size());
  std::string out;
  out.reserve(8 + text.size());
  // Writes the op code, then the length, low byte first. For example, op 1 with a 300-byte payload
  // gives the header 01 00 00 00 2C 01 00 00.
  for (uint32_t v : {op, len})
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  out += text;
  return out;
}

std::string new_nonce() {
  auto hex = random_hex(16);
  std::string h;
  if (hex) {
    h = *hex;
  } else {
    // The OS random source failed; a nonce only has to differ from the last one.
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    static const char digits[] = "0123456789abcdef";
    // The fallback produces 32 hex digits, the same count the formatting below slices.
    for (int i = 0; i < 32; ++i) h.push_back(digits[gen() & 0xf]);
  }
  // This sets the version digit of the UUID.
  h[12] = '4';
  static const char variant[] = "89ab";
  // The variant digit keeps only the low two bits of the original digit and maps them onto 8..b.
  // For example, 'c' (12) gives low bits 0 and becomes '8', and '5' gives 1 and becomes '9'.
  int low = (h[16] >= 'a') ? h[16] - 'a' + 10 : h[16] - '0';
  h[16] = variant[low & 0x3];
  // The 32 digits are split 8-4-4-4-12 around four hyphens.
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20);
}

}  // namespace tcm
