#pragma once
// platform/wayland/: share_screen asks the ScreenCast portal (portal_screencast) for one monitor,
// reusing the restore token kept in the data folder (restore_token); WaylandStream then reads
// that monitor's PipeWire node (pipewire_stream) and hands each picture, reordered into B,G,R,x
// where needed (shared_formats) and converted to NV12 like the X11 grab's, to a callback.
// portal_messages holds what the user reads when it fails.
//
// The screen of a Wayland session, shared by the desktop through its portal.
#include <cstdint>
#include <memory>
#include <optional>

#include "media/monitor_info.hpp"
#include "platform/wayland/pipewire_stream.hpp"
#include "platform/wayland/portal_screencast.hpp"
#include "util/result.hpp"

namespace tcm {

struct ScreenShare {
  PortalSession session;
  uint32_t node_id = 0;
  MonitorInfo monitor;  // the shared monitor's place and size, as the portal gave them
};

// Blocking. Shares a monitor through the portal. The saved restore token is offered unless
// `wanted` names a monitor other than the one it holds: then the desktop asks again. The token
// the portal hands back is saved for the next start.
Result<ScreenShare> share_screen(const std::optional<MonitorInfo>& wanted);

class WaylandStream {
 public:
  // Reads the share's node; `deliver` gets NV12 pictures of `width` x `height` on PipeWire's
  // thread, `ended` is told once why the pictures stopped for good.
  static Result<std::unique_ptr<WaylandStream>> start(ScreenShare share, uint32_t width,
                                                      uint32_t height,
                                                      PipeWireStream::Deliver deliver,
                                                      PipeWireStream::Ended ended);
  // Stops the stream, then closes the portal session.
  ~WaylandStream();

 private:
  WaylandStream(PortalSession session, std::unique_ptr<PipeWireStream> stream);
  PortalSession session_;
  std::unique_ptr<PipeWireStream> stream_;
};

}  // namespace tcm
