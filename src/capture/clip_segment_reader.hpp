#pragma once
// The buffer's segment files demuxed a few at a time on worker threads and handed over one file
// at a time, in order, to the thread that writes the clip.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "media/av_handles.hpp"

namespace tcm {

// What the writer knows of a stream of the whole input, for matching a file's streams to it.
struct KnownStream {
  int id = 0;  // the stream's id in the transport stream (its PID)
  AVRational time_base{};
  AVRational r_frame_rate{};  // the frame rate the probe of the whole input found
  const AVCodecParameters* codec =
      nullptr;  // what the probe found: a file's parser and times need it
  // Pictures shown in decoding order: a packet that states only when it is shown is decoded then.
  // The probe of the whole input establishes that; a file demuxed on its own is not probed.
  bool dts_from_pts = false;
  // H.264 pictures handed over as the MP4 holds them (see clip_nal_units.hpp).
  bool length_prefixed = false;
};

struct SegmentFile {
  std::string path;
  int64_t offset = 0;  // where the file begins in the files read one after another
};

// One file's packets in read order: stream_index is the index of the matching KnownStream, pos
// counts from the start of the first file, and a packet without a position has that of the
// packet before it of the same stream (the one its data arrived with).
using SegmentPackets = std::vector<Packet>;

// Calls `take` on the calling thread for each file in order, while up to `threads` workers
// demux the files ahead of it. Stops at the first failure (a file that cannot be read, a stream
// the probe did not see) or when `take` fails, and answers that failure.
Status read_segments_in_order(const std::vector<SegmentFile>& files,
                              const std::vector<KnownStream>& streams, unsigned threads,
                              const std::function<Status(SegmentPackets&)>& take);

}  // namespace tcm
