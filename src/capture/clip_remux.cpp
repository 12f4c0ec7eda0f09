#include "capture/clip_remux.hpp"

extern "C" {
#include <libavutil/mathematics.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "capture/clip_nal_units.hpp"
#include "capture/clip_output_file.hpp"
#include "capture/clip_segment_reader.hpp"
#include "media/av_handles.hpp"

namespace tcm {

namespace fs = std::filesystem;

namespace {

constexpr AVRational kMicro = {1, AV_TIME_BASE};
// Workers demuxing ahead of the writer; the writer itself keeps a core busy.
constexpr unsigned kReaders = 3;

Error unsure(const char* why) { return make_error(ErrorKind::failed_outside, why); }

// The input probed and sought as ffmpeg's input side does it for "-sseof".
struct Seek {
  Input input;
  int64_t from_pos = 0;   // packets whose data starts before this byte are never read
  int64_t timestamp = 0;  // microseconds on the input's time line that become 0 in the clip
};

Result<Seek> probe_and_seek(const std::string& concat, int64_t from_end) {
  AVDictionary* options = nullptr;
  av_dict_set(&options, "analyzeduration", "500000", 0);
  av_dict_set(&options, "probesize", "2000000", 0);
  av_dict_set(&options, "scan_all_pmts", "1", 0);
  AVFormatContext* opened = nullptr;
  int err = avformat_open_input(&opened, concat.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (err < 0) return av_failure("open", err);
  Seek s{Input(opened)};
  AVFormatContext* ic = s.input.get();
  if ((err = avformat_find_stream_info(ic, nullptr)) < 0) return av_failure("probe", err);

  int64_t start = AV_NOPTS_VALUE;
  if (ic->duration > 0 && from_end + ic->duration >= 0) start = from_end + ic->duration;
  s.timestamp = (start == AV_NOPTS_VALUE ? 0 : start) +
                (ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0);
  // A clip longer than the input copies it from its first packet.
  if (start == AV_NOPTS_VALUE) return s;
  int64_t seek_ts = s.timestamp;
  if (!(ic->iformat->flags & AVFMT_SEEK_TO_PTS))
    for (unsigned i = 0; i < ic->nb_streams; ++i)
      if (ic->streams[i]->codecpar->video_delay) {
        seek_ts -= 3 * AV_TIME_BASE / 23;
        break;
      }
  if ((err = avformat_seek_file(ic, -1, INT64_MIN, seek_ts, seek_ts, 0)) < 0)
    return av_failure("seek", err);
  s.from_pos = avio_tell(ic->pb);
  return s;
}

// One copied stream and ffmpeg's state for it.
struct Copy {
  AVStream* in = nullptr;
  AVStream* out = nullptr;
  bool started = false;
  int64_t rescale_last = AV_NOPTS_VALUE;
  int64_t last_mux_dts = AV_NOPTS_VALUE;
  int64_t last_dts = AV_NOPTS_VALUE;  // microseconds, before the shift
  int out_flags = 0;                  // the muxer's
};

// ffmpeg's default choice of streams for an MP4: the picture, then the sound. Anything else in the
// input (a second picture or sound, data) would need its rules for choosing: not handled here.
Result<std::vector<int>> chosen_streams(const AVFormatContext* ic) {
  int video = -1, audio = -1;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    auto type = ic->streams[i]->codecpar->codec_type;
    int* slot = type == AVMEDIA_TYPE_VIDEO ? &video : type == AVMEDIA_TYPE_AUDIO ? &audio : nullptr;
    if (!slot || *slot >= 0) return unsure("unusual streams");
    if (ic->streams[i]->nb_side_data) return unsure("stream side data");
    *slot = static_cast<int>(i);
  }
  if (video < 0) return unsure("no picture");
  std::vector<int> order{video};
  if (audio >= 0) order.push_back(audio);
  return order;
}

// The output stream as ffmpeg's stream copy sets it up.
Status add_output_stream(AVFormatContext* oc, Copy& c) {
  AVStream* ist = c.in;
  AVStream* ost = avformat_new_stream(oc, nullptr);
  if (!ost) return make_error(ErrorKind::internal, "out of memory");
  c.out = ost;
  c.out_flags = oc->oformat->flags;
  // Through a codec context and back, as ffmpeg passes the parameters on.
  Codec ctx(avcodec_alloc_context3(nullptr));
  if (!ctx) return make_error(ErrorKind::internal, "out of memory");
  int err = avcodec_parameters_to_context(ctx.get(), ist->codecpar);
  if (err >= 0) err = avcodec_parameters_from_context(ost->codecpar, ctx.get());
  if (err < 0) return av_failure("stream", err);
  AVCodecParameters* par = ost->codecpar;
  unsigned tag = 0;
  if (!oc->oformat->codec_tag ||
      av_codec_get_id(oc->oformat->codec_tag, par->codec_tag) == par->codec_id ||
      !av_codec_get_tag2(oc->oformat->codec_tag, par->codec_id, &tag))
    tag = par->codec_tag;
  else tag = 0;
  par->codec_tag = tag;
  ost->avg_frame_rate = ist->avg_frame_rate;
  if ((err = avformat_transfer_internal_stream_timing_info(oc->oformat, ost, ist,
                                                           AVFMT_TBCF_AUTO)) < 0)
    return av_failure("stream", err);
  if (ost->time_base.num <= 0 || ost->time_base.den <= 0)
    ost->time_base = av_add_q(av_stream_get_codec_timebase(ost), AVRational{0, 1});
  if (ost->duration <= 0 && ist->duration > 0)
    ost->duration = av_rescale_q(ist->duration, ist->time_base, ost->time_base);
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    AVRational sar =
        ist->sample_aspect_ratio.num ? ist->sample_aspect_ratio : par->sample_aspect_ratio;
    ost->sample_aspect_ratio = par->sample_aspect_ratio = sar;
    ost->r_frame_rate = ist->r_frame_rate;
  } else if (par->codec_id == AV_CODEC_ID_AC3 ||
             (par->codec_id == AV_CODEC_ID_MP3 &&
              (par->block_align == 1 || par->block_align == 1152 || par->block_align == 576))) {
    par->block_align = 0;
  }
  ost->disposition = ist->disposition;
  av_dict_copy(&ost->metadata, ist->metadata, AV_DICT_DONT_OVERWRITE);
  return ok_status();
}

// A packet of the input as ffmpeg's stream copy passes it on: nothing before the seek point, each
// stream starting at its first key packet after it, times shifted so the cut is 0.
// Answers false for a packet that is dropped.
Result<bool> copied(Copy& c, AVPacket* p, int64_t from_pos, int64_t timestamp, int64_t input_start,
                    int64_t& last_any_dts) {
  if (p->pos < from_pos) return false;
  const AVRational tb = c.in->time_base;
  if (p->dts == AV_NOPTS_VALUE) return unsure("a packet without time");
  // ffmpeg moves its time line on a jump or a wrap of the stream's times; those are left to it.
  int64_t dts_us = av_rescale_q(p->dts, tb, kMicro);
  if (c.last_dts != AV_NOPTS_VALUE &&
      (dts_us + AV_TIME_BASE / 10 < c.last_dts || dts_us > c.last_dts + 9 * AV_TIME_BASE))
    return unsure("times jump");
  if (c.last_dts == AV_NOPTS_VALUE && last_any_dts != AV_NOPTS_VALUE &&
      std::llabs(dts_us - last_any_dts) > 9 * AV_TIME_BASE)
    return unsure("times jump");
  if (input_start != AV_NOPTS_VALUE &&
      p->dts - av_rescale_q(input_start, kMicro, tb) > (int64_t{1} << (c.in->pts_wrap_bits - 1)))
    return unsure("times wrap");
  c.last_dts = last_any_dts = dts_us;

  int64_t shift = av_rescale_q(-timestamp, kMicro, tb);
  int64_t pts = p->pts == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : p->pts + shift;
  int64_t dts = p->dts + shift;
  // Sound before the cut is kept, as ffmpeg keeps it: the player skips it by the clip's edit list.
  if (!c.started && !(p->flags & AV_PKT_FLAG_KEY)) return false;
  p->pts = pts;
  if (c.in->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
    int duration = av_get_audio_frame_duration2(c.in->codecpar, p->size);
    if (!duration) duration = c.in->codecpar->frame_size;
    p->dts = av_rescale_delta(tb, dts, AVRational{1, c.in->codecpar->sample_rate}, duration,
                              &c.rescale_last, tb);
    p->pts = p->dts;
  } else {
    p->dts = dts;
  }
  c.started = true;

  av_packet_rescale_ts(p, tb, c.out->time_base);
  // Times that run backwards mended as ffmpeg mends them before muxing.
  int64_t& last = c.last_mux_dts;
  if (p->pts != AV_NOPTS_VALUE && p->dts > p->pts) {
    if (last == AV_NOPTS_VALUE) return unsure("decoding after showing");
    p->pts = p->dts = p->pts + p->dts + last + 1 - std::min({p->pts, p->dts, last + 1}) -
                      std::max({p->pts, p->dts, last + 1});
  }
  if (last != AV_NOPTS_VALUE) {
    int64_t least = last + !(c.out_flags & AVFMT_TS_NONSTRICT);
    if (p->dts < least) {
      if (p->pts >= p->dts) p->pts = std::max(p->pts, least);
      p->dts = least;
    }
  }
  c.last_mux_dts = p->dts;
  p->stream_index = c.out->index;
  return true;
}

std::vector<SegmentFile> files_as_one(const std::vector<std::string>& paths) {
  std::vector<SegmentFile> files;
  int64_t offset = 0;
  for (const auto& path : paths) {
    files.push_back(SegmentFile{path, offset});
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) offset += st.st_size;
  }
  return files;
}

Status write_output_header(AVFormatContext* oc, const std::string& index_room) {
  AVDictionary* options = nullptr;
  av_dict_set(&options, "moov_size", index_room.c_str(), 0);
  int err = avformat_write_header(oc, &options);
  av_dict_free(&options);
  if (err < 0) return av_failure("write", err);
  return ok_status();
}

// Copies the packets after the seek point into an MP4 muxer that writes to `io`.
Status mux_tail(Seek& sought, const std::vector<int>& chosen, std::vector<SegmentFile> files,
                AVIOContext* io, const std::string& index_room, const fs::path& output) {
  AVFormatContext* ic = sought.input.get();
  AVFormatContext* made = nullptr;
  int err = avformat_alloc_output_context2(&made, nullptr, nullptr, output.c_str());
  if (err < 0) return av_failure("output", err);
  Output out(made);
  AVFormatContext* oc = out.get();
  oc->pb = io;
  oc->flags |= AVFMT_FLAG_CUSTOM_IO;
  oc->max_delay = 700000;
  av_dict_copy(&oc->metadata, ic->metadata, AV_DICT_DONT_OVERWRITE);
  for (const char* key :
       {"duration", "creation_time", "company_name", "product_name", "product_version"})
    av_dict_set(&oc->metadata, key, nullptr, 0);

  // By the input's stream index.
  std::vector<Copy> copies(ic->nb_streams);
  std::vector<KnownStream> known;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    copies[i].in = ic->streams[i];
    const AVStream* st = ic->streams[i];
    known.push_back(KnownStream{
        st->id, st->time_base, st->r_frame_rate, st->codecpar,
        st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && st->codecpar->video_delay == 0});
  }
  for (int i : chosen) {
    if (auto added = add_output_stream(oc, copies[i]); !added) return added;
    // The pictures' reshaping for MP4 is done by the readers rather than by the muxer on this
    // thread.
    if (auto record = mp4_decoder_record(copies[i].out->codecpar)) {
      AVCodecParameters* par = copies[i].out->codecpar;
      av_freep(&par->extradata);
      par->extradata =
          static_cast<uint8_t*>(av_mallocz(record->size() + AV_INPUT_BUFFER_PADDING_SIZE));
      if (!par->extradata) return make_error(ErrorKind::internal, "out of memory");
      std::copy(record->begin(), record->end(), par->extradata);
      par->extradata_size = static_cast<int>(record->size());
      known[i].length_prefixed = true;
    }
  }
  if (auto header = write_output_header(oc, index_room); !header) return header;

  // Files that end before the seek point hold nothing that is copied.
  size_t first = 0;
  while (first + 1 < files.size() && files[first + 1].offset <= sought.from_pos) ++first;
  files.erase(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(first));
  const int64_t from_pos = sought.from_pos, timestamp = sought.timestamp,
                input_start = ic->start_time;
  int64_t last_any_dts = AV_NOPTS_VALUE;
  auto written =
      read_segments_in_order(files, known, kReaders, [&](SegmentPackets& packets) -> Status {
        for (auto& p : packets) {
          auto keep = copied(copies[p->stream_index], p.get(), from_pos, timestamp, input_start,
                             last_any_dts);
          if (!keep) return keep.failure();
          if (!*keep) continue;
          if (int e = av_interleaved_write_frame(oc, p.get()); e < 0) return av_failure("write", e);
        }
        return ok_status();
      });
  if (!written) return written;
  if ((err = av_write_trailer(oc)) < 0) return av_failure("write", err);
  return ok_status();
}

}  // namespace

std::string concat_input(const std::vector<std::string>& paths) {
  std::string concat = "concat:";
  for (size_t i = 0; i < paths.size(); ++i) concat += (i ? "|" : "") + paths[i];
  return concat;
}

Status remux_clip_tail(const std::vector<std::string>& paths, int64_t from_end_microseconds,
                       const std::string& index_room, const fs::path& output) {
  if (paths.empty()) return unsure("no input");
  // Sizes before the input is opened: only the newest file still grows, and nothing follows it.
  std::vector<SegmentFile> files = files_as_one(paths);
  auto sought = probe_and_seek(concat_input(paths), from_end_microseconds);
  if (!sought) return sought.failure();
  auto chosen = chosen_streams(sought->input.get());
  if (!chosen) return chosen.failure();

  auto file = ClipOutputFile::create(output);
  if (!file) return file.failure();
  auto muxed = mux_tail(*sought, *chosen, std::move(files), (*file)->io(), index_room, output);
  // A failed disk write is told as what it is, whichever step of the muxer met it first.
  if (auto finished = (*file)->finish(); !finished) return finished;
  return muxed;
}

}  // namespace tcm
