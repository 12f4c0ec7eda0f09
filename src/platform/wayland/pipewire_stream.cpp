/*
 * Connects to the portal's PipeWire socket on a thread loop of its own. It asks one video node for
 * a raw 32-bit format in CPU-readable buffers, and turns each whole picture into NV12 at the asked
 * size for the deliver callback. PipeWireState holds everything the loop thread and the owner
 * share, and the static event tables route stream, core and registry callbacks back into it
 * through the data pointer given to each listener. open builds the objects in order under the loop
 * lock, the format callback picks the converter and the buffer kind, and the process callback
 * converts. Any of the three event sources may end the stream, and that is reported only once.
 */
#include "platform/wayland/pipewire_stream.hpp"

#include <fcntl.h>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <cstring>
#include <optional>
#include <vector>

#include "media/nv12_converter.hpp"
#include "platform/wayland/shared_formats.hpp"

namespace tcm {

// Lives on the heap behind PipeWireStream, so its address, handed to every listener, stays fixed;
// the callbacks read and write it on the loop thread.
struct PipeWireState {
  uint32_t node_id = 0;
  uint32_t width = 0, height = 0;
  PipeWireStream::Deliver deliver;
  PipeWireStream::Ended ended;
  // Set by end, so the ended callback runs at most once, whichever event comes first.
  bool ended_told = false;
  // Becomes true once the stream reached streaming, so only a later drop to unconnected counts as
  // an end, not the unconnected state it starts in.
  bool streamed = false;

  pw_thread_loop* loop = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_registry* registry = nullptr;
  pw_stream* stream = nullptr;
  // The hooks must outlive their listeners, so they sit here beside the objects they watch.
  spa_hook core_hook{}, registry_hook{}, stream_hook{};

  // The negotiated picture.
  uint32_t format = 0;
  // Size of the picture the node sends, as negotiated; width and height above are the size
  // delivered.
  uint32_t source_width = 0, source_height = 0;
  std::optional<Nv12Converter> converter;
  // True when the negotiated byte order is not BGRx or BGRA, so each picture is first rewritten
  // into reordered, a tightly packed copy.
  bool reorder = false;
  std::vector<uint8_t> reordered;

  // Called from loop-thread callbacks; with no ended callback set it still marks the stream ended.
  void end(const std::string& why) {
    if (ended_told) return;
    ended_told = true;
    if (ended) ended(why);
  }

  // Runs each time a format is fixed, so a renegotiated size replaces the converter; a param that
  // does not parse as raw video is ignored and the old converter stays.
  void on_format(const spa_pod* param) {
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0) return;
    format = info.format;
    source_width = info.size.width;
    source_height = info.size.height;
    auto made = Nv12Converter::create(source_width, source_height, width, height);
    // Without a converter on_process delivers nothing, so the stream is reported ended, with the
    // source size in the text.
    if (!made) {
      converter.reset();
      end("the shared picture of " + std::to_string(source_width) + "x" +
          std::to_string(source_height) + " cannot be converted: " + made.error());
      return;
    }
    converter.emplace(std::move(*made));
    // Checked on each negotiation, since the node may pick any of the offered formats.
    reorder = needs_reorder(format);

    // Plain memory only: the picture is read by the CPU, and there is no GPU to import into.
    uint8_t buffer[512];
    // Asks for 4 buffers by default, between 2 and 16, each with one data block, as a memfd or a
    // plain pointer; the MAP_BUFFERS flag given at connect maps memfds so their data is readable
    // here.
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    const spa_pod* params[1];
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1),
        SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))));
    pw_stream_update_params(stream, params, 1);
  }

  // Handles one buffer per call. The buffer goes back to the stream whether or not a picture was
  // delivered.
  void on_process() {
    pw_buffer* b = pw_stream_dequeue_buffer(stream);
    if (!b) return;
    spa_buffer* buf = b->buffer;
    if (converter && buf->n_datas >= 1) {
      const spa_data& d = buf->datas[0];
      const spa_chunk* chunk = d.chunk;
      // Every offered format has 4 bytes per pixel, so a row of a 1920-wide picture is 7680 bytes.
      const size_t row = size_t{source_width} * 4;
      // A chunk without a stride is taken as tightly packed.
      const size_t stride = chunk && chunk->stride > 0 ? static_cast<size_t>(chunk->stride) : row;
      const size_t offset = chunk ? chunk->offset : 0;
      // The last row needs only row bytes, not a full stride: for 1920x1080 with stride 7680 and
      // offset 0, 7680*1079+7680 = 8294400 bytes must fit in maxsize.
      const bool whole = d.data && chunk && chunk->size > 0 &&
                         !(chunk->flags & SPA_CHUNK_FLAG_CORRUPTED) && stride >= row &&
                         offset + stride * (source_height - 1) + row <= d.maxsize;
      // A buffer without a whole picture (a cursor-only update, a corrupted one) leaves the
      // last picture standing.
      if (whole) {
        const uint8_t* pixels = static_cast<const uint8_t*>(d.data) + offset;
        size_t pitch = stride;
        // The reordered copy is packed, so its pitch becomes row rather than the source stride.
        if (reorder) {
          reorder_to_bgrx(format, pixels, stride, source_width, source_height, reordered);
          pixels = reordered.data();
          pitch = row;
        }
        // deliver runs here on the loop thread, between the dequeue and the queue of the buffer.
        deliver(converter->convert(pixels, pitch));
      }
    }
    // Returning every dequeued buffer keeps the small pool of 2 to 16 buffers from running dry.
    pw_stream_queue_buffer(stream, b);
  }
};

namespace {

// Built once by an immediately called lambda, so only the wanted members are set; the version
// tells PipeWire which members exist.
const pw_stream_events kStreamEvents = [] {
  pw_stream_events e{};
  e.version = PW_VERSION_STREAM_EVENTS;
  // The previous state is ignored; only the new one decides.
  e.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char* error) {
    auto* s = static_cast<PipeWireState*>(data);
    if (state == PW_STREAM_STATE_STREAMING) s->streamed = true;
    if (state == PW_STREAM_STATE_ERROR)
      s->end(std::string("the stream failed: ") + (error ? error : "no reason given"));
    else if (state == PW_STREAM_STATE_UNCONNECTED && s->streamed)
      s->end("the stream was disconnected");
  };
  // Only a format with a param is acted on; a cleared format (null param) leaves the converter as
  // it was.
  e.param_changed = [](void* data, uint32_t id, const spa_pod* param) {
    if (id == SPA_PARAM_Format && param) static_cast<PipeWireState*>(data)->on_format(param);
  };
  e.process = [](void* data) { static_cast<PipeWireState*>(data)->on_process(); };
  return e;
}();

const pw_core_events kCoreEvents = [] {
  pw_core_events e{};
  e.version = PW_VERSION_CORE_EVENTS;
  // Errors tied to any other object id are left alone; only the core's own id ends the stream,
  // with EPIPE read as a lost connection.
  e.error = [](void* data, uint32_t id, int, int res, const char* message) {
    auto* s = static_cast<PipeWireState*>(data);
    // Errors of the connection itself, not of one object on it.
    if (id == PW_ID_CORE && res == -EPIPE) s->end("the connection to PipeWire was lost");
    else if (id == PW_ID_CORE)
      s->end(std::string("PipeWire reported: ") + (message ? message : "an error"));
  };
  return e;
}();

const pw_registry_events kRegistryEvents = [] {
  pw_registry_events e{};
  e.version = PW_VERSION_REGISTRY_EVENTS;
  // Fires for every removed global; only the watched node ends the stream, which is how a stop
  // from the desktop is seen.
  e.global_remove = [](void* data, uint32_t id) {
    auto* s = static_cast<PipeWireState*>(data);
    if (id == s->node_id) s->end("the desktop stopped sharing the screen");
  };
  return e;
}();

}  // namespace

PipeWireStream::PipeWireStream(std::unique_ptr<PipeWireState> s) : s_(std::move(s)) {}

// Teardown order matters: stream, registry and core go while the loop is locked, so no callback
// runs on half-freed objects. Then the thread is stopped, and only after that go the context and
// the loop the others were made on. Each step is skipped when open failed before making it.
PipeWireStream::~PipeWireStream() {
  if (!s_) return;
  PipeWireState& s = *s_;
  if (s.loop) {
    pw_thread_loop_lock(s.loop);
    if (s.stream) {
      pw_stream_disconnect(s.stream);
      pw_stream_destroy(s.stream);
    }
    if (s.registry) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(s.registry));
    if (s.core) pw_core_disconnect(s.core);
    pw_thread_loop_unlock(s.loop);
    pw_thread_loop_stop(s.loop);
  }
  if (s.context) pw_context_destroy(s.context);
  if (s.loop) pw_thread_loop_destroy(s.loop);
}

// Blocking setup; on success the stream is connected, and pictures follow once a format is
// negotiated.
Result<std::unique_ptr<PipeWireStream>> PipeWireStream::open(UniqueFd remote, uint32_t node_id,
                                                             uint32_t width, uint32_t height,
                                                             Deliver deliver, Ended ended) {
  pw_init(nullptr, nullptr);
  auto state = std::make_unique<PipeWireState>();
  PipeWireState& s = *state;
  s.node_id = node_id;
  s.width = width;
  s.height = height;
  s.deliver = std::move(deliver);
  s.ended = std::move(ended);
  // Made before anything else so an early error return destroys it, and its destructor undoes
  // whatever was built so far.
  std::unique_ptr<PipeWireStream> out(new PipeWireStream(std::move(state)));

  s.loop = pw_thread_loop_new("tcm-screen", nullptr);
  if (!s.loop) return make_error(ErrorKind::failed_outside, "its thread could not be made");
  s.context = pw_context_new(pw_thread_loop_get_loop(s.loop), nullptr, 0);
  if (!s.context) return make_error(ErrorKind::failed_outside, "its context could not be made");
  if (pw_thread_loop_start(s.loop) < 0)
    return make_error(ErrorKind::failed_outside, "its thread could not be started");

  // The lock keeps the loop thread from running callbacks against state still being filled in;
  // every return path below unlocks first.
  pw_thread_loop_lock(s.loop);
  // release hands the descriptor to PipeWire, so the UniqueFd no longer closes it.
  s.core = pw_context_connect_fd(s.context, remote.release(), nullptr, 0);
  if (!s.core) {
    // errno is read before unlocking, which may change it.
    const int err = errno;
    pw_thread_loop_unlock(s.loop);
    return make_error(ErrorKind::failed_outside,
                      std::string("the portal's socket did not connect: ") + std::strerror(err));
  }
  pw_core_add_listener(s.core, &s.core_hook, &kCoreEvents, &s);
  s.registry = pw_core_get_registry(s.core, PW_VERSION_REGISTRY, 0);
  // Without a registry the stream still runs, but a removed node is then noticed only through
  // stream or core events.
  if (s.registry) pw_registry_add_listener(s.registry, &s.registry_hook, &kRegistryEvents, &s);

  s.stream = pw_stream_new(s.core, "Tolvecam screen",
                           pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                             "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
  if (!s.stream) {
    pw_thread_loop_unlock(s.loop);
    return make_error(ErrorKind::failed_outside, "the stream could not be made");
  }
  pw_stream_add_listener(s.stream, &s.stream_hook, &kStreamEvents, &s);

  uint8_t buffer[1024];
  spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
  spa_rectangle def = SPA_RECTANGLE(width, height), min = SPA_RECTANGLE(1, 1),
                max = SPA_RECTANGLE(16384, 16384);
  spa_fraction rate = SPA_FRACTION(60, 1), rate_min = SPA_FRACTION(0, 1),
               rate_max = SPA_FRACTION(1000, 1);
  spa_pod_frame f[2];
  spa_pod_builder_push_object(&b, &f[0], SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
  spa_pod_builder_add(&b, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), 0);
  spa_pod_builder_prop(&b, SPA_FORMAT_VIDEO_format, 0);
  spa_pod_builder_push_choice(&b, &f[1], SPA_CHOICE_Enum, 0);
  auto formats = shared_screen_formats();
  // An enum choice's first value is its default, so formats[0] appears once more in front of the
  // full list.
  spa_pod_builder_id(&b, formats[0]);  // the default
  for (uint32_t fmt : formats) spa_pod_builder_id(&b, fmt);
  spa_pod_builder_pop(&b, &f[1]);
  spa_pod_builder_add(&b, SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&def, &min, &max),
                      SPA_FORMAT_VIDEO_framerate,
                      SPA_POD_CHOICE_RANGE_Fraction(&rate, &rate_min, &rate_max), 0);
  // Popping the outer frame closes the format object and yields it for the connect call.
  const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_pop(&b, &f[0]))};

  // AUTOCONNECT links the stream to node_id; MAP_BUFFERS has PipeWire map the buffers so
  // on_process can read d.data directly.
  int res = pw_stream_connect(
      s.stream, PW_DIRECTION_INPUT, node_id,
      static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params,
      1);
  pw_thread_loop_unlock(s.loop);
  if (res < 0)
    return make_error(ErrorKind::failed_outside,
                      std::string("the stream did not connect: ") + std::strerror(-res));
  return out;
}

}  // namespace tcm
