// Mouse and keyboard on the drawing: moves and clicks become points, picks
// and selections; Shift and Ctrl are held for the drag; arrow keys, TAB and
// letters go to the module's keyboard hook while a text hangs on the cursor.
import { S, $, canvas, cmd, overlay, PICK_SHARE, fmt, pt } from './state.js?token=__TOKEN__';
import { send } from './connection.js?token=__TOKEN__';
import { toDrawing, draw, scheduleView, geometry, flat, referenceLength } from './scene.js?token=__TOKEN__';
import { showCommandLine } from './command_line.js?token=__TOKEN__';

let panFrom = null, leftDown = null;

function eventPoint(ev) {
  const r = canvas.getBoundingClientRect();
  return toDrawing(ev.clientX - r.left, ev.clientY - r.top);
}

function modifiers(ev) { return ev.shiftKey && ev.ctrlKey ? 'shift+ctrl' : ev.shiftKey ? 'shift' : ev.ctrlKey ? 'ctrl' : 'none'; }

// The modifier keys the engine should know about, as a statement or nothing.
function holdStatement(mods) {
  if (mods === S.hold) return [];
  S.hold = mods;
  return ['hold ' + mods];
}

export const dragging = () => S.state && S.state.waiting === 'point' && S.state.request && S.state.request.drag;

canvas.addEventListener('mousemove', (ev) => {
  const p = eventPoint(ev);
  if (panFrom) {
    S.view.cx = panFrom.cx - (ev.clientX - panFrom.x) / S.view.scale;
    S.view.cy = panFrom.cy + (ev.clientY - panFrom.y) / S.view.scale;
    draw(); scheduleView();
    return;
  }
  S.cursor = { x: +fmt(p.x), y: +fmt(p.y) };
  $('coords').textContent = pt(p);
  if (leftDown && S.state && S.state.waiting === 'select') {
    S.winDrag = [leftDown.p.x, leftDown.p.y, p.x, p.y];
  }
  if (dragging()) send([...holdStatement(modifiers(ev)), 'move ' + pt(p)], { move: true });
  draw();
});

canvas.addEventListener('mousedown', (ev) => {
  if (ev.button === 1) {
    ev.preventDefault();
    panFrom = { x: ev.clientX, y: ev.clientY, cx: S.view.cx, cy: S.view.cy };
  } else if (ev.button === 0) {
    leftDown = { x: ev.clientX, y: ev.clientY, p: eventPoint(ev) };
  }
});

window.addEventListener('mouseup', (ev) => {
  if (ev.button === 1 && panFrom) { panFrom = null; return; }
  if (ev.button !== 0 || !leftDown) return;
  const down = leftDown;
  leftDown = null;
  const moved = Math.hypot(ev.clientX - down.x, ev.clientY - down.y) > 4;
  // The window reaches where the button was let go, on the drawing or not.
  const end = eventPoint(ev);
  const wdw = [down.p.x, down.p.y, end.x, end.y];
  S.winDrag = null;
  if (ev.target !== canvas && !(moved && S.state && S.state.waiting === 'select')) return;
  click(eventPoint(ev), moved ? wdw : null, ev);
  cmd.focus();
});

canvas.addEventListener('auxclick', (ev) => { if (ev.button === 1) ev.preventDefault(); });
canvas.addEventListener('contextmenu', (ev) => {
  ev.preventDefault();
  if (S.state && S.state.running) send(['enter']);
});

function click(p, wdw, ev) {
  const st = S.state || {};
  const mods = holdStatement(modifiers(ev));
  if (st.modal) return;
  switch (st.waiting) {
    case 'point': send([...mods, 'point ' + pt(p)]); break;
    case 'pick': send([...mods, 'pick ' + pt(p)]); break;
    case 'select':
      if (wdw) {
        S.selection.windows.push([Math.min(wdw[0], wdw[2]), Math.min(wdw[1], wdw[3]), Math.max(wdw[0], wdw[2]), Math.max(wdw[1], wdw[3])]);
      } else {
        const e = nearest(p);
        if (e && !S.selection.ids.includes(e.id)) S.selection.ids.push(e.id);
      }
      showCommandLine(); draw();
      break;
    default: break;
  }
}

// Ends a selection being gathered with what was picked (Enter).
export function selectionStatement() {
  const parts = S.selection.ids.map(String).concat(S.selection.windows.map((w) => 'window ' + fmt(w[0]) + ',' + fmt(w[1]) + ' ' + fmt(w[2]) + ',' + fmt(w[3])));
  return parts.length ? 'select ' + parts.join(' ') : null;
}

// The top-level entity nearest to p within the pick aperture: texts by their
// insertion point, others by their geometry.
function nearest(p) {
  const aperture = PICK_SHARE * referenceLength();
  let best = null, bestD = aperture;
  const distTo = (e) => {
    let d = Infinity;
    if (e.kind === 'text' || e.kind === 'attribute') return Math.hypot(p.x - e.x, p.y - e.y);
    geometry(e, (g) => {
      const q = g.points;
      for (let i = 0; i + 1 < q.length; ++i) d = Math.min(d, segment(p, q[i], q[i + 1]));
      if (q.length === 1) d = Math.min(d, Math.hypot(p.x - q[0][0], p.y - q[0][1]));
    });
    for (const m of e.members || []) d = Math.min(d, distTo(m));
    return d;
  };
  for (const e of flat) {
    const d = distTo(e);
    if (d <= bestD) { best = e; bestD = d; }
  }
  return best;
}

function segment(p, a, b) {
  const dx = b[0] - a[0], dy = b[1] - a[1];
  const len = dx * dx + dy * dy;
  const t = len ? Math.max(0, Math.min(1, ((p.x - a[0]) * dx + (p.y - a[1]) * dy) / len)) : 0;
  return Math.hypot(p.x - a[0] - t * dx, p.y - a[1] - t * dy);
}

canvas.addEventListener('wheel', (ev) => {
  ev.preventDefault();
  const r = canvas.getBoundingClientRect();
  const at = toDrawing(ev.clientX - r.left, ev.clientY - r.top);
  const factor = Math.pow(1.2, -ev.deltaY / 100);
  S.view.scale = Math.min(Math.max(S.view.scale * factor, 1e-4), 1e5);
  const now = toDrawing(ev.clientX - r.left, ev.clientY - r.top);
  S.view.cx += at.x - now.x;
  S.view.cy += at.y - now.y;
  draw(); scheduleView();
}, { passive: false });

window.addEventListener('resize', () => { draw(); scheduleView(); });

// --- keyboard --------------------------------------------------------------------

const KEY_NAMES = { ArrowUp: 'up', ArrowDown: 'down', ArrowLeft: 'left', ArrowRight: 'right', Tab: 'tab' };

function keyName(ev) {
  if (KEY_NAMES[ev.key]) return KEY_NAMES[ev.key];
  if (/^[a-zA-Z]$/.test(ev.key) && !ev.altKey && !ev.metaKey) return ev.key.toLowerCase();
  return null;
}

// Arrow keys, TAB and letters go to the module's keyboard hook while a text
// hangs on the cursor and nothing is typed; digits start a typed number.
export function keyForHook(ev) {
  if (!dragging() || cmd.value !== '' || ev.ctrlKey) return null;
  return keyName(ev);
}

document.addEventListener('keydown', (ev) => {
  if (!overlay.hidden) return;
  if (ev.key === 'Shift' || ev.key === 'Control') {
    const mods = modifiers(ev);
    if (dragging() && mods !== S.hold) send([...holdStatement(mods), 'move ' + pt(S.cursor)], { move: true });
    return;
  }
  const hook = keyForHook(ev);
  if (hook) {
    ev.preventDefault();
    send([...holdStatement(modifiers(ev)), 'key ' + hook]);
    return;
  }
  if (ev.target !== cmd && ev.key.length === 1 && !ev.ctrlKey && !ev.metaKey) cmd.focus();
});

document.addEventListener('keyup', (ev) => {
  if (!overlay.hidden) return;
  if (ev.key === 'Shift' || ev.key === 'Control') {
    const mods = modifiers(ev);
    if (mods !== S.hold) send(dragging() ? [...holdStatement(mods), 'move ' + pt(S.cursor)] : holdStatement(mods), { move: dragging() });
    return;
  }
  const hook = dragging() && cmd.value === '' ? keyName(ev) : null;
  if (hook) send(['release ' + hook]);
});
