#include "capture/clip_nal_units.hpp"

#include <cstring>

namespace tcm {

namespace {

using Bytes = std::basic_string_view<uint8_t>;

// Where the next "00 00 01" from `from` starts, one byte earlier when a zero comes before it
// (a four-byte start code); the end when there is none. Like the muxer's search, it does not look
// at the last three bytes: a start code there stays part of the unit before it.
size_t next_start_code(Bytes b, size_t from) {
  size_t i = from;
  while (i + 3 < b.size()) {
    const void* zero = std::memchr(b.data() + i, 0, b.size() - 3 - i);
    if (!zero) break;
    i = static_cast<size_t>(static_cast<const uint8_t*>(zero) - b.data());
    if (b[i + 1] == 0 && b[i + 2] == 1) return (i > from && b[i - 1] == 0) ? i - 1 : i;
    ++i;
  }
  return b.size();
}

bool starts_with_start_code(const uint8_t* p, size_t n) {
  return (n >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1) ||
         (n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1);
}

}  // namespace

std::vector<uint8_t> length_prefixed_units(Bytes b) {
  std::vector<uint8_t> out;
  out.reserve(b.size() + 64);
  size_t start = next_start_code(b, 0);
  for (;;) {
    // Past the zeros and the one of the start code.
    while (start < b.size() && b[start++] == 0) {
    }
    if (start == b.size()) break;
    size_t end = next_start_code(b, start);
    auto n = static_cast<uint32_t>(end - start);
    const uint8_t length[4] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                               static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    out.insert(out.end(), length, length + 4);
    out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(start),
               b.begin() + static_cast<std::ptrdiff_t>(end));
    start = end;
  }
  return out;
}

Status make_length_prefixed(AVPacket* packet) {
  auto units = length_prefixed_units(Bytes(packet->data, static_cast<size_t>(packet->size)));
  AVBufferRef* buffer = av_buffer_alloc(units.size() + AV_INPUT_BUFFER_PADDING_SIZE);
  if (!buffer) return make_error(ErrorKind::internal, "out of memory");
  std::memcpy(buffer->data, units.data(), units.size());
  std::memset(buffer->data + units.size(), 0, AV_INPUT_BUFFER_PADDING_SIZE);
  av_buffer_unref(&packet->buf);
  packet->buf = buffer;
  packet->data = buffer->data;
  packet->size = static_cast<int>(units.size());
  return ok_status();
}

std::optional<std::vector<uint8_t>> mp4_decoder_record(const AVCodecParameters* h264) {
  if (h264->codec_id != AV_CODEC_ID_H264 || h264->extradata_size <= 6 ||
      !starts_with_start_code(h264->extradata, static_cast<size_t>(h264->extradata_size)))
    return std::nullopt;
  // The muxer writes the record at the front of an empty fragmented file; it is read back from
  // there.
  AVFormatContext* made = nullptr;
  if (avformat_alloc_output_context2(&made, nullptr, "mp4", nullptr) < 0) return std::nullopt;
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> oc(made, avformat_free_context);
  AVStream* st = avformat_new_stream(made, nullptr);
  if (!st || avcodec_parameters_copy(st->codecpar, h264) < 0) return std::nullopt;
  st->codecpar->codec_tag = 0;
  st->time_base = AVRational{1, 90000};
  if (avio_open_dyn_buf(&made->pb) < 0) return std::nullopt;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "movflags", "frag_keyframe+empty_moov", 0);
  int err = avformat_write_header(made, &options);
  av_dict_free(&options);
  uint8_t* written = nullptr;
  int size = avio_close_dyn_buf(made->pb, &written);
  made->pb = nullptr;
  std::unique_ptr<uint8_t, void (*)(void*)> hold(written, av_free);
  if (err < 0 || size <= 0) return std::nullopt;
  Bytes file(written, static_cast<size_t>(size));
  size_t at = file.find(Bytes(reinterpret_cast<const uint8_t*>("avcC"), 4));
  if (at == Bytes::npos || at < 4) return std::nullopt;
  size_t box = (size_t{file[at - 4]} << 24) | (size_t{file[at - 3]} << 16) |
               (size_t{file[at - 2]} << 8) | file[at - 1];
  if (box < 8 || at - 4 + box > file.size()) return std::nullopt;
  return std::vector<uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                              file.begin() + static_cast<std::ptrdiff_t>(at - 4 + box));
}

}  // namespace tcm
