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

// The modifier a key is, by the names hotkey texts use, or null.
function modifierOfKey(e) {
  const key = e.key || '';
  const code = e.code || '';
  if (key === 'Control' || /^Control(Left|Right)$/.test(code)) return 'Ctrl';
  if (key === 'Alt' || code === 'AltLeft') return 'Alt';
  if (key === 'Shift' || /^Shift(Left|Right)$/.test(code)) return 'Shift';
  if (['Meta', 'OS', 'Super', 'Hyper'].includes(key) || /^(Meta|OS)(Left|Right)$/.test(code)) return 'Super';
  return null;
}

// The modifiers of a press in their fixed order. The web view does not flag every modifier on
// the events (Super has no flag on some systems), so `held` adds the ones the field saw go down.
function hotkeyModifiers(e, held) {
  const down = new Set(held || []);
  if (e.ctrlKey) down.add('Ctrl');
  if (e.altKey) down.add('Alt');
  if (e.shiftKey) down.add('Shift');
  if (e.metaKey) down.add('Super');
  return ['Ctrl', 'Alt', 'Shift', 'Super'].filter((m) => down.has(m));
}

// The text a key press records, or null while only modifiers are down.
function hotkeyText(e, held) {
  const name = hotkeyKeyName(e);
  return name === null ? null : [...hotkeyModifiers(e, held), name].join('+');
}

// Keys that write into text: a character, the space, a new line or an erased character.
function typesText(e) {
  const code = e.code || '';
  if (/^F([1-9]|1[0-9]|2[0-4])$/.test(code)) return false;
  if (['Space', 'Enter', 'NumpadEnter', 'Backspace'].includes(code)) return true;
  if (/^(Key[A-Z]|Digit[0-9]|Numpad[0-9])$/.test(code)) return true;
  if (code.startsWith('Numpad') && NAMED_KEYS[code]) return true;
  return !!(e.key && [...e.key].length === 1);
}

// Why a press cannot be a hotkey, or null. A global hotkey takes its key from every program, so
// a key that writes text needs a modifier that does not change what it writes.
function hotkeyRefusal(e, held) {
  const text = hotkeyText(e, held);
  if (text === null || !typesText(e)) return null;
  if (hotkeyModifiers(e, held).some((m) => m !== 'Shift')) return null;
  return `${text} types text, and a hotkey takes its key from every program. Hold Ctrl, Alt or Super with it.`;
}
