// Application entry, navigation, native events and the start of the page.

async function enterApp(user) {
  state.user = user || null;
  state.inApp = true;
  $('boot').hidden = true;
  $('login').hidden = true;
  $('app').hidden = false;
  renderAccount();
  const first = !state.appStarted;
  state.appStarted = true;
  if (first) showPage(state.page);
  const cs = await readCaptureState();
  if (cs) {
    state.bufferOn = cs.bufferOn;
    state.recording = cs.recording;
    state.recordingStartedAt = cs.recordingStartedAt;
  }
  renderCapture();
  loadLibrary();
  if (first) loadSources();
  if (state.settings && state.settings.autoStartBuffer && !state.bufferOn) setBuffer(true);
}

function showPage(page) {
  state.page = page;
  for (const b of document.querySelectorAll('.nav-item')) {
    if (b.dataset.page === page) b.setAttribute('aria-current', 'page');
    else b.removeAttribute('aria-current');
  }
  $('page-clips').hidden = page !== 'clips';
  $('page-settings').hidden = page !== 'settings';
  if (page === 'settings' && state.sources === null) loadSources();
}

function wireEvents() {
  listen('toast', (p) => {
    if (p && typeof p.message === 'string') toast(p.message, p.kind === 'error' ? 'error' : 'info');
  });
  listen('library:changed', () => { if (state.appStarted) loadLibrary(); });
  listen('capture:stopped', (p) => { if (state.appStarted) onCaptureStopped(p); });
  // A press that reached the native side before a hotkey field freed the keys is the field's.
  listen('hotkey:clip', () => { if (state.inApp && !state.hotkeyField) clipHotkeyPressed(); });
  listen('hotkey:record', () => { if (state.inApp && !state.hotkeyField) toggleRecording(); });
}

async function start() {
  wireEvents();
  wireLogin();
  wireCapture();
  wirePlayer();
  wireSettings();
  for (const b of document.querySelectorAll('.nav-item')) {
    b.addEventListener('click', () => showPage(b.dataset.page));
  }
  $('open-folder').addEventListener('click', async () => {
    try { await invoke('library_reveal', { name: null }); } catch (e) { toastFailure(e); }
  });
  $('sign-out').addEventListener('click', signOut);

  try {
    state.info = await invoke('app_info');
    $('version').textContent = `Tolvecam ${state.info.version}`;
    $('clips-dir').textContent = state.info.clipsDir;
  } catch (e) {
    toastFailure(e);
  }
  try {
    state.settings = await invoke('settings_get');
  } catch (e) {
    toastFailure(e, "Couldn't read settings");
  }
  renderSettings();

  try {
    state.authConfigured = (await invoke('auth_configured')) === true;
  } catch (e) {
    toastFailure(e);
    state.authConfigured = false;
  }
  if (!state.authConfigured) { enterApp(null); return; }
  let user = null;
  try {
    const r = await invoke('auth_user');
    user = r && r.user ? r.user : null;
  } catch (e) {
    toastFailure(e);
  }
  if (user) enterApp(user); else showLogin('', 'info');
}

start();
