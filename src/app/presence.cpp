#include "app/presence.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "app/presence_frames.hpp"
#include "app/presence_socket.hpp"
#include "util/clock.hpp"

namespace tcm {

namespace {

constexpr auto PRESENCE_WAIT = std::chrono::seconds(15);

Status send_activity(int fd, const nlohmann::json& activity) {
  return write_frame(fd, OP_COMMAND,
                     set_activity_payload(activity, static_cast<int64_t>(::getpid()), new_nonce()));
}

}  // namespace

void start_discord_presence(DiscordSlot& slot, const std::string& client_id) {
  if (slot.sender) return;
  if (client_id.find("YOUR-") != std::string::npos) return;
  auto channel = std::make_shared<PresenceChannel>();
  // A thread that cannot be started throws: there is nothing sensible to go on with.
  std::thread(discord_presence_loop, channel, client_id, slot.last).detach();
  slot.sender = std::move(channel);
}

void stop_discord_presence(DiscordSlot& slot) {
  auto sender = std::move(slot.sender);
  slot.sender.reset();
  if (sender) sender->send(PresenceStop{});
}

void discord_presence_loop(std::shared_ptr<PresenceChannel> channel, std::string client_id,
                           PresenceStatus status) {
  const auto start = static_cast<int64_t>(unix_seconds_now());
  UniqueFd conn;
  bool dirty = true;
  while (true) {
    bool send_now = false;
    if (!conn) {
      auto connected = connect_presence_socket(client_id);
      if (connected) {
        conn = std::move(connected).value();
        // A fresh connection always shows the current status.
        send_now = true;
      }
    } else {
      send_now = dirty;
    }
    if (send_now) {
      if (send_activity(conn.get(), presence_activity(status, start))) {
        dirty = false;
      } else {
        conn.reset();
        dirty = true;
      }
    }

    auto msg = channel->recv_for(PRESENCE_WAIT);
    if (!msg) continue;
    if (auto* update = std::get_if<PresenceUpdate>(&*msg)) {
      status = update->status;
      dirty = true;
      continue;
    }
    break;  // Stop
  }
  channel->close();
  if (conn) {
    // A goodbye to a Discord that may be gone already: nothing is left to do if it fails.
    (void)send_activity(conn.get(), nullptr);
    (void)write_frame(conn.get(), OP_CLOSE, nlohmann::json::object());
    ::shutdown(conn.get(), SHUT_RDWR);
  }
}

}  // namespace tcm
