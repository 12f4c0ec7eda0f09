'use strict';
// The Tolvecam page: login, capture card, clip library with player, settings.
// Every native call goes through window.tolvecam; a rejected call is shown as a toast.
(function () {
  const { invoke, listen, assetUrl } = window.tolvecam;
  const $ = (id) => document.getElementById(id);

  // ---------------------------------------------------------------- formatting

  function errorText(e) {
    if (typeof e === 'string') return e;
    if (e && typeof e.message === 'string') return e.message;
    return String(e);
  }

  function pad2(n) { return String(n).padStart(2, '0'); }

  // 7 -> "0:07", 3723 -> "1:02:03"
  function formatDuration(seconds) {
    if (typeof seconds !== 'number' || !isFinite(seconds) || seconds < 0) return '';
    const s = Math.round(seconds);
    const h = Math.floor(s / 3600);
    const m = Math.floor((s % 3600) / 60);
    return h > 0 ? `${h}:${pad2(m)}:${pad2(s % 60)}` : `${m}:${pad2(s % 60)}`;
  }

  // The running recording's clock, always with two digits for minutes.
  function formatClock(ms) {
    const s = Math.max(0, Math.floor(ms / 1000));
    const h = Math.floor(s / 3600);
    const m = Math.floor((s % 3600) / 60);
    return h > 0 ? `${h}:${pad2(m)}:${pad2(s % 60)}` : `${pad2(m)}:${pad2(s % 60)}`;
  }

  function formatSize(bytes) {
    if (typeof bytes !== 'number' || !isFinite(bytes)) return '';
    const units = ['B', 'KB', 'MB', 'GB', 'TB'];
    let v = bytes;
    let i = 0;
    while (v >= 1000 && i < units.length - 1) { v /= 1000; i++; }
    return `${i === 0 ? v : v.toFixed(v < 10 ? 1 : 0)} ${units[i]}`;
  }

  function formatDate(ms) {
    if (!ms) return '';
    const d = new Date(ms);
    const now = new Date();
    const time = d.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
    const day = new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
    const today = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
    if (day === today) return `Today, ${time}`;
    if (day === today - 86400000) return `Yesterday, ${time}`;
    const opts = { day: 'numeric', month: 'short' };
    if (d.getFullYear() !== now.getFullYear()) opts.year = 'numeric';
    return `${d.toLocaleDateString(undefined, opts)}, ${time}`;
  }

  function formatClipLength(seconds) {
    return seconds >= 60 ? `${seconds / 60} min` : `${seconds} s`;
  }

  function formatClipLengthLong(seconds) {
    if (seconds < 60) return `${seconds} seconds`;
    const m = seconds / 60;
    return m === 1 ? '1 minute' : `${m} minutes`;
  }

  function baseName(name) { return name.replace(/\.mp4$/i, ''); }

  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  const SVG_NS = 'http://www.w3.org/2000/svg';
  const ICONS = {
    rename: 'M4 20h4L19 9l-4-4L4 16zM13.5 6.5l4 4',
    reveal: 'M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2zM12 11v5M9.5 13.5L12 11l2.5 2.5',
    trash: 'M5 7h14M10 7V5h4v2M7 7l1 12h8l1-12',
    play: 'M8 5v14l11-7z',
    close: 'M6 6l12 12M18 6L6 18',
    screen: 'M3 5h18v12H3zM9 21h6M12 17v4',
  };
  function icon(name) {
    const svg = document.createElementNS(SVG_NS, 'svg');
    svg.setAttribute('viewBox', '0 0 24 24');
    svg.setAttribute('aria-hidden', 'true');
    const path = document.createElementNS(SVG_NS, 'path');
    path.setAttribute('d', ICONS[name]);
    svg.append(path);
    return svg;
  }

  // ---------------------------------------------------------------- state

  const state = {
    info: null,
    settings: null,
    user: null,
    authConfigured: false,
    inApp: false,
    appStarted: false,
    page: 'clips',
    bufferOn: false,
    bufferBusy: '',          // '', 'starting', 'stopping', 'restarting'
    recording: false,
    recordingStartedAt: null,
    recordBusy: '',          // '', 'starting', 'finishing'
    saving: 0,
    clips: [],
    libraryLoaded: false,
    renaming: null,
    sources: null,
    sourcesLoading: null,
    sourcesError: '',
  };

  // Capture commands run one after another so a restart never overlaps a toggle.
  let captureQueue = Promise.resolve();
  function queueCapture(job) {
    const run = captureQueue.then(job, job);
    captureQueue = run.catch(() => {});
    return run;
  }

  // ---------------------------------------------------------------- toasts

  const TOAST_LIMIT = 5;
  function toast(message, kind, extra) {
    const opts = extra || {};
    const isError = kind === 'error';
    const node = el('div', `toast ${isError ? 'error' : 'info'}`);
    node.dataset.kind = isError ? 'error' : 'info';
    node.setAttribute('role', isError ? 'alert' : 'status');
    if (opts.thumb) {
      const img = el('img', 'toast-thumb');
      img.alt = '';
      img.src = opts.thumb;
      img.addEventListener('error', () => img.remove());
      node.append(img);
    } else {
      node.append(el('i', 'toast-mark'));
    }
    const body = el('div', 'toast-body');
    body.append(el('div', 'toast-message', message));
    if (opts.detail) body.append(el('div', 'toast-detail', opts.detail));
    node.append(body);
    const close = el('button', 'toast-close');
    close.type = 'button';
    close.setAttribute('aria-label', 'Dismiss');
    close.append(icon('close'));
    node.append(close);

    let timer = null;
    const dismiss = () => {
      clearTimeout(timer);
      node.classList.add('leaving');
      setTimeout(() => node.remove(), 180);
    };
    const arm = () => { timer = setTimeout(dismiss, isError ? 8000 : 5000); };
    close.addEventListener('click', (e) => { e.stopPropagation(); dismiss(); });
    node.addEventListener('mouseenter', () => clearTimeout(timer));
    node.addEventListener('mouseleave', arm);
    if (opts.onClick) {
      node.classList.add('clickable');
      node.addEventListener('click', () => { opts.onClick(); dismiss(); });
    }
    const box = $('toasts');
    box.append(node);
    while (box.children.length > TOAST_LIMIT) box.firstElementChild.remove();
    arm();
  }

  function toastFailure(e, prefix) {
    const text = errorText(e);
    toast(prefix ? `${prefix}: ${text}` : text, 'error');
  }

  // ---------------------------------------------------------------- login

  function showLogin(message, kind) {
    state.inApp = false;
    $('boot').hidden = true;
    $('app').hidden = true;
    $('login').hidden = false;
    setLoginMessage(message || '', kind || 'error');
    setLoginBusy(null);
    const email = $('login-email');
    if (!email.value) email.focus(); else $('login-password').focus();
  }

  function setLoginMessage(text, kind) {
    const m = $('login-message');
    m.textContent = text;
    m.dataset.kind = kind || 'error';
  }

  const LOGIN_BUTTONS = ['login-signin', 'login-signup', 'login-google', 'login-forgot'];
  function setLoginBusy(which) {
    for (const id of LOGIN_BUTTONS) {
      const b = $(id);
      b.disabled = which !== null;
      b.classList.toggle('busy', which === id);
    }
    $('login-email').disabled = which !== null;
    $('login-password').disabled = which !== null;
  }

  function loginFields() {
    return { email: $('login-email').value.trim(), password: $('login-password').value };
  }

  function handleAuthResult(r) {
    if (r && r.user) {
      $('login-password').value = '';
      enterApp(r.user);
      return;
    }
    setLoginBusy(null);
    if (r && r.needsConfirm) {
      setLoginMessage('Check your inbox to confirm your account, then sign in.', 'info');
    } else {
      setLoginMessage((r && r.error) || 'Sign-in failed. Try again.', 'error');
    }
  }

  async function authCall(button, command, args, pending) {
    setLoginBusy(button);
    setLoginMessage(pending || '', 'info');
    try {
      handleAuthResult(await invoke(command, args));
    } catch (e) {
      setLoginBusy(null);
      setLoginMessage(errorText(e), 'error');
      toastFailure(e);
    }
  }

  function wireLogin() {
    $('login-form').addEventListener('submit', (e) => {
      e.preventDefault();
      const { email, password } = loginFields();
      if (!email || !password) { setLoginMessage('Enter your email and password.', 'error'); return; }
      authCall('login-signin', 'auth_sign_in', { email, password }, 'Signing in…');
    });
    $('login-signup').addEventListener('click', () => {
      const { email, password } = loginFields();
      if (!email || !password) {
        setLoginMessage('Enter an email and a password for your new account.', 'error');
        return;
      }
      authCall('login-signup', 'auth_sign_up', { email, password }, 'Creating your account…');
    });
    $('login-google').addEventListener('click', () => {
      authCall('login-google', 'auth_google', {}, 'Finish signing in with Google in your browser…');
    });
    $('login-forgot').addEventListener('click', async () => {
      const { email } = loginFields();
      if (!email) {
        setLoginMessage('Enter your email first, then choose “Forgot password?”.', 'error');
        $('login-email').focus();
        return;
      }
      setLoginBusy('login-forgot');
      setLoginMessage('', 'info');
      try {
        const r = await invoke('auth_reset_password', { email });
        if (r && r.error) setLoginMessage(r.error, 'error');
        else setLoginMessage(`We sent a password reset link to ${email}.`, 'info');
      } catch (e) {
        setLoginMessage(errorText(e), 'error');
        toastFailure(e);
      }
      setLoginBusy(null);
    });
  }

  function renderAccount() {
    const box = $('account');
    const user = state.user;
    box.hidden = !user;
    if (!user) return;
    $('account-name').textContent = user.name || user.email || 'Signed in';
    $('account-email').textContent = user.email && user.email !== user.name ? user.email : '';
    const avatar = $('account-avatar');
    avatar.replaceChildren();
    const initials = (user.name || user.email || '?').trim().split(/\s+/).slice(0, 2)
      .map((w) => w[0]).join('').toUpperCase();
    avatar.textContent = initials;
    if (user.avatar) {
      const img = el('img');
      img.alt = '';
      img.referrerPolicy = 'no-referrer';
      img.addEventListener('load', () => { avatar.textContent = ''; avatar.append(img); });
      img.src = user.avatar;
    }
  }

  async function signOut() {
    const button = $('sign-out');
    button.disabled = true;
    // Nothing keeps capturing behind the login screen; a running recording is saved first.
    if (state.recording) await finishRecording();
    if (state.bufferOn) await setBuffer(false);
    try { await invoke('auth_sign_out'); } catch (e) { toastFailure(e); }
    button.disabled = false;
    state.user = null;
    renderAccount();
    if (state.authConfigured) showLogin('', 'info');
  }

  // ---------------------------------------------------------------- application entry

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
    try {
      const cs = await invoke('capture_state');
      state.bufferOn = !!cs.bufferOn;
      state.recording = !!cs.recording;
      state.recordingStartedAt = typeof cs.recordingStartedAt === 'number' ? cs.recordingStartedAt : null;
    } catch (e) {
      toastFailure(e);
    }
    renderCapture();
    loadLibrary();
    if (first) loadSources();
    if (state.settings && state.settings.autoStartBuffer && !state.bufferOn) setBuffer(true);
  }

  // ---------------------------------------------------------------- navigation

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

  // ---------------------------------------------------------------- capture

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

  // ---------------------------------------------------------------- library

  let libraryLoading = null;
  let libraryDirty = false;
  // Coalesces reloads: a change during a load triggers exactly one more load.
  function loadLibrary() {
    if (libraryLoading) { libraryDirty = true; return libraryLoading; }
    libraryLoading = (async () => {
      do {
        libraryDirty = false;
        try {
          const list = await invoke('library_list');
          state.clips = Array.isArray(list) ? list : [];
        } catch (e) {
          toastFailure(e, "Couldn't list clips");
        }
        state.libraryLoaded = true;
        renderLibrary();
      } while (libraryDirty);
      libraryLoading = null;
    })();
    return libraryLoading;
  }

  function thumbUrl(entry) {
    return entry.thumb ? `${assetUrl(entry.thumb)}?v=${Math.round(entry.mtime || 0)}` : null;
  }

  function kindLabel(kind) { return kind === 'recording' ? 'Recording' : 'Clip'; }

  function buildCard(entry) {
    const card = el('article', 'clip-card');
    card.setAttribute('role', 'listitem');
    card.dataset.name = entry.name;

    const thumb = el('button', 'clip-thumb');
    thumb.type = 'button';
    thumb.setAttribute('aria-label', 'Play');
    const img = el('img');
    img.alt = '';
    img.decoding = 'async';
    img.addEventListener('error', () => { img.hidden = true; });
    img.addEventListener('load', () => { img.hidden = false; });
    const placeholder = el('span', 'thumb-placeholder');
    placeholder.append(icon('screen'));
    const play = el('span', 'play-badge');
    play.append(icon('play'));
    thumb.append(placeholder, img, el('span', 'kind-badge'), el('span', 'duration-badge'), play);
    thumb.addEventListener('click', () => openPlayer(card.entry));

    const body = el('div', 'clip-body');
    const nameRow = el('div', 'clip-name-row');
    nameRow.append(el('div', 'clip-name'));
    body.append(nameRow, el('div', 'clip-meta'));

    const actions = el('div', 'clip-actions');
    const action = (label, iconName, handler, extraClass) => {
      const b = el('button', `icon-btn${extraClass ? ' ' + extraClass : ''}`);
      b.type = 'button';
      b.setAttribute('aria-label', label);
      b.title = label;
      b.append(icon(iconName));
      b.addEventListener('click', () => handler(card.entry));
      actions.append(b);
    };
    action('Rename', 'rename', startRename);
    action('Show in folder', 'reveal', revealClip);
    action('Delete', 'trash', deleteClip, 'danger');
    body.append(actions);
    card.append(thumb, body);
    return card;
  }

  function updateCard(card, entry) {
    const prev = card.entry;
    card.entry = entry;
    card.setAttribute('aria-label', entry.name);
    card.dataset.name = entry.name;
    const img = card.querySelector('.clip-thumb img');
    const url = thumbUrl(entry);
    if (!prev || thumbUrl(prev) !== url) {
      if (url) img.src = url; else { img.removeAttribute('src'); img.hidden = true; }
    }
    card.querySelector('.kind-badge').textContent = kindLabel(entry.kind);
    card.querySelector('.kind-badge').dataset.kind = entry.kind === 'recording' ? 'recording' : 'clip';
    const dur = formatDuration(entry.duration);
    const durBadge = card.querySelector('.duration-badge');
    durBadge.textContent = dur;
    durBadge.hidden = !dur;
    const nameEl = card.querySelector('.clip-name');
    if (nameEl) {
      // Non-breaking hyphens keep the date and time in a name together when it wraps.
      nameEl.textContent = baseName(entry.name).replace(/-/g, '\u2011');
      nameEl.title = entry.name;
    }
    card.querySelector('.clip-meta').textContent =
      [formatSize(entry.size), formatDate(entry.mtime)].filter(Boolean).join(' · ');
  }

  function renderLibrary() {
    const grid = $('clip-grid');
    const existing = new Map();
    for (const card of grid.children) existing.set(card.dataset.name, card);
    const wanted = [];
    for (const entry of state.clips) {
      let card = existing.get(entry.name);
      if (card) existing.delete(entry.name); else card = buildCard(entry);
      updateCard(card, entry);
      wanted.push(card);
    }
    for (const card of existing.values()) card.remove();
    wanted.forEach((card, i) => {
      if (grid.children[i] !== card) grid.insertBefore(card, grid.children[i] || null);
    });
    if (state.renaming && !state.clips.some((c) => c.name === state.renaming)) state.renaming = null;

    const empty = state.libraryLoaded && state.clips.length === 0;
    $('clips-empty').hidden = !empty;
    grid.hidden = empty;
    renderLibraryStats();
  }

  function renderLibraryStats() {
    const clips = state.clips.filter((c) => c.kind !== 'recording').length;
    const recordings = state.clips.length - clips;
    const bytes = state.clips.reduce((sum, c) => sum + (c.size || 0), 0);
    const parts = [];
    if (clips) parts.push(`${clips} ${clips === 1 ? 'clip' : 'clips'}`);
    if (recordings) parts.push(`${recordings} ${recordings === 1 ? 'recording' : 'recordings'}`);
    if (state.clips.length) parts.push(formatSize(bytes));
    $('clips-stats').textContent = state.libraryLoaded ? (parts.join(' · ') || 'Nothing saved yet') : '\u00a0';
    $('nav-count').textContent = state.clips.length ? String(state.clips.length) : '';
    const s = state.settings || {};
    const keep = `press ${s.clipHotkey || 'F8'} or Save clip to keep the last ${formatClipLengthLong(s.clipSeconds || 30)}.`;
    $('clips-empty-text').textContent =
      (state.bufferOn ? `The replay buffer is on: ${keep}` : `Turn on the replay buffer, then ${keep}`) +
      ` Press ${s.recordHotkey || 'F9'} to record a whole session.`;
  }

  function cardFor(name) {
    for (const card of $('clip-grid').children) if (card.dataset.name === name) return card;
    return null;
  }

  function startRename(entry) {
    const card = cardFor(entry.name);
    if (!card || card.querySelector('.rename-input')) return;
    state.renaming = entry.name;
    const row = card.querySelector('.clip-name-row');
    const input = el('input', 'rename-input');
    input.type = 'text';
    input.value = baseName(entry.name);
    input.spellcheck = false;
    input.setAttribute('aria-label', 'New name');
    row.replaceChildren(input);
    input.focus();
    input.select();

    let done = false;
    const finish = () => {
      done = true;
      state.renaming = null;
      const nameEl = el('div', 'clip-name');
      row.replaceChildren(nameEl);
      updateCard(card, card.entry);
    };
    const commit = async () => {
      if (done) return;
      const value = input.value.trim();
      if (!value || value === baseName(entry.name)) { finish(); return; }
      input.disabled = true;
      try {
        const r = await invoke('library_rename', { name: entry.name, newBase: value });
        if (r && r.error) {
          toast(r.error, 'error');
          input.disabled = false;
          input.classList.add('invalid');
          input.focus();
          input.select();
          return;
        }
        const newName = r && r.name ? r.name : entry.name;
        // Keep the card in place under its new name until the list reloads.
        card.dataset.name = newName;
        card.entry = Object.assign({}, card.entry, {
          name: newName,
          path: card.entry.path.replace(/[^/]*$/, newName),
        });
        finish();
        loadLibrary();
      } catch (e) {
        toastFailure(e, "Couldn't rename");
        finish();
      }
    };
    input.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') { e.preventDefault(); commit(); }
      if (e.key === 'Escape') { e.preventDefault(); finish(); }
    });
    input.addEventListener('input', () => input.classList.remove('invalid'));
    input.addEventListener('blur', () => { if (!input.disabled) commit(); });
  }

  function confirmDialog(title, text, okLabel) {
    const dialog = $('confirm');
    $('confirm-title').textContent = title;
    $('confirm-text').textContent = text;
    $('confirm-ok').textContent = okLabel;
    dialog.returnValue = 'cancel';
    return new Promise((resolve) => {
      dialog.addEventListener('close', () => resolve(dialog.returnValue === 'ok'), { once: true });
      dialog.showModal();
      $('confirm-ok').focus();
    });
  }

  async function deleteClip(entry) {
    const ok = await confirmDialog(`Delete ${kindLabel(entry.kind).toLowerCase()}?`,
      `“${entry.name}” will be removed from your disk. This can't be undone.`, 'Delete');
    if (!ok) return;
    try {
      const r = await invoke('library_delete', { name: entry.name });
      if (r && r.error) { toast(r.error, 'error'); return; }
      if (playing && playing.name === entry.name) closePlayer();
      const card = cardFor(entry.name);
      if (card) card.classList.add('removing');
      loadLibrary();
    } catch (e) {
      toastFailure(e, "Couldn't delete");
    }
  }

  async function revealClip(entry) {
    try { await invoke('library_reveal', { name: entry.name }); } catch (e) { toastFailure(e); }
  }

  // ---------------------------------------------------------------- player

  let playing = null;
  function openPlayer(entry) {
    playing = entry;
    const video = $('player-video');
    $('player-title').textContent = baseName(entry.name);
    $('player-meta').textContent = [kindLabel(entry.kind), formatDuration(entry.duration),
      formatSize(entry.size), formatDate(entry.mtime)].filter(Boolean).join(' · ');
    video.src = `${assetUrl(entry.path)}?v=${Math.round(entry.mtime || 0)}`;
    const poster = thumbUrl(entry);
    if (poster) video.poster = poster; else video.removeAttribute('poster');
    const dialog = $('player');
    if (!dialog.open) dialog.showModal();
    video.focus();
    // The video starts itself (autoplay) once it can play through. A play() before that lets
    // WebKit pause for buffering on a late state message, and when the download ends during that
    // pause it never resumes: the player sticks on the first frame on a busy machine.
  }

  function closePlayer() {
    const video = $('player-video');
    video.pause();
    video.removeAttribute('src');
    video.removeAttribute('poster');
    video.load();
    playing = null;
    if ($('player').open) $('player').close();
  }

  function wirePlayer() {
    const dialog = $('player');
    const video = $('player-video');
    $('player-close').addEventListener('click', closePlayer);
    $('player-reveal').addEventListener('click', () => { if (playing) revealClip(playing); });
    dialog.addEventListener('cancel', (e) => { e.preventDefault(); closePlayer(); });
    dialog.addEventListener('click', (e) => { if (e.target === dialog) closePlayer(); });
    dialog.addEventListener('keydown', (e) => {
      if (e.target.tagName === 'BUTTON') return;
      const step = { ArrowLeft: -5, ArrowRight: 5, j: -10, l: 10 }[e.key];
      if (step !== undefined && isFinite(video.duration)) {
        e.preventDefault();
        video.currentTime = Math.min(Math.max(0, video.currentTime + step), video.duration);
      } else if (e.key === ' ' || e.key === 'k') {
        e.preventDefault();
        if (video.paused) video.play().catch(() => {}); else video.pause();
      }
    });
    video.addEventListener('error', () => {
      if (playing) toast(`Couldn't play “${playing.name}”.`, 'error');
    });
  }

  // ---------------------------------------------------------------- sources

  // A listing the user did not ask for reports its failure in the picker only, not as a toast.
  function loadSources(userAsked) {
    if (state.sourcesLoading) return state.sourcesLoading;
    state.sourcesLoading = (async () => {
      renderSources();
      try {
        const list = await invoke('sources_list');
        state.sources = Array.isArray(list) ? list : [];
        state.sourcesError = '';
      } catch (e) {
        if (state.sources === null) state.sources = [];
        state.sourcesError = `Couldn't list screens: ${errorText(e)}`;
        if (userAsked) toast(state.sourcesError, 'error');
      }
      state.sourcesLoading = null;
      renderSources();
    })();
    return state.sourcesLoading;
  }

  function currentSource() {
    const id = state.settings ? state.settings.sourceId : null;
    const list = state.sources || [];
    if (id === null || id === undefined) return { auto: true, source: list[0] || null };
    return { auto: false, source: list.find((s) => s.id === id) || null, id };
  }

  // "Screen 1 · 1920×1080" -> ["Screen 1", "1920×1080"]
  function splitSourceName(name) {
    const at = name.indexOf(' · ');
    return at < 0 ? [name, ''] : [name.slice(0, at), name.slice(at + 3)];
  }

  function sourceOption(label, detail, thumb, checked, onPick, title) {
    const b = el('button', 'source-option');
    b.type = 'button';
    b.setAttribute('role', 'radio');
    b.setAttribute('aria-checked', checked ? 'true' : 'false');
    b.setAttribute('aria-label', label);
    const pic = el('span', 'source-pic');
    if (thumb) {
      const img = el('img');
      img.alt = '';
      img.src = thumb;
      pic.append(img);
    } else {
      pic.append(icon('screen'));
    }
    const text = el('span', 'source-option-text');
    text.append(el('span', 'source-option-name', title || label));
    if (detail) text.append(el('span', 'muted small', detail));
    b.append(pic, text);
    b.addEventListener('click', onPick);
    return b;
  }

  function fillSourceList(container, afterPick) {
    const cur = currentSource();
    container.replaceChildren();
    container.setAttribute('aria-busy', state.sourcesLoading ? 'true' : 'false');
    const pick = (id) => async () => {
      if (afterPick) afterPick();
      if ((state.settings && state.settings.sourceId) !== id) await applySettings({ sourceId: id });
    };
    const first = (state.sources || [])[0];
    container.append(sourceOption('Automatic', 'The first screen', first && first.thumb, cur.auto, pick(null)));
    for (const s of state.sources || []) {
      const [title, size] = splitSourceName(s.name);
      container.append(sourceOption(s.name, size, s.thumb, !cur.auto && cur.id === s.id, pick(s.id), title));
    }
    if (!cur.auto && !cur.source) {
      container.append(sourceOption(cur.id, 'Not connected', null, true, () => {}));
    }
    if (state.sourcesLoading && !(state.sources || []).length) {
      for (let i = 0; i < 2; i++) container.append(el('div', 'source-option skeleton'));
    }
    if (state.sourcesError && !state.sourcesLoading) {
      container.append(el('p', 'source-error small', state.sourcesError));
    }
  }

  function renderSources() {
    fillSourceList($('source-list'), null);
    if ($('source-dialog').open) fillSourceList($('source-dialog-list'), () => $('source-dialog').close());
    $('sources-refresh').disabled = !!state.sourcesLoading;
    $('sources-refresh').textContent = state.sourcesLoading ? 'Looking for screens…' : 'Refresh screens';

    const cur = currentSource();
    const [title, size] = cur.source ? splitSourceName(cur.source.name) : [cur.id, ''];
    const name = cur.auto ? 'Automatic' : title;
    const meta = cur.auto ? (size ? `First screen · ${size}` : 'First screen')
      : cur.source ? size : 'Not connected';
    $('source-chip-name').textContent = name;
    $('source-chip-meta').textContent = meta;
    const img = $('source-chip-img');
    const thumb = cur.source && cur.source.thumb;
    if (thumb) { img.src = thumb; img.hidden = false; } else { img.hidden = true; img.removeAttribute('src'); }
  }

  function openSourceDialog() {
    const dialog = $('source-dialog');
    fillSourceList($('source-dialog-list'), () => dialog.close());
    dialog.showModal();
    if (!state.sourcesLoading) loadSources();
  }

  // ---------------------------------------------------------------- settings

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
      const mods = hotkeyModifiers(e);
      const name = hotkeyKeyName(e);
      if (name === null) {
        input.value = mods.length ? `${mods.join('+')}+…` : '';
        return;
      }
      const text = [...mods, name].join('+');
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

  // ---------------------------------------------------------------- events and start

  function wireEvents() {
    listen('toast', (p) => {
      if (p && typeof p.message === 'string') toast(p.message, p.kind === 'error' ? 'error' : 'info');
    });
    listen('library:changed', () => { if (state.appStarted) loadLibrary(); });
    listen('capture:stopped', (p) => { if (state.appStarted) onCaptureStopped(p); });
    listen('hotkey:clip', () => {
      if (!state.inApp) return;
      if (state.bufferOn) saveClip();
      else toast('The replay buffer is off. Turn it on to save clips.', 'error');
    });
    listen('hotkey:record', () => { if (state.inApp) toggleRecording(); });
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
})();
