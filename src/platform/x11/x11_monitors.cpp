/*
 * Lists the default screen's monitors through RandR on a connection of its own. When RandR is
 * absent or gives no reply, it falls back to the whole screen as one monitor.
 */
#include "platform/x11/x11_monitors.hpp"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>

#include "platform/x11/x11_connection.hpp"

namespace tcm {

Result<std::vector<MonitorInfo>> list_x11_monitors() {
  auto conn = TRY(open_x11_connection());
  xcb_connection_t* c = conn.get();
  xcb_screen_t* screen = x11_default_screen(conn);
  std::vector<MonitorInfo> out;
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_randr_id);
  if (ext && ext->present) {
    // Servers answer monitor requests only to clients that announced a version knowing them.
    std::free(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    // The 1 asks for active monitors only. A null reply takes the whole-screen fallback below.
    auto* reply =
        xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, screen->root, 1), nullptr);
    if (reply) {
      for (auto it = xcb_randr_get_monitors_monitors_iterator(reply); it.rem;
           xcb_randr_monitor_info_next(&it)) {
        MonitorInfo m;
        m.x = it.data->x;
        m.y = it.data->y;
        m.width = it.data->width;
        m.height = it.data->height;
        // Turning each name atom into text costs one round trip per monitor; without a reply the
        // name stays empty.
        auto* name = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, it.data->name), nullptr);
        if (name) {
          m.name.assign(xcb_get_atom_name_name(name), xcb_get_atom_name_name_length(name));
          std::free(name);
        }
        out.push_back(std::move(m));
      }
      std::free(reply);
      // A reply that lists no monitors returns an empty list here, not the fallback.
      return out;
    }
  }
  out.push_back(MonitorInfo{"screen", 0, 0, screen->width_in_pixels, screen->height_in_pixels});
  return out;
}

}  // namespace tcm
