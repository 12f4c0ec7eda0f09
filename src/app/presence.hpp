#pragma once
// Discord rich presence: one detached thread owns the connection to the Discord client and is fed
// through a channel. Every failure on the Discord side is silent.
#include <memory>
#include <string>

#include "app/presence_types.hpp"

namespace tcm {

// Starts the presence thread with the slot's last status, unless it runs already or the client
// id is a placeholder ("YOUR-"). The caller holds the presence lock.
void start_discord_presence(DiscordSlot& slot,
                            const std::string& client_id = TOLVECAM_DISCORD_CLIENT_ID);

// Tells the presence thread to clear the activity and end; does not wait for it. The caller holds
// the presence lock.
void stop_discord_presence(DiscordSlot& slot);

// The presence thread's body; returns after Stop.
void discord_presence_loop(std::shared_ptr<PresenceChannel> channel, std::string client_id,
                           PresenceStatus status);

}  // namespace tcm
