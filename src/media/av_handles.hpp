/*
 * Pairs each libav allocation with its release function as a unique_ptr deleter, so every early
 * return frees it. av_failure turns libav error codes into the program's Error values.
 */
#pragma once
// Owning handles for libav* objects and their error text, for the code that reads and writes
// media inside the program.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include <memory>
#include <string>

#include "util/result.hpp"

namespace tcm {

struct InputCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct OutputFreer {
  void operator()(AVFormatContext* c) const {
    // The output's I/O context is closed only when the muxer opened it itself; formats that write
    // no file, and custom I/O supplied by the caller, leave pb to whoever made it.
    if (c && c->pb && !(c->oformat->flags & AVFMT_NOFILE) && !(c->flags & AVFMT_FLAG_CUSTOM_IO))
      avio_closep(&c->pb);
    avformat_free_context(c);
  }
};
struct CodecFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;
using Output = std::unique_ptr<AVFormatContext, OutputFreer>;
using Codec = std::unique_ptr<AVCodecContext, CodecFreer>;
using Frame = std::unique_ptr<AVFrame, FrameFreer>;
using Packet = std::unique_ptr<AVPacket, PacketFreer>;

inline Error av_failure(const char* what, int err) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  // The zero-filled buffer receives libav's text for the code, so av_failure("open",
  // AVERROR(ENOENT)) reads "open: No such file or directory".
  av_strerror(err, text, sizeof text);
  return make_error(ErrorKind::failed_outside, std::string(what) + ": " + text);
}

}  // namespace tcm
