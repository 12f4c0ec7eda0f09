#pragma once
// The ScreenCast portal's handshake on the session bus: a session that shares one monitor and
// the PipeWire remote its stream is read from.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/result.hpp"
#include "util/unique_fd.hpp"

namespace tcm {

// One stream the portal started: its PipeWire node and the monitor's place on the desktop.
struct PortalStream {
  uint32_t node_id = 0;
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct PortalConnection;

// A started portal session. It lives as long as its bus connection: letting go of it closes the
// session, and the portal then ends the stream.
class PortalSession {
 public:
  // Blocking: CreateSession, SelectSources (one monitor, the cursor drawn in where offered, kept
  // until revoked), Start (the desktop's dialog, skipped when `restore_token` still holds),
  // OpenPipeWireRemote. An error names what is missing or who refused.
  static Result<PortalSession> open(const std::string& restore_token);
  PortalSession();  // holds no session
  PortalSession(PortalSession&&) noexcept;
  PortalSession& operator=(PortalSession&&) noexcept;
  ~PortalSession();

  std::vector<PortalStream> streams;
  std::string restore_token;  // for the next start; empty when the portal gave none
  bool cursor_embedded = false;
  UniqueFd pipewire_fd;

 private:
  std::unique_ptr<PortalConnection> conn_;
};

}  // namespace tcm
