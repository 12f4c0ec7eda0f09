// The capture card: replay buffer switch, clip saves and recordings.

function clipLengthText() {
  return formatClipLength(state.settings ? state.settings.clipSeconds : 30);
}

function renderCapture() {
  const sw = $('buffer-switch');
  const busy = state.bufferBusy;
  sw.checked = busy === 'starting' || busy === 'restarting' ? true : busy === 'stopping' ? false : state.bufferOn;
  sw.disabled = !!busy;
  const status = {
    starting: 'Starting…',
    stopping: 'Stopping…',
    restarting: 'Restarting with new settings…',
  }[busy] || (state.bufferOn ? bufferFillText() : 'Off');
  $('buffer-status').textContent = status;
  document.querySelector('.capture-buffer').classList.toggle('on', state.bufferOn && !busy);

  const clip = $('clip-button');
  clip.classList.toggle('busy', state.saving > 0);
  clip.setAttribute('aria-busy', state.saving > 0 ? 'true' : 'false');
  $('clip-label').textContent = state.saving > 0 ? 'Saving…' : 'Save clip';

  const rec = $('record-button');
  rec.setAttribute('aria-label', state.recording ? 'Finish recording' : 'Start recording');
  rec.classList.toggle('recording', state.recording);
  rec.classList.toggle('busy', !!state.recordBusy);
  rec.disabled = !!state.recordBusy;
  $('record-label').textContent = state.recordBusy === 'starting' ? 'Starting…'
    : state.recordBusy === 'finishing' ? 'Saving…'
      : state.recording ? 'Finish' : 'Record';
  // The finishing label and key take the timer's room.
  $('record-timer').hidden = !state.recording || state.recordBusy === 'finishing';

  const sideBuffer = $('side-buffer');
  sideBuffer.classList.toggle('on', state.bufferOn);
  sideBuffer.querySelector('span').textContent = state.bufferOn ? `Buffer on · ${clipLengthText()}` : 'Buffer off';
  $('side-rec').hidden = !state.recording;
  for (const note of document.querySelectorAll('.restart-note')) note.hidden = !(state.bufferOn || busy);
  tickTimer();
  renderLibraryStats();
}

// How much the running buffer holds: a clip right after a start is as long as the time since.
function bufferFillText() {
  const s = state.settings || {};
  const quality = `${s.resolution === 'native' ? 'Native' : s.resolution || '1080p'}${s.fps || 60}`;
  const held = state.bufferStartedAt === null ? null : (Date.now() - state.bufferStartedAt) / 1000;
  return formatBufferFill(held, s.clipSeconds || 30, quality);
}

function tickTimer() {
  if (state.bufferOn && !state.bufferBusy && state.bufferStartedAt !== null) {
    $('buffer-status').textContent = bufferFillText();
  }
  if (!state.recording) return;
  const text = state.recordingStartedAt ? formatClock(Date.now() - state.recordingStartedAt) : '00:00';
  $('record-timer').textContent = text;
  $('side-rec').querySelector('b').textContent = text;
}
setInterval(tickTimer, 250);

const BUFFER_STOPPED = 'The replay buffer stopped unexpectedly. Turn it on again to keep buffering.';
const RECORDING_STOPPED = 'The recording stopped unexpectedly. Saving what was recorded…';

// The native side's word on what runs, or null after showing why it could not be read.
async function readCaptureState() {
  try {
    const cs = await invoke('capture_state');
    return {
      bufferOn: !!cs.bufferOn,
      recording: !!cs.recording,
      recordingStartedAt: typeof cs.recordingStartedAt === 'number' ? cs.recordingStartedAt : null,
    };
  } catch (e) {
    toastFailure(e, "Couldn't read what is capturing");
    return null;
  }
}

async function startBuffer() {
  await invoke('buffer_start');
  state.bufferOn = true;
  state.bufferStartedAt = Date.now();
}

// A stop that fails leaves the switch as the native side says, after showing why.
async function stopBuffer() {
  try {
    await invoke('buffer_stop');
    state.bufferOn = false;
    return true;
  } catch (e) {
    toastFailure(e, "Couldn't stop the replay buffer");
    const cs = await readCaptureState();
    if (cs) state.bufferOn = cs.bufferOn;
    return false;
  }
}

function setBuffer(on) {
  return queueCapture(async () => {
    if (on === state.bufferOn) { renderCapture(); return; }
    state.bufferBusy = on ? 'starting' : 'stopping';
    renderCapture();
    if (on) {
      try {
        await startBuffer();
      } catch (e) {
        toastFailure(e, "Couldn't start the replay buffer");
        await stopBuffer();
      }
    } else {
      await stopBuffer();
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
    if (await stopBuffer()) {
      try {
        await startBuffer();
        toast('Replay buffer restarted with the new settings.', 'info');
      } catch (e) {
        toastFailure(e, "Couldn't restart the replay buffer");
        await stopBuffer();
      }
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

// One press, one clip: a press while a clip is being cut is part of that save.
let clipSaving = null;
function saveClip() {
  if (clipSaving) return clipSaving;
  clipSaving = (async () => {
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
    clipSaving = null;
    renderCapture();
  })();
  return clipSaving;
}

// While the buffer starts or restarts it holds nothing to save yet; the press says so.
function bufferNotReady() {
  if (state.bufferBusy === 'restarting') {
    toast('The replay buffer is restarting with the new settings. Press again in a moment to save a clip.', 'error');
    return true;
  }
  if (state.bufferBusy === 'starting') {
    toast('The replay buffer is starting. Press again in a moment to save a clip.', 'error');
    return true;
  }
  return false;
}

function clipHotkeyPressed() {
  if (bufferNotReady()) return;
  if (state.bufferOn) saveClip();
  else toast('The replay buffer is off. Turn it on to save clips.', 'error');
}

// Recordings start and finish one after another; a stop report waits for the step under way.
let recordQueue = Promise.resolve();
function queueRecord(job) {
  const run = recordQueue.then(job, job);
  recordQueue = run.catch(() => {});
  return run;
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
  state.recordBusy = state.recording ? 'finishing' : 'starting';
  queueRecord(() => (state.recording ? finishRecording() : startRecording()));
}

// The second click of a double click is not a second press.
function onCaptureClick(action) {
  return (e) => { if (!(e && e.detail > 1)) action(); };
}

// A stop is handled once what the page has under way for that capture is over, and against what
// the native side says then: a stop that came before a start's answer is not lost, and one from
// a capture the page no longer runs stops nothing.
function onCaptureStopped(payload) {
  const what = payload && payload.what;
  if (what === 'recording') {
    queueRecord(async () => {
      const cs = await readCaptureState();
      if (!cs) return;
      if (!cs.recording) {
        state.recording = false;
        state.recordingStartedAt = null;
        renderCapture();
        return;
      }
      state.recording = true;
      state.recordingStartedAt = state.recordingStartedAt || cs.recordingStartedAt;
      toast(RECORDING_STOPPED, 'error');
      await finishRecording();
    });
  } else if (what === 'buffer') {
    queueCapture(async () => {
      const cs = await readCaptureState();
      if (!cs || cs.bufferOn) return;
      if (state.bufferOn) toast(BUFFER_STOPPED, 'error');
      // Waits for the stop under way of the dead buffer, so the switch turns off when it is over.
      await stopBuffer();
      renderCapture();
    });
  }
}

function wireCapture() {
  $('buffer-switch').addEventListener('change', (e) => setBuffer(e.target.checked));
  $('clip-button').addEventListener('click', onCaptureClick(() => { if (!bufferNotReady()) saveClip(); }));
  $('record-button').addEventListener('click', onCaptureClick(toggleRecording));
  $('source-chip').addEventListener('click', openSourceDialog);
}
