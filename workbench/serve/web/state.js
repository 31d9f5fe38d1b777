// The page's shared state: the server's last state, the view, what is being
// gathered, and the few helpers every part of the page uses.

export const TOKEN = document.documentElement.dataset.token;
// Dialog units to pixels for the 8-point dialog font: 6 x 13 pixels a character.
export const DLU_X = 6 / 4, DLU_Y = 13 / 8;
export const PICK_SHARE = 0.02;  // pick aperture: a share of the view's reference length

export const $ = (id) => document.getElementById(id);
export const canvas = $('canvas'), cmd = $('cmd'), overlay = $('overlay');

function randomId() {
  const b = new Uint8Array(12);
  crypto.getRandomValues(b);
  return Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
}

// This page, and its tab: a reload keeps the tab's name, so the server lets
// the reloaded page drive on; another tab has a name of its own.
export const PAGE = randomId();
export const TAB = (() => {
  try {
    let t = sessionStorage.getItem('scriva-tab');
    if (!t) { t = randomId(); sessionStorage.setItem('scriva-tab', t); }
    return t;
  } catch { return PAGE; }
})();

export const S = {
  state: null,          // the server's state (see workbench/serve/page_state.h)
  role: 'driver',       // or 'viewer': another tab drives the workbench
  view: { cx: 0, cy: 0, scale: 5 },  // drawing point at the centre, pixels per unit
  cursor: { x: 0, y: 0 },
  hold: 'none',         // what the engine was last told
  // A selection being gathered at a selection request: ids clicked, windows
  // drawn, and what the windows found.
  selection: { ids: [], windows: [], found: new Set() },
  seenEvent: -1,        // events acted on up to this index
  messages: [],         // info and error boxes still to be shown
  lines: [],            // the history shown
  historySeen: 0,       // server history lines taken
  typed: [], typedAt: 0,  // lines typed, for Up and Down
  menuBuilt: '',
  fitted: false,
  documents: -1,        // the server's count of drawings opened, to fit a new one
  started: false,
  winDrag: null,        // a selection window being dragged
  busy: false,
  lost: '',             // why the connection is gone
};

export function api(path) { return path + (path.includes('?') ? '&' : '?') + 'token=' + encodeURIComponent(TOKEN); }

export function quote(s) {
  return '"' + s.replace(/\\/g, '\\\\').replace(/"/g, '\\"').replace(/\n/g, '\\n').replace(/\r/g, '\\r')
    .replace(/\t/g, '\\t') + '"';
}

// Rounds to the finest decimal step that is under a pixel.
export function fmt(v) {
  const step = Math.pow(10, Math.floor(Math.log10(1 / S.view.scale)));
  const digits = Math.max(0, -Math.round(Math.log10(step)));
  let s = (Math.round(v / step) * step).toFixed(digits);
  if (s.includes('.')) s = s.replace(/0+$/, '').replace(/\.$/, '');
  return s === '-0' ? '0' : s;
}
export const pt = (p) => fmt(p.x) + ',' + fmt(p.y);

// The history: lines of the server and the page's own, in order.
export function addLine(line) {
  S.lines.push(line);
  if (S.lines.length > 3000) S.lines.splice(0, S.lines.length - 2000);
}

// The statement that ends a selection being gathered, or null when nothing is.
export function selectionStatement() {
  const parts = S.selection.ids.map(String).concat(S.selection.windows.map((w) => 'window ' + fmt(w[0]) + ',' + fmt(w[1]) + ' ' + fmt(w[2]) + ',' + fmt(w[3])));
  return parts.length ? 'select ' + parts.join(' ') : null;
}

export function clearSelection() { S.selection = { ids: [], windows: [], found: new Set() }; }

export const waiting = () => (S.state && S.state.waiting) || 'command';
export const running = () => !!(S.state && (S.state.running || S.state.modal));
export const dragging = () => !!(S.state && S.state.waiting === 'point' && S.state.request && S.state.request.drag);
