// Talking to the engine: statements go out in order, one request at a time
// (a run of mouse moves merged into its last one), and every answer carries
// the server's state, handed to the page's state handler.
import { S, api, fmt, pt } from './state.js?token=__TOKEN__';
import { viewStatement } from './scene.js?token=__TOKEN__';
import { dragging } from './input.js?token=__TOKEN__';

let handleState = async () => {};
// Who takes each new state from the server (the page's main module).
export function onState(handler) { handleState = handler; }

const pending = [];
let inflight = null;
let viewSent = '';
// The view the engine was last told of.
export const lastViewSent = () => viewSent;

// Sends statements; a run of mouse moves is merged into its last one.
export function send(lines, opts = {}) {
  return new Promise((resolve) => {
    const last = pending[pending.length - 1];
    if (opts.move && last && last.move) {
      // Modifier changes on the way still count.
      last.lines = [...last.lines.filter((l) => l.startsWith('hold ')), ...lines];
      last.resolvers.push(resolve);
    } else {
      pending.push({ path: opts.path || '/send', body: opts.body, lines, move: !!opts.move, resolvers: [resolve] });
    }
    pump();
  });
}

async function pump() {
  if (inflight || !pending.length) return;
  inflight = pending.shift();
  let lines = inflight.lines;
  if (inflight.path === '/send') {
    const v = viewStatement();
    if (v !== viewSent) { lines = [v, ...lines]; viewSent = v; }
  }
  try {
    const res = await fetch(api(inflight.path), {
      method: 'POST', headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(inflight.body || { lines }),
    });
    if (res.ok) await handleState(await res.json());
    else S.errors.push(res.status + ' ' + (await res.text()));
  } catch (e) {
    S.errors.push(String(e));
  }
  const done = inflight;
  // A new request with a drag (after a click or a key) shows its image at
  // the cursor at once, as the host draws it: two small moves end there.
  if (!done.move && done.path === '/send' && dragging()) {
    const step = Math.pow(10, Math.floor(Math.log10(1 / S.view.scale)));
    pending.unshift({ path: '/send', lines: ['move ' + fmt(S.cursor.x + step) + ',' + fmt(S.cursor.y), 'move ' + pt(S.cursor)],
      move: true, resolvers: [] });
  }
  inflight = null;
  done.resolvers.forEach((r) => r());
  pump();
}

// Resolves when every statement sent so far has been answered.
export function idle() {
  return new Promise((resolve) => {
    const check = () => (inflight || pending.length ? setTimeout(check, 10) : resolve());
    check();
  });
}

export async function refresh() {
  const res = await fetch(api('/state'));
  if (res.ok) await handleState(await res.json());
}
