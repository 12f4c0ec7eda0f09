// Durations, sizes, dates and names as the page shows them.
// Dates are checked in en-US and UTC: ctest runs this with LC_ALL=C.UTF-8 and TZ=UTC.
'use strict';
const assert = require('node:assert');
const test = require('node:test');
const { loadPageModule, checkTable } = require('./page_module');

const page = loadPageModule('format');

test('formatDuration: seconds as m:ss or h:mm:ss, nothing for what is not a length', (t) =>
  checkTable(t, 'formatDuration', page.formatDuration, [
    [[0], '0:00'],
    [[-0], '0:00'],
    [[0.4], '0:00'],
    [[7], '0:07'],
    [[59.4], '0:59'],
    [[59.5], '1:00'],
    [[61], '1:01'],
    [[599], '9:59'],
    [[3599], '59:59'],
    [[3599.5], '1:00:00'],
    [[3600], '1:00:00'],
    [[3723], '1:02:03'],
    [[36000], '10:00:00'],
    [[90061], '25:01:01'],
    [[-1], ''],
    [[-0.1], ''],
    [[NaN], ''],
    [[Infinity], ''],
    [[-Infinity], ''],
    [['12'], ''],
    [[null], ''],
    [[undefined], ''],
  ]));

test('formatClock: the recording clock keeps two minute digits and never runs backwards', (t) =>
  checkTable(t, 'formatClock', page.formatClock, [
    [[0], '00:00'],
    [[999], '00:00'],
    [[1000], '00:01'],
    [[59999], '00:59'],
    [[60000], '01:00'],
    [[599000], '09:59'],
    [[3599999], '59:59'],
    [[3600000], '1:00:00'],
    [[3725000], '1:02:05'],
    // A start time a little ahead of this clock.
    [[-5000], '00:00'],
  ]));

test('formatSize: decimal units, one decimal below 10', (t) =>
  checkTable(t, 'formatSize', page.formatSize, [
    [[0], '0 B'],
    [[1], '1 B'],
    [[999], '999 B'],
    [[1000], '1.0 KB'],
    [[1499], '1.5 KB'],
    [[9949], '9.9 KB'],
    [[10000], '10 KB'],
    [[10499], '10 KB'],
    [[999499], '999 KB'],
    // Rounding that carries into the next digit or unit.
    [[9999], '10 KB'],
    [[999999], '1.0 MB'],
    [[999.6e9], '1.0 TB'],
    [[1e6], '1.0 MB'],
    [[1.5e6], '1.5 MB'],
    [[123456789], '123 MB'],
    [[999e6], '999 MB'],
    [[1e9], '1.0 GB'],
    [[2.5e9], '2.5 GB'],
    [[1e12], '1.0 TB'],
    [[2e15], '2000 TB'],
    [[-5], '-5 B'],
    [[NaN], ''],
    [[Infinity], ''],
    [['100'], ''],
    [[null], ''],
    [[undefined], ''],
  ]));

test('formatDate: today, yesterday, else the date with the year when it is not this year', async (t) => {
  assert.strictEqual(Intl.DateTimeFormat().resolvedOptions().locale, 'en-US', 'run with LC_ALL=C.UTF-8');
  assert.strictEqual(Intl.DateTimeFormat().resolvedOptions().timeZone, 'UTC', 'run with TZ=UTC');
  const at = (...parts) => new Date(...parts).getTime();
  const noon = at(2026, 5, 3, 12, 0);
  const newYear = at(2026, 0, 1, 10, 0);
  // Older ICU puts a narrow no-break space before AM/PM.
  const formatDate = (ms, now) => page.formatDate(ms, now).replace(/\s/g, ' ');
  await checkTable(t, 'formatDate', formatDate, [
    [[0, noon], ''],
    [[undefined, noon], ''],
    [[null, noon], ''],
    [[at(2026, 5, 3, 0, 0), noon], 'Today, 12:00 AM'],
    [[at(2026, 5, 3, 18, 0), noon], 'Today, 06:00 PM'],
    [[at(2026, 5, 2, 23, 59), noon], 'Yesterday, 11:59 PM'],
    [[at(2026, 5, 2, 0, 0), noon], 'Yesterday, 12:00 AM'],
    [[at(2026, 5, 1, 23, 59), noon], 'Jun 1, 11:59 PM'],
    // A clock set back since the file was written.
    [[at(2026, 5, 4, 9, 30), noon], 'Jun 4, 09:30 AM'],
    [[at(2025, 11, 31, 21, 0), newYear], 'Yesterday, 09:00 PM'],
    [[at(2025, 11, 30, 22, 0), newYear], 'Dec 30, 2025, 10:00 PM'],
  ]);
  await t.test('without a given now it reads the clock', () =>
    assert.match(page.formatDate(Date.now()), /^Today, /));
});

test('formatDate: yesterday across a clock change', async (t) => {
  process.env.TZ = 'Europe/Berlin';
  try {
    const at = (...parts) => new Date(...parts).getTime();
    const formatDate = (ms, now) => page.formatDate(ms, now).replace(/\s/g, ' ');
    await checkTable(t, 'formatDate', formatDate, [
      // 29 March 2026 has 23 hours, 25 October 2026 has 25.
      [[at(2026, 2, 29, 10, 0), at(2026, 2, 30, 12, 0)], 'Yesterday, 10:00 AM'],
      [[at(2026, 2, 29, 0, 30), at(2026, 2, 30, 0, 10)], 'Yesterday, 12:30 AM'],
      [[at(2026, 9, 25, 10, 0), at(2026, 9, 26, 12, 0)], 'Yesterday, 10:00 AM'],
      [[at(2026, 9, 25, 23, 30), at(2026, 9, 26, 23, 50)], 'Yesterday, 11:30 PM'],
      [[at(2026, 9, 24, 23, 30), at(2026, 9, 26, 0, 10)], 'Oct 24, 11:30 PM'],
    ]);
  } finally {
    process.env.TZ = 'UTC';
  }
});

test('clip lengths in the capture card and the empty library', async (t) => {
  await checkTable(t, 'formatClipLength', page.formatClipLength, [
    [[15], '15 s'],
    [[59], '59 s'],
    [[60], '1 min'],
    [[90], '1.5 min'],
    [[600], '10 min'],
  ]);
  await checkTable(t, 'formatClipLengthLong', page.formatClipLengthLong, [
    [[15], '15 seconds'],
    [[59], '59 seconds'],
    [[60], '1 minute'],
    [[90], '1.5 minutes'],
    [[120], '2 minutes'],
    [[600], '10 minutes'],
  ]);
});

test('the buffer status says what it holds until it is full', (t) =>
  checkTable(t, 'formatBufferFill', page.formatBufferFill, [
    // The page opened on a running buffer: how long it ran is unknown.
    [[null, 30, '1080p60'], 'Keeping 30 s · 1080p60'],
    [[0, 30, '1080p60'], 'Holding 0 s of 30 s · 1080p60'],
    [[2.5, 30, '1080p60'], 'Holding 2 s of 30 s · 1080p60'],
    [[29.99, 30, '720p30'], 'Holding 29 s of 30 s · 720p30'],
    [[30, 30, '1080p60'], 'Keeping 30 s · 1080p60'],
    [[4000, 30, '1080p60'], 'Keeping 30 s · 1080p60'],
    [[75, 120, 'Native60'], 'Holding 1 min 15 s of 2 min · Native60'],
    [[600 - 0.5, 600, '1440p60'], 'Holding 9 min 59 s of 10 min · 1440p60'],
    // A clock set back gives no negative fill.
    [[-3, 30, '1080p60'], 'Holding 0 s of 30 s · 1080p60'],
  ]));

test('names', async (t) => {
  await checkTable(t, 'baseName', page.baseName, [
    [['Clip 2026-06-03 18-00-00.mp4'], 'Clip 2026-06-03 18-00-00'],
    [['CLIP.MP4'], 'CLIP'],
    [['a.mp4.mp4'], 'a.mp4'],
    [['notes.mp4.txt'], 'notes.mp4.txt'],
    [['movie.mkv'], 'movie.mkv'],
    [['.mp4'], ''],
  ]);
  await checkTable(t, 'splitSourceName', page.splitSourceName, [
    [['Screen 1 · 1920×1080'], ['Screen 1', '1920×1080']],
    [['HDMI-1'], ['HDMI-1', '']],
    [['A · B · C'], ['A', 'B · C']],
    [['Screen·2'], ['Screen·2', '']],
  ]);
  await checkTable(t, 'kindLabel', page.kindLabel, [
    [['recording'], 'Recording'],
    [['clip'], 'Clip'],
    [[undefined], 'Clip'],
  ]);
  await checkTable(t, 'errorText', page.errorText, [
    [['No space left on the disk.'], 'No space left on the disk.'],
    [[new Error('boom')], 'boom'],
    [[{ message: 'from the bridge' }], 'from the bridge'],
    [[{ message: 5 }], '[object Object]'],
    [[42], '42'],
    [[null], 'null'],
    [[undefined], 'undefined'],
  ]);
});
