/*
 * Turns a libpulse error number and a server address into a lower-case cause the user can act on.
 * pulse_server_address gives the address that pulse_cause names, and it prefers the environment
 * over what the context tried.
 */
#include "platform/pulse/pulse_cause.hpp"

#include <pulse/pulseaudio.h>

#include <cctype>
#include <cstdlib>

namespace tcm {

std::string pulse_server_address(pa_context* context) {
  if (const char* env = std::getenv("PULSE_SERVER"); env && *env) return env;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
    return std::string(runtime) + "/pulse/native";
  // Without a context, the last-tried address is skipped and the generic wording is used.
  if (const char* tried = context ? pa_context_get_server(context) : nullptr) return tried;
  return "the default address";
}

std::string pulse_cause(int error, const std::string& address) {
  switch (error) {
    case PA_ERR_CONNECTIONREFUSED:
    case PA_ERR_INVALIDSERVER: return "no sound server answers at " + address;
    case PA_ERR_ACCESS:
    case PA_ERR_AUTHKEY: return "the sound server at " + address + " denied access";
    case PA_ERR_TIMEOUT: return "the sound server at " + address + " does not answer";
    case PA_ERR_CONNECTIONTERMINATED:
    case PA_ERR_KILLED: return "the sound server at " + address + " closed the connection";
    case PA_ERR_VERSION:
    case PA_ERR_PROTOCOL:
      return "the sound server at " + address + " speaks a protocol Tolvecam does not know";
    default: {
      std::string words = pa_strerror(error) ? pa_strerror(error) : "unknown error";
      // Only the first letter is lowered, so the library's text reads on after "failed: ". An
      // empty text stays empty.
      if (!words.empty()) words[0] = static_cast<char>(std::tolower(words[0]));
      return "the sound server at " + address + " failed: " + words;
    }
  }
}

}  // namespace tcm
