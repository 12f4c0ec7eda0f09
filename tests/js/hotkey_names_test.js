// Hotkey texts recorded from key events, as the native side reads them back.
'use strict';
const test = require('node:test');
const { loadPageModule, checkTable } = require('./page_module');

const page = loadPageModule('hotkey-names');

test('hotkeyKeyName: the key part of a hotkey', async (t) => {
  await t.test('modifiers alone name no key', (t) => checkTable(t, 'hotkeyKeyName', page.hotkeyKeyName, [
    [[{ code: 'ControlLeft', key: 'Control' }], null],
    [[{ code: 'ControlRight', key: 'Control' }], null],
    [[{ code: 'ShiftLeft', key: 'Shift', shiftKey: true }], null],
    [[{ code: 'AltRight', key: 'AltGraph' }], null],
    [[{ code: 'MetaLeft', key: 'Meta' }], null],
    [[{ code: 'OSRight', key: 'OS' }], null],
    [[{ code: 'CapsLock', key: 'CapsLock' }], null],
    [[{ code: 'NumLock', key: 'NumLock' }], null],
    [[{ code: '', key: 'Alt' }], null],
    [[{ code: '', key: '' }], null],
    [[{}], null],
  ]));
  await t.test('digits, F-keys and the keypad by position', (t) => checkTable(t, 'hotkeyKeyName', page.hotkeyKeyName, [
    [[{ code: 'Digit1', key: '1' }], '1'],
    [[{ code: 'Digit0', key: '0' }], '0'],
    // AZERTY: the digit row types symbols and accented letters.
    [[{ code: 'Digit1', key: '&' }], '1'],
    [[{ code: 'Digit2', key: 'é' }], '2'],
    [[{ code: 'Digit5', key: '%', shiftKey: true }], '5'],
    [[{ code: 'F1', key: 'F1' }], 'F1'],
    [[{ code: 'F8', key: 'F8' }], 'F8'],
    [[{ code: 'F12', key: 'F12' }], 'F12'],
    [[{ code: 'F13', key: 'F13' }], 'F13'],
    [[{ code: 'F24', key: 'F24' }], 'F24'],
    [[{ code: 'F5', key: 'F5', shiftKey: true }], 'F5'],
    // Key maps that type letters on F-keys.
    [[{ code: 'F1', key: 'q' }], 'F1'],
    [[{ code: 'F24', key: 'x' }], 'F24'],
    [[{ code: 'Numpad0', key: '0' }], 'num0'],
    [[{ code: 'Numpad9', key: '9' }], 'num9'],
    // Num Lock off: the keypad types navigation keys.
    [[{ code: 'Numpad7', key: 'Home' }], 'num7'],
    [[{ code: 'NumpadAdd', key: '+' }], 'NumpadAdd'],
    [[{ code: 'NumpadSubtract', key: '-' }], 'NumpadSubtract'],
    [[{ code: 'NumpadDivide', key: '/' }], 'NumpadDivide'],
    [[{ code: 'NumpadMultiply', key: '*' }], 'NumpadMultiply'],
    [[{ code: 'NumpadDecimal', key: ',' }], 'NumpadDecimal'],
    [[{ code: 'NumpadEnter', key: 'Enter' }], 'NumpadEnter'],
  ]));
  await t.test('letters by what they type on the layout', (t) => checkTable(t, 'hotkeyKeyName', page.hotkeyKeyName, [
    [[{ code: 'KeyA', key: 'a' }], 'A'],
    [[{ code: 'KeyA', key: 'A', shiftKey: true }], 'A'],
    [[{ code: 'KeyQ', key: 'a' }], 'A'],
    [[{ code: 'KeyZ', key: 'y' }], 'Y'],
    [[{ code: 'Semicolon', key: 'ö' }], 'Ö'],
    [[{ code: 'KeyF', key: 'а' }], 'А'],
    // "ß" upper-cases to two letters, so it stays as it is.
    [[{ code: 'Minus', key: 'ß' }], 'ß'],
    [[{ code: 'KeyA', key: 'Unidentified' }], 'A'],
  ]));
  await t.test('punctuation by name, shifted keys by position', (t) => checkTable(t, 'hotkeyKeyName', page.hotkeyKeyName, [
    [[{ code: 'Minus', key: '-' }], 'Minus'],
    [[{ code: 'Equal', key: '=' }], 'Equal'],
    [[{ code: 'Comma', key: ',' }], 'Comma'],
    [[{ code: 'Period', key: '.' }], 'Period'],
    [[{ code: 'Slash', key: '/' }], 'Slash'],
    [[{ code: 'Backquote', key: '`' }], 'Backquote'],
    [[{ code: 'Backslash', key: '\\' }], 'Backslash'],
    [[{ code: 'BracketLeft', key: '[' }], 'BracketLeft'],
    // The German "+" key: the separator character gets a name.
    [[{ code: 'BracketRight', key: '+' }], 'Plus'],
    [[{ code: 'Equal', key: '+', shiftKey: true }], 'Equal'],
    [[{ code: 'Quote', key: '"', shiftKey: true }], 'Quote'],
    [[{ code: 'IntlBackslash', key: '<' }], '<'],
    [[{ code: 'Backquote', key: 'Dead' }], 'Backquote'],
  ]));
  await t.test('named keys', (t) => checkTable(t, 'hotkeyKeyName', page.hotkeyKeyName, [
    [[{ code: 'Space', key: ' ' }], 'Space'],
    [[{ code: 'ArrowLeft', key: 'ArrowLeft' }], 'Left'],
    [[{ code: 'ArrowUp', key: 'ArrowUp' }], 'Up'],
    [[{ code: 'Enter', key: 'Enter' }], 'Enter'],
    [[{ code: 'Tab', key: 'Tab' }], 'Tab'],
    [[{ code: 'PageDown', key: 'PageDown' }], 'PageDown'],
    [[{ code: 'PrintScreen', key: 'PrintScreen' }], 'PrintScreen'],
    [[{ code: 'Pause', key: 'Pause' }], 'Pause'],
    [[{ code: 'Escape', key: 'Escape' }], 'Escape'],
  ]));
});

test('hotkeyText: Ctrl, Alt, Shift, Super, then the key, whatever the order they were pressed in', (t) =>
  checkTable(t, 'hotkeyText', page.hotkeyText, [
    [[{ code: 'F8', key: 'F8' }], 'F8'],
    [[{ code: 'KeyS', key: 'S', shiftKey: true, ctrlKey: true }], 'Ctrl+Shift+S'],
    [[{ code: 'F9', key: 'F9', metaKey: true, shiftKey: true, altKey: true, ctrlKey: true }],
      'Ctrl+Alt+Shift+Super+F9'],
    [[{ code: 'Digit3', key: '3', metaKey: true, altKey: true }], 'Alt+Super+3'],
    [[{ code: 'Digit1', key: '!', shiftKey: true }], 'Shift+1'],
    [[{ code: 'Numpad5', key: '5', ctrlKey: true }], 'Ctrl+num5'],
    [[{ code: 'NumpadAdd', key: '+', altKey: true }], 'Alt+NumpadAdd'],
    [[{ code: 'BracketRight', key: '+', ctrlKey: true }], 'Ctrl+Plus'],
    [[{ code: 'Equal', key: '+', shiftKey: true }], 'Shift+Equal'],
    [[{ code: 'ControlLeft', key: 'Control', ctrlKey: true }], null],
    [[{ code: 'ShiftLeft', key: 'Shift', ctrlKey: true, shiftKey: true }], null],
  ]));

test('hotkeyModifiers: the held modifiers shown while a hotkey is being pressed', (t) =>
  checkTable(t, 'hotkeyModifiers', (e) => page.hotkeyModifiers(e).join('+'), [
    [[{}], ''],
    [[{ shiftKey: true }], 'Shift'],
    [[{ metaKey: true, ctrlKey: true }], 'Ctrl+Super'],
    [[{ shiftKey: true, altKey: true }], 'Alt+Shift'],
  ]));

// Super carries no flag on the web view's key events here; the field adds what it saw go down.
test('hotkeyText with the modifiers the field saw go down', (t) =>
  checkTable(t, 'hotkeyText', (e, held) => page.hotkeyText(e, new Set(held)), [
    [[{ code: 'KeyR', key: 'r' }, ['Super']], 'Super+R'],
    [[{ code: 'KeyR', key: 'r', ctrlKey: true }, ['Super']], 'Ctrl+Super+R'],
    [[{ code: 'F5', key: 'F5', shiftKey: true }, ['Super', 'Alt']], 'Alt+Shift+Super+F5'],
    // A flag and a held key of the same modifier count once.
    [[{ code: 'KeyK', key: 'k', ctrlKey: true }, ['Ctrl']], 'Ctrl+K'],
    [[{ code: 'MetaLeft', key: 'Meta' }, ['Super']], null],
  ]));

test('modifierOfKey: which modifier a key press is', (t) =>
  checkTable(t, 'modifierOfKey', page.modifierOfKey, [
    [[{ code: 'MetaLeft', key: 'Meta' }], 'Super'],
    [[{ code: 'MetaRight', key: 'Meta' }], 'Super'],
    [[{ code: 'OSLeft', key: 'OS' }], 'Super'],
    [[{ code: '', key: 'Super' }], 'Super'],
    [[{ code: 'ControlRight', key: 'Control' }], 'Ctrl'],
    [[{ code: 'ShiftLeft', key: 'Shift' }], 'Shift'],
    [[{ code: 'AltLeft', key: 'Alt' }], 'Alt'],
    // Alt Gr picks characters; it is no hotkey modifier.
    [[{ code: 'AltRight', key: 'AltGraph' }], null],
    [[{ code: 'KeyA', key: 'a' }], null],
    [[{ code: 'F8', key: 'F8' }], null],
  ]));

test('hotkeyRefusal: a key that writes text needs a modifier besides Shift', async (t) => {
  const refused = (e, held) => page.hotkeyRefusal(e, new Set(held || []));
  await t.test('refused, with the combination and the way out in the reason', (t) => checkTable(t, 'hotkeyRefusal',
    (e, held) => refused(e, held), [
      [[{ code: 'KeyA', key: 'a' }],
        'A types text, and a hotkey takes its key from every program. Hold Ctrl, Alt or Super with it.'],
      [[{ code: 'KeyA', key: 'A', shiftKey: true }],
        'Shift+A types text, and a hotkey takes its key from every program. Hold Ctrl, Alt or Super with it.'],
      [[{ code: 'Digit1', key: '!', shiftKey: true }],
        'Shift+1 types text, and a hotkey takes its key from every program. Hold Ctrl, Alt or Super with it.'],
    ]));
  await t.test('refused keys', (t) => checkTable(t, 'refused', (e) => refused(e) !== null, [
    [[{ code: 'Space', key: ' ' }], true],
    [[{ code: 'Enter', key: 'Enter' }], true],
    [[{ code: 'Backspace', key: 'Backspace' }], true],
    [[{ code: 'Numpad7', key: '7' }], true],
    [[{ code: 'Numpad7', key: 'Home' }], true],
    [[{ code: 'NumpadAdd', key: '+' }], true],
    [[{ code: 'Minus', key: '-' }], true],
    [[{ code: 'Semicolon', key: 'ö' }], true],
    [[{ code: 'IntlBackslash', key: '<' }], true],
    [[{ code: 'Equal', key: '+', shiftKey: true }], true],
  ]));
  await t.test('taken keys', (t) => checkTable(t, 'refused', (e, held) => refused(e, held) !== null, [
    [[{ code: 'F8', key: 'F8' }], false],
    [[{ code: 'F24', key: 'F24' }], false],
    // A key map that types a letter on an F-key still names the F-key.
    [[{ code: 'F1', key: 'q' }], false],
    [[{ code: 'F5', key: 'F5', shiftKey: true }], false],
    [[{ code: 'PrintScreen', key: 'PrintScreen' }], false],
    [[{ code: 'Pause', key: 'Pause' }], false],
    [[{ code: 'Insert', key: 'Insert' }], false],
    [[{ code: 'ArrowUp', key: 'ArrowUp' }], false],
    [[{ code: 'KeyA', key: 'a', ctrlKey: true }], false],
    [[{ code: 'KeyA', key: 'a', altKey: true }], false],
    [[{ code: 'KeyR', key: 'r' }, ['Super']], false],
    [[{ code: 'Numpad7', key: '7', altKey: true }], false],
    [[{ code: 'Space', key: ' ', shiftKey: true, ctrlKey: true }], false],
    // Only modifiers down: nothing to refuse yet.
    [[{ code: 'ShiftLeft', key: 'Shift', shiftKey: true }], false],
  ]));
});
