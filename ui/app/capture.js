// The capture card: replay buffer switch, clip saves and recordings.

function clipLengthText() {
  return formatClipLength(state.settings ? state.settings.clipSeconds : 30);
}

function renderCapture() {
  const s = state.settings || {};
  const sw = $('buffer-switch');
  const busy = state.bufferBusy;
  sw.checked = busy === 'starting' || busy === 'restarting' ? true : busy === 'stopping' ? false : state.bufferOn;
  sw.disabled = !!busy;
  const quality = `${s.resolution === 'native' ? 'Native' : s.resolution || '1080p'}${s.fps || 60}`;
  const status = {
    starting: 'Starting…',
    stopping: 'Stopping…',
    restarting: 'Restarting with new settings…',
  }[busy] || (state.bufferOn ? `Keeping ${clipLengthText()} · ${quality}` : 'Off');
  $('buffer-status').textContent = status;
  document.querySelector('.capture-buffer').classList.toggle('on', state.bufferOn && !busy);

  const clip = $('clip-button');
  clip.classList.toggle('busy', state.saving > 0);
  clip.querySelector('span').textContent = state.saving > 0 ? 'Saving…' : 'Save clip';

  const rec = $('record-button');
  rec.setAttribute('aria-label', state.recording ? 'Finish recording' : 'Start recording');
  rec.classList.toggle('recording', state.recording);
  rec.classList.toggle('busy', !!state.recordBusy);
  rec.disabled = !!state.recordBusy;
  $('record-label').textContent = state.recordBusy === 'starting' ? 'Starting…'
    : state.recordBusy === 'finishing' ? 'Saving…'
      : state.recording ? 'Finish' : 'Record';
  $('record-timer').hidden = !state.recording;

  const sideBuffer = $('side-buffer');
  sideBuffer.classList.toggle('on', state.bufferOn);
  sideBuffer.querySelector('span').textContent = state.bufferOn ? `Buffer on · ${clipLengthText()}` : 'Buffer off';
  $('side-rec').hidden = !state.recording;
  tickTimer();
  renderLibraryStats();
}

function tickTimer() {
  if (!state.recording) return;
  const text = state.recordingStartedAt ? formatClock(Date.now() - state.recordingStartedAt) : '00:00';
  $('record-timer').textContent = text;
  $('side-rec').querySelector('b').textContent = text;
}
setInterval(tickTimer, 250);

function setBuffer(on) {
  return queueCapture(async () => {
    if (on === state.bufferOn) { renderCapture(); return; }
    state.bufferBusy = on ? 'starting' : 'stopping';
    renderCapture();
    if (on) {
      try {
        await invoke('buffer_start');
        state.bufferOn = true;
      } catch (e) {
        toastFailure(e, "Couldn't start the replay buffer");
        await invoke('buffer_stop').catch(() => {});
        state.bufferOn = false;
      }
    } else {
      try { await invoke('buffer_stop'); } catch (e) { toastFailure(e); }
      state.bufferOn = false;
    }
    state.bufferBusy = '';
    renderCapture();
  });
}

// A running buffer picks up capture settings only when it starts.
function restartBuffer() {
  return queueCapture(async () => {
    if (!state.bufferOn) return;
    state.bufferBusy = 'restarting';
    renderCapture();
    try { await invoke('buffer_stop'); } catch (e) { toastFailure(e); }
    state.bufferOn = false;
    try {
      await invoke('buffer_start');
      state.bufferOn = true;
      toast('Replay buffer restarted with the new settings.', 'info');
    } catch (e) {
      toastFailure(e, "Couldn't restart the replay buffer");
      await invoke('buffer_stop').catch(() => {});
    }
    state.bufferBusy = '';
    renderCapture();
  });
}

// Shows the saved clip or recording as a toast with its thumbnail, once the library lists it.
async function announceSaved(saved, title) {
  await loadLibrary();
  const entry = state.clips.find((c) => c.path === saved.file);
  const name = entry ? entry.name : String(saved.file || '').split('/').pop();
  toast(title, 'info', {
    detail: baseName(name),
    thumb: entry ? thumbUrl(entry) : null,
    onClick: entry ? () => openPlayer(entry) : null,
  });
}

async function saveClip() {
  state.saving++;
  renderCapture();
  try {
    const r = await invoke('clip_save');
    if (r && r.error) toast(r.error, 'error');
    else if (r) await announceSaved(r, `Clip saved (${Math.round(r.duration || 0)}s)`);
  } catch (e) {
    toastFailure(e, "Couldn't save the clip");
  }
  state.saving--;
  renderCapture();
}

async function startRecording() {
  state.recordBusy = 'starting';
  renderCapture();
  try {
    const r = await invoke('record_start');
    state.recording = true;
    state.recordingStartedAt = r && typeof r.startedAt === 'number' ? r.startedAt : Date.now();
  } catch (e) {
    toastFailure(e, "Couldn't start recording");
  }
  state.recordBusy = '';
  renderCapture();
}

async function finishRecording() {
  state.recordBusy = 'finishing';
  renderCapture();
  try {
    const r = await invoke('record_finish');
    state.recording = false;
    if (r && r.error) toast(r.error, 'error');
    else if (r) await announceSaved(r, `Recording saved (${formatDuration(r.duration) || '0:00'})`);
  } catch (e) {
    // The recording has left the native side either way.
    state.recording = false;
    toastFailure(e, "Couldn't save recording");
  }
  state.recordingStartedAt = state.recording ? state.recordingStartedAt : null;
  state.recordBusy = '';
  renderCapture();
}

function toggleRecording() {
  if (state.recordBusy) return;
  if (state.recording) finishRecording(); else startRecording();
}

function onCaptureStopped(payload) {
  const what = payload && payload.what;
  if (what === 'recording') {
    if (!state.recording || state.recordBusy === 'finishing') return;
    toast('The recording stopped unexpectedly. Saving what was recorded…', 'error');
    finishRecording();
  } else if (what === 'buffer') {
    if (!state.bufferOn) return;
    toast('The replay buffer stopped unexpectedly. Turn it on again to keep buffering.', 'error');
    queueCapture(async () => {
      await invoke('buffer_stop').catch(() => {});
      state.bufferOn = false;
      renderCapture();
    });
  }
}

function wireCapture() {
  $('buffer-switch').addEventListener('change', (e) => setBuffer(e.target.checked));
  $('clip-button').addEventListener('click', saveClip);
  $('record-button').addEventListener('click', toggleRecording);
  $('source-chip').addEventListener('click', openSourceDialog);
}
