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
  const hint = $('hotkey-hint');
  if (s.recordHotkey === s.clipHotkey) {
    hint.textContent = 'Both hotkeys are the same key: it saves clips only.';
    hint.classList.add('warn');
  } else {
    hint.textContent = 'Click a field, then press the keys. Esc cancels.';
    hint.classList.remove('warn');
  }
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

function wireHotkeyField(input) {
  const key = input.dataset.key;
  const restore = () => {
    input.dataset.recording = '';
    input.classList.remove('recording');
    input.placeholder = '';
    if (state.settings) input.value = state.settings[key];
  };
  input.addEventListener('focus', () => {
    input.dataset.recording = '1';
    input.classList.add('recording');
    input.value = '';
    input.placeholder = 'Press keys…';
  });
  input.addEventListener('blur', restore);
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Tab' && !e.ctrlKey && !e.altKey && !e.metaKey) return;
    e.preventDefault();
    e.stopPropagation();
    if (e.key === 'Escape') { input.blur(); return; }
    const text = hotkeyText(e);
    if (text === null) {
      const mods = hotkeyModifiers(e);
      input.value = mods.length ? `${mods.join('+')}+…` : '';
      return;
    }
    input.dataset.recording = '';
    input.value = text;
    input.blur();
    if (!state.settings || state.settings[key] !== text) applySettings({ [key]: text });
  });
  input.addEventListener('keyup', (e) => {
    if (input.dataset.recording !== '1') return;
    const mods = hotkeyModifiers(e);
    input.value = mods.length ? `${mods.join('+')}+…` : '';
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
  $('sources-refresh').addEventListener('click', () => loadSources(true));
  $('source-dialog-close').addEventListener('click', () => $('source-dialog').close());
  $('source-dialog').addEventListener('click', (e) => {
    if (e.target === $('source-dialog')) $('source-dialog').close();
  });
}
