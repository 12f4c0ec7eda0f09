/*
 * Fills a buffer from getrandom and writes each byte as two hex digits, high nibble first.
 */
#include "util/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <vector>

#include "util/os_error.hpp"

namespace tcm {

Result<std::string> random_hex(size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  size_t got = 0;
  while (got < bytes) {
    // getrandom may return fewer bytes than asked or be interrupted; both cases loop.
    ssize_t n = ::getrandom(buf.data() + got, bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_os_error();
    }
    got += static_cast<size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : buf) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

}  // namespace tcm
