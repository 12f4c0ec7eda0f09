'use strict';
const { invoke } = window.tolvecam;

const FIELDS = [
  ['clipSeconds', 'Clip length', 'select', [15, 30, 60, 120, 300, 600]],
  ['clipHotkey', 'Clip hotkey', 'text'],
  ['recordHotkey', 'Record hotkey', 'text'],
  ['autoStartBuffer', 'Start buffer automatically', 'check'],
  ['discordPresence', 'Discord status', 'check'],
  ['resolution', 'Resolution', 'select', ['720p', '1080p', '1440p', 'native']],
  ['fps', 'Frame rate', 'select', [30, 60]],
  ['systemAudio', 'System audio', 'check'],
  ['micAudio', 'Microphone', 'check'],
];

function renderSettings(settings) {
  const form = document.getElementById('settings');
  form.replaceChildren();
  for (const [key, label, kind, options] of FIELDS) {
    const row = document.createElement('label');
    row.className = 'row';
    const text = document.createElement('span');
    text.textContent = label;
    let input;
    if (kind === 'select') {
      input = document.createElement('select');
      for (const o of options) {
        const opt = document.createElement('option');
        opt.value = String(o);
        opt.textContent = String(o);
        input.append(opt);
      }
      input.value = String(settings[key]);
      input.addEventListener('change', () => {
        const v = typeof options[0] === 'number' ? Number(input.value) : input.value;
        save({ [key]: v });
      });
    } else if (kind === 'check') {
      input = document.createElement('input');
      input.type = 'checkbox';
      input.checked = !!settings[key];
      input.addEventListener('change', () => save({ [key]: input.checked }));
    } else {
      input = document.createElement('input');
      input.type = 'text';
      input.value = settings[key];
      input.addEventListener('change', () => save({ [key]: input.value }));
    }
    input.name = key;
    input.setAttribute('aria-label', label);
    row.append(text, input);
    form.append(row);
  }
}

async function save(patch) {
  const error = document.getElementById('settings-error');
  try {
    renderSettings(await invoke('settings_set', { patch }));
    error.textContent = '';
  } catch (e) {
    error.textContent = String(e);
  }
}

async function start() {
  const info = await invoke('app_info');
  document.getElementById('version').textContent = 'v' + info.version;
  document.getElementById('clips-dir').textContent = info.clipsDir;
  renderSettings(await invoke('settings_get'));
}

start();
