// Mouse and keyboard on the drawing: moves and clicks become points, picks
// and selections; Shift and Ctrl are held for the drag; arrow keys, TAB and
// letters go to the module's keyboard hook while a text hangs on the cursor.
// Escape cancels wherever the focus is, Ctrl+Z takes back the last step, a
// right click is Enter (at a selection, with what was selected).
import { S, $, canvas, cmd, overlay, PICK_SHARE, fmt, pt, addLine, clearSelection, waiting, dragging } from './state.js?token=__TOKEN__';
import { send } from './connection.js?token=__TOKEN__';
import { toDrawing, draw, scheduleView, referenceLength, invalidate } from './scene.js?token=__TOKEN__';
import { showCommandLine, enterLine, runPicked, closeMenus } from './command_line.js?token=__TOKEN__';
import { escapeBox } from './dialogs.js?token=__TOKEN__';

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

// Keys held when the page lost them (a reload, another window) are up.
export function releaseKeys() {
  const held = S.state && S.state.hold && (S.state.hold.shift || S.state.hold.ctrl);
  if (S.hold === 'none' && !held) return;
  S.hold = 'none';
  send(dragging() ? ['hold none', 'move ' + pt(S.cursor)] : ['hold none'], { move: dragging() });
}
window.addEventListener('blur', releaseKeys);

canvas.addEventListener('mousemove', (ev) => {
  const p = eventPoint(ev);
  if (panFrom) {
    S.view.cx = panFrom.cx - (ev.clientX - panFrom.x) / S.view.scale;
    S.view.cy = panFrom.cy + (ev.clientY - panFrom.y) / S.view.scale;
    invalidate(); draw(); scheduleView();
    return;
  }
  S.cursor = { x: +fmt(p.x), y: +fmt(p.y) };
  $('coords').textContent = pt(p);
  if (leftDown && waiting() === 'select') S.winDrag = [leftDown.p.x, leftDown.p.y, p.x, p.y];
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
  if (ev.target !== canvas && !(moved && waiting() === 'select')) return;
  click(eventPoint(ev), moved ? wdw : null, ev);
  cmd.focus();
});

canvas.addEventListener('auxclick', (ev) => { if (ev.button === 1) ev.preventDefault(); });

// A right click is Enter: at a selection it ends it with what was selected.
canvas.addEventListener('contextmenu', (ev) => {
  ev.preventDefault();
  if (S.role === 'viewer' || (S.state && S.state.modal)) return;
  enterLine('');
});

async function click(p, wdw, ev) {
  const st = S.state || {};
  if (st.modal || S.role === 'viewer') return;
  const mods = holdStatement(modifiers(ev));
  switch (st.waiting) {
    case 'point': send([...mods, 'point ' + pt(p)]); break;
    case 'pick': send([...mods, 'pick ' + pt(p)]); break;
    case 'select': await gather(p, wdw); break;
    default: break;
  }
}

// At a selection request: a click takes what lies under the cursor, a window
// what lies inside it, found by the engine as `select` finds them.
async function gather(p, wdw) {
  if (wdw) {
    const w = [Math.min(wdw[0], wdw[2]), Math.min(wdw[1], wdw[3]), Math.max(wdw[0], wdw[2]), Math.max(wdw[1], wdw[3])];
    const state = await send([], { path: '/query', body: { window: w } });
    const ids = (state && state.result && state.result.ids) || [];
    S.selection.windows.push(w);
    let added = 0;
    for (const id of ids) if (!S.selection.found.has(id)) { S.selection.found.add(id); ++added; }
    addLine('Window: ' + ids.length + ' found' + (added < ids.length ? ' (' + added + ' new)' : ''));
  } else {
    const state = await send([], { path: '/query', body: { at: [p.x, p.y], r: PICK_SHARE * referenceLength() } });
    const ids = (state && state.result && state.result.ids) || [];
    if (!ids.length) addLine('Nothing found at ' + pt(p));
    else if (!S.selection.ids.includes(ids[0]) && !S.selection.found.has(ids[0])) {
      S.selection.ids.push(ids[0]);
      addLine('1 found');
    }
  }
  showCommandLine(); draw();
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
  invalidate(); draw(); scheduleView();
}, { passive: false });

window.addEventListener('resize', () => { invalidate(); draw(); scheduleView(); });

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

// Escape, from wherever the focus is: a menu closes, a box is cancelled,
// a typed line is cleared, a running command is cancelled, and at
// "Command:" the selection is dropped.
function escape() {
  if (closeMenus()) return;
  if (!overlay.hidden) { escapeBox(); return; }
  if (cmd.value) { cmd.value = ''; return; }
  clearSelection();
  send(['esc']);
  showCommandLine(); draw();
}

// Whether a key goes to a field being edited rather than to the drawing.
const editing = (el) => el && (el.tagName === 'TEXTAREA' || (el.tagName === 'INPUT' && el !== cmd));

document.addEventListener('keydown', (ev) => {
  if (S.role === 'viewer') return;
  if (ev.key === 'Escape') { ev.preventDefault(); escape(); return; }
  if (!overlay.hidden) return;
  if ((ev.key === 'z' || ev.key === 'Z') && ev.ctrlKey && !ev.shiftKey && !ev.altKey && !editing(ev.target) && !(ev.target === cmd && cmd.value)) {
    ev.preventDefault();
    runPicked('UNDO');
    return;
  }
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
  if (ev.target !== cmd && !editing(ev.target) && ev.key.length === 1 && !ev.ctrlKey && !ev.metaKey) cmd.focus();
  if (ev.target !== cmd && !editing(ev.target) && ev.key === 'Enter') { ev.preventDefault(); enterLine(''); }
});

document.addEventListener('keyup', (ev) => {
  if (S.role === 'viewer' || !overlay.hidden) return;
  if (ev.key === 'Shift' || ev.key === 'Control') {
    const mods = modifiers(ev);
    if (mods !== S.hold) send(dragging() ? [...holdStatement(mods), 'move ' + pt(S.cursor)] : holdStatement(mods), { move: dragging() });
    return;
  }
  const hook = dragging() && cmd.value === '' ? keyName(ev) : null;
  if (hook) send(['release ' + hook]);
});

