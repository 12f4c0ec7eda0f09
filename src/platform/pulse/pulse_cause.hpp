#pragma once
// Why the sound server could not be used, in words a user can act on.
#include <string>

typedef struct pa_context pa_context;

namespace tcm {

// Where the program looks for the sound server: PULSE_SERVER when set, else the user's socket in
// the runtime folder, else the last address libpulse tried.
std::string pulse_server_address(pa_context* context);

// The cause of libpulse's error `error` (a PA_ERR_ code), lower case, without a full stop:
// "no sound server answers at …", "the sound server at … denied access", ….
std::string pulse_cause(int error, const std::string& address);

}  // namespace tcm
