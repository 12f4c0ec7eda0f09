#include "platform/pulse/pulse_source.hpp"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/pulse/pulse_cause.hpp"
#include "platform/pulse/pulse_state.hpp"
#include "util/sound_priority.hpp"
#include "util/sound_trace.hpp"

namespace tcm {

namespace {

constexpr const char* kNoMicrophone = "the sound server has no microphone to record";
constexpr pa_usec_t kStartTimeoutUsec = 5 * PA_USEC_PER_SEC;
// Tries after a loss: soon at first, then at this bound, so the sound is back well within two
// seconds of the server's return while a server that stays away costs next to nothing.
constexpr auto kFirstRetry = std::chrono::milliseconds(50);
constexpr auto kRetryBound = std::chrono::milliseconds(400);
// A server back within this is a blip the user need not hear about.
constexpr auto kAwayNotice = std::chrono::seconds(3);

Error pulse_error(pa_context* c) {
  return make_error(ErrorKind::failed_outside,
                    pulse_cause(pa_context_errno(c), pulse_server_address(c)));
}

Error no_answer(pa_context* c) {
  return make_error(ErrorKind::failed_outside,
                    pulse_cause(PA_ERR_TIMEOUT, pulse_server_address(c)));
}

void notify_lost(PulseSourceState& s) {
  if (!s.live) return;
  s.live = false;
  {
    std::lock_guard lk(s.m);
    s.lost = true;
  }
  s.wake.notify_all();
}

// Runs one introspection request and waits (loop locked) until its callback has set `done`.
template <typename Start>
bool run_query(PulseSourceState& s, Start start) {
  s.done = false;
  pa_operation* op = start();
  if (op == nullptr) return false;
  while (!s.done && !s.timed_out && !s.stopping &&
         pa_operation_get_state(op) == PA_OPERATION_RUNNING)
    pa_threaded_mainloop_wait(s.loop);
  pa_operation_unref(op);
  return s.done;
}

// Deliveries that wait behind a busy machine's other work for longer than the mixer's margin
// become holes in the sound.
void raise_priority(pa_mainloop_api*, void*) { raise_sound_thread_priority(); }

void on_deadline(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* u) {
  auto& s = *static_cast<PulseSourceState*>(u);
  s.timed_out = true;
  pa_threaded_mainloop_signal(s.loop, 0);
}

void on_context_state(pa_context* c, void* u) {
  auto& s = *static_cast<PulseSourceState*>(u);
  if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(c))) notify_lost(s);
  pa_threaded_mainloop_signal(s.loop, 0);
}

// A recording the server ends (its source removed, the server going down) is opened again.
void on_stream_state(pa_stream* st, void* u) {
  auto& s = *static_cast<PulseSourceState*>(u);
  if (!PA_STREAM_IS_GOOD(pa_stream_get_state(st))) notify_lost(s);
  pa_threaded_mainloop_signal(s.loop, 0);
}

void on_server_info(pa_context*, const pa_server_info* i, void* u) {
  auto& s = *static_cast<PulseSourceState*>(u);
  if (i) {
    s.default_sink = i->default_sink_name ? i->default_sink_name : "";
    s.default_source = i->default_source_name ? i->default_source_name : "";
  }
  s.done = true;
  pa_threaded_mainloop_signal(s.loop, 0);
}

void on_sink_info(pa_context*, const pa_sink_info* i, int eol, void* u) {
  auto& s = *static_cast<PulseSourceState*>(u);
  if (i && i->monitor_source_name) {
    s.monitor_of_default_sink = i->monitor_source_name;
    s.default_sink_index = i->index;
  }
  if (eol) {
    s.done = true;
    pa_threaded_mainloop_signal(s.loop, 0);
  }
}

void on_source_info(pa_context*, const pa_source_info* i, int eol, void* u) {
  auto& s = *static_cast<PulseSourceState*>(u);
  if (i) {
    s.source_found = true;
    s.source_is_monitor = i->monitor_of_sink != PA_INVALID_INDEX;
    s.source_spec = i->sample_spec;
    s.source_map = i->channel_map;
  }
  if (eol) {
    s.done = true;
    pa_threaded_mainloop_signal(s.loop, 0);
  }
}

void trace_delivery(PulseSourceState& s, const void* data, size_t bytes) {
  if (!sound_trace_enabled()) return;
  const double now = sound_trace_clock();
  const double gap = s.last_delivery > 0 ? now - s.last_delivery : 0;
  s.last_delivery = now;
  const size_t frame = pa_frame_size(&s.format);
  if (!data) sound_trace("source: hole of %zu frames", bytes / frame);
  else if (gap > 0.025)
    sound_trace("source: %.1f ms since the last delivery, %zu frames", gap * 1000, bytes / frame);
}

void on_read(pa_stream* st, size_t, void* u) {
  auto& s = *static_cast<PulseSourceState*>(u);
  for (;;) {
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(st, &data, &bytes) < 0 || bytes == 0) return;
    trace_delivery(s, data, bytes);
    if (s.device == PulseDevice::system_audio) {
      // The whole output, this program's sound included: only its length is used.
      pa_stream_drop(st);
      mix_clock(s, bytes / pa_frame_size(&s.format));
      continue;
    }
    // A hole (data == null) carries no sound; it is dropped like an unreadable buffer.
    if (data && !s.hold) deliver_chunk(s, static_cast<const uint8_t*>(data), bytes);
    pa_stream_drop(st);
  }
}

// Finds the source to record; an error text when there is none.
Result<std::string> choose_source(PulseSourceState& s, PulseDevice device) {
  if (!run_query(s, [&] { return pa_context_get_server_info(s.ctx, on_server_info, &s); }))
    return pulse_error(s.ctx);
  std::string name;
  if (device == PulseDevice::system_audio) {
    if (s.default_sink.empty())
      return make_error(ErrorKind::not_found, "the sound server has no output to record");
    if (!run_query(s,
                   [&] {
                     return pa_context_get_sink_info_by_name(s.ctx, s.default_sink.c_str(),
                                                             on_sink_info, &s);
                   }) ||
        s.monitor_of_default_sink.empty())
      return make_error(ErrorKind::not_found,
                        "the sound output " + s.default_sink + " cannot be recorded");
    name = s.monitor_of_default_sink;
  } else {
    if (s.default_source.empty()) return make_error(ErrorKind::not_found, kNoMicrophone);
    name = s.default_source;
  }
  if (!run_query(s,
                 [&] {
                   return pa_context_get_source_info_by_name(s.ctx, name.c_str(), on_source_info,
                                                             &s);
                 }) ||
      !s.source_found)
    return make_error(ErrorKind::not_found, "the sound source " + name + " is gone");
  // Without an input device the server falls back to a monitor as its default source;
  // recording that would pass the computer's own output off as the microphone.
  if (device == PulseDevice::microphone && s.source_is_monitor)
    return make_error(ErrorKind::not_found, kNoMicrophone);
  return name;
}

// Following the default devices. Everything below runs on the sound thread with the loop
// locked, one answer leading to the next request; nothing waits.

// Moves the recording to `source` unless it records there already.
void record_from(PulseSourceState& s, const char* source) {
  const char* now = pa_stream_get_device_name(s.stream);
  if (now && std::strcmp(now, source) == 0) return;
  pa_operation* op = pa_context_move_source_output_by_name(s.ctx, pa_stream_get_index(s.stream),
                                                           source, nullptr, nullptr);
  if (op) pa_operation_unref(op);
}

void on_follow_source_info(pa_context*, const pa_source_info* i, int, void* u) {
  auto& s = *static_cast<PulseSourceState*>(u);
  // The server's default input falls back to a monitor when no input is left; the microphone
  // stays where it is rather than record the computer's own output.
  if (i && s.stream && i->monitor_of_sink == PA_INVALID_INDEX) record_from(s, i->name);
}

void on_follow_sink_info(pa_context*, const pa_sink_info* i, int, void* u) {
  auto& s = *static_cast<PulseSourceState*>(u);
  if (!i || !s.stream || !i->monitor_source_name) return;
  record_from(s, i->monitor_source_name);
  follow_sink(s, i->index, i->monitor_source_name);
}

void on_follow_server_info(pa_context* c, const pa_server_info* i, void* u) {
  auto& s = *static_cast<PulseSourceState*>(u);
  if (!i) return;
  pa_operation* op = nullptr;
  if (s.device == PulseDevice::system_audio && i->default_sink_name)
    op = pa_context_get_sink_info_by_name(c, i->default_sink_name, on_follow_sink_info, u);
  else if (s.device == PulseDevice::microphone && i->default_source_name)
    op = pa_context_get_source_info_by_name(c, i->default_source_name, on_follow_source_info, u);
  if (op) pa_operation_unref(op);
}

// The server announces a new default output or input as a change of the server itself.
void on_server_event(pa_context* c, pa_subscription_event_type_t t, uint32_t index, void* u) {
  auto& s = *static_cast<PulseSourceState*>(u);
  const auto facility = t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
  if ((facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT || facility == PA_SUBSCRIPTION_EVENT_SINK) &&
      s.device == PulseDevice::system_audio) {
    on_other_stream_event(s, t, index);
    return;
  }
  if (facility != PA_SUBSCRIPTION_EVENT_SERVER) return;
  pa_operation* op = pa_context_get_server_info(c, on_follow_server_info, u);
  if (op) pa_operation_unref(op);
}

void on_moved_source_info(pa_context*, const pa_source_info* i, int, void* u) {
  auto& s = *static_cast<PulseSourceState*>(u);
  if (!i || !s.stream) return;
  const char* now = pa_stream_get_device_name(s.stream);
  if (!now || std::strcmp(now, i->name) != 0) return;  // moved on again meanwhile
  s.hold = i->monitor_of_sink != PA_INVALID_INDEX;
}

// The server may move the microphone recording by itself, to a monitor too when that became the
// default input. Nothing it records is passed on until the new source is known to be an input;
// on a monitor that lasts until a real input is the default again.
void on_stream_moved(pa_stream* st, void* u) {
  auto& s = *static_cast<PulseSourceState*>(u);
  if (s.device != PulseDevice::microphone) return;
  s.hold = true;
  const char* now = pa_stream_get_device_name(st);
  if (!now) return;
  pa_operation* op = pa_context_get_source_info_by_name(s.ctx, now, on_moved_source_info, u);
  if (op) pa_operation_unref(op);
}

// Ends the connection and its recording, if any. Loop lock held.
void close_connection(PulseSourceState& s) {
  s.live = false;
  if (s.deadline) {
    pa_threaded_mainloop_get_api(s.loop)->time_free(s.deadline);
    s.deadline = nullptr;
  }
  if (s.stream) {
    pa_stream_set_state_callback(s.stream, nullptr, nullptr);
    pa_stream_set_read_callback(s.stream, nullptr, nullptr);
    pa_stream_set_moved_callback(s.stream, nullptr, nullptr);
    pa_stream_disconnect(s.stream);
    pa_stream_unref(s.stream);
    s.stream = nullptr;
  }
  close_other_streams(s);
  if (s.ctx) {
    pa_context_set_subscribe_callback(s.ctx, nullptr, nullptr);
    pa_context_set_state_callback(s.ctx, nullptr, nullptr);
    pa_context_disconnect(s.ctx);
    pa_context_unref(s.ctx);
    s.ctx = nullptr;
  }
}

// Connects, finds the device and records it; blocks (the loop lock held, never on the loop's
// thread) until it records or fails. A failure leaves no connection behind.
Status open_recording(PulseSourceState& s) {
  struct CloseOnFailure {
    PulseSourceState& s;
    bool failed = true;
    ~CloseOnFailure() {
      if (failed) close_connection(s);
    }
  } guard{s};
  s.default_sink.clear();
  s.default_source.clear();
  s.monitor_of_default_sink.clear();
  s.default_sink_index = PA_INVALID_INDEX;
  s.source_found = s.source_is_monitor = s.hold = false;
  s.timed_out = false;
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(s.loop);
  s.ctx = pa_context_new(api, "Tolvecam");
  if (!s.ctx) return make_error(ErrorKind::failed_outside, "the sound library could not start");
  pa_context_set_state_callback(s.ctx, on_context_state, &s);
  if (pa_context_connect(s.ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
    return pulse_error(s.ctx);

  // A server that accepts but never answers must not hang the capture start.
  timeval when;
  pa_timeval_add(pa_gettimeofday(&when), kStartTimeoutUsec);
  s.deadline = api->time_new(api, &when, on_deadline, &s);

  for (;;) {
    if (s.stopping) return make_error(ErrorKind::failed_outside, "stopped");
    if (s.timed_out) return no_answer(s.ctx);
    pa_context_state_t st = pa_context_get_state(s.ctx);
    if (st == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(st)) return pulse_error(s.ctx);
    pa_threaded_mainloop_wait(s.loop);
  }

  auto source = choose_source(s, s.device);
  if (s.stopping) return make_error(ErrorKind::failed_outside, "stopped");
  if (s.timed_out) return no_answer(s.ctx);
  if (!source) return source.failure();

  // Our decoder reads 16-bit integers and 32-bit floats; the server converts anything else
  // to floats, and the system sound is mixed here in floats. Rate and channels stay the
  // source's own.
  s.format = s.source_spec;
  if (s.format.format != PA_SAMPLE_S16LE || s.device == PulseDevice::system_audio)
    s.format.format = PA_SAMPLE_FLOAT32LE;
  s.stream = pa_stream_new(s.ctx, "Tolvecam capture", &s.format, &s.source_map);
  if (!s.stream) return pulse_error(s.ctx);
  pa_stream_set_state_callback(s.stream, on_stream_state, &s);
  pa_stream_set_read_callback(s.stream, on_read, &s);
  const pa_buffer_attr attr = recording_attr(s.format);
  if (pa_stream_connect_record(s.stream, source->c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0)
    return pulse_error(s.ctx);
  for (;;) {
    if (s.stopping) return make_error(ErrorKind::failed_outside, "stopped");
    if (s.timed_out) return no_answer(s.ctx);
    pa_stream_state_t st = pa_stream_get_state(s.stream);
    if (st == PA_STREAM_READY) break;
    if (!PA_STREAM_IS_GOOD(st)) return pulse_error(s.ctx);
    pa_threaded_mainloop_wait(s.loop);
  }
  api->time_free(s.deadline);
  s.deadline = nullptr;
  if (sound_trace_enabled()) {
    const pa_buffer_attr* got = pa_stream_get_buffer_attr(s.stream);
    sound_trace("source: recording %s, %u Hz, fragments of %.1f ms", source->c_str(), s.format.rate,
                got ? pa_bytes_to_usec(got->fragsize, &s.format) / 1000.0 : -1);
  }
  // From here on the recording follows the user's choice of output or input, moved within the
  // server without a gap worth hearing and without touching the pipe to ffmpeg.
  pa_stream_set_moved_callback(s.stream, on_stream_moved, &s);
  pa_context_set_subscribe_callback(s.ctx, on_server_event, &s);
  const bool system = s.device == PulseDevice::system_audio;
  const auto mask = static_cast<pa_subscription_mask_t>(
      PA_SUBSCRIPTION_MASK_SERVER |
      (system ? PA_SUBSCRIPTION_MASK_SINK_INPUT | PA_SUBSCRIPTION_MASK_SINK : 0));
  if (pa_operation* op = pa_context_subscribe(s.ctx, mask, nullptr, nullptr))
    pa_operation_unref(op);
  // Listed after subscribing, so that a stream starting meanwhile is not missed.
  if (system) follow_sink(s, s.default_sink_index, *source);
  s.live = true;
  guard.failed = false;
  return ok_status();
}

// Waits for a loss, then tries again until the recording runs or `quit` is set. It never gives
// up: a server restarted after minutes still brings the sound back.
void reconnect_loop(PulseSourceState& s) {
  using clock = std::chrono::steady_clock;
  std::unique_lock lk(s.m);
  for (;;) {
    s.wake.wait(lk, [&] { return s.lost || s.quit; });
    if (s.quit) return;
    s.lost = false;
    const auto lost_at = clock::now();
    sound_trace("source: the sound server went away");
    lk.unlock();
    pa_threaded_mainloop_lock(s.loop);
    close_connection(s);
    pa_threaded_mainloop_unlock(s.loop);
    lk.lock();
    auto wait = kFirstRetry;
    bool told = false;
    for (;;) {
      if (s.wake.wait_for(lk, wait, [&] { return s.quit; })) return;
      lk.unlock();
      pa_threaded_mainloop_lock(s.loop);
      Status opened = open_recording(s);
      pa_threaded_mainloop_unlock(s.loop);
      lk.lock();
      if (s.quit) return;
      if (opened) {
        sound_trace("source: recording again %.0f ms after the loss",
                    std::chrono::duration<double, std::milli>(clock::now() - lost_at).count());
        break;
      }
      if (!told && s.away && clock::now() - lost_at >= kAwayNotice) {
        told = true;
        lk.unlock();
        s.away(opened.error());
        lk.lock();
      }
      wait = std::min(wait * 2, kRetryBound);
    }
  }
}

}  // namespace

void deliver_chunk(PulseSourceState& s, const uint8_t* data, size_t bytes) {
  AudioSampleBuffer sample;
  const bool is_float = s.format.format == PA_SAMPLE_FLOAT32LE;
  sample.format =
      AudioFormatDescription{true, is_float ? 32u : 16u, static_cast<double>(s.format.rate)};
  if (is_float && s.format.channels == 2) {
    // Float stereo goes out as one buffer per channel, the layout float sound usually has
    // on capture; integer sound stays interleaved.
    const size_t frames = bytes / 8;
    s.planes.resize(2);
    for (auto& p : s.planes) p.resize(frames * 4);
    for (size_t f = 0; f < frames; ++f) {
      std::memcpy(s.planes[0].data() + f * 4, data + f * 8, 4);
      std::memcpy(s.planes[1].data() + f * 4, data + f * 8 + 4, 4);
    }
    sample.buffers = {AudioBuffer{s.planes[0].data(), frames * 4, 1},
                      AudioBuffer{s.planes[1].data(), frames * 4, 1}};
  } else {
    sample.buffers = {AudioBuffer{data, bytes, s.format.channels}};
  }
  s.deliver(sample);
}

pa_buffer_attr recording_attr(const pa_sample_spec& format) {
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = attr.prebuf = attr.minreq = static_cast<uint32_t>(-1);
  // About 10 ms per delivery keeps the mixer's 0.1 s lead comfortable.
  attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(10000, &format));
  return attr;
}

PulseSourceState::~PulseSourceState() {
  if (!loop) return;
  {
    std::lock_guard lk(m);
    quit = true;
  }
  wake.notify_all();
  pa_threaded_mainloop_lock(loop);
  stopping = true;
  pa_threaded_mainloop_signal(loop, 0);
  pa_threaded_mainloop_unlock(loop);
  if (reconnector.joinable()) reconnector.join();
  pa_threaded_mainloop_lock(loop);
  close_connection(*this);
  pa_threaded_mainloop_unlock(loop);
  pa_threaded_mainloop_stop(loop);
  pa_threaded_mainloop_free(loop);
}

PulseSource::PulseSource(std::unique_ptr<PulseSourceState> s) : s_(std::move(s)) {}
PulseSource::~PulseSource() = default;

Result<std::unique_ptr<PulseSource>> PulseSource::start(PulseDevice device, Deliver deliver,
                                                        Away away) {
  auto s = std::make_unique<PulseSourceState>();
  s->device = device;
  s->deliver = std::move(deliver);
  s->away = std::move(away);
  s->loop = pa_threaded_mainloop_new();
  if (!s->loop) return make_error(ErrorKind::failed_outside, "the sound library could not start");
  if (pa_threaded_mainloop_start(s->loop) < 0) {
    pa_threaded_mainloop_free(s->loop);
    s->loop = nullptr;
    return make_error(ErrorKind::failed_outside, "the sound library could not start");
  }
  pa_threaded_mainloop_lock(s->loop);
  // Under the lock: the loop may run the call and free its event before api_once returns,
  // and libpulse then aborts on the dead event.
  pa_mainloop_api_once(pa_threaded_mainloop_get_api(s->loop), raise_priority, nullptr);
  Status opened = open_recording(*s);
  pa_threaded_mainloop_unlock(s->loop);
  if (!opened) return opened.failure();
  s->reconnector = std::thread([raw = s.get()] { reconnect_loop(*raw); });
  return std::unique_ptr<PulseSource>(new PulseSource(std::move(s)));
}

}  // namespace tcm
