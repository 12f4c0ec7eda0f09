// What every area shares: the bridge calls, element helpers, icons and the page state.

const { invoke, listen, assetUrl } = window.tolvecam;
const $ = (id) => document.getElementById(id);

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
  bufferStartedAt: null,   // when the running buffer began to fill, as far as the page saw it
  hotkeyField: null,       // the settings key of the hotkey field waiting for keys
  hotkeyRefusal: null,     // why its last press cannot be a hotkey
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
