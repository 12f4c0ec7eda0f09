#pragma once
// A value or an error: g++ 12 has no std::expected. An error holds the text the user may see and
// its kind, which keeps the cause when the text is passed up unchanged.
#include <string>
#include <utility>
#include <variant>

namespace tcm {

enum class ErrorKind {
  invalid_input,   // a bad argument or name, or a request the present state refuses; asked
                   // again unchanged, it fails again
  not_found,       // the file, folder, device or screen asked for is not there
  busy,            // held by someone else or not ready yet; the same request may work later
  failed_outside,  // an OS call, ffmpeg, the X or sound server, the network or the account server
  internal,        // a fault of this program: a job that threw, a state that should not happen
};

inline const char* error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::invalid_input: return "invalid input";
    case ErrorKind::not_found: return "not found";
    case ErrorKind::busy: return "busy";
    case ErrorKind::failed_outside: return "failed outside";
    case ErrorKind::internal: return "internal";
  }
  return "internal";
}

struct [[nodiscard]] Error {
  std::string message;
  ErrorKind kind = ErrorKind::internal;
  int os_errno = 0;  // the OS's error number behind it, when one is; 0 else
};

// Without a kind the error is taken for the program's own fault.
inline Error make_error(std::string message) { return Error{std::move(message)}; }
inline Error make_error(ErrorKind kind, std::string message) {
  return Error{std::move(message), kind};
}

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const std::string& error() const { return std::get<1>(v_).message; }
  ErrorKind error_kind() const { return std::get<1>(v_).kind; }
  // The whole error, text and kind, to pass on.
  const Error& failure() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

// Success without a value.
struct Ok {};
using Status = Result<Ok>;
inline Status ok_status() { return Status(Ok{}); }

namespace detail {
// By value: g++ 12 warns of an uninitialized string when the macros below move out of a T&&.
template <typename T>
T take_value(Result<T>&& r) {
  return std::move(r).value();
}
}  // namespace detail

}  // namespace tcm

// The value of a Result, or return its error (text and kind) from the enclosing function:
//   auto home = TRY(home_dir());
// CO_TRY is the same for coroutines. Neither may hold a co_await (g++ 12 crashes on it):
// await into a variable first, then CO_TRY(std::move(that)).
#define TRY(expr)                                                \
  ({                                                             \
    auto&& tcm_try_result_ = (expr);                             \
    if (!tcm_try_result_.ok()) return tcm_try_result_.failure(); \
    ::tcm::detail::take_value(std::move(tcm_try_result_));       \
  })
#define CO_TRY(expr)                                                \
  ({                                                                \
    auto&& tcm_try_result_ = (expr);                                \
    if (!tcm_try_result_.ok()) co_return tcm_try_result_.failure(); \
    ::tcm::detail::take_value(std::move(tcm_try_result_));          \
  })
