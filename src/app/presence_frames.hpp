#pragma once
// What goes over the Discord IPC socket: frame bytes and the JSON payloads.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "app/presence_types.hpp"

namespace tcm {

enum PresenceOp : uint32_t { OP_HANDSHAKE = 0, OP_COMMAND = 1, OP_CLOSE = 2 };

// "🔴 Recording", "Replay buffer on · 3 clips" or "Idle · 1 clip".
std::string presence_state_text(const PresenceStatus& status);

// The activity Discord shows; `start` is seconds since the Unix epoch.
nlohmann::json presence_activity(const PresenceStatus& status, int64_t start);
nlohmann::json handshake_payload(const std::string& client_id);
// SET_ACTIVITY with `activity`, or with null to clear it.
nlohmann::json set_activity_payload(const nlohmann::json& activity, int64_t pid,
                                    const std::string& nonce);

// Header (op code, payload length; both u32 little-endian) and the compact payload, keys ascending.
std::string encode_frame(uint32_t op, const nlohmann::json& payload);

// A fresh random UUID of version 4, lower-case and hyphenated.
std::string new_nonce();

}  // namespace tcm
