#include "util/os_error.hpp"

#include <cerrno>
#include <cstring>

namespace tcm {

std::string os_error_text(int err) {
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::string os_error_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return os_error_text(ec.value());
  return ec.message();
}

std::string last_os_error_text() { return os_error_text(errno); }

ErrorKind os_error_kind(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV:
      return ErrorKind::not_found;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EBUSY:
    case ETXTBSY:
      return ErrorKind::busy;
    default:
      return ErrorKind::failed_outside;
  }
}

Error os_error(int err) { return make_error(os_error_kind(err), os_error_text(err)); }

Error os_error(const std::error_code& ec) {
  bool numbered = ec.category() == std::system_category() || ec.category() == std::generic_category();
  return make_error(numbered ? os_error_kind(ec.value()) : ErrorKind::failed_outside,
                    os_error_text(ec));
}

Error last_os_error() { return os_error(errno); }

}  // namespace tcm
