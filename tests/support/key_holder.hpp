#pragma once
// A second X client that holds keys, as another program owning a hotkey would.
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdint>

namespace tcm::test {

class KeyHolder {
 public:
  // Connects to the X server in DISPLAY.
  KeyHolder();
  ~KeyHolder();
  KeyHolder(const KeyHolder&) = delete;
  KeyHolder& operator=(const KeyHolder&) = delete;
  // Grabs the key with exactly `mods`; false when the server refused.
  bool grab(xcb_keysym_t sym, uint16_t mods = 0);

 private:
  xcb_connection_t* conn_;
  xcb_window_t root_;
  xcb_key_symbols_t* syms_;
};

}  // namespace tcm::test
