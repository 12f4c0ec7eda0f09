/*
 * Turns an accelerator text from the settings into an Accelerator and back into the portals'
 * trigger syntax. parse_accelerator splits on "+", lower-cases each token, lets apply_modifier set
 * modifier flags, and hands the one remaining token to key_of. key_of tries fixed forms in order:
 * a single letter or digit, KeyX, DigitN, NumpadN, F1 to F24, the named table, and finally any
 * single UTF-8 character through GDK. portal_trigger writes the flags in a fixed order, followed
 * by GDK's name for the keysym.
 */
#include "platform/shortcuts/accelerator.hpp"

#include <X11/keysym.h>
#include <gdk/gdk.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>

namespace tcm {

namespace {

// The unsigned char cast keeps bytes above 127 from reaching tolower as negative values; the case
// of multi-byte characters is handled in key_of by gdk_keyval_to_lower.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Applies a modifier name to `acc`; false when the token is not a modifier.
bool apply_modifier(const std::string& name, Accelerator& acc) {
  // CmdOrCtrl maps to Ctrl here, while Cmd and Command map to Super.
  if (name == "ctrl" || name == "control" || name == "cmdorctrl" || name == "commandorcontrol") {
    acc.ctrl = true;
  } else if (name == "alt" || name == "option") {
    acc.alt = true;
  } else if (name == "shift") {
    acc.shift = true;
  } else if (name == "super" || name == "meta" || name == "cmd" || name == "command") {
    acc.super = true;
  } else {
    return false;
  }
  return true;
}

const std::map<std::string, uint32_t>& named_keys() {
  // Built once on first use; every name is lower-case because tokens are lowered before lookup.
  // "+" has only the name "plus", since a bare "+" always separates tokens.
  static const std::map<std::string, uint32_t> keys = {
      {"space", XK_space},
      {"tab", XK_Tab},
      {"enter", XK_Return},
      {"return", XK_Return},
      {"escape", XK_Escape},
      {"esc", XK_Escape},
      {"backspace", XK_BackSpace},
      {"delete", XK_Delete},
      {"del", XK_Delete},
      {"insert", XK_Insert},
      {"home", XK_Home},
      {"end", XK_End},
      {"pageup", XK_Prior},
      {"pagedown", XK_Next},
      {"up", XK_Up},
      {"down", XK_Down},
      {"left", XK_Left},
      {"right", XK_Right},
      {"arrowup", XK_Up},
      {"arrowdown", XK_Down},
      {"arrowleft", XK_Left},
      {"arrowright", XK_Right},
      {"printscreen", XK_Print},
      {"print", XK_Print},
      {"pause", XK_Pause},
      {"scrolllock", XK_Scroll_Lock},
      {"menu", XK_Menu},
      {"contextmenu", XK_Menu},
      {"minus", XK_minus},
      {"-", XK_minus},
      {"plus", XK_plus},
      {"equal", XK_equal},
      {"=", XK_equal},
      {"comma", XK_comma},
      {",", XK_comma},
      {"period", XK_period},
      {".", XK_period},
      {"slash", XK_slash},
      {"/", XK_slash},
      {"backslash", XK_backslash},
      {"\\", XK_backslash},
      {"semicolon", XK_semicolon},
      {";", XK_semicolon},
      {"quote", XK_apostrophe},
      {"'", XK_apostrophe},
      {"backquote", XK_grave},
      {"`", XK_grave},
      {"bracketleft", XK_bracketleft},
      {"[", XK_bracketleft},
      {"bracketright", XK_bracketright},
      {"]", XK_bracketright},
      {"numpadadd", XK_KP_Add},
      {"numpadsubtract", XK_KP_Subtract},
      {"numpadmultiply", XK_KP_Multiply},
      {"numpaddivide", XK_KP_Divide},
      {"numpaddecimal", XK_KP_Decimal},
      {"numpadenter", XK_KP_Enter},
  };
  return keys;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The keysym of a key name, or 0.
uint32_t key_of(const std::string& name) {
  // Keysyms for a to z and for 0 to 9 are contiguous: "q" gives XK_a + 16, which is XK_q.
  if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') return XK_a + (name[0] - 'a');
  if (name.size() == 1 && is_digit(name[0])) return XK_0 + (name[0] - '0');
  // Web-style codes: "KeyQ" lowered to "keyq" gives XK_q, "Digit5" gives XK_5, and "Numpad7" gives
  // XK_KP_0 + 7.
  if (name.size() == 4 && name.starts_with("key") && name[3] >= 'a' && name[3] <= 'z')
    return XK_a + (name[3] - 'a');
  if (name.size() == 6 && name.starts_with("digit") && is_digit(name[5]))
    return XK_0 + (name[5] - '0');
  if (name.size() == 7 && name.starts_with("numpad") && is_digit(name[6]))
    return XK_KP_0 + (name[6] - '0');
  // Accepts "f1" to "f99" without a leading zero, so "f0" and "f05" skip this branch. "f10" gives
  // XK_F1 + 9, and "f25" returns 0 here without reaching the table.
  if ((name.size() == 2 || name.size() == 3) && name[0] == 'f' && is_digit(name[1]) &&
      name[1] != '0' && (name.size() == 2 || is_digit(name[2]))) {
    int n = std::stoi(name.substr(1));
    if (n >= 1 && n <= 24) return XK_F1 + (n - 1);
    return 0;
  }
  auto it = named_keys().find(name);
  if (it != named_keys().end()) return it->second;
  // Any other single character names the key that types it on the keyboard's layout ("É" on a
  // French keyboard, "Ü" on a German one); the key types the lower-case form.
  if (g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr) &&
      g_utf8_strlen(name.c_str(), -1) == 1)
    return gdk_keyval_to_lower(gdk_unicode_to_keyval(g_utf8_get_char(name.c_str())));
  return 0;
}

}  // namespace

// Example: "Ctrl+Shift+F8" splits into ctrl, shift and f8, setting ctrl and shift and then keysym
// XK_F8. Repeated modifiers such as "Ctrl+Ctrl+A" are accepted.
Result<Accelerator> parse_accelerator(std::string_view text) {
  Accelerator acc;
  bool have_key = false;
  size_t start = 0;
  while (true) {
    size_t plus = text.find('+', start);
    std::string_view token =
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    // Catches a leading, trailing or doubled "+", and the empty text: "Ctrl+" fails on its last,
    // empty token.
    if (token.empty())
      return make_error(ErrorKind::invalid_input,
                        "empty key name in \"" + std::string(text) + "\"");
    std::string name = lower(token);
    // Checked before the token is classified, so anything after the key fails, even a modifier, as
    // in "A+Ctrl".
    if (have_key)
      return make_error(ErrorKind::invalid_input,
                        "the key must come last: \"" + std::string(text) + "\"");
    if (!apply_modifier(name, acc)) {
      uint32_t sym = key_of(name);
      if (sym == 0)
        return make_error(ErrorKind::invalid_input, "unknown key \"" + std::string(token) + "\"");
      acc.keysym = sym;
      have_key = true;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Only modifiers, as in "Ctrl+Alt", reach this error.
  if (!have_key)
    return make_error(ErrorKind::invalid_input, "no key in \"" + std::string(text) + "\"");
  return acc;
}

// Modifiers always come in the order CTRL, ALT, SHIFT, LOGO: "Alt+Numpad1" gives "ALT+KP_1". When
// GDK has no name for the keysym, the text ends in the modifiers' trailing "+".
std::string portal_trigger(const Accelerator& acc) {
  std::string out;
  if (acc.ctrl) out += "CTRL+";
  if (acc.alt) out += "ALT+";
  if (acc.shift) out += "SHIFT+";
  if (acc.super) out += "LOGO+";
  const char* name = gdk_keyval_name(acc.keysym);
  return out + (name ? name : "");
}

}  // namespace tcm
