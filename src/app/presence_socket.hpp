#pragma once
// Finding the Discord client's IPC socket, the handshake, and writing frames.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "util/result.hpp"
#include "util/unique_fd.hpp"

namespace tcm {

constexpr size_t PRESENCE_SOCKET_CANDIDATES = 40;

// Candidate `index` (0..39): discord-ipc-0 .. -9, each in the base folder and in the Flatpak
// and Snap sub-folders, the base read from the environment at this call.
std::string presence_socket_candidate(size_t index);

// Connects to the first candidate that answers and performs the handshake.
Result<UniqueFd> connect_presence_socket(const std::string& client_id);

// Writes one frame whole.
Status write_frame(int fd, uint32_t op, const nlohmann::json& payload);

}  // namespace tcm
