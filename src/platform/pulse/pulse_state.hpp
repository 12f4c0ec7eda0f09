#pragma once
// What the sound thread of one PulseSource keeps, shared by the connection (pulse_source.cpp)
// and the following of other programs' streams (other_streams.cpp). Everything but the
// reconnect fields is touched only with the loop locked.
#include <pulse/pulseaudio.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/pulse/pulse_source.hpp"
#include "platform/pulse/stream_mix.hpp"

namespace tcm {

struct PulseSourceState;

// One other program's stream, recorded on its own.
struct OtherStream {
  PulseSourceState* owner = nullptr;
  uint32_t input = PA_INVALID_INDEX;  // the server's index of the program's stream
  uint32_t key = 0;                   // its place in the mix, new for each recording
  pa_stream* stream = nullptr;
};

struct PulseSourceState {
  pa_threaded_mainloop* loop = nullptr;
  PulseDevice device = PulseDevice::system_audio;
  PulseSource::Deliver deliver;
  PulseSource::Away away;

  // One connection and its recording; replaced when the server comes back. For the system
  // sound the recording is of the whole output and only keeps the pace: what is heard comes
  // from `others`.
  pa_context* ctx = nullptr;
  pa_stream* stream = nullptr;
  bool live = false;  // recording; a failure from here on is a lost server
  bool stopping = false;
  // Set while the microphone recording sits on a source not yet known to be a real input.
  bool hold = false;
  pa_sample_spec format{};
  std::vector<std::vector<uint8_t>> planes;  // reused per delivery for planar float
  double last_delivery = 0;                  // for the debug trace: monotonic seconds

  // The system sound: the output recorded, each other program's stream playing into it, and
  // their mix.
  uint32_t sink = PA_INVALID_INDEX;
  std::string sink_monitor;
  std::map<uint32_t, std::unique_ptr<OtherStream>> others;  // by the server's index
  // Streams whose recording the server ended while they stayed on the output, and when.
  std::map<uint32_t, std::chrono::steady_clock::time_point> refused;
  uint32_t next_key = 0;
  std::unique_ptr<StreamMix> mix;
  pa_time_event* recheck = nullptr;  // looks at every stream again now and then

  // Filled by the introspection callbacks of one attempt.
  std::string default_sink;
  std::string default_source;
  std::string monitor_of_default_sink;
  uint32_t default_sink_index = PA_INVALID_INDEX;
  bool source_found = false;
  bool source_is_monitor = false;
  pa_sample_spec source_spec{};
  pa_channel_map source_map{};
  bool done = false;
  bool timed_out = false;
  pa_time_event* deadline = nullptr;

  // The thread that connects again after a loss, woken by the loop's callbacks.
  std::mutex m;
  std::condition_variable wake;
  bool lost = false;
  bool quit = false;
  std::thread reconnector;

  ~PulseSourceState();
};

// Hands a piece of sound in `format` to the user of the source.
void deliver_chunk(PulseSourceState& s, const uint8_t* data, size_t bytes);
pa_buffer_attr recording_attr(const pa_sample_spec& format);

// The system sound. Starts recording every other program's stream on `sink` (whose monitor is
// `monitor`) and follows them as they come, go and move; a new sink drops the old one's.
void follow_sink(PulseSourceState& s, uint32_t sink, const std::string& monitor);
// A change to the server's streams or outputs, from the subscription.
void on_other_stream_event(PulseSourceState& s, pa_subscription_event_type_t t, uint32_t index);
// The output's recording gave this many frames: time for the mix to hand on what it has.
void mix_clock(PulseSourceState& s, size_t frames);
// Ends every other program's recording and forgets the mix.
void close_other_streams(PulseSourceState& s);

}  // namespace tcm
