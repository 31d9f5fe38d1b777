// The workbench's window: draws the drawing and the drag preview, runs the
// command line, and turns mouse and keyboard input into the statements of
// the session language, which the server hands to the engine. This module
// wires the parts together: each new state from the server goes to the
// scene, the command line and the dialogs.
import { S, canvas, cmd, api } from './state.js?token=__TOKEN__';
import { send, idle, refresh, onState } from './connection.js?token=__TOKEN__';
import { indexScene, fit, draw, toScreen, toDrawing, scheduleView, pictureSvg } from './scene.js?token=__TOKEN__';
import { showCommandLine, buildMenu } from './command_line.js?token=__TOKEN__';
import { showModal } from './dialogs.js?token=__TOKEN__';
import './input.js?token=__TOKEN__';

async function apply(state) {
  S.state = state;
  if (state.sceneRev !== S.sceneRev) {
    const res = await fetch(api('/scene'));
    if (res.ok) {
      S.scene = await res.json();
      S.sceneRev = state.sceneRev;
      indexScene();
    }
  }
  for (const ev of state.events || []) {
    if (ev.index <= S.seenEvent) continue;
    S.seenEvent = ev.index;
    // What happened before the page opened is in the history only.
    if (S.started && (ev.event === 'info' || ev.event === 'error')) S.messages.push(ev);
  }
  S.started = true;
  if (state.waiting !== 'select') S.selection = { ids: [], windows: [] };
  if (!S.fitted && S.scene) { S.fitted = true; fit(); }
  buildMenu(state.menu || '');
  showCommandLine();
  showModal();
  draw();
}

onState(apply);

// For tests and tools: the page's state, the view, and a way to wait.
window.scrivaState = S;
window.scrivaView = {
  toScreen(x, y) { const r = canvas.getBoundingClientRect(), p = toScreen(x, y); return { x: r.left + p.x, y: r.top + p.y }; },
  toDrawing(cx, cy) { const r = canvas.getBoundingClientRect(); return toDrawing(cx - r.left, cy - r.top); },
  set(cx, cy, scale) { S.view = { cx, cy, scale }; S.fitted = true; draw(); scheduleView(); },
  fit,
  picture: pictureSvg,
};
window.scrivaIdle = idle;
window.scrivaSend = (lines) => send(lines);

refresh().then(() => cmd.focus());
