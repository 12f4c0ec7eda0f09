#include "library/clip_thumbnail.hpp"

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <memory>
#include <string>

#include "media/av_handles.hpp"
#include "util/heap_release.hpp"

namespace tcm {

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 480;
constexpr int64_t kAtMicroseconds = 500000;

struct ScalerFreer {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using Scaler = std::unique_ptr<SwsContext, ScalerFreer>;

// The first decoded picture at or after `at` (microseconds from the file's start), found as
// ffmpeg's input seek finds it: seek to the key frame before, then drop what lies before.
Result<Frame> picture_at(AVFormatContext* input, int64_t at) {
  const AVCodec* decoder = nullptr;
  int index = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (index < 0) return av_failure("no picture", index);
  AVStream* stream = input->streams[index];
  Codec dec(avcodec_alloc_context3(decoder));
  if (!dec) return make_error(ErrorKind::internal, "out of memory");
  int err = avcodec_parameters_to_context(dec.get(), stream->codecpar);
  if (err < 0) return av_failure("decoder", err);
  dec->pkt_timebase = stream->time_base;
  // The buffer's encoder cuts every picture into slices: slice threads decode the few pictures
  // up to 0.5 s several times faster than picture threads, which first fill their pipeline.
  dec->thread_count = 0;
  dec->thread_type = FF_THREAD_SLICE;
  if ((err = avcodec_open2(dec.get(), decoder, nullptr)) < 0) return av_failure("decoder", err);

  int64_t target = at + (input->start_time != AV_NOPTS_VALUE ? input->start_time : 0);
  // A failed seek decodes from the start, as ffmpeg does.
  (void)avformat_seek_file(input, -1, INT64_MIN, target, target, 0);
  int64_t shift = av_rescale_q(-target, AV_TIME_BASE_Q, stream->time_base);

  Packet packet(av_packet_alloc());
  Frame frame(av_frame_alloc());
  if (!packet || !frame) return make_error(ErrorKind::internal, "out of memory");
  bool draining = false;
  for (;;) {
    if (!draining) {
      err = av_read_frame(input, packet.get());
      if (err == AVERROR_EOF) {
        draining = true;
        avcodec_send_packet(dec.get(), nullptr);
      } else if (err < 0) {
        return av_failure("read", err);
      } else {
        if (packet->stream_index == index) avcodec_send_packet(dec.get(), packet.get());
        av_packet_unref(packet.get());
      }
    }
    while ((err = avcodec_receive_frame(dec.get(), frame.get())) >= 0) {
      int64_t pts = frame->best_effort_timestamp;
      if (pts != AV_NOPTS_VALUE && pts + shift >= 0) return frame;
      av_frame_unref(frame.get());
    }
    if (err == AVERROR_EOF) return make_error(ErrorKind::not_found, "no picture at that time");
    if (err != AVERROR(EAGAIN)) return av_failure("decode", err);
  }
}

// 480 wide, the height keeping the aspect made even, full-range 4:2:0 as the JPEG writer takes
// it, bicubic: what ffmpeg's scale filter makes of it.
Result<Frame> scaled(const AVFrame& in) {
  int height = static_cast<int>(av_rescale(kWidth, in.height, int64_t{in.width} * 2)) * 2;
  Frame out(av_frame_alloc());
  if (!out) return make_error(ErrorKind::internal, "out of memory");
  out->format = AV_PIX_FMT_YUVJ420P;
  out->width = kWidth;
  out->height = height;
  int err = av_frame_get_buffer(out.get(), 0);
  if (err < 0) return av_failure("picture", err);
  av_frame_copy_props(out.get(), &in);
  // Full range is set on the context rather than by the deprecated "J" format.
  Scaler sws(sws_getContext(in.width, in.height, static_cast<AVPixelFormat>(in.format), kWidth,
                            height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
  if (!sws) return make_error(ErrorKind::failed_outside, "no scaler for this picture");
  int* inv_table = nullptr;
  int* table = nullptr;
  int in_full = 0, out_full = 0, brightness = 0, contrast = 0, saturation = 0;
  sws_getColorspaceDetails(sws.get(), &inv_table, &in_full, &table, &out_full, &brightness,
                           &contrast, &saturation);
  // The matrices stay the scaler's defaults, as in ffmpeg's scale filter; only the range is read.
  if (in.color_range != AVCOL_RANGE_UNSPECIFIED) in_full = in.color_range == AVCOL_RANGE_JPEG;
  sws_setColorspaceDetails(sws.get(), inv_table, in_full, table, 1, brightness, contrast,
                           saturation);
  sws_scale(sws.get(), in.data, in.linesize, 0, in.height, out->data, out->linesize);
  out->color_range = AVCOL_RANGE_JPEG;
  if (in.sample_aspect_ratio.num)
    out->sample_aspect_ratio =
        av_mul_q(AVRational{height * in.width, kWidth * in.height}, in.sample_aspect_ratio);
  return out;
}

// JPEG with the encoder's defaults, as ffmpeg writes a picture to a ".jpg" name.
Result<Packet> encoded(const AVFrame& picture, AVRational rate) {
  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
  if (!encoder) return make_error(ErrorKind::failed_outside, "no JPEG writer");
  Codec enc(avcodec_alloc_context3(encoder));
  if (!enc) return make_error(ErrorKind::internal, "out of memory");
  enc->width = picture.width;
  enc->height = picture.height;
  enc->pix_fmt = static_cast<AVPixelFormat>(picture.format);
  enc->sample_aspect_ratio = picture.sample_aspect_ratio;
  enc->framerate = rate;
  enc->time_base = av_inv_q(rate);
  enc->bits_per_raw_sample = 8;
  enc->color_range = picture.color_range;
  enc->color_primaries = picture.color_primaries;
  enc->color_trc = picture.color_trc;
  enc->colorspace = picture.colorspace;
  enc->chroma_sample_location = picture.chroma_location;
  enc->thread_count = 0;
  int err = avcodec_open2(enc.get(), encoder, nullptr);
  if (err < 0) return av_failure("JPEG writer", err);
  Frame frame(av_frame_clone(&picture));
  if (!frame) return make_error(ErrorKind::internal, "out of memory");
  frame->pts = 0;
  frame->pict_type = AV_PICTURE_TYPE_NONE;
  if ((err = avcodec_send_frame(enc.get(), frame.get())) < 0) return av_failure("JPEG writer", err);
  avcodec_send_frame(enc.get(), nullptr);
  Packet packet(av_packet_alloc());
  if (!packet) return make_error(ErrorKind::internal, "out of memory");
  if ((err = avcodec_receive_packet(enc.get(), packet.get())) < 0)
    return av_failure("JPEG writer", err);
  return packet;
}

Status write_bytes(const fs::path& path, const AVPacket& packet) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
  if (!file) return make_error(ErrorKind::failed_outside, "can't write the thumbnail");
  bool whole =
      std::fwrite(packet.data, 1, packet.size, file.get()) == static_cast<size_t>(packet.size);
  if (std::fclose(file.release()) != 0 || !whole)
    return make_error(ErrorKind::failed_outside, "can't write the thumbnail");
  return ok_status();
}

Status make_thumbnail(const fs::path& clip, const fs::path& thumb) {
  AVFormatContext* opened = nullptr;
  int err = avformat_open_input(&opened, clip.c_str(), nullptr, nullptr);
  if (err < 0) return av_failure("open", err);
  Input input(opened);
  if ((err = avformat_find_stream_info(input.get(), nullptr)) < 0) return av_failure("probe", err);
  auto picture = picture_at(input.get(), kAtMicroseconds);
  if (!picture) return Error{picture.error()};
  int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  AVRational rate = av_guess_frame_rate(input.get(), input->streams[index], nullptr);
  if (!rate.num || !rate.den) rate = AVRational{25, 1};
  auto small = scaled(**picture);
  if (!small) return Error{small.error()};
  auto jpeg = encoded(**small, rate);
  if (!jpeg) return Error{jpeg.error()};
  return write_bytes(thumb, **jpeg);
}

}  // namespace

Status write_clip_thumbnail(const fs::path& clip, const fs::path& thumb) {
  auto made = make_thumbnail(clip, thumb);
  // The decoder's threads freed dozens of megabytes of pictures.
  release_free_heap();
  if (!made) {
    std::error_code ec;
    fs::remove(thumb, ec);
  }
  return made;
}

}  // namespace tcm
