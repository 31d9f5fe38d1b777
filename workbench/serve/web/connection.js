// Talking to the engine: statements go out in order, one request at a time
// (a run of mouse moves merged into its last one), and every answer carries
// the server's state, handed to the page's state handler. A request the
// engine takes long over shows the page busy; a server that has gone shows
// the connection lost; a page that only watches (another tab drives) sends
// nothing and follows along.
import { S, api, fmt, pt, PAGE, TAB, dragging } from './state.js?token=__TOKEN__';
import { viewStatement } from './scene.js?token=__TOKEN__';

let handleState = async () => {};
let handleTrouble = () => {};
// Who takes each new state from the server, and who shows trouble.
export function onState(handler) { handleState = handler; }
export function onTrouble(handler) { handleTrouble = handler; }

const pending = [];
let inflight = null;
let viewSent = '';
// The view the engine was last told of.
export const lastViewSent = () => viewSent;

// A request is shown busy after this long without an answer.
const BUSY_MS = 300;
// The page asks for the state this often when nothing else goes on, to
// notice a stopped server and, watching, what the driving tab did.
const HEARTBEAT_MS = 2000, WATCH_MS = 700;

export function headers() {
  return { 'Content-Type': 'application/json', 'X-Scriva-Page': PAGE, 'X-Scriva-Tab': TAB };
}

// How long the last requests took, for the benchmark: until the answer's
// head came (the server's share, on this machine's loopback) and until the
// page had drawn it.
export const times = [];
function timed(path, start, head) {
  times.push({ path: path.split('?')[0], start, server: head - start, total: performance.now() - start });
  if (times.length > 500) times.splice(0, times.length - 400);
}

// A request of the page: its answer's state goes to the handler. Network
// failure means the server is gone.
export async function call(path, body) {
  let res;
  const start = performance.now();
  try {
    const url = api(path + (path.includes('?') ? '&' : '?') + 'seen=' + S.historySeen);
    res = await fetch(url, body === undefined ? { headers: headers() } : { method: 'POST', headers: headers(), body: JSON.stringify(body) });
  } catch (e) {
    lost('connection lost: the workbench does not answer');
    return null;
  }
  if (!res.ok) {
    const text = (await res.text()).trim();
    if (res.status === 409 && /another tab/.test(text)) { S.role = 'viewer'; handleTrouble(); }
    else if (res.status === 409) lost(text);
    else S.messages.push({ event: 'error', text: res.status + ': ' + text });
    return null;
  }
  const head = performance.now();
  const state = await res.json();
  await handleState(state);
  timed(path, start, head);
  return state;
}

function lost(why) {
  if (S.lost) return;
  S.lost = why;
  handleTrouble();
}

// Sends statements; a run of mouse moves is merged into its last one.
// opts.typed: lines typed at the command line (the server takes a bare
// answer as the prompt asks); opts.pick: a command picked from the menu or
// toolbar (a running command is cancelled first).
export function send(lines, opts = {}) {
  if (S.role === 'viewer' || S.lost) return Promise.resolve(null);
  return new Promise((resolve) => {
    const last = pending[pending.length - 1];
    if (opts.move && last && last.move) {
      // Modifier changes on the way still count.
      last.lines = [...last.lines.filter((l) => l.startsWith('hold ')), ...lines];
      last.resolvers.push(resolve);
    } else {
      pending.push({ path: opts.path || '/send', body: opts.body, lines, move: !!opts.move, typed: !!opts.typed, pick: !!opts.pick, resolvers: [resolve] });
    }
    pump();
  });
}

async function pump() {
  if (inflight || !pending.length) return;
  inflight = pending.shift();
  let body = inflight.body;
  if (inflight.path === '/send') {
    let lines = inflight.lines;
    const v = viewStatement();
    if (v !== viewSent) { lines = [v, ...lines]; viewSent = v; }
    body = { lines };
    // The view goes first, untouched by the reading of typed lines.
    if (inflight.typed || inflight.pick) {
      if (lines.length > inflight.lines.length) await call('/send', { lines: [v] });
      body = { lines: inflight.lines, typed: inflight.typed, pick: inflight.pick };
    }
  }
  const busyTimer = setTimeout(() => { S.busy = true; handleTrouble(); }, BUSY_MS);
  let state = await call(inflight.path, body);
  // The engine is still at it: ask until it has taken these statements.
  while (state && state.busy && state.result && !S.lost) {
    const op = state.result.op;
    await new Promise((r) => setTimeout(r, 400));
    state = await call('/state');
    if (state && state.done >= op) break;
    if (state) state.busy = true, state.result = { op };
  }
  clearTimeout(busyTimer);
  if (S.busy) { S.busy = false; handleTrouble(); }
  const done = inflight;
  // A new request with a drag (after a click or a key) shows its image at
  // the cursor at once, as the host draws it: two small moves end there.
  if (!done.move && done.path === '/send' && dragging()) {
    const step = Math.pow(10, Math.floor(Math.log10(1 / S.view.scale)));
    pending.unshift({ path: '/send', lines: ['move ' + fmt(S.cursor.x + step) + ',' + fmt(S.cursor.y), 'move ' + pt(S.cursor)],
      move: true, resolvers: [] });
  }
  inflight = null;
  done.resolvers.forEach((r) => r(state));
  pump();
}

// Resolves when every statement sent so far has been answered.
export function idle() {
  return new Promise((resolve) => {
    const check = () => (inflight || pending.length ? setTimeout(check, 10) : resolve());
    check();
  });
}

// The first state: the server learns of this page and says whether it drives.
export async function attach() {
  return call('/attach', {});
}

let beat = null;
function heartbeat() {
  clearTimeout(beat);
  beat = setTimeout(async () => {
    if (S.lost) return;
    if (!inflight && !pending.length) await call('/state');
    heartbeat();
  }, S.role === 'viewer' ? WATCH_MS : HEARTBEAT_MS);
}
heartbeat();
