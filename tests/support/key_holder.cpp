/*
 * Opens its own X connection and grabs keys on the root window, so the key is held by another
 * client.
 */
#include "support/key_holder.hpp"

#include <cstdlib>

namespace tcm::test {

KeyHolder::KeyHolder() : conn_(xcb_connect(nullptr, nullptr)) {
  root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
  syms_ = xcb_key_symbols_alloc(conn_);
}

KeyHolder::~KeyHolder() {
  xcb_key_symbols_free(syms_);
  xcb_disconnect(conn_);
}

bool KeyHolder::grab(xcb_keysym_t sym, uint16_t mods) {
  xcb_keycode_t* codes = xcb_key_symbols_get_keycode(syms_, sym);
  // Uses the first keycode the keysym maps to.
  xcb_keycode_t code = codes[0];
  std::free(codes);
  auto* err = xcb_request_check(
      conn_,
      xcb_grab_key_checked(conn_, 0, root_, mods, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  std::free(err);
  // A null error reply means the grab was accepted.
  return err == nullptr;
}

}  // namespace tcm::test
