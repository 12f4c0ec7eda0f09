#pragma once
#include <memory>
#include <string>

namespace tcm {

// Keeps the process from being throttled while it records. Linux desktops do not nap background
// processes, so the token only carries its reason for the life of the process.
struct ActivityToken {
  std::string reason;
};

std::shared_ptr<ActivityToken> begin_activity(const std::string& reason);

}  // namespace tcm
