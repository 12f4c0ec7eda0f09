#pragma once
// Scripts run in the page through the driver: a record of the hotkey events the page receives,
// read back by polling.
#include <string>

namespace tcm::test {

// Starts the record; answers true once both hotkey events are listened to.
inline constexpr const char* kListenHotkeys =
    "window.__hk = [];"
    "Promise.all(['hotkey:clip', 'hotkey:record'].map(n =>"
    "  window.__TOLVECAM__.listen(n, () => window.__hk.push(n)))).then(() => done(true));";

// Answers the events recorded once there are arguments[0] of them, or whatever came within
// `limit_ms` (keep it within the driver's 30-second script limit).
inline std::string hotkeys_seen_script(int limit_ms) {
  return "const want = arguments[0], t0 = Date.now();"
         "(function poll() {"
         "  if (window.__hk.length >= want || Date.now() - t0 > " +
         std::to_string(limit_ms) +
         ") done(window.__hk);"
         "  else setTimeout(poll, 50);"
         "})();";
}

}  // namespace tcm::test
