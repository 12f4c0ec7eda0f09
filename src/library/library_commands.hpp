#pragma once
#include "app/command.hpp"

namespace tcm {

// Every clip of the clips folder, newest first.
Answer library_list(AppState& state);

}  // namespace tcm
