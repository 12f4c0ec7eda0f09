// The computer's sound without the program's own: each stream that another program plays into
// the default output is recorded on its own (a monitor of that stream alone, after its volume)
// and mixed here. Streams that carry the program's mark are never recorded, so none of their
// sound can reach a capture, not even the first moment of a stream that starts mid-capture.
#include <algorithm>
#include <chrono>

#include "platform/own_sound.hpp"
#include "platform/pulse/pulse_state.hpp"
#include "util/sound_trace.hpp"

namespace tcm {

namespace {

// A stream's sound arrives with the output's in the same turn of the server; one that is later
// than this is not waited for.
constexpr double kStallSeconds = 0.05;
// PipeWire's server may tell of a moved stream before it shows the stream on its new output,
// and then not again: the streams are looked at again this often.
constexpr pa_usec_t kRecheckUsec = 250 * PA_USEC_PER_MSEC;
// A stream whose recording the server ends at once is tried again no sooner than this, so that
// such a stream cannot keep the server and us busy.
constexpr auto kRetryRefused = std::chrono::seconds(1);

void hand_on_mix(PulseSourceState& s) {
  if (!s.mix) return;
  const std::vector<float>& out = s.mix->take();
  if (!out.empty())
    deliver_chunk(s, reinterpret_cast<const uint8_t*>(out.data()), out.size() * sizeof(float));
}

void drop_other(PulseSourceState& s, uint32_t input) {
  auto it = s.others.find(input);
  if (it == s.others.end()) return;
  OtherStream& o = *it->second;
  pa_stream_set_state_callback(o.stream, nullptr, nullptr);
  pa_stream_set_read_callback(o.stream, nullptr, nullptr);
  if (pa_stream_get_state(o.stream) == PA_STREAM_READY ||
      pa_stream_get_state(o.stream) == PA_STREAM_CREATING)
    pa_stream_disconnect(o.stream);
  pa_stream_unref(o.stream);
  if (s.mix) s.mix->end(o.key);
  sound_trace("source: stream %u no longer recorded", input);
  s.others.erase(it);
}

// Its program's stream ended or moved to another output, and the server ended the recording.
void on_other_state(pa_stream* st, void* u) {
  auto& o = *static_cast<OtherStream*>(u);
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(st))) return;
  PulseSourceState& s = *o.owner;
  s.refused[o.input] = std::chrono::steady_clock::now();
  drop_other(s, o.input);
}

void on_other_read(pa_stream* st, size_t, void* u) {
  auto& o = *static_cast<OtherStream*>(u);
  PulseSourceState& s = *o.owner;
  const size_t frame = pa_frame_size(&s.format);
  for (;;) {
    const void* data = nullptr;
    size_t bytes = 0;
    if (pa_stream_peek(st, &data, &bytes) < 0 || bytes == 0) break;
    const size_t frames = bytes / frame;
    if (data) {
      s.mix->add(o.key, static_cast<const float*>(data), frames);
    } else {
      // A hole keeps its place on the time line as silence.
      std::vector<float> silence(frames * s.format.channels, 0.0f);
      s.mix->add(o.key, silence.data(), frames);
    }
    pa_stream_drop(st);
  }
  hand_on_mix(s);
}

void record_other(PulseSourceState& s, uint32_t input) {
  pa_stream* st = pa_stream_new(s.ctx, "Tolvecam capture", &s.format, &s.source_map);
  if (!st) return;
  auto o = std::make_unique<OtherStream>();
  o->owner = &s;
  o->input = input;
  o->key = ++s.next_key;
  o->stream = st;
  pa_stream_set_monitor_stream(st, input);
  pa_stream_set_state_callback(st, on_other_state, o.get());
  pa_stream_set_read_callback(st, on_other_read, o.get());
  const pa_buffer_attr attr = recording_attr(s.format);
  if (pa_stream_connect_record(
          st, s.sink_monitor.c_str(), &attr,
          static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE)) < 0) {
    pa_stream_set_state_callback(st, nullptr, nullptr);
    pa_stream_set_read_callback(st, nullptr, nullptr);
    pa_stream_unref(st);
    return;
  }
  sound_trace("source: recording stream %u", input);
  s.others[input] = std::move(o);
}

// Records the stream when it is another program's and plays into the followed output; stops
// recording it when it moved away.
void on_input_info(pa_context*, const pa_sink_input_info* i, int, void* u) {
  auto& s = *static_cast<PulseSourceState*>(u);
  if (!i || !s.ctx || !s.mix) return;
  const bool ours = pa_proplist_contains(i->proplist, kOwnSoundKey) == 1;
  const bool wanted = !ours && i->sink == s.sink;
  auto it = s.others.find(i->index);
  const bool recorded =
      it != s.others.end() && PA_STREAM_IS_GOOD(pa_stream_get_state(it->second->stream));
  if (i->sink != s.sink) s.refused.erase(i->index);  // moved away: its recording had to end
  const auto refused = s.refused.find(i->index);
  if (wanted && !recorded && refused != s.refused.end() &&
      std::chrono::steady_clock::now() - refused->second < kRetryRefused)
    return;
  if (wanted && !recorded) {
    drop_other(s, i->index);
    record_other(s, i->index);
  } else if (!wanted && it != s.others.end()) {
    drop_other(s, i->index);
  }
}

void look_at_every_stream(PulseSourceState& s) {
  if (pa_operation* op = pa_context_get_sink_input_info_list(s.ctx, on_input_info, &s))
    pa_operation_unref(op);
}

void on_recheck(pa_mainloop_api* api, pa_time_event* e, const struct timeval*, void* u) {
  auto& s = *static_cast<PulseSourceState*>(u);
  if (s.ctx && s.mix) look_at_every_stream(s);
  timeval when;
  api->time_restart(e, pa_timeval_add(pa_gettimeofday(&when), kRecheckUsec));
}

}  // namespace

void follow_sink(PulseSourceState& s, uint32_t sink, const std::string& monitor) {
  if (!s.mix) {
    const auto stall = static_cast<size_t>(kStallSeconds * s.format.rate);
    s.mix = std::make_unique<StreamMix>(s.format.channels, stall);
    pa_mainloop_api* api = pa_threaded_mainloop_get_api(s.loop);
    timeval when;
    s.recheck =
        api->time_new(api, pa_timeval_add(pa_gettimeofday(&when), kRecheckUsec), on_recheck, &s);
  }
  if (sink == s.sink && monitor == s.sink_monitor) return;
  while (!s.others.empty()) drop_other(s, s.others.begin()->first);
  s.sink = sink;
  s.sink_monitor = monitor;
  look_at_every_stream(s);
}

void on_other_stream_event(PulseSourceState& s, pa_subscription_event_type_t t, uint32_t index) {
  if ((t & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SINK) {
    // PipeWire's server tells of a stream moved to another output only as a change of the
    // outputs, and keeps recording the stream wherever it goes: every stream is looked at again.
    look_at_every_stream(s);
    return;
  }
  if ((t & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
    s.refused.erase(index);
    drop_other(s, index);
    return;
  }
  if (pa_operation* op = pa_context_get_sink_input_info(s.ctx, index, on_input_info, &s))
    pa_operation_unref(op);
}

void mix_clock(PulseSourceState& s, size_t frames) {
  if (!s.mix) return;
  s.mix->clock(frames);
  hand_on_mix(s);
}

void close_other_streams(PulseSourceState& s) {
  if (s.recheck) {
    pa_threaded_mainloop_get_api(s.loop)->time_free(s.recheck);
    s.recheck = nullptr;
  }
  while (!s.others.empty()) drop_other(s, s.others.begin()->first);
  s.refused.clear();
  s.mix.reset();
  s.sink = PA_INVALID_INDEX;
  s.sink_monitor.clear();
}

}  // namespace tcm
