#pragma once
#include <string>

namespace tcm {

// Posts a desktop notification from "Tolvecam"; without a notification service it does nothing.
void show_notification(const std::string& title, const std::string& body);

}  // namespace tcm
