/*
 * Hands work to the default GLib main context: post_to_main boxes the function on the heap, and
 * run_on_main_sync posts it and blocks on a promise unless the caller already owns the context.
 */
#include "platform/shell/main_thread.hpp"

#include <glib.h>

#include <future>

namespace tcm {

void post_to_main(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  // The destroy notify frees the box after the call.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void run_on_main_sync(const std::function<void()>& fn) {
  // Posting and then waiting from the owning thread would block the very loop that must run fn, so
  // it is called directly.
  if (g_main_context_is_owner(g_main_context_default())) {
    fn();
    return;
  }
  std::promise<void> done;
  auto fut = done.get_future();
  post_to_main([&] {
    fn();
    done.set_value();
  });
  fut.wait();
}

}  // namespace tcm
