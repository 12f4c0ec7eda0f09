/*
 * Shares one monitor through the ScreenCast portal and starts reading its PipeWire node.
 * share_screen opens the portal session, copies the node and monitor rectangle from its first
 * stream and saves the returned restore token. WaylandStream::start then passes the session's
 * PipeWire descriptor to PipeWireStream and keeps the session beside the stream.
 */
#include "platform/wayland/wayland_stream.hpp"

#include "platform/wayland/portal_messages.hpp"
#include "platform/wayland/restore_token.hpp"

namespace tcm {

Result<ScreenShare> share_screen(const std::optional<MonitorInfo>& wanted) {
  auto file = saved_share_path();
  std::optional<SavedShare> saved;
  if (file) saved = load_saved_share(*file);
  std::string token;
  // With no saved share, or a wanted monitor other than the saved one, the token stays empty and
  // the desktop asks the user.
  if (saved && (!wanted || same_monitor(*wanted, saved->monitor))) token = saved->restore_token;

  auto session = TRY(PortalSession::open(token));
  const PortalStream& s = session.streams.front();
  ScreenShare out;
  out.node_id = s.node_id;
  out.monitor.x = s.x;
  out.monitor.y = s.y;
  out.monitor.width = s.width;
  out.monitor.height = s.height;
  // A token is good for one restore: the new one replaces it, and none clears it.
  if (file) store_saved_share(*file, SavedShare{session.restore_token, out.monitor});
  out.session = std::move(session);
  return out;
}

WaylandStream::WaylandStream(PortalSession session, std::unique_ptr<PipeWireStream> stream)
    : session_(std::move(session)), stream_(std::move(stream)) {}

// The stream is reset explicitly so that it stops before session_ is destroyed.
WaylandStream::~WaylandStream() { stream_.reset(); }

Result<std::unique_ptr<WaylandStream>> WaylandStream::start(ScreenShare share, uint32_t width,
                                                            uint32_t height,
                                                            PipeWireStream::Deliver deliver,
                                                            PipeWireStream::Ended ended) {
  auto stream = PipeWireStream::open(std::move(share.session.pipewire_fd), share.node_id, width,
                                     height, std::move(deliver), std::move(ended));
  // The error keeps its kind but carries the user-facing PipeWire message; the session in `share`
  // is dropped on return.
  if (!stream) return make_error(stream.error_kind(), pipewire_failed_message(stream.error()));
  return std::unique_ptr<WaylandStream>(
      new WaylandStream(std::move(share.session), std::move(*stream)));
}

}  // namespace tcm
