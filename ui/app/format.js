// Pure text helpers: durations, sizes, dates and names as the page shows them. Nothing here
// touches the page or the native side, so the JS tests load this file on its own.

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
  if (i === 0) return `${v} ${units[0]}`;
  // Rounding may carry into the next unit: 999,999 bytes is "1.0 MB", not "1000 KB".
  if (Math.round(v) >= 1000 && i < units.length - 1) { v /= 1000; i++; }
  return `${v.toFixed(Number(v.toFixed(1)) < 10 ? 1 : 0)} ${units[i]}`;
}

// "Today, 14:05", "Yesterday, 09:30", "3 Mar, 18:00"; nowMs is for the tests.
function formatDate(ms, nowMs) {
  if (!ms) return '';
  const d = new Date(ms);
  const now = new Date(nowMs === undefined ? Date.now() : nowMs);
  const time = d.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
  const day = new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
  const today = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime();
  // Counted in calendar days: the day after a clock change is 23 or 25 hours long.
  const yesterday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1).getTime();
  if (day === today) return `Today, ${time}`;
  if (day === yesterday) return `Yesterday, ${time}`;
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

// The buffer's status: what it holds while it fills after a start, then what it keeps.
// heldSeconds is null when the start was not seen (the page opened on a running buffer).
function formatBufferFill(heldSeconds, clipSeconds, quality) {
  const keep = formatClipLength(clipSeconds);
  if (heldSeconds === null || !(heldSeconds < clipSeconds)) return `Keeping ${keep} · ${quality}`;
  const s = Math.max(0, Math.floor(heldSeconds));
  const held = s < 60 ? `${s} s` : `${Math.floor(s / 60)} min ${pad2(s % 60)} s`;
  return `Holding ${held} of ${keep} · ${quality}`;
}

function baseName(name) { return name.replace(/\.mp4$/i, ''); }

function kindLabel(kind) { return kind === 'recording' ? 'Recording' : 'Clip'; }

// "Screen 1 · 1920×1080" -> ["Screen 1", "1920×1080"]
function splitSourceName(name) {
  const at = name.indexOf(' · ');
  return at < 0 ? [name, ''] : [name.slice(0, at), name.slice(at + 3)];
}
