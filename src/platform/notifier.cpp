/*
 * Posts desktop notifications through libnotify, which is started once per process on first use.
 */
#include "platform/notifier.hpp"

#include <libnotify/notify.h>

#include <mutex>

namespace tcm {

void show_notification(const std::string& title, const std::string& body) {
  static std::once_flag once;
  static bool ready = false;
  // call_once stops concurrent first calls from starting libnotify twice; a failed start is kept,
  // so later calls return at once.
  std::call_once(once, [] { ready = notify_init("Tolvecam"); });
  if (!ready) return;
  NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
  GError* err = nullptr;
  if (!notify_notification_show(n, &err)) g_clear_error(&err);
  g_object_unref(n);
}

}  // namespace tcm
