// The page's shared state: the server's last state and scene, the view, what
// is being gathered, and the few helpers every part of the page uses.

export const TOKEN = document.documentElement.dataset.token;
// Dialog units to pixels for the 8-point dialog font: 6 x 13 pixels a character.
export const DLU_X = 6 / 4, DLU_Y = 13 / 8;
export const PICK_SHARE = 0.02;  // pick aperture: a share of the view's reference length

export const $ = (id) => document.getElementById(id);
export const canvas = $('canvas'), cmd = $('cmd'), overlay = $('overlay');

export const S = {
  state: null,          // the server's state (see workbench/serve/page_state.h)
  scene: null,          // the drawing, JSON, texts with outlines
  sceneRev: -1,
  view: { cx: 0, cy: 0, scale: 5 },  // drawing point at the centre, pixels per unit
  cursor: { x: 0, y: 0 },
  hold: 'none',         // what the engine was last told
  selection: { ids: [], windows: [] },  // a selection being gathered
  seenEvent: -1,        // message boxes shown up to this event index
  messages: [],         // info and error boxes still to be shown
  history: [], historyAt: 0,
  errors: [],           // transport errors
  menuBuilt: '',
  fitted: false,
  started: false,
  winDrag: null,        // a selection window being dragged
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
