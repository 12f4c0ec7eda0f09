// The settings page: fields, the saving queue and the hotkey fields.

const CAPTURE_KEYS = ['sourceId', 'resolution', 'fps', 'systemAudio', 'micAudio'];

function renderSettings() {
  const s = state.settings;
  if (!s) return;
  for (const input of document.querySelectorAll('#page-settings [data-key]')) {
    const v = s[input.dataset.key];
    if (input.type === 'checkbox') input.checked = !!v;
    else if (input.classList.contains('hotkey')) {
      if (input.dataset.recording !== '1') input.value = v == null ? '' : String(v);
    } else input.value = v == null ? '' : String(v);
  }
  $('clip-kbd').textContent = s.clipHotkey;
  $('record-kbd').textContent = s.recordHotkey === s.clipHotkey ? '' : s.recordHotkey;
  $('record-kbd').hidden = s.recordHotkey === s.clipHotkey;
  renderHotkeyHint();
  renderCapture();
  renderSources();
}

let settingsQueue = Promise.resolve();
let savedTimer = null;
function applySettings(patch) {
  const run = settingsQueue.then(async () => {
    const old = state.settings;
    try {
      const next = await invoke('settings_set', { patch });
      state.settings = next;
      renderSettings();
      const badge = $('settings-saved');
      badge.textContent = 'Saved';
      badge.classList.add('show');
      clearTimeout(savedTimer);
      savedTimer = setTimeout(() => badge.classList.remove('show'), 1600);
      if (old && state.bufferOn) {
        const changed = CAPTURE_KEYS.some((k) => old[k] !== next[k]);
        if (changed || next.clipSeconds > old.clipSeconds) restartBuffer();
      }
    } catch (e) {
      toastFailure(e, "Couldn't save settings");
      renderSettings();
    }
  });
  settingsQueue = run.catch(() => {});
  return run;
}

// What each hotkey does, for a combination the other one holds.
const HOTKEY_ACTIONS = { clipHotkey: 'saves clips', recordHotkey: 'starts and finishes recordings' };
const HOTKEY_HINT = 'Click a field, then press the keys. Esc cancels.';

// While a field waits for keys the native side lets the hotkeys go, so a press reaches the field
// instead of saving a clip; in the settings' queue, so a new hotkey is stored before they return.
function pauseHotkeys(paused) {
  const run = settingsQueue.then(() => invoke('hotkeys_pause', { paused }));
  settingsQueue = run.catch(() => {});
  return run.then(() => true, (e) => {
    toastFailure(e, paused ? "Couldn't free the hotkeys" : "Couldn't take the hotkeys back");
    return false;
  });
}

function renderHotkeyHint() {
  const hint = $('hotkey-hint');
  const s = state.settings;
  if (state.hotkeyRefusal) {
    hint.textContent = state.hotkeyRefusal;
    hint.classList.add('warn');
  } else if (s && s.recordHotkey === s.clipHotkey) {
    hint.textContent = 'Both hotkeys are the same key: it saves clips only.';
    hint.classList.add('warn');
  } else {
    hint.textContent = HOTKEY_HINT;
    hint.classList.remove('warn');
  }
}

// The other action that holds `text` already, in words, or null.
function hotkeyHolder(key, text) {
  const s = state.settings;
  if (!s) return null;
  for (const other of Object.keys(HOTKEY_ACTIONS)) {
    if (other !== key && s[other] === text) return `${text} already ${HOTKEY_ACTIONS[other]}. Choose another combination.`;
  }
  return null;
}

function wireHotkeyField(input) {
  const key = input.dataset.key;
  const held = new Set();
  const showHeld = (e) => {
    const mods = hotkeyModifiers(e, held);
    input.value = mods.length ? `${mods.join('+')}+…` : '';
  };
  const refuse = (why) => {
    state.hotkeyRefusal = why;
    input.setAttribute('aria-invalid', why ? 'true' : 'false');
    renderHotkeyHint();
    // The reason sits under the fields, which may be the bottom of the window.
    if (why) $('hotkey-hint').scrollIntoView({ block: 'nearest' });
  };
  const restore = () => {
    if (state.hotkeyField !== key) return;
    state.hotkeyField = null;
    held.clear();
    input.dataset.recording = '';
    input.classList.remove('recording');
    input.placeholder = '';
    refuse(null);
    if (state.settings) input.value = state.settings[key];
    // The mark goes once the hotkeys in force are taken again.
    pauseHotkeys(false).then(() => { if (state.hotkeyField !== key) delete input.dataset.keysFree; });
  };
  input.addEventListener('focus', () => {
    state.hotkeyField = key;
    input.dataset.recording = '1';
    input.classList.add('recording');
    input.value = '';
    input.placeholder = 'Press keys…';
    // Marked once the native side has let the hotkeys go: from then on every key reaches the field.
    pauseHotkeys(true).then((freed) => { if (freed && state.hotkeyField === key) input.dataset.keysFree = '1'; });
  });
  input.addEventListener('blur', restore);
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Tab' && !e.ctrlKey && !e.altKey && !e.metaKey && !held.has('Super')) return;
    e.preventDefault();
    e.stopPropagation();
    if (e.key === 'Escape') { input.blur(); return; }
    const mod = modifierOfKey(e);
    if (mod) held.add(mod);
    const text = hotkeyText(e, held);
    if (text === null) { showHeld(e); return; }
    const why = hotkeyRefusal(e, held) || hotkeyHolder(key, text);
    if (why) {
      input.value = text;
      refuse(why);
      return;
    }
    input.dataset.recording = '';
    input.value = text;
    if (!state.settings || state.settings[key] !== text) applySettings({ [key]: text });
    input.blur();
  });
  input.addEventListener('keyup', (e) => {
    const mod = modifierOfKey(e);
    if (mod) held.delete(mod);
    if (input.dataset.recording === '1' && !state.hotkeyRefusal) showHeld(e);
  });
}

function wireSettings() {
  for (const input of document.querySelectorAll('#page-settings [data-key]')) {
    if (input.classList.contains('hotkey')) { wireHotkeyField(input); continue; }
    input.addEventListener('change', () => {
      let v;
      if (input.type === 'checkbox') v = input.checked;
      else if (input.dataset.type === 'number') v = Number(input.value);
      else v = input.value;
      applySettings({ [input.dataset.key]: v });
    });
  }
  // A field left waiting while the player goes to a game would keep the hotkeys away.
  window.addEventListener('blur', () => {
    if (state.hotkeyField && document.activeElement) document.activeElement.blur();
  });
  $('sources-refresh').addEventListener('click', () => loadSources(true));
  $('source-dialog-close').addEventListener('click', () => $('source-dialog').close());
  $('source-dialog').addEventListener('click', (e) => {
    if (e.target === $('source-dialog')) $('source-dialog').close();
  });
}
