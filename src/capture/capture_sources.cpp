/*
 * Lists the displays a capture can take, each named from the monitor sizes and given a JPEG
 * thumbnail. list_session_sources gathers the labels: from the shell, and outside Wayland also
 * from any X server monitors past the shell's count. list_capture_sources then runs
 * grab_display_thumbnail for every display on its own thread. Each grab takes one picture and
 * pipes it through ffmpeg, with thumbnail_frame_writer feeding stdin on a second thread while
 * collect_output drains stdout. A failed grab only leaves that source without a thumbnail.
 */
#include "capture/capture_sources.hpp"

#include <thread>

#include "ffargs/ffmpeg_args.hpp"
#include "platform/session_kind.hpp"
#include "platform/x11/x11_monitors.hpp"
#include "process/child_process.hpp"
#include "process/ffmpeg_process.hpp"
#include "screen/screen_stream.hpp"
#include "util/base64.hpp"
#include "util/fd_write.hpp"
#include "util/trace.hpp"

namespace tcm {

namespace {

// The height limit and frame rate asked of the short-lived stream outside Wayland, and the longest
// wait for its first frame.
constexpr uint32_t THUMB_HEIGHT_LIMIT = 180;
constexpr uint32_t THUMB_FPS = 10;
constexpr uint32_t FIRST_FRAME_SECONDS = 3;

// ffmpeg reads one raw picture of the given size from stdin and writes a single MJPEG image, 320
// wide with an even height that keeps the aspect ratio, to stdout.
ArgList display_thumbnail_args(uint32_t width, uint32_t height) {
  ArgList args = args_from_literals(FFMPEG_PREFIX);
  append_args(args, raw_video_input_args(width, height, 1));
  append_args(args, args_from_literals({"-frames:v", "1", "-vf", "scale=320:-2", "-f", "image2pipe",
                                        "-c:v", "mjpeg", "-"}));
  return args;
}

}  // namespace

nlohmann::ordered_json capture_source_json(const CaptureSource& source) {
  nlohmann::ordered_json out;
  out["id"] = source.id;
  out["name"] = source.name;
  out["thumb"] = source.thumb;
  return out;
}

namespace {

// Nothing when the handle has no monitors callback or the callback throws; the throw is traced and
// not passed on, so a failing shell only costs the labels.
std::optional<std::vector<MonitorInfo>> shell_monitor_list(const AppHandle& app) {
  if (!app.monitors) return std::nullopt;
  try {
    return app.monitors();
  } catch (...) {
    trace_caught("reading the monitor sizes");
    return std::nullopt;
  }
}

}  // namespace

// One label per monitor, in the list's order, made of its width and height around a separator.
std::vector<std::string> monitor_labels(const std::vector<MonitorInfo>& monitors) {
  std::vector<std::string> labels;
  for (const auto& m : monitors)
    labels.push_back(std::to_string(m.width) + "\xC3\x97" + std::to_string(m.height));
  return labels;
}

std::vector<std::string> monitor_labels(const AppHandle& app) {
  auto monitors = shell_monitor_list(app);
  return monitors ? monitor_labels(*monitors) : std::vector<std::string>{};
}

std::vector<CaptureSource> list_session_sources(const AppHandle& app) {
  auto monitors = shell_monitor_list(app);
  // Under Wayland the shell's monitors are handed to the screen side before listing, and the X
  // server is never asked.
  if (session_kind() == SessionKind::wayland) {
    if (monitors) note_session_monitors(*monitors);
    return list_capture_sources(monitors ? monitor_labels(*monitors) : std::vector<std::string>{});
  }
  std::vector<std::string> labels = monitor_labels(monitors.value_or(std::vector<MonitorInfo>{}));
  // The window system shows only monitors with an output; one the user defined on the X server
  // (a wide screen split in two, say) is still grabbed, so it takes its size from there.
  if (auto grabbed = list_x11_monitors(); grabbed && grabbed->size() > labels.size()) {
    auto rest =
        monitor_labels(std::vector<MonitorInfo>(grabbed->begin() + labels.size(), grabbed->end()));
    labels.insert(labels.end(), rest.begin(), rest.end());
  }
  return list_capture_sources(labels);
}

// position counts from 1. Position 0, or one past the labels, gets the bare name: position 3 with
// 2 labels gives "Screen 3".
std::string capture_source_name(size_t position, const std::vector<std::string>& labels) {
  std::string name = "Screen " + std::to_string(position);
  if (position >= 1 && position - 1 < labels.size()) name += " \xC2\xB7 " + labels[position - 1];
  return name;
}

std::vector<CaptureSource> list_capture_sources(const std::vector<std::string>& labels) {
  std::vector<uint32_t> ids = list_displays();
  // Sized before any thread starts, and each thread writes only its own index, so the threads
  // share it without a lock.
  std::vector<std::optional<std::string>> thumbs(ids.size());
  std::vector<std::thread> threads;
  threads.reserve(ids.size());
  try {
    for (size_t i = 0; i < ids.size(); ++i) {
      threads.emplace_back([&thumbs, i, id = ids[i]] {
        try {
          thumbs[i] = grab_display_thumbnail(id);
        } catch (...) {
          trace_caught("grabbing a screen thumbnail");
          thumbs[i].reset();
        }
      });
    }
  } catch (...) {
    // A thread that cannot be started fails the command, after the started ones have ended.
    for (auto& t : threads) t.join();
    throw;
  }
  // Every thread is joined before thumbs is read.
  for (auto& t : threads) t.join();

  std::vector<CaptureSource> out;
  for (size_t i = 0; i < ids.size(); ++i) {
    CaptureSource s;
    // Labels are matched to displays by their place in list_displays' order, not by id.
    s.id = "screen:" + std::to_string(ids[i]);
    s.name = capture_source_name(i + 1, labels);
    // A failed grab leaves thumb empty.
    if (thumbs[i]) s.thumb = "data:image/jpeg;base64," + base64_encode(*thumbs[i]);
    out.push_back(std::move(s));
  }
  return out;
}

std::optional<std::string> grab_display_thumbnail(uint32_t display) {
  Picture picture;
  uint32_t width = 0;
  uint32_t height = 0;
  if (session_kind() == SessionKind::wayland) {
    auto running = running_stream_picture_of(display);
    if (!running) return std::nullopt;
    picture = running->picture;
    width = running->width;
    height = running->height;
  } else {
    // Outside Wayland a stream is started just for this picture and stopped before ffmpeg runs.
    auto stream = start_screen_stream(display, THUMB_HEIGHT_LIMIT, THUMB_FPS, false, false);
    if (!stream) return std::nullopt;
    picture = wait_first_frame(stream->latest, FIRST_FRAME_SECONDS);
    width = stream->width;
    height = stream->height;
    stop_screen_stream(std::move(*stream));
  }
  ArgList args = display_thumbnail_args(width, height);
  // No picture (none arrived in time, or the running stream had none) ends here, before ffmpeg is
  // started.
  if (!picture) return std::nullopt;

  auto started = start_process(ffmpeg_command(args), Stdio::pipe, Stdio::pipe, Stdio::pipe);
  if (!started) return std::nullopt;
  // Writing and reading on separate threads, so neither pipe can stall the other.
  std::thread writer;
  try {
    // The writer owns stdin and closes it when done, while this thread reads stdout and stderr.
    writer = std::thread(thumbnail_frame_writer, picture, std::move(started->stdin_fd));
  } catch (...) {
    trace_caught("starting the thumbnail writer");
    started->stdin_fd.reset();  // ffmpeg sees the end of its input and is reaped below
    collect_output(*started);
    return std::nullopt;
  }
  auto output = collect_output(*started);
  writer.join();
  // A non-zero exit or empty output gives no thumbnail.
  if (!output.exited_zero() || output.out.empty()) return std::nullopt;
  return std::move(output.out);
}

// Takes the picture and the fd by value, so the thread owns both; closing the fd is what lets
// ffmpeg finish.
void thumbnail_frame_writer(Picture picture, UniqueFd input) {
  // A failed write means ffmpeg has gone; its exit status tells.
  if (picture) (void)write_all(input.get(), picture->data(), picture->size());
  input.reset();
  picture.reset();
}

}  // namespace tcm
