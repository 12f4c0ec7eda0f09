/*
 * Turns OS error numbers and std::error_code values into user-facing text and Error values, and
 * maps folder write errors to plain words. An Error takes its kind from os_error_kind and keeps
 * the number in os_errno. Codes outside the system and generic categories keep their own message
 * and count as failed outside.
 */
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
    case ENODEV: return ErrorKind::not_found;
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EBUSY:
    case ETXTBSY: return ErrorKind::busy;
    default: return ErrorKind::failed_outside;
  }
}

Error os_error(int err) { return Error{os_error_text(err), os_error_kind(err), err}; }

Error os_error(const std::error_code& ec) {
  bool numbered =
      ec.category() == std::system_category() || ec.category() == std::generic_category();
  if (numbered) return os_error(ec.value());
  return make_error(ErrorKind::failed_outside, os_error_text(ec));
}

Error last_os_error() { return os_error(errno); }

}  // namespace tcm

namespace tcm {

namespace {

// The numbers folder_fault_in_text looks for, one for each named case of folder_fault_words.
constexpr int kFolderFaults[] = {ENOSPC, EDQUOT, EROFS, EACCES, EPERM, ENOENT, EFBIG, EIO};

}  // namespace

std::string folder_fault_words(int err, const std::string& folder) {
  switch (err) {
    case ENOSPC: return "the disk is full: no room left in " + folder;
    case EDQUOT: return "your disk quota is used up: no room left in " + folder;
    case EROFS: return "the folder " + folder + " is read-only";
    case EACCES:
    case EPERM: return "no permission to write in " + folder;
    case ENOENT: return "the folder " + folder + " is gone";
    case EFBIG: return "the file grew too large for " + folder;
    case EIO: return "the disk holding " + folder + " failed to read or write";
    // 0 means no fault, so there are no words.
    case 0: return std::string();
    default: return "can't write in " + folder + ": " + os_error_text(err);
  }
}

int folder_fault_in_text(std::string_view text) {
  int found = 0;
  size_t first = std::string_view::npos;
  for (int err : kFolderFaults) {
    size_t at = text.find(std::strerror(err));
    // npos never beats first, so absent descriptions are ignored; the earliest position wins, and
    // a tie keeps the number listed first.
    if (at < first) {
      first = at;
      found = err;
    }
  }
  return found;
}

}  // namespace tcm
