#include "library/mp4_duration.hpp"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string_view>
#include <vector>

namespace tcm {

namespace {

uint64_t big_endian(const unsigned char* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

struct Box {
  std::string_view type;
  uint64_t body_at = 0;  // offset of the body in the file
  uint64_t body_size = 0;
};

// The box starting at `at`, within `end`; none when its header does not fit.
std::optional<Box> read_box(std::istream& in, uint64_t at, uint64_t end, char (&type)[4]) {
  unsigned char head[16];
  if (at + 8 > end) return std::nullopt;
  in.seekg(static_cast<std::streamoff>(at));
  if (!in.read(reinterpret_cast<char*>(head), 8)) return std::nullopt;
  std::memcpy(type, head + 4, 4);
  uint64_t size = big_endian(head, 4);
  uint64_t header = 8;
  if (size == 1) {
    if (at + 16 > end || !in.read(reinterpret_cast<char*>(head + 8), 8)) return std::nullopt;
    size = big_endian(head + 8, 8);
    header = 16;
  } else if (size == 0) {
    size = end - at;  // to the end of its parent
  }
  if (size < header || size > end - at) return std::nullopt;
  return Box{std::string_view(type, 4), at + header, size - header};
}

}  // namespace

std::optional<double> mp4_header_duration(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::error_code ec;
  uint64_t file_size = std::filesystem::file_size(file, ec);
  if (ec) return std::nullopt;

  // The first box of `type` among the boxes from `at` to `end`.
  auto find_box = [&in](uint64_t at, uint64_t end, std::string_view want) -> std::optional<Box> {
    char type[4];
    while (auto box = read_box(in, at, end, type)) {
      if (box->type == want) return box;
      at = box->body_at + box->body_size;
    }
    return std::nullopt;
  };
  auto moov = find_box(0, file_size, "moov");
  if (!moov) return std::nullopt;
  const uint64_t moov_end = moov->body_at + moov->body_size;
  // Fragments follow a header with "mvex"; its length does not count them.
  if (find_box(moov->body_at, moov_end, "mvex")) return std::nullopt;
  auto mvhd = find_box(moov->body_at, moov_end, "mvhd");
  if (!mvhd || mvhd->body_size < 32) return std::nullopt;

  unsigned char body[32];
  in.clear();
  in.seekg(static_cast<std::streamoff>(mvhd->body_at));
  if (!in.read(reinterpret_cast<char*>(body), sizeof body)) return std::nullopt;
  uint64_t timescale = 0, duration = 0;
  bool unknown = false;
  if (body[0] == 1) {
    timescale = big_endian(body + 20, 4);
    duration = big_endian(body + 24, 8);
    unknown = duration == UINT64_MAX;
  } else {
    timescale = big_endian(body + 12, 4);
    duration = big_endian(body + 16, 4);
    unknown = duration == UINT32_MAX;
  }
  if (timescale == 0 || unknown) return std::nullopt;
  // As ffmpeg: to microseconds rounding to nearest, then shown to the hundredth after adding 5 ms.
  unsigned __int128 micros =
      (static_cast<unsigned __int128>(duration) * 1000000u + timescale / 2) / timescale;
  uint64_t hundredths = static_cast<uint64_t>((micros + 5000u) / 10000u);
  return static_cast<double>(hundredths) / 100.0;
}

bool mp4_index_at_front(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::error_code ec;
  uint64_t file_size = std::filesystem::file_size(file, ec);
  if (!in || ec) return false;
  bool moov = false, mdat = false;
  uint64_t at = 0;
  char type[4];
  while (at < file_size) {
    auto box = read_box(in, at, file_size, type);
    if (!box) return false;
    if (box->type == "moov") moov = !mdat;
    if (box->type == "mdat") mdat = true;
    at = box->body_at + box->body_size;
  }
  return moov && mdat;
}

}  // namespace tcm
