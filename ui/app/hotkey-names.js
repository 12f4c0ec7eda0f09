// Pure hotkey naming from key events; loaded on its own by the JS tests.

// Hotkey texts as the native side reads them: Ctrl, Alt, Shift, Super, then the key.
const NAMED_KEYS = {
  ArrowUp: 'Up', ArrowDown: 'Down', ArrowLeft: 'Left', ArrowRight: 'Right',
  Space: 'Space', Enter: 'Enter', Backspace: 'Backspace', Delete: 'Delete', Insert: 'Insert',
  Home: 'Home', End: 'End', PageUp: 'PageUp', PageDown: 'PageDown', Tab: 'Tab',
  PrintScreen: 'PrintScreen', ScrollLock: 'ScrollLock', Pause: 'Pause',
  Minus: 'Minus', Equal: 'Equal', Comma: 'Comma', Period: 'Period', Slash: 'Slash',
  Semicolon: 'Semicolon', Quote: 'Quote', Backquote: 'Backquote', Backslash: 'Backslash',
  BracketLeft: 'BracketLeft', BracketRight: 'BracketRight',
  NumpadAdd: 'NumpadAdd', NumpadSubtract: 'NumpadSubtract', NumpadMultiply: 'NumpadMultiply',
  NumpadDivide: 'NumpadDivide', NumpadDecimal: 'NumpadDecimal', NumpadEnter: 'NumpadEnter',
};
const MODIFIER_CODES = /^(Control|Alt|Shift|Meta|OS)(Left|Right)?$|^(CapsLock|NumLock|Fn)$/;

// Characters that would clash with the "+" separator or read badly get their key names.
const CHARACTER_NAMES = {
  '+': 'Plus', '-': 'Minus', '=': 'Equal', ',': 'Comma', '.': 'Period', '/': 'Slash',
  ';': 'Semicolon', "'": 'Quote', '`': 'Backquote', '\\': 'Backslash',
  '[': 'BracketLeft', ']': 'BracketRight',
};

// Keypad, F-keys and digits are named by position, the same on every layout (the digit row
// types other characters on some). Every other key is named by the character it types on the
// user's layout, which is what its keycap shows and what the native side grabs by, so the
// key pressed here is the key that fires. With Shift held the character is the shifted one,
// so such keys keep their position names.
function hotkeyKeyName(e) {
  const code = e.code || '';
  if (MODIFIER_CODES.test(code) || ['Control', 'Alt', 'Shift', 'Meta', 'OS'].includes(e.key)) return null;
  let m;
  if ((m = /^Numpad([0-9])$/.exec(code))) return `num${m[1]}`;
  if (code.startsWith('Numpad') && NAMED_KEYS[code]) return NAMED_KEYS[code];
  if (/^F([1-9]|1[0-9]|2[0-4])$/.test(code)) return code;
  if ((m = /^Digit([0-9])$/.exec(code))) return m[1];
  const ch = e.key && [...e.key].length === 1 && e.key.trim() ? e.key : '';
  if (ch && /\p{L}/u.test(ch)) {
    const upper = ch.toUpperCase();
    return [...upper].length === 1 ? upper : ch;
  }
  if (ch && !e.shiftKey) return CHARACTER_NAMES[ch] || ch;
  if (NAMED_KEYS[code]) return NAMED_KEYS[code];
  if ((m = /^Key([A-Z])$/.exec(code))) return m[1];
  return ch || code || null;
}

function hotkeyModifiers(e) {
  const mods = [];
  if (e.ctrlKey) mods.push('Ctrl');
  if (e.altKey) mods.push('Alt');
  if (e.shiftKey) mods.push('Shift');
  if (e.metaKey) mods.push('Super');
  return mods;
}

// The text a key press records, or null while only modifiers are down.
function hotkeyText(e) {
  const name = hotkeyKeyName(e);
  return name === null ? null : [...hotkeyModifiers(e), name].join('+');
}
