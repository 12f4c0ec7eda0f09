/*
 * Grabs one monitor's rectangle of the root window over its own X connection and turns it into
 * NV12. open clips the monitor to the screen, sets up a MIT-SHM segment or a plain buffer, checks
 * for XFixes and builds the converter, then grabs once to test the server. Each grab sends the
 * pointer and picture requests together. It blends the pointer into the pixels and passes them to
 * the Nv12Converter held in X11GrabberState, whose buffer it returns.
 */
#include "platform/x11/x11_grabber.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "media/nv12_converter.hpp"
#include "platform/x11/cursor_overlay.hpp"
#include "platform/x11/x11_connection.hpp"

namespace tcm {

namespace {

// XCB replies and errors are malloc'd, so they are freed with free.
template <typename T>
struct FreeReply {
  void operator()(T* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply<T>>;

// A System V shared memory segment attached here and at the server.
struct ShmSegment {
  xcb_connection_t* conn = nullptr;
  xcb_shm_seg_t seg = 0;
  uint8_t* data = nullptr;

  ~ShmSegment() {
    if (conn && seg) xcb_shm_detach(conn, seg);
    if (data) shmdt(data);
  }
};

// Returns nullptr when the server lacks MIT-SHM or any step fails; the caller then falls back to
// plain GetImage.
std::unique_ptr<ShmSegment> attach_shm(xcb_connection_t* c, size_t bytes) {
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_shm_id);
  if (!ext || !ext->present) return nullptr;
  int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return nullptr;
  void* addr = shmat(id, nullptr, 0);
  auto out = std::make_unique<ShmSegment>();
  if (addr == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return nullptr;
  }
  out->data = static_cast<uint8_t*>(addr);
  xcb_shm_seg_t seg = xcb_generate_id(c);
  Reply<xcb_generic_error_t> err(
      xcb_request_check(c, xcb_shm_attach_checked(c, seg, static_cast<uint32_t>(id), 0)));
  // Marked for removal now: it disappears once both sides detach, even after a crash.
  shmctl(id, IPC_RMID, nullptr);
  // On a refused attach, `out` is destroyed with only data set, so the local attachment is undone
  // and no detach is sent.
  if (err) return nullptr;
  out->conn = c;
  out->seg = seg;
  return out;
}

// The grab code reads 4 bytes per pixel, so the root depth's pixmap format must store 32 bits. A
// depth with no listed format counts as false.
bool root_is_32bpp(xcb_connection_t* c, uint8_t depth) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
    if (it.data->depth == depth) return it.data->bits_per_pixel == 32;
  return false;
}

}  // namespace

struct X11GrabberState {
  X11Connection conn;
  xcb_window_t root = 0;
  int16_t x = 0, y = 0;  // grab rectangle on the root window
  uint16_t w = 0, h = 0;
  std::unique_ptr<ShmSegment> shm;
  std::vector<uint8_t> fallback;  // pixels when the server has no MIT-SHM
  bool xfixes = false;
  std::optional<Nv12Converter> converter;
};

X11Grabber::X11Grabber(std::unique_ptr<X11GrabberState> s) : s_(std::move(s)) {}
X11Grabber::~X11Grabber() {
  // The segment must be detached before the connection closes.
  if (s_) s_->shm.reset();
}

Result<std::unique_ptr<X11Grabber>> X11Grabber::open(const MonitorInfo& monitor, uint32_t width,
                                                     uint32_t height) {
  auto conn = TRY(open_x11_connection());
  auto s = std::make_unique<X11GrabberState>();
  s->conn = std::move(conn);
  xcb_connection_t* c = s->conn.get();
  // Not null: open_x11_connection already fails when the default screen is missing.
  xcb_screen_t* screen = x11_default_screen(s->conn);
  s->root = screen->root;
  if (!root_is_32bpp(c, screen->root_depth))
    return make_error(ErrorKind::failed_outside, "the X screen does not use 32-bit pixels");

  // A monitor reaching past the screen is grabbed where it overlaps the screen.
  int32_t x0 = std::clamp<int32_t>(monitor.x, 0, screen->width_in_pixels);
  // Example: a monitor at x = -100 that is 1920 wide, on a 3000-wide screen, gives x0 = 0 and x1 =
  // 1820, so the grab is 1820 pixels wide.
  int32_t y0 = std::clamp<int32_t>(monitor.y, 0, screen->height_in_pixels);
  int32_t x1 = std::clamp<int32_t>(monitor.x + static_cast<int32_t>(monitor.width), 0,
                                   screen->width_in_pixels);
  int32_t y1 = std::clamp<int32_t>(monitor.y + static_cast<int32_t>(monitor.height), 0,
                                   screen->height_in_pixels);
  if (x1 - x0 < 1 || y1 - y0 < 1)
    return make_error(ErrorKind::invalid_input, "the monitor lies outside the X screen");
  s->x = static_cast<int16_t>(x0);
  s->y = static_cast<int16_t>(y0);
  s->w = static_cast<uint16_t>(x1 - x0);
  s->h = static_cast<uint16_t>(y1 - y0);

  s->shm = attach_shm(c, size_t{s->w} * s->h * 4);
  // The fallback buffer holds exactly one tight picture, and grab copies into it.
  if (!s->shm) s->fallback.resize(size_t{s->w} * s->h * 4);

  const xcb_query_extension_reply_t* fx = xcb_get_extension_data(c, &xcb_xfixes_id);
  if (fx && fx->present) {
    Reply<xcb_xfixes_query_version_reply_t> v(
        xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
    // The cursor image request needs XFixes major version 1 or later; otherwise no pointer is
    // drawn.
    s->xfixes = v && v->major_version >= 1;
  }

  s->converter.emplace(TRY(Nv12Converter::create(s->w, s->h, width, height)));
  auto grabber = std::unique_ptr<X11Grabber>(new X11Grabber(std::move(s)));
  // A server that refuses to hand out pixels says so now, not as a stream without pictures.
  TRY(grabber->grab());
  return grabber;
}

Result<const PixelBuffer*> X11Grabber::grab() {
  X11GrabberState& s = *s_;
  xcb_connection_t* c = s.conn.get();
  // Both requests go out before either answer is awaited: one round trip per picture.
  std::optional<xcb_xfixes_get_cursor_image_cookie_t> cursor_cookie;
  if (s.xfixes) cursor_cookie = xcb_xfixes_get_cursor_image(c);
  uint8_t* pixels = nullptr;
  xcb_generic_error_t* refusal = nullptr;
  // ~0u takes all planes; the picture lands at offset 0 of the segment, with rows w*4 bytes apart.
  if (s.shm) {
    Reply<xcb_shm_get_image_reply_t> img(
        xcb_shm_get_image_reply(c,
                                xcb_shm_get_image(c, s.root, s.x, s.y, s.w, s.h, ~0u,
                                                  XCB_IMAGE_FORMAT_Z_PIXMAP, s.shm->seg, 0),
                                &refusal));
    if (img) pixels = s.shm->data;
  } else {
    Reply<xcb_get_image_reply_t> img(xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, s.root, s.x, s.y, s.w, s.h, ~0u), &refusal));
    // A reply shorter than one tight picture is treated as a failed grab.
    if (img && static_cast<size_t>(xcb_get_image_data_length(img.get())) >= s.fallback.size()) {
      std::memcpy(s.fallback.data(), xcb_get_image_data(img.get()), s.fallback.size());
      pixels = s.fallback.data();
    }
  }
  Reply<xcb_xfixes_get_cursor_image_reply_t> cursor;
  // The cursor reply is read before any picture error is reported; a missing reply just leaves the
  // pointer out.
  if (cursor_cookie) cursor.reset(xcb_xfixes_get_cursor_image_reply(c, *cursor_cookie, nullptr));
  if (refusal) {
    const int code = refusal->error_code;
    std::free(refusal);
    return make_error(ErrorKind::failed_outside,
                      "it answered the picture request with X error " + std::to_string(code));
  }
  if (xcb_connection_has_error(c))
    return make_error(ErrorKind::failed_outside, "the X server connection is gone");
  if (pixels == nullptr)
    return make_error(ErrorKind::failed_outside, "the screen could not be grabbed");
  const size_t stride = size_t{s.w} * 4;
  if (cursor) {
    CursorImage ci;
    ci.argb = xcb_xfixes_get_cursor_image_cursor_image(cursor.get());
    ci.width = cursor->width;
    ci.height = cursor->height;
    // The position is the root coordinates minus the hotspot minus the grab origin. A pointer at
    // (1930, 50) with hotspot (3, 2) in a grab at (1920, 0) gets left 7, top 48.
    ci.left = int32_t{cursor->x} - cursor->xhot - s.x;
    ci.top = int32_t{cursor->y} - cursor->yhot - s.y;
    blend_cursor(pixels, stride, s.w, s.h, ci);
  }
  // Points into the converter's output, which the next grab overwrites.
  return &s.converter->convert(pixels, stride);
}

}  // namespace tcm
