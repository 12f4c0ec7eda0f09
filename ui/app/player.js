// The player dialog for a clip or recording.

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
