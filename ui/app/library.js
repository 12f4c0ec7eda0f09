// The clip library: the grid of cards, renames and deletes.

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
    // Enter on a dialog that just opened keeps the clip: removing it takes a deliberate choice.
    $('confirm-cancel').focus();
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
