/*
 * Plays a stereo sine wave into a named PulseAudio sink from a libpulse threaded main loop, giving
 * tests a real client stream they can pause and find by index. The constructor connects the
 * context and then the playback stream, blocking on the loop's signal until each is ready.
 * on_write then fills every buffer the server requests and advances the frame counter in State.
 * pause corks or uncorks the stream and waits for on_corked. Every libpulse call made from this
 * thread holds the loop lock.
 */
#include "support/tone_player.hpp"

#include <pulse/pulseaudio.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace tcm::test {

// Shared between the caller's thread and the loop's thread; it is touched only under the loop lock
// or from loop callbacks.
struct TonePlayer::State {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* ctx = nullptr;
  pa_stream* stream = nullptr;
  double hz = 0;
  uint64_t frame = 0;
  bool answered = false;
  bool ok = false;
};

namespace {

constexpr int kRate = 48000;

// Wakes the constructor's wait on every state change, so it rereads the state and also notices
// failures.
void signal_loop(pa_context*, void* u) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(u), 0);
}
void signal_stream(pa_stream*, void* u) {
  pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(u), 0);
}

void on_write(pa_stream* st, size_t bytes, void* u) {
  auto& s = *static_cast<TonePlayer::State*>(u);
  std::vector<float> out(bytes / sizeof(float));
  // Samples interleave left and right, so each frame writes the same value into two floats. The i
  // + 1 < size test leaves a trailing odd float at zero.
  for (size_t i = 0; i + 1 < out.size(); i += 2) {
    const float v =
        0.125f *
        static_cast<float>(std::sin(2 * M_PI * s.hz * static_cast<double>(s.frame++) / kRate));
    out[i] = out[i + 1] = v;
  }
  pa_stream_write(st, out.data(), out.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
}

void on_corked(pa_stream*, int success, void* u) {
  auto& s = *static_cast<TonePlayer::State*>(u);
  s.ok = success != 0;
  s.answered = true;
  pa_threaded_mainloop_signal(s.loop, 0);
}

}  // namespace

TonePlayer::TonePlayer(const std::string& sink, double hz) : s_(std::make_unique<State>()) {
  s_->hz = hz;
  s_->loop = pa_threaded_mainloop_new();
  pa_threaded_mainloop_start(s_->loop);
  pa_threaded_mainloop_lock(s_->loop);
  s_->ctx = pa_context_new(pa_threaded_mainloop_get_api(s_->loop), "tone player");
  pa_context_set_state_callback(s_->ctx, signal_loop, s_->loop);
  pa_context_connect(s_->ctx, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr);
  while (pa_context_get_state(s_->ctx) != PA_CONTEXT_READY) {
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(s_->ctx))) {
      pa_threaded_mainloop_unlock(s_->loop);
      throw std::runtime_error("the tone player cannot reach the sound server");
    }
    pa_threaded_mainloop_wait(s_->loop);
  }
  const pa_sample_spec format{PA_SAMPLE_FLOAT32LE, kRate, 2};
  s_->stream = pa_stream_new(s_->ctx, "tone", &format, nullptr);
  pa_stream_set_state_callback(s_->stream, signal_stream, s_->loop);
  pa_stream_set_write_callback(s_->stream, on_write, s_.get());
  // A game's short buffer, so that the output renders in small steps.
  pa_buffer_attr attr{
      static_cast<uint32_t>(-1), static_cast<uint32_t>(pa_usec_to_bytes(40000, &format)),
      static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), static_cast<uint32_t>(-1)};
  pa_stream_connect_playback(s_->stream, sink.c_str(), &attr, PA_STREAM_ADJUST_LATENCY, nullptr,
                             nullptr);
  while (pa_stream_get_state(s_->stream) != PA_STREAM_READY) {
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s_->stream))) {
      pa_threaded_mainloop_unlock(s_->loop);
      throw std::runtime_error("the tone player's stream failed");
    }
    pa_threaded_mainloop_wait(s_->loop);
  }
  pa_threaded_mainloop_unlock(s_->loop);
}

TonePlayer::~TonePlayer() {
  pa_threaded_mainloop_lock(s_->loop);
  if (s_->stream) {
    pa_stream_disconnect(s_->stream);
    pa_stream_unref(s_->stream);
  }
  pa_context_disconnect(s_->ctx);
  pa_context_unref(s_->ctx);
  pa_threaded_mainloop_unlock(s_->loop);
  pa_threaded_mainloop_stop(s_->loop);
  pa_threaded_mainloop_free(s_->loop);
}

bool TonePlayer::pause(bool paused) {
  pa_threaded_mainloop_lock(s_->loop);
  s_->answered = false;
  // answered is reset first, so the wait below ends only on this cork's callback or once the
  // operation stops running.
  pa_operation* op = pa_stream_cork(s_->stream, paused ? 1 : 0, on_corked, s_.get());
  while (op && !s_->answered && pa_operation_get_state(op) == PA_OPERATION_RUNNING)
    pa_threaded_mainloop_wait(s_->loop);
  if (op) pa_operation_unref(op);
  const bool ok = s_->answered && s_->ok;
  pa_threaded_mainloop_unlock(s_->loop);
  return ok;
}

uint32_t TonePlayer::index() const {
  pa_threaded_mainloop_lock(s_->loop);
  const uint32_t i = pa_stream_get_index(s_->stream);
  pa_threaded_mainloop_unlock(s_->loop);
  return i;
}

}  // namespace tcm::test
