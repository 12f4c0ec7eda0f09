/*
 * Makes a shared token that holds only its reason.
 */
#include "platform/activity.hpp"

namespace tcm {

std::shared_ptr<ActivityToken> begin_activity(const std::string& reason) {
  return std::make_shared<ActivityToken>(ActivityToken{reason});
}

}  // namespace tcm
