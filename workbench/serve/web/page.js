// The workbench's window: draws the drawing and the drag preview, runs the
// command line, and turns mouse and keyboard input into the statements of
// the session language, which the server hands to the engine.
'use strict';

const TOKEN = document.documentElement.dataset.token;
const SESSION_WORDS = new Set(['point', 'move', 'number', 'text', 'int', 'select', 'pick', 'enter', 'esc', 'key',
  'release', 'set', 'press', 'edit', 'answer', 'save', 'hold', 'ortho', 'view', 'wait']);
// Dialog units to pixels for the 8-point dialog font: 6 x 13 pixels a character.
const DLU_X = 6 / 4, DLU_Y = 13 / 8;
const PICK_SHARE = 0.02;  // pick aperture: a share of the view's reference length

const $ = (id) => document.getElementById(id);
const canvas = $('canvas'), cmd = $('cmd'), overlay = $('overlay');

const S = {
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
};

function api(path) { return path + (path.includes('?') ? '&' : '?') + 'token=' + encodeURIComponent(TOKEN); }

// --- talking to the engine ---------------------------------------------------

const pending = [];
let inflight = null;
let viewSent = '';

// Sends statements; a run of mouse moves is merged into its last one.
function send(lines, opts = {}) {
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
    if (res.ok) await apply(await res.json());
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
function idle() {
  return new Promise((resolve) => {
    const check = () => (inflight || pending.length ? setTimeout(check, 10) : resolve());
    check();
  });
}

async function refresh() {
  const res = await fetch(api('/state'));
  if (res.ok) await apply(await res.json());
}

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

// --- numbers and statements --------------------------------------------------

function quote(s) {
  return '"' + s.replace(/\\/g, '\\\\').replace(/"/g, '\\"').replace(/\n/g, '\\n').replace(/\r/g, '\\r')
    .replace(/\t/g, '\\t') + '"';
}

// Rounds to the finest decimal step that is under a pixel.
function fmt(v) {
  const step = Math.pow(10, Math.floor(Math.log10(1 / S.view.scale)));
  const digits = Math.max(0, -Math.round(Math.log10(step)));
  let s = (Math.round(v / step) * step).toFixed(digits);
  if (s.includes('.')) s = s.replace(/0+$/, '').replace(/\.$/, '');
  return s === '-0' ? '0' : s;
}
const pt = (p) => fmt(p.x) + ',' + fmt(p.y);

function referenceLength() { return canvas.clientHeight / S.view.scale; }
function viewStatement() { return 'view ' + fmt(S.view.cx) + ',' + fmt(S.view.cy) + ' ' + fmt(referenceLength()); }

const NUM = '[-+]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][-+]?\\d+)?';
const POINT_RE = new RegExp('^\\s*(' + NUM + ')\\s*,\\s*(' + NUM + ')\\s*$');
const NUMBER_RE = new RegExp('^\\s*' + NUM + '\\s*$');

// A typed line as a statement: session statements pass as they are; other
// text answers the pending request the way the host's command line takes it.
function interpret(line) {
  const st = S.state || {};
  const waiting = st.waiting || 'command';
  const trimmed = line.trim();
  if (!trimmed) return st.running || st.modal ? 'enter' : null;
  const word = trimmed.split(/\s+/)[0];
  if (SESSION_WORDS.has(word) && !(waiting === 'command' && word === 'number' && trimmed === 'number')) return trimmed;
  switch (waiting) {
    case 'text': return 'text ' + quote(line);
    case 'int': return 'int ' + trimmed;
    case 'point':
      if (POINT_RE.test(trimmed)) return 'point ' + trimmed.replace(/\s+/g, '');
      if (NUMBER_RE.test(trimmed) && st.request && st.request.number) return 'number ' + trimmed;
      return trimmed;
    case 'pick': return /^\d+$/.test(trimmed) || POINT_RE.test(trimmed) ? 'pick ' + trimmed.replace(/\s+/g, '') : trimmed;
    case 'select': return 'select ' + trimmed;
    default: return trimmed;
  }
}

async function runLine(line) {
  const statement = interpret(line);
  if (line.trim()) { S.history.push(line); S.historyAt = S.history.length; }
  if (statement) await send([statement]);
}

// --- the view ------------------------------------------------------------------

function toScreen(x, y) {
  return { x: (x - S.view.cx) * S.view.scale + canvas.clientWidth / 2, y: canvas.clientHeight / 2 - (y - S.view.cy) * S.view.scale };
}
function toDrawing(px, py) {
  return { x: S.view.cx + (px - canvas.clientWidth / 2) / S.view.scale, y: S.view.cy - (py - canvas.clientHeight / 2) / S.view.scale };
}

function fit() {
  const box = extents();
  if (!box) { S.view = { cx: 0, cy: 0, scale: canvas.clientHeight / 100 || 5 }; draw(); return; }
  const w = Math.max(box[2] - box[0], 1e-6), h = Math.max(box[3] - box[1], 1e-6);
  const scale = Math.min(canvas.clientWidth / (w * 1.2), canvas.clientHeight / (h * 1.2));
  S.view = { cx: (box[0] + box[2]) / 2, cy: (box[1] + box[3]) / 2, scale: Math.min(Math.max(scale, 1e-4), 1e5) };
  draw();
  scheduleView();
}

let viewTimer = null;
// The engine hears of a new view with the next statement, or soon.
function scheduleView() {
  clearTimeout(viewTimer);
  viewTimer = setTimeout(() => { if (viewStatement() !== viewSent && S.state) send([]); }, 250);
}

// --- the scene -----------------------------------------------------------------

let flat = [];  // top-level entities with their members, for picking

function indexScene() {
  flat = [];
  const hidden = new Set(((S.scene && S.scene.layers) || []).filter((l) => l.hidden).map((l) => l.number));
  for (const e of (S.scene && S.scene.entities) || []) if (!hidden.has(e.layer)) flat.push(e);
}

function entityById(id, list = (S.scene && S.scene.entities) || []) {
  for (const e of list) {
    if (e.id === id) return e;
    if (e.members) { const m = entityById(id, e.members); if (m) return m; }
  }
  return null;
}

function extents() {
  let box = null;
  const add = (x, y) => {
    if (!isFinite(x) || !isFinite(y)) return;
    if (!box) box = [x, y, x, y];
    else { box[0] = Math.min(box[0], x); box[1] = Math.min(box[1], y); box[2] = Math.max(box[2], x); box[3] = Math.max(box[3], y); }
  };
  const walk = (list) => {
    for (const e of list) {
      geometry(e, (g) => { for (const p of g.points) add(p[0], p[1]); });
      if (e.members) walk(e.members);
    }
  };
  walk(flat);
  return box;
}

// The geometry of one entity as polylines and curves in drawing units:
// calls out({points, spline, closed, fill, contour}) for each piece; texts
// without outlines come as {text}.
function geometry(e, out) {
  switch (e.kind) {
    case 'line': out({ points: [[e.x1, e.y1], [e.x2, e.y2]] }); break;
    case 'circle': out({ points: arcPoints(e.cx, e.cy, e.r, 0, 2 * Math.PI), closed: true }); break;
    case 'arc': out({ points: arcPoints(e.cx, e.cy, e.r, e.start, e.extent) }); break;
    case 'path': if (e.points && e.points.length) out({ points: e.points, spline: !!e.spline }); break;
    case 'text':
      if (e.outlines && e.outlines.length) {
        for (const o of e.outlines) out({ points: o.points, spline: o.spline, contour: o.contour, fill: o.contour >= 0, entity: e });
      } else {
        out({ points: [[e.x, e.y]], text: e.text, entity: e });
      }
      break;
    case 'attribute':
      if (e.value) out({ points: [[e.x, e.y]], text: e.value, entity: e });
      break;
  }
}

function arcPoints(cx, cy, r, start, extent) {
  const n = Math.max(8, Math.min(256, Math.ceil(Math.abs(extent) * 16)));
  const pts = [];
  for (let i = 0; i <= n; ++i) {
    const a = start + extent * i / n;
    pts.push([cx + r * Math.cos(a), cy + r * Math.sin(a)]);
  }
  return pts;
}

// Appends a piece to a path in the given coordinates: map(x, y) -> [x, y].
function tracePiece(path, g, map, first) {
  const p = g.points.map((q) => map(q[0], q[1]));
  if (!p.length) return;
  if (first) path.moveTo(p[0][0], p[0][1]); else path.lineTo(p[0][0], p[0][1]);
  if (g.spline && p.length > 2) {
    for (let i = 1; i < p.length - 1; ++i) {
      const end = i < p.length - 2 ? [(p[i][0] + p[i + 1][0]) / 2, (p[i][1] + p[i + 1][1]) / 2] : p[p.length - 1];
      path.quadraticCurveTo(p[i][0], p[i][1], end[0], end[1]);
    }
  } else {
    for (let i = 1; i < p.length; ++i) path.lineTo(p[i][0], p[i][1]);
  }
  if (g.closed) path.closePath();
}

const COLOURS = { 1: '#d00000', 2: '#b59a00', 3: '#00a000', 4: '#008c9e', 5: '#0030d0', 6: '#b000b0', 8: '#808080', 9: '#c0c0c0' };
const colourOf = (e) => COLOURS[e.colour] || '#111';

// Draws entities onto a 2D context (the canvas, or a recorder for SVG).
function drawEntities(ctx, list, map, scale, style) {
  for (const e of list) {
    if (e.members) { drawEntities(ctx, e.members, map, scale, style); if (e.kind !== 'insert') continue; }
    const colour = style.colour || (e.selected ? '#e07000' : colourOf(e));
    let filled = null, contour = null;
    const flush = () => { if (filled) { ctx.fillStyle = colour; ctx.fill(filled, 'evenodd'); filled = null; } };
    geometry(e, (g) => {
      if (g.text !== undefined) { drawPlainText(ctx, g, map, scale, colour); return; }
      if (g.fill) {
        if (!filled) filled = ctx.newPath();
        tracePiece(filled, g, map, g.contour !== contour);
        contour = g.contour;
        return;
      }
      const path = ctx.newPath();
      tracePiece(path, g, map, true);
      ctx.strokeStyle = colour;
      ctx.lineWidth = style.width || 1;
      ctx.stroke(path);
    });
    flush();
  }
}

function drawPlainText(ctx, g, map, scale, colour) {
  const e = g.entity;
  const p = map(g.points[0][0], g.points[0][1]);
  ctx.text(g.text, p[0], p[1], (e.height || 2.5) * scale, e.angle || 0, colour);
}

// A canvas context behind the small drawing interface drawEntities uses.
function canvasPainter(c) {
  return {
    newPath: () => new Path2D(),
    fill: (p, rule) => c.fill(p, rule),
    stroke: (p) => c.stroke(p),
    set fillStyle(v) { c.fillStyle = v; }, set strokeStyle(v) { c.strokeStyle = v; }, set lineWidth(v) { c.lineWidth = v; },
    text(s, x, y, px, angle, colour) {
      c.save(); c.translate(x, y); c.rotate(-angle); c.fillStyle = colour;
      c.font = Math.max(1, px) + 'px sans-serif'; c.textBaseline = 'alphabetic';
      s.split('\n').forEach((line, i) => c.fillText(line, 0, i * px * 1.5));
      c.restore();
    },
  };
}

function draw() {
  const dpr = window.devicePixelRatio || 1;
  const w = canvas.clientWidth, h = canvas.clientHeight;
  if (canvas.width !== Math.round(w * dpr) || canvas.height !== Math.round(h * dpr)) {
    canvas.width = Math.round(w * dpr); canvas.height = Math.round(h * dpr);
  }
  const c = canvas.getContext('2d');
  c.setTransform(dpr, 0, 0, dpr, 0, 0);
  c.fillStyle = '#fff';
  c.fillRect(0, 0, w, h);
  const map = (x, y) => { const p = toScreen(x, y); return [p.x, p.y]; };
  const painter = canvasPainter(c);
  drawAxes(c);
  drawEntities(painter, flat, map, S.view.scale, {});
  drawSelection(c, painter, map);
  drawPreview(c, painter, map);
  drawCursor(c);
}

function drawAxes(c) {
  const o = toScreen(0, 0);
  c.strokeStyle = '#eee'; c.lineWidth = 1;
  c.beginPath(); c.moveTo(o.x, 0); c.lineTo(o.x, canvas.clientHeight); c.moveTo(0, o.y); c.lineTo(canvas.clientWidth, o.y); c.stroke();
}

function drawSelection(c, painter, map) {
  const picked = S.selection.ids.map((id) => entityById(id)).filter(Boolean);
  drawEntities(painter, picked, map, S.view.scale, { colour: '#e07000', width: 2 });
  c.setLineDash([4, 3]); c.strokeStyle = '#e07000';
  for (const wdw of S.selection.windows.concat(winDrag ? [winDrag] : [])) {
    const a = toScreen(wdw[0], wdw[1]), b = toScreen(wdw[2], wdw[3]);
    c.strokeRect(Math.min(a.x, b.x), Math.min(a.y, b.y), Math.abs(b.x - a.x), Math.abs(b.y - a.y));
  }
  c.setLineDash([]);
}

// The images of the last drag step: texts, lines and entities.
function drawPreview(c, painter, map) {
  const preview = (S.state && S.state.preview) || [];
  for (const call of preview) {
    if (call.call === 'DText2') {
      const p = map(call.x, call.y);
      painter.text(call.text, p[0], p[1], call.height * S.view.scale, call.angle, '#0050e0');
    } else if (call.call === 'DLine2') {
      const a = map(call.x1, call.y1), b = map(call.x2, call.y2);
      c.strokeStyle = '#0050e0'; c.lineWidth = 1;
      c.beginPath(); c.moveTo(a[0], a[1]); c.lineTo(b[0], b[1]); c.stroke();
    } else if ((call.call === 'EDraw' || call.call === 'EMark') && call.id !== undefined) {
      const e = entityById(call.id);
      if (e) drawEntities(painter, [e], map, S.view.scale, { colour: call.call === 'EMark' ? '#e00070' : '#0050e0', width: 2 });
    }
  }
}

function drawCursor(c) {
  const p = toScreen(S.cursor.x, S.cursor.y);
  c.strokeStyle = 'rgba(0,0,0,.35)'; c.lineWidth = 1;
  c.beginPath(); c.moveTo(p.x - 12, p.y); c.lineTo(p.x + 12, p.y); c.moveTo(p.x, p.y - 12); c.lineTo(p.x, p.y + 12); c.stroke();
}

// --- pictures ------------------------------------------------------------------

function download(name, blob) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.appendChild(a); a.click(); a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 1000);
}

function pictureSvg() {
  const box = extents() || [0, 0, 100, 100];
  const margin = Math.max(box[2] - box[0], box[3] - box[1]) * 0.05 || 1;
  const x0 = box[0] - margin, y1 = box[3] + margin, w = box[2] - box[0] + 2 * margin, h = box[3] - box[1] + 2 * margin;
  const scale = 800 / Math.max(w, h);
  const parts = [];
  const esc = (s) => String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  const svgPath = () => {
    let d = '';
    const f = (v) => +v.toFixed(3);
    return {
      moveTo(x, y) { d += 'M' + f(x) + ' ' + f(y); }, lineTo(x, y) { d += 'L' + f(x) + ' ' + f(y); },
      quadraticCurveTo(a, b, x, y) { d += 'Q' + f(a) + ' ' + f(b) + ' ' + f(x) + ' ' + f(y); }, closePath() { d += 'Z'; },
      get d() { return d; },
    };
  };
  let fill = '#111', strokeCol = '#111';
  const painter = {
    newPath: svgPath,
    fill: (p) => parts.push('<path d="' + p.d + '" fill="' + fill + '" fill-rule="evenodd"/>'),
    stroke: (p) => parts.push('<path d="' + p.d + '" fill="none" stroke="' + strokeCol + '" stroke-width="1"/>'),
    set fillStyle(v) { fill = v; }, set strokeStyle(v) { strokeCol = v; }, set lineWidth(v) {},
    text(s, x, y, px, angle, colour) {
      parts.push('<text x="' + x.toFixed(2) + '" y="' + y.toFixed(2) + '" font-size="' + px.toFixed(2) + '" font-family="sans-serif" fill="' +
        colour + '" transform="rotate(' + (-angle * 180 / Math.PI).toFixed(3) + ' ' + x.toFixed(2) + ' ' + y.toFixed(2) + ')">' + esc(s) + '</text>');
    },
  };
  const map = (x, y) => [(x - x0) * scale, (y1 - y) * scale];
  drawEntities(painter, flat, map, scale, {});
  return '<?xml version="1.0" encoding="UTF-8"?>\n<svg xmlns="http://www.w3.org/2000/svg" width="' + (w * scale).toFixed(0) +
    '" height="' + (h * scale).toFixed(0) + '" viewBox="0 0 ' + (w * scale).toFixed(2) + ' ' + (h * scale).toFixed(2) +
    '"><rect width="100%" height="100%" fill="#fff"/>' + parts.join('') + '</svg>\n';
}

// --- command line --------------------------------------------------------------

function showCommandLine() {
  const st = S.state || {};
  const history = $('history');
  const atBottom = history.scrollTop + history.clientHeight >= history.scrollHeight - 4;
  let text = st.transcript || '';
  if (st.running && st.request && text.endsWith('\n')) {
    // The open prompt line is shown below, where the answer is typed.
    const cut = text.lastIndexOf('\n', text.length - 2);
    if (text.slice(cut + 1).startsWith(st.request.prompt.trim().slice(0, 8))) text = text.slice(0, cut + 1);
  }
  history.textContent = text + S.errors.map((e) => '! ' + e + '\n').join('');
  if (atBottom) history.scrollTop = history.scrollHeight;
  let prompt = 'Command: ';
  if (st.modal) prompt = '(dialog) ';
  else if (st.running && st.request) prompt = st.request.prompt || '';
  if (st.waiting === 'select') {
    const n = S.selection.ids.length + S.selection.windows.length;
    prompt += n ? '[' + n + ' picked; Enter ends] ' : '';
  }
  if (st.busy) prompt = '(busy) ' + prompt;
  $('prompt').textContent = prompt;
  $('status').textContent = st.status || '';
  const hold = st.hold || {};
  $('mode').textContent = [hold.shift ? 'Shift' : '', hold.ctrl ? 'Ctrl' : '', st.ortho ? 'Ortho' : ''].filter(Boolean).join(' ') +
    (st.running ? '  ' + st.command : '');
}

function parseMenu(text) {
  const lines = text.split(/\r?\n/).filter((l) => l.length);
  if (!lines.length) return null;
  const menu = { title: lines[0].replace(/:$/, ''), items: [], tools: [] };
  for (const l of lines.slice(1)) {
    const bar = l.indexOf('|');
    const command = bar >= 0 ? l.slice(bar + 1).replace(/;$/, '') : '';
    if (l[0] === '#') {
      const comma = l.indexOf(','), colon = l.indexOf(':');
      if (comma < 0 || colon < 0 || bar < 0) continue;
      let tip = l.slice(colon + 1, bar);
      if (tip.startsWith('[') && tip.endsWith(']')) tip = tip.slice(1, -1);
      menu.tools.push({ bitmap: l.slice(comma + 1, colon).replace(/\.bmp$/i, ''), tip, command });
    } else if (bar < 0) {
      menu.items.push(null);  // separator
    } else {
      menu.items.push({ label: l.slice(0, bar).replace(/:$/, ''), command });
    }
  }
  return menu;
}

function buildMenu(text) {
  if (text === S.menuBuilt) return;
  S.menuBuilt = text;
  document.querySelectorAll('.module-menu').forEach((m) => m.remove());
  $('toolbar').textContent = '';
  const menu = parseMenu(text);
  if (!menu) return;
  const box = document.createElement('div');
  box.className = 'menu module-menu';
  const title = document.createElement('button');
  title.className = 'menu-title'; title.type = 'button'; title.textContent = menu.title;
  const items = document.createElement('div');
  items.className = 'menu-items';
  for (const it of menu.items) {
    if (!it) { items.appendChild(document.createElement('hr')); continue; }
    const b = document.createElement('button');
    b.type = 'button';
    b.innerHTML = '<span></span><span class="cmd"></span>';
    b.firstChild.textContent = it.label; b.lastChild.textContent = it.command;
    b.dataset.command = it.command;
    items.appendChild(b);
  }
  box.append(title, items);
  $('menus').appendChild(box);
  for (const t of menu.tools) {
    const b = document.createElement('button');
    b.type = 'button'; b.textContent = t.bitmap; b.title = t.tip; b.dataset.command = t.command;
    $('toolbar').appendChild(b);
  }
}

function runMenuCommand(command) {
  closeMenus();
  if (S.state && (S.state.running || S.state.modal)) return;
  send([command]);
  cmd.focus();
}

function closeMenus() { document.querySelectorAll('.menu.open').forEach((m) => m.classList.remove('open')); }

document.addEventListener('click', (ev) => {
  const title = ev.target.closest('.menu-title');
  if (title) {
    const m = title.parentElement, open = m.classList.contains('open');
    closeMenus();
    if (!open) m.classList.add('open');
    return;
  }
  const item = ev.target.closest('[data-command]');
  if (item && (item.closest('.menu-items') || item.closest('#toolbar'))) { runMenuCommand(item.dataset.command); return; }
  const action = ev.target.closest('[data-action]');
  if (action) { closeMenus(); fileAction(action.dataset.action); return; }
  if (!ev.target.closest('.menu')) closeMenus();
});

$('undo').addEventListener('click', () => { if (!(S.state && (S.state.running || S.state.modal))) send(['UNDO']); cmd.focus(); });

async function fileAction(action) {
  if (action === 'png' || action === 'svg') {
    // Drawn by the workbench's picture renderer, as `scriva render` draws it.
    await idle();
    const res = await fetch(api('/picture'), { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ format: action }) });
    if (res.ok) download('drawing.' + action, await res.blob());
    else if (action === 'png') canvas.toBlob((b) => download('drawing.png', b), 'image/png');  // the window as shown
    else download('drawing.svg', new Blob([pictureSvg()], { type: 'image/svg+xml' }));
  }
  else if (action === 'fit') fit();
  else if (action === 'open' || action === 'save') {
    const res = await fetch(api('/files'));
    const listing = res.ok ? await res.json() : { folder: '', files: [] };
    const name = await askName(action === 'open' ? 'Open a drawing' : 'Save the drawing as', listing, action === 'save' ? 'drawing.json' : '');
    if (name) await send([], { path: '/' + action, body: { name } });
  }
}

// --- modal dialogs and boxes ---------------------------------------------------

let modalKey = '';

function showModal() {
  const st = S.state || {};
  if (S.messages.length) return showMessage(S.messages[0]);
  if (local) return;
  const m = st.modal;
  if (!m) {
    if (!overlay.hidden) { overlay.textContent = ''; overlay.hidden = true; cmd.focus(); }
    modalKey = '';
    return;
  }
  const key = JSON.stringify(m);
  if (key === modalKey && !overlay.hidden) return;
  modalKey = key;
  overlay.textContent = '';
  overlay.hidden = false;
  if (m.kind === 'dialog') buildDialog(m);
  else if (m.kind === 'text') buildTextDialog(m);
  else if (m.kind === 'question') buildBox('Question', m.text, [['Yes', 'answer yes'], ['No', 'answer no'], ['Cancel', 'answer cancel']]);
  else if (m.kind === 'save') buildSaveDialog(m);
}

function frame(caption, cls) {
  const d = document.createElement('div');
  d.className = 'dialog ' + (cls || '');
  d.setAttribute('role', 'dialog');
  const t = document.createElement('div');
  t.className = 'title'; t.textContent = caption;
  d.appendChild(t);
  overlay.appendChild(d);
  return d;
}

function boxButtons(parent, buttons) {
  const row = document.createElement('div');
  row.className = 'buttons';
  for (const [label, action] of buttons) {
    const b = document.createElement('button');
    b.type = 'button'; b.textContent = label;
    b.addEventListener('click', action);
    row.appendChild(b);
  }
  parent.appendChild(row);
  return row;
}

function buildBox(caption, text, buttons) {
  const d = frame(caption, 'box');
  const body = document.createElement('div');
  body.className = 'message'; body.textContent = text;
  d.appendChild(body);
  const row = boxButtons(d, buttons.map(([label, statement]) => [label, () => answerModal([statement])]));
  d.dataset.escape = 'esc';
  row.firstChild.focus();
}

let local = null;  // a box of the page itself (message, file name)

function showMessage(ev) {
  local = ev;
  modalKey = '';
  overlay.textContent = '';
  overlay.hidden = false;
  const d = frame(ev.event === 'error' ? 'Error' : 'Information', 'box ' + (ev.event === 'error' ? 'error' : ''));
  const body = document.createElement('div');
  body.className = 'message'; body.textContent = ev.text;
  d.appendChild(body);
  const close = () => { S.messages.shift(); local = null; overlay.hidden = true; showModal(); };
  d.dataset.local = 'message';
  boxButtons(d, [['OK', close]]).firstChild.focus();
}

function askName(caption, listing, initial) {
  return new Promise((resolve) => {
    local = { kind: 'name' };
    modalKey = '';
    overlay.textContent = '';
    overlay.hidden = false;
    const d = frame(caption, 'box');
    const note = document.createElement('div');
    note.className = 'message'; note.textContent = 'In ' + listing.folder;
    const files = document.createElement('div');
    files.className = 'files';
    const field = document.createElement('div');
    field.className = 'field';
    const input = document.createElement('input');
    input.type = 'text'; input.value = initial; input.setAttribute('aria-label', 'file name');
    field.append('Name:', input);
    for (const f of listing.files) {
      const row = document.createElement('div');
      row.textContent = f;
      row.addEventListener('click', () => { input.value = f; });
      files.appendChild(row);
    }
    const done = (value) => { local = null; overlay.hidden = true; resolve(value); showModal(); cmd.focus(); };
    d.append(note, files, field);
    boxButtons(d, [['OK', () => done(input.value.trim())], ['Cancel', () => done('')]]);
    d.dataset.local = 'name';
    input.addEventListener('keydown', (e) => { if (e.key === 'Enter') done(input.value.trim()); if (e.key === 'Escape') done(''); e.stopPropagation(); });
    input.focus();
  });
}

function answerModal(lines) {
  modalKey = '';
  send(lines);
}

// A dialog of the module, drawn from its template.
function buildDialog(m) {
  const d = frame(m.caption);
  const client = document.createElement('div');
  client.className = 'client';
  client.style.width = Math.round(m.w * DLU_X) + 'px';
  client.style.height = Math.round(m.h * DLU_Y) + 'px';
  d.appendChild(client);
  d.dataset.template = m.template;
  const place = (el, c) => {
    el.style.left = Math.round(c.x * DLU_X) + 'px'; el.style.top = Math.round(c.y * DLU_Y) + 'px';
    el.style.width = Math.round(c.w * DLU_X) + 'px'; el.style.height = Math.round(c.h * DLU_Y) + 'px';
    if (c.id !== -1) el.dataset.control = c.id;
    client.appendChild(el);
  };
  const inputs = [];  // [control, element that holds its value]
  // Radio groups: from a control that starts a group to the next one.
  let group = 0;
  for (const c of m.controls) {
    if (c.group) ++group;
    let el;
    switch (c.kind) {
      case 'edit':
        el = document.createElement(c.multiline ? 'textarea' : 'input');
        if (!c.multiline) el.type = 'text';
        el.value = c.text || '';
        if (c.maxLen) el.maxLength = c.maxLen;
        el.setAttribute('aria-label', 'control ' + c.id);
        inputs.push([c, el]);
        break;
      case 'check': case 'radio': {
        el = document.createElement('label');
        el.className = 'ctl';
        const box = document.createElement('input');
        box.type = c.kind === 'check' ? 'checkbox' : 'radio';
        box.checked = !!c.on;
        if (c.kind === 'radio') box.name = 'g' + group;
        box.disabled = !c.enabled;
        el.append(box, c.caption.replace(/&(.)/g, '$1'));
        inputs.push([c, box]);
        break;
      }
      case 'group':
        el = document.createElement('div');
        el.className = 'groupbox';
        if (c.caption) { const s = document.createElement('span'); s.textContent = c.caption.replace(/&(.)/g, '$1'); el.appendChild(s); }
        break;
      case 'label':
        el = document.createElement('div');
        el.className = 'label'; el.textContent = c.caption.replace(/&(.)/g, '$1');
        break;
      case 'list':
        el = document.createElement('select');
        el.size = Math.max(2, Math.floor(c.h * DLU_Y / 15));
        (c.lines || []).forEach((line, i) => { const o = document.createElement('option'); o.value = i; o.textContent = line; el.appendChild(o); });
        el.selectedIndex = c.selected;
        inputs.push([c, el]);
        break;
      case 'button': case 'defbutton':
        el = document.createElement('button');
        el.type = 'button';
        el.textContent = c.caption.replace(/&(.)/g, '$1');
        if (c.kind === 'defbutton') el.className = 'default';
        el.addEventListener('click', () => pressButton(inputs, c));
        break;
      default:
        continue;
    }
    el.disabled = !c.enabled;
    place(el, c);
  }
  d.dataset.escape = 'esc';
  const first = client.querySelector('input:not([disabled]), textarea:not([disabled]), select:not([disabled])');
  if (first) first.focus();
}

// The controls' values go to the dialog, then the button is pressed.
function pressButton(inputs, button) {
  const lines = [];
  if (button.id !== 2) {
    for (const [c, el] of inputs) {
      if (!c.enabled || c.id === -1) continue;
      if (c.kind === 'edit' && el.value !== (c.text || '')) lines.push('set ' + c.id + ' ' + quote(el.value));
      if (c.kind === 'check' && el.checked !== !!c.on) lines.push('set ' + c.id + ' ' + (el.checked ? 'on' : 'off'));
      if (c.kind === 'radio' && el.checked && !c.on) lines.push('set ' + c.id + ' on');
      if (c.kind === 'list' && el.selectedIndex !== c.selected) lines.push('set ' + c.id + ' ' + el.selectedIndex);
    }
  }
  lines.push('press ' + button.id);
  answerModal(lines);
}

// The host's text dialog (TEdit).
function buildTextDialog(m) {
  const d = frame('Text', 'box');
  d.dataset.template = 'text';
  let multi = !!m.multiline;
  const holder = document.createElement('div');
  const check = document.createElement('label');
  check.className = 'field';
  const box = document.createElement('input');
  box.type = 'checkbox'; box.checked = multi;
  check.append(box, 'Multi-line (Alt+M)');
  let field;
  const build = (value) => {
    holder.textContent = '';
    field = document.createElement(multi ? 'textarea' : 'input');
    if (!multi) field.type = 'text';
    field.value = value;
    field.maxLength = m.maxLen;
    field.style.width = '100%';
    field.setAttribute('aria-label', 'text');
    field.addEventListener('keydown', (e) => {
      if (e.altKey && (e.key === 'm' || e.key === 'M')) { e.preventDefault(); toggle(); }
      else if (e.key === 'Enter' && !multi) { e.preventDefault(); ok(); }
      else if (e.key === 'Escape') { e.preventDefault(); answerModal(['esc']); }
      e.stopPropagation();
    });
    holder.appendChild(field);
    field.focus();
  };
  const toggle = () => { multi = !multi; box.checked = multi; build(multi ? field.value : field.value.replace(/\r?\n/g, ' ')); };
  box.addEventListener('change', () => { multi = !box.checked; toggle(); });
  const settings = document.createElement('div');
  settings.className = 'field';
  const height = document.createElement('input');
  height.type = 'text'; height.size = 6; height.placeholder = 'height'; height.setAttribute('aria-label', 'height');
  const angle = document.createElement('input');
  angle.type = 'text'; angle.size = 6; angle.placeholder = 'angle (deg)'; angle.setAttribute('aria-label', 'angle');
  settings.append('Height', height, 'Angle', angle);
  const ok = () => {
    let line = 'edit ' + quote(field.value);
    if (multi) line += ' multiline';
    if (height.value.trim()) line += ' height=' + height.value.trim();
    if (angle.value.trim()) line += ' angle=' + angle.value.trim();
    answerModal([line]);
  };
  d.append(holder, check, settings);
  boxButtons(d, [['OK', ok], ['Cancel', () => answerModal(['esc'])]]);
  d.dataset.escape = 'esc';
  build(m.text || '');
}

function buildSaveDialog(m) {
  const d = frame(m.title || 'Save as', 'box');
  d.dataset.template = 'save';
  const note = document.createElement('div');
  note.className = 'message';
  note.textContent = 'Saved in ' + ((S.state && S.state.files) || 'the files folder') + (m.defExt ? ' (.' + m.defExt + ' is added)' : '');
  const field = document.createElement('div');
  field.className = 'field';
  const input = document.createElement('input');
  input.type = 'text'; input.setAttribute('aria-label', 'file name');
  field.append('File name:', input);
  d.append(note, field);
  const ok = () => { if (input.value.trim()) answerModal(['save ' + quote(input.value.trim())]); };
  boxButtons(d, [['Save', ok], ['Cancel', () => answerModal(['save cancel'])]]);
  input.addEventListener('keydown', (e) => { if (e.key === 'Enter') ok(); if (e.key === 'Escape') answerModal(['esc']); e.stopPropagation(); });
  d.dataset.escape = 'esc';
  input.focus();
}

overlay.addEventListener('keydown', (e) => {
  if (e.key === 'Escape') {
    e.preventDefault(); e.stopPropagation();
    if (local) { const b = overlay.querySelector('.buttons button:last-child'); if (b) b.click(); return; }
    answerModal(['esc']);
  } else if (e.key === 'Enter' && e.target.tagName !== 'TEXTAREA' && e.target.tagName !== 'BUTTON') {
    const def = overlay.querySelector('button.default') || overlay.querySelector('.buttons button');
    if (def) { e.preventDefault(); e.stopPropagation(); def.click(); }
  } else {
    e.stopPropagation();
  }
});

// --- mouse -----------------------------------------------------------------------

let panFrom = null, leftDown = null, winDrag = null;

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

const dragging = () => S.state && S.state.waiting === 'point' && S.state.request && S.state.request.drag;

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
    winDrag = [leftDown.p.x, leftDown.p.y, p.x, p.y];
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
  winDrag = null;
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
function selectionStatement() {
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
function keyForHook(ev) {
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

cmd.addEventListener('keydown', (ev) => {
  if (ev.key === 'Enter') {
    ev.preventDefault();
    const line = cmd.value;
    cmd.value = '';
    if (S.state && S.state.waiting === 'select' && !line.trim()) {
      const sel = selectionStatement();
      if (sel) { send([sel]); return; }
    }
    runLine(line);
  } else if (ev.key === 'Escape') {
    ev.preventDefault();
    if (cmd.value) { cmd.value = ''; return; }
    if (S.state && (S.state.running || S.state.modal)) send(['esc']);
  } else if ((ev.key === 'ArrowUp' || ev.key === 'ArrowDown') && !keyForHook(ev)) {
    ev.preventDefault();
    if (!S.history.length) return;
    S.historyAt = Math.max(0, Math.min(S.history.length, S.historyAt + (ev.key === 'ArrowUp' ? -1 : 1)));
    cmd.value = S.history[S.historyAt] || '';
  }
});

// --- start -----------------------------------------------------------------------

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
