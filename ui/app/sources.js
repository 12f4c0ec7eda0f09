// Screen sources: the picker on the settings page, the chip on the capture card and its dialog.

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
