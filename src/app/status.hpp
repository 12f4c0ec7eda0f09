#pragma once
#include "app/app_state.hpp"

namespace tcm {

// Recounts the clips and reads the capture slots, keeps the status for presence and sends it to
// the presence thread when it runs. The caller must hold neither lock of the state.
void refresh_status(AppState& state);

}  // namespace tcm
