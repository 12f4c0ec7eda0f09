/*
 * Value types passed between the presence thread and its callers: the status shown, the two
 * messages its channel carries, and the slot that holds the sending end.
 */
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "runtime/channel.hpp"

namespace tcm {

// The defaulted == compares all three fields memberwise.
struct PresenceStatus {
  uint64_t clips = 0;
  bool bufferOn = false;
  bool recording = false;
  bool operator==(const PresenceStatus&) const = default;
};

struct PresenceUpdate {
  PresenceStatus status;
};
struct PresenceStop {};
using PresenceMsg = std::variant<PresenceUpdate, PresenceStop>;
using PresenceChannel = Channel<PresenceMsg>;

struct DiscordSlot {
  std::shared_ptr<PresenceChannel> sender;  // null while presence is off
  // The status a newly started presence thread begins with.
  PresenceStatus last;
};

}  // namespace tcm
