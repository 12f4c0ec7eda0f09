/*
 * Demuxes each buffer segment as its own MPEG-TS input on worker threads and hands the packets to
 * one caller, strictly in file order. Workers claim the next file index under a shared mutex, stay
 * at most kAhead files ahead of what the caller has taken, and store each result in that file's
 * slot. The caller waits on each slot in turn. Streams are matched to the probe's by id and time
 * base, and packet positions are moved onto the joined files' byte line.
 */
#include "capture/clip_segment_reader.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "capture/clip_nal_units.hpp"

namespace tcm {

namespace {

// Files demuxed ahead of the writer at most: a few seconds of the buffer in memory.
constexpr size_t kAhead = 8;

Result<SegmentPackets> demux_file(const SegmentFile& file,
                                  const std::vector<KnownStream>& streams) {
  AVDictionary* options = nullptr;
  av_dict_set(&options, "scan_all_pmts", "1", 0);
  AVFormatContext* opened = nullptr;
  int err =
      avformat_open_input(&opened, file.path.c_str(), av_find_input_format("mpegts"), &options);
  av_dict_free(&options);
  if (err < 0) return av_failure("open", err);
  Input input(opened);

  // The stream's position in `streams` by the input's index, or -1 until it is matched.
  std::vector<int> known;
  std::vector<int64_t> last_pos;
  // Extends the match over streams that appeared since the last call. A stream that no known
  // stream matches gives nullopt and is tried again on the next call.
  auto match = [&](unsigned index) -> std::optional<int> {
    while (known.size() < input->nb_streams) {
      AVStream* st = input->streams[known.size()];
      int found = -1;
      for (size_t k = 0; k < streams.size(); ++k)
        if (streams[k].id == st->id && av_cmp_q(streams[k].time_base, st->time_base) == 0)
          found = static_cast<int>(k);
      if (found < 0) return std::nullopt;
      // Packet times and durations come from what the probe found, as when all files are read as
      // one.
      st->r_frame_rate = streams[found].r_frame_rate;
      if (avcodec_parameters_copy(st->codecpar, streams[found].codec) < 0) return std::nullopt;
      known.push_back(found);
    }
    return known[index];
  };
  match(0);
  // Each stream's last position starts at the file's first byte on the joined line.
  last_pos.assign(streams.size(), file.offset);

  SegmentPackets packets;
  for (;;) {
    Packet packet(av_packet_alloc());
    if (!packet) return make_error(ErrorKind::internal, "out of memory");
    err = av_read_frame(input.get(), packet.get());
    if (err == AVERROR_EOF) break;
    if (err < 0) return av_failure("read", err);
    auto k = match(static_cast<unsigned>(packet->stream_index));
    if (!k) return make_error(ErrorKind::failed_outside, "a stream the probe did not see");
    packet->stream_index = *k;
    if (packet->dts == AV_NOPTS_VALUE && streams[*k].dts_from_pts) packet->dts = packet->pts;
    // Picture packets are reshaped here because their output stream's extradata was replaced with
    // the MP4 decoder record.
    if (streams[*k].length_prefixed)
      if (auto made = make_length_prefixed(packet.get()); !made) return made.failure();
    // A file at offset 1000 turns position 188 into 1188. A packet without a position takes its
    // stream's last one, so the caller's from_pos test keeps or drops it with its neighbours.
    if (packet->pos >= 0) last_pos[*k] = packet->pos += file.offset;
    else packet->pos = last_pos[*k];
    packets.push_back(std::move(packet));
  }
  return packets;
}

}  // namespace

Status read_segments_in_order(const std::vector<SegmentFile>& files,
                              const std::vector<KnownStream>& streams, unsigned threads,
                              const std::function<Status(SegmentPackets&)>& take) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::optional<Result<SegmentPackets>>> done(files.size());
  size_t next = 0;
  size_t taken = 0;
  bool stop = false;

  auto work = [&] {
    std::unique_lock lock(mutex);
    for (;;) {
      // With taken = 2 and kAhead = 8, files up to index 9 may be claimed.
      changed.wait(lock, [&] { return stop || next >= files.size() || next < taken + kAhead; });
      if (stop || next >= files.size()) return;
      size_t i = next++;
      lock.unlock();
      auto read = demux_file(files[i], streams);
      lock.lock();
      done[i] = std::move(read);
      changed.notify_all();
    }
  };
  std::vector<std::thread> workers;
  // Fewer readers than asked for when threads run short; with none the caller cuts another way.
  for (unsigned t = 0; t < threads && t < files.size(); ++t) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  if (workers.empty() && !files.empty())
    return make_error(ErrorKind::internal, "no thread to read with");

  Status result = ok_status();
  // The first failure, whether from demuxing or from take, ends the loop. Later files are never
  // handed on.
  for (size_t i = 0; i < files.size() && result; ++i) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return done[i].has_value(); });
    Result<SegmentPackets> read = std::move(*done[i]);
    done[i].reset();
    taken = i + 1;
    changed.notify_all();
    lock.unlock();
    result = read ? take(*read) : Status(read.failure());
  }
  {
    std::lock_guard lock(mutex);
    // Wakes waiting workers so they return. A worker still demuxing finishes its file before join
    // returns.
    stop = true;
  }
  changed.notify_all();
  for (auto& w : workers) w.join();
  return result;
}

}  // namespace tcm
