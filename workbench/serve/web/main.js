// The workbench's window: draws the drawing and the drag preview, runs the
// command line, and turns mouse and keyboard input into the statements of
// the session language, which the server hands to the engine. This module
// wires the parts together: each new state from the server goes to the
// scene, the command line and the dialogs.
import { S, $, canvas, cmd, addLine, clearSelection } from './state.js?token=__TOKEN__';
import { send, idle, attach, onState, onTrouble, times } from './connection.js?token=__TOKEN__';
import { syncScene, fit, draw, invalidate, toScreen, toDrawing, scheduleView, sceneEntities, sceneRevision, textOf } from './scene.js?token=__TOKEN__';
import { showCommandLine, buildMenu } from './command_line.js?token=__TOKEN__';
import { showModal, openHelp } from './dialogs.js?token=__TOKEN__';
import { releaseKeys } from './input.js?token=__TOKEN__';

const HELP_DOCUMENT = 'SCRIVA.HTML';

// What the engine did that the page acts on: boxes to show, help to open,
// views to move to. What happened before the page opened is history only.
function act(ev) {
  if (ev.event === 'info' || ev.event === 'error') S.messages.push(ev);
  else if (ev.event === 'help') {
    if (ev.context !== null && ev.context !== undefined) openHelp(ev.section || '');
    else if (ev.path && String(ev.file).toUpperCase() === HELP_DOCUMENT) openHelp('');
    else S.messages.push({ event: 'error', text: 'The document ' + ev.file + ' is not installed next to the module.' });
  } else if (ev.event === 'view') {
    S.view.cx = ev.x; S.view.cy = ev.y;
    invalidate();
    scheduleView();
  }
}

let applying = Promise.resolve();
function apply(state) {
  // One state after the other: the scene of each is fetched in turn.
  applying = applying.then(() => applyNow(state));
  return applying;
}

async function applyNow(state) {
  if (state.role) S.role = state.role;
  for (const line of state.history || []) addLine(line);
  if (state.historyEnd !== undefined) S.historySeen = state.historyEnd;
  S.state = state;
  await syncScene(state.sceneRev);
  for (const ev of state.events || []) {
    if (ev.index <= S.seenEvent) continue;
    S.seenEvent = ev.index;
    if (S.started) act(ev);
  }
  S.started = true;
  if (state.waiting !== 'select') clearSelection();
  if (state.documents !== S.documents) {
    // A drawing opened shows whole.
    S.documents = state.documents;
    fit();
  }
  if (state.ended && !S.lost) S.lost = 'connection lost: the workbench has stopped';
  buildMenu(state.menu || '');
  trouble();
  showModal();
  draw();
}

// What stands in the way: the connection gone, another tab driving, a long command.
function trouble() {
  const banner = $('banner');
  const text = S.lost ? S.lost.charAt(0).toUpperCase() + S.lost.slice(1) + '.' :
    S.role === 'viewer' ? 'Another tab drives this workbench: this one only shows it.' : '';
  banner.textContent = text;
  banner.hidden = !text;
  banner.className = S.lost ? 'lost' : 'viewer';
  showCommandLine();
}

onState(apply);
onTrouble(trouble);

// Leaving with changes that are not saved asks first.
window.addEventListener('beforeunload', (ev) => {
  if (S.role !== 'viewer' && !S.lost && S.state && S.state.modified) { ev.preventDefault(); ev.returnValue = ''; }
});

// For tests and tools: the page's state, the scene, the view, and a way to wait.
window.scrivaState = S;
window.scrivaScene = {
  entities: () => Array.from(sceneEntities().values()).map((e) => ({ id: e.id, kind: e.kind, text: textOf(e), selected: e.selected, box: e.box, order: e.order })),
  count: () => sceneEntities().size,
  revision: sceneRevision,
  times,
};
window.scrivaView = {
  toScreen(x, y) { const r = canvas.getBoundingClientRect(), p = toScreen(x, y); return { x: r.left + p.x, y: r.top + p.y }; },
  toDrawing(cx, cy) { const r = canvas.getBoundingClientRect(); return toDrawing(cx - r.left, cy - r.top); },
  set(cx, cy, scale) { S.view = { cx, cy, scale }; S.fitted = true; invalidate(); draw(); scheduleView(); },
  fit,
};
window.scrivaIdle = async () => { await idle(); await applying; };
window.scrivaSend = (lines) => send(lines);

attach().then((state) => {
  // Keys held when the page went (a reload) are up now.
  if (state && state.hold && (state.hold.shift || state.hold.ctrl)) releaseKeys();
  cmd.focus();
});
