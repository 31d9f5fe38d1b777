// The view and the scene: where the drawing sits on the canvas, the drawing
// as the server's pictures draw it (read from the server's scene, once and
// then only what changed), and drawing it with the selection and the drag
// preview. The drawing itself is drawn into a canvas of its own, again only
// when the scene, the view or the selection changed; the preview and the
// cursor go over it.
import { S, canvas, fmt, api } from './state.js?token=__TOKEN__';
import { send, lastViewSent, headers } from './connection.js?token=__TOKEN__';

export function referenceLength() { return canvas.clientHeight / S.view.scale; }
export function viewStatement() { return 'view ' + fmt(S.view.cx) + ',' + fmt(S.view.cy) + ' ' + fmt(referenceLength()); }

export function toScreen(x, y) {
  return { x: (x - S.view.cx) * S.view.scale + canvas.clientWidth / 2, y: canvas.clientHeight / 2 - (y - S.view.cy) * S.view.scale };
}
export function toDrawing(px, py) {
  return { x: S.view.cx + (px - canvas.clientWidth / 2) / S.view.scale, y: S.view.cy - (py - canvas.clientHeight / 2) / S.view.scale };
}

// --- the scene -----------------------------------------------------------------

const glyphs = new Map();    // id -> {fill: Path2D, stroke: Path2D, det}
const entities = new Map();  // id -> {id, order, kind, selected, box, text, items}
let revision = 0;
let sorted = null;           // entities in drawing order, made when needed
let grid = null;             // the entities by cell, for what a view shows

export const sceneRevision = () => revision;
export const sceneEntities = () => entities;

function rgbCss(v) { return '#' + (v & 0xffffff).toString(16).padStart(6, '0'); }

// Path2D of a polyline, or of a quadratic B-spline control polygon (the end
// points on the curve, an on-curve point implied midway between controls).
function tracePoints(path, pts, n, spline, first) {
  if (!n) return;
  if (first) path.moveTo(pts[0], pts[1]); else path.lineTo(pts[0], pts[1]);
  if (spline && n > 2) {
    for (let i = 1; i < n - 1; ++i) {
      const cx = pts[2 * i], cy = pts[2 * i + 1];
      const ex = i < n - 2 ? (cx + pts[2 * i + 2]) / 2 : pts[2 * n - 2], ey = i < n - 2 ? (cy + pts[2 * i + 3]) / 2 : pts[2 * n - 1];
      path.quadraticCurveTo(cx, cy, ex, ey);
    }
  } else {
    for (let i = 1; i < n; ++i) path.lineTo(pts[2 * i], pts[2 * i + 1]);
  }
}

function readGlyph(dv, p, buf) {
  const id = dv.getUint32(p, true); p += 4;
  const paths = dv.getUint32(p, true); p += 4;
  let fill = null, stroke = null, contour = null;
  for (let k = 0; k < paths; ++k) {
    const spline = dv.getUint32(p, true) & 1, c = dv.getInt32(p + 4, true), n = dv.getUint32(p + 8, true);
    p += 12;
    const pts = new Float32Array(buf, p, 2 * n);
    p += 8 * n;
    if (c >= 0) {
      if (!fill) fill = new Path2D();
      if (c !== contour && contour !== null) fill.closePath();
      tracePoints(fill, pts, n, spline, c !== contour);
      contour = c;
    } else {
      if (!stroke) stroke = new Path2D();
      tracePoints(stroke, pts, n, spline, true);
    }
  }
  if (fill) fill.closePath();
  glyphs.set(id, { fill, stroke });
  return p;
}

function readShape(dv, p, buf) {
  const flags = dv.getUint32(p, true), rgb = dv.getUint32(p + 4, true), alpha = dv.getFloat32(p + 8, true), nSegs = dv.getUint32(p + 12, true);
  p += 16;
  const ops = new Uint8Array(buf, p, nSegs);
  p += (nSegs + 3) & ~3;
  const path = new Path2D();
  for (let i = 0; i < nSegs; ++i) {
    switch (ops[i]) {
      case 0: path.moveTo(dv.getFloat32(p, true), dv.getFloat32(p + 4, true)); p += 8; break;
      case 1: path.lineTo(dv.getFloat32(p, true), dv.getFloat32(p + 4, true)); p += 8; break;
      case 2:
        path.bezierCurveTo(dv.getFloat32(p, true), dv.getFloat32(p + 4, true), dv.getFloat32(p + 8, true),
          dv.getFloat32(p + 12, true), dv.getFloat32(p + 16, true), dv.getFloat32(p + 20, true));
        p += 24; break;
      case 3: path.closePath(); break;
    }
  }
  return [{ type: 1, fill: !!(flags & 1), selected: !!(flags & 2), rule: flags & 4 ? 'nonzero' : 'evenodd', colour: rgbCss(rgb), alpha, path }, p];
}

function readText(dv, p, buf) {
  const flags = dv.getUint32(p, true), rgb = dv.getUint32(p + 4, true);
  const lin = [dv.getFloat32(p + 8, true), dv.getFloat32(p + 12, true), dv.getFloat32(p + 16, true), dv.getFloat32(p + 20, true)];
  const box = [dv.getFloat32(p + 24, true), dv.getFloat32(p + 28, true), dv.getFloat32(p + 32, true), dv.getFloat32(p + 36, true)];
  const n = dv.getUint32(p + 40, true);
  p += 44;
  const ids = new Uint32Array(buf, p, 3 * n), xy = new Float32Array(buf, p, 3 * n);
  p += 12 * n;
  return [{ type: 2, selected: !!(flags & 2), colour: rgbCss(rgb), lin, box, n, ids, xy,
    // Strokes of stroke fonts keep a pixel's width under the glyph map.
    unit: 1 / Math.sqrt(Math.abs(lin[0] * lin[3] - lin[1] * lin[2]) || 1) }, p];
}

const decoder = new TextDecoder();

function readEntity(dv, p, buf) {
  const e = { id: dv.getUint32(p, true), order: dv.getUint32(p + 4, true), kind: dv.getUint32(p + 8, true),
    selected: !!(dv.getUint32(p + 12, true) & 1),
    box: [dv.getFloat32(p + 16, true), dv.getFloat32(p + 20, true), dv.getFloat32(p + 24, true), dv.getFloat32(p + 28, true)] };
  p += 32;
  const len = dv.getUint32(p, true); p += 4;
  e.text = len ? decoder.decode(new Uint8Array(buf, p, len)) : '';
  p += (len + 3) & ~3;
  const n = dv.getUint32(p, true); p += 4;
  e.items = [];
  for (let i = 0; i < n; ++i) {
    const type = dv.getUint32(p, true); p += 4;
    let item;
    if (type === 1) [item, p] = readShape(dv, p, buf);
    else [item, p] = readText(dv, p, buf);
    e.items.push(item);
  }
  e.marked = e.selected || e.items.some((it) => it.selected);
  entities.set(e.id, e);
  return p;
}

// Brings the scene up to the server's revision.
export async function syncScene(rev) {
  if (rev === revision) return false;
  const res = await fetch(api('/scene?from=' + revision), { headers: headers() });
  if (!res.ok) return false;
  const buf = await res.arrayBuffer();
  const dv = new DataView(buf);
  if (buf.byteLength < 16 || dv.getUint32(0, true) !== 0x314e4353) return false;  // "SCN1"
  const to = dv.getUint32(4, true), from = dv.getUint32(8, true);
  let p = 12;
  if (from === 0) entities.clear();
  const removed = dv.getUint32(p, true); p += 4;
  for (let i = 0; i < removed; ++i, p += 4) entities.delete(dv.getUint32(p, true));
  const nGlyphs = dv.getUint32(p, true); p += 4;
  for (let i = 0; i < nGlyphs; ++i) p = readGlyph(dv, p, buf);
  const nEntities = dv.getUint32(p, true); p += 4;
  for (let i = 0; i < nEntities; ++i) p = readEntity(dv, p, buf);
  revision = to;
  sorted = null;
  grid = null;
  invalidate();
  return true;
}

export function entityById(id) { return entities.get(id) || null; }

// What is drawn: the drawing order, and a grid of cells over the drawing's
// extents for the entities a view shows.
function inOrder() {
  if (!sorted) sorted = Array.from(entities.values()).sort((a, b) => a.order - b.order);
  return sorted;
}

const GRID = 64;
function buildGrid() {
  const box = extents();
  grid = { box, cells: new Map(), wide: [] };
  if (!box) return;
  const w = Math.max(box[2] - box[0], 1e-9) / GRID, h = Math.max(box[3] - box[1], 1e-9) / GRID;
  grid.w = w; grid.h = h;
  for (const e of inOrder()) {
    if (!isFinite(e.box[0])) continue;
    const i0 = Math.floor((e.box[0] - box[0]) / w), i1 = Math.floor((e.box[2] - box[0]) / w);
    const j0 = Math.floor((e.box[1] - box[1]) / h), j1 = Math.floor((e.box[3] - box[1]) / h);
    if ((i1 - i0 + 1) * (j1 - j0 + 1) > 64) { grid.wide.push(e); continue; }
    for (let i = i0; i <= i1; ++i) for (let j = j0; j <= j1; ++j) {
      const k = Math.min(i, GRID - 1) * GRID + Math.min(j, GRID - 1);
      let c = grid.cells.get(k);
      if (!c) grid.cells.set(k, c = []);
      c.push(e);
    }
  }
}

// The entities whose box meets the window, in drawing order.
function within(x0, y0, x1, y1) {
  if (!grid) buildGrid();
  const box = grid.box;
  if (!box) return [];
  if (x0 <= box[0] && y0 <= box[1] && x1 >= box[2] && y1 >= box[3]) return inOrder().filter((e) => isFinite(e.box[0]));
  const out = new Set(grid.wide);
  const i0 = Math.max(0, Math.floor((x0 - box[0]) / grid.w)), i1 = Math.min(GRID - 1, Math.floor((x1 - box[0]) / grid.w));
  const j0 = Math.max(0, Math.floor((y0 - box[1]) / grid.h)), j1 = Math.min(GRID - 1, Math.floor((y1 - box[1]) / grid.h));
  for (let i = i0; i <= i1; ++i) for (let j = j0; j <= j1; ++j) {
    const c = grid.cells.get(i * GRID + j);
    if (c) for (const e of c) out.add(e);
  }
  return Array.from(out).filter((e) => e.box[2] >= x0 && e.box[0] <= x1 && e.box[3] >= y0 && e.box[1] <= y1)
    .sort((a, b) => a.order - b.order);
}

export function extents() {
  let box = null;
  for (const e of entities.values()) {
    const b = e.box;
    if (!isFinite(b[0])) continue;
    if (!box) box = b.slice();
    else { box[0] = Math.min(box[0], b[0]); box[1] = Math.min(box[1], b[1]); box[2] = Math.max(box[2], b[2]); box[3] = Math.max(box[3], b[3]); }
  }
  return box;
}

export function fit() {
  const box = extents();
  if (!box) { S.view = { cx: 0, cy: 0, scale: canvas.clientHeight / 100 || 5 }; invalidate(); draw(); scheduleView(); return; }
  const w = Math.max(box[2] - box[0], 1e-6), h = Math.max(box[3] - box[1], 1e-6);
  const scale = Math.min(canvas.clientWidth / (w * 1.1), canvas.clientHeight / (h * 1.1));
  S.view = { cx: (box[0] + box[2]) / 2, cy: (box[1] + box[3]) / 2, scale: Math.min(Math.max(scale, 1e-4), 1e5) };
  invalidate();
  draw();
  scheduleView();
}

let viewTimer = null;
// The engine hears of a new view with the next statement, or soon.
export function scheduleView() {
  clearTimeout(viewTimer);
  viewTimer = setTimeout(() => { if (viewStatement() !== lastViewSent() && S.state) send([]); }, 250);
}

// --- drawing ---------------------------------------------------------------------

const base = document.createElement('canvas');  // the drawing, without preview and cursor
let baseKey = '';
export function invalidate() { baseKey = ''; }

const HIGHLIGHT = 'rgba(51, 153, 255, 0.45)';
const PREVIEW = '#0050e0', MARK = '#e00070';
// A text smaller than this many pixels is drawn as its box.
const GREEK_PX = 2.5;

function viewTransform(c, dpr) {
  const s = S.view.scale * dpr, w = canvas.clientWidth, h = canvas.clientHeight;
  c.setTransform(s, 0, 0, -s, (w / 2 - S.view.cx * S.view.scale) * dpr, (h / 2 + S.view.cy * S.view.scale) * dpr);
}

// One text run: each glyph through its own map, or the box when small.
function drawText(c, it, dpr, colour, highlight) {
  const s = S.view.scale;
  const bw = (it.box[2] - it.box[0]) * s, bh = (it.box[3] - it.box[1]) * s;
  if (Math.min(bw, bh) < GREEK_PX) {
    viewTransform(c, dpr);
    c.fillStyle = colour;
    c.globalAlpha = highlight ? 1 : 0.6;
    c.fillRect(it.box[0], it.box[1], it.box[2] - it.box[0], Math.max(it.box[3] - it.box[1], 1 / s));
    c.globalAlpha = 1;
    return;
  }
  const k = s * dpr, w = canvas.clientWidth, h = canvas.clientHeight;
  const [a, b, cc, d] = it.lin;
  const ox = (w / 2 - S.view.cx * s) * dpr, oy = (h / 2 + S.view.cy * s) * dpr;
  c.fillStyle = colour; c.strokeStyle = colour;
  c.lineWidth = (highlight ? 6 : 1) * it.unit / s;
  for (let i = 0; i < it.n; ++i) {
    const g = glyphs.get(it.ids[3 * i]);
    if (!g) continue;
    const e = it.xy[3 * i + 1], f = it.xy[3 * i + 2];
    c.setTransform(k * a, -k * b, k * cc, -k * d, ox + k * e, oy - k * f);
    if (g.fill) { c.fill(g.fill, 'nonzero'); if (highlight) c.stroke(g.fill); }
    if (g.stroke) c.stroke(g.stroke);
  }
}

function drawItem(c, it, dpr, colour, highlight) {
  if (it.type === 2) { drawText(c, it, dpr, colour, highlight); return; }
  viewTransform(c, dpr);
  c.lineWidth = (highlight ? 6 : 1) / S.view.scale;
  if (it.fill) {
    c.fillStyle = colour;
    c.globalAlpha = highlight ? 1 : it.alpha;
    c.fill(it.path, it.rule);
    c.globalAlpha = 1;
    if (highlight) { c.strokeStyle = colour; c.stroke(it.path); }
  } else {
    c.strokeStyle = colour;
    c.stroke(it.path);
  }
}

function renderBase(dpr) {
  const w = canvas.width, h = canvas.height;
  if (base.width !== w || base.height !== h) { base.width = w; base.height = h; }
  const c = base.getContext('2d');
  c.setTransform(1, 0, 0, 1, 0, 0);
  c.fillStyle = '#fff';
  c.fillRect(0, 0, w, h);
  c.lineCap = 'round'; c.lineJoin = 'round';
  drawAxes(c, dpr);
  const a = toDrawing(0, canvas.clientHeight), b = toDrawing(canvas.clientWidth, 0);
  const shown = within(a.x, a.y, b.x, b.y);
  // The highlight of what is selected goes under everything.
  const gathered = new Set(S.selection.ids);
  for (const id of S.selection.found) gathered.add(id);
  for (const e of shown) {
    if (!e.marked && !gathered.has(e.id)) continue;
    const all = gathered.has(e.id) || e.selected;
    c.strokeStyle = HIGHLIGHT; c.fillStyle = HIGHLIGHT;
    for (const it of e.items) if (all || it.selected) drawItem(c, it, dpr, HIGHLIGHT, true);
  }
  for (const e of shown) for (const it of e.items) drawItem(c, it, dpr, it.colour, false);
  c.setTransform(1, 0, 0, 1, 0, 0);
}

function drawAxes(c, dpr) {
  const o = toScreen(0, 0);
  c.setTransform(dpr, 0, 0, dpr, 0, 0);
  c.strokeStyle = '#eee'; c.lineWidth = 1;
  c.beginPath(); c.moveTo(o.x, 0); c.lineTo(o.x, canvas.clientHeight); c.moveTo(0, o.y); c.lineTo(canvas.clientWidth, o.y); c.stroke();
}

let previewFor = null, previewPaths = [];
// The images of the last drag step, as paths in drawing coordinates.
function previewShapes() {
  const preview = S.state && S.state.preview;
  if (preview === previewFor) return previewPaths;
  previewFor = preview;
  previewPaths = [];
  for (const sh of (preview && preview.shapes) || []) {
    const path = new Path2D();
    const xy = sh.xy;
    let p = 0;
    for (const op of sh.ops) {
      if (op === 'M') { path.moveTo(xy[p], xy[p + 1]); p += 2; }
      else if (op === 'L') { path.lineTo(xy[p], xy[p + 1]); p += 2; }
      else if (op === 'C') { path.bezierCurveTo(xy[p], xy[p + 1], xy[p + 2], xy[p + 3], xy[p + 4], xy[p + 5]); p += 6; }
      else path.closePath();
    }
    previewPaths.push({ path, fill: sh.fill, rule: sh.nonzero ? 'nonzero' : 'evenodd', colour: sh.mark ? MARK : PREVIEW });
  }
  return previewPaths;
}

export function draw() {
  const dpr = window.devicePixelRatio || 1;
  const w = canvas.clientWidth, h = canvas.clientHeight;
  if (canvas.width !== Math.round(w * dpr) || canvas.height !== Math.round(h * dpr)) {
    canvas.width = Math.round(w * dpr); canvas.height = Math.round(h * dpr);
    baseKey = '';
  }
  const key = [revision, S.view.cx, S.view.cy, S.view.scale, canvas.width, canvas.height, S.selection.ids.join(','), S.selection.found.size].join('|');
  if (key !== baseKey) { renderBase(dpr); baseKey = key; }
  const c = canvas.getContext('2d');
  c.setTransform(1, 0, 0, 1, 0, 0);
  c.drawImage(base, 0, 0);
  // The drag preview in the preview colour.
  viewTransform(c, dpr);
  c.lineWidth = 1 / S.view.scale;
  for (const p of previewShapes()) {
    if (p.fill) { c.fillStyle = p.colour; c.fill(p.path, p.rule); }
    else { c.strokeStyle = p.colour; c.stroke(p.path); }
  }
  const band = S.state && S.state.preview && S.state.preview.band;
  c.setTransform(dpr, 0, 0, dpr, 0, 0);
  if (band) {
    const a = toScreen(band[0], band[1]), b = toScreen(band[2], band[3]);
    c.strokeStyle = PREVIEW; c.lineWidth = 1; c.setLineDash([5, 4]);
    c.beginPath(); c.moveTo(a.x, a.y); c.lineTo(b.x, b.y); c.stroke();
    c.setLineDash([]);
  }
  drawWindows(c);
  drawCursor(c);
}

function drawWindows(c) {
  c.setLineDash([4, 3]); c.strokeStyle = '#3399ff'; c.lineWidth = 1;
  for (const wdw of S.selection.windows.concat(S.winDrag ? [S.winDrag] : [])) {
    const a = toScreen(wdw[0], wdw[1]), b = toScreen(wdw[2], wdw[3]);
    c.strokeRect(Math.min(a.x, b.x), Math.min(a.y, b.y), Math.abs(b.x - a.x), Math.abs(b.y - a.y));
  }
  c.setLineDash([]);
}

function drawCursor(c) {
  const p = toScreen(S.cursor.x, S.cursor.y);
  c.strokeStyle = 'rgba(0,0,0,.35)'; c.lineWidth = 1;
  c.beginPath(); c.moveTo(p.x - 12, p.y); c.lineTo(p.x + 12, p.y); c.moveTo(p.x, p.y - 12); c.lineTo(p.x, p.y + 12); c.stroke();
}

// --- pictures ------------------------------------------------------------------

export function download(name, blob) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.appendChild(a); a.click(); a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 1000);
}
