// The view and the scene: where the drawing sits on the canvas, the drawing
// as the server's pictures draw it (read from the server's scene, once and
// then only what changed), and drawing it with the selection and the drag
// preview. The drawing itself is drawn into a canvas of its own, again only
// when the scene, the view or the selection changed; the preview and the
// cursor go over it.
import { S, canvas, fmt, api } from './state.js?token=__TOKEN__';
import { send, lastViewSent, headers, times } from './connection.js?token=__TOKEN__';

export function referenceLength() { return canvas.clientHeight / S.view.scale; }
export function viewStatement() { return 'view ' + fmt(S.view.cx) + ',' + fmt(S.view.cy) + ' ' + fmt(referenceLength()); }

export function toScreen(x, y) {
  return { x: (x - S.view.cx) * S.view.scale + canvas.clientWidth / 2, y: canvas.clientHeight / 2 - (y - S.view.cy) * S.view.scale };
}
export function toDrawing(px, py) {
  return { x: S.view.cx + (px - canvas.clientWidth / 2) / S.view.scale, y: S.view.cy - (py - canvas.clientHeight / 2) / S.view.scale };
}

// --- the scene -----------------------------------------------------------------

const glyphs = new Map();    // id -> {fill: Path2D, stroke: Path2D}
const entities = new Map();  // id -> {id, order, kind, selected, marked, box, text, items}
let revision = 0;
let sorted = null;           // entities in drawing order, made when needed
let grid = null;             // entity ids by cell over the drawing's extents, for what a view shows
const marked = new Set();    // ids of entities with anything selected
let dirty = [];              // boxes (drawing units) to draw again; null: the whole view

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

// The scene's words: R.u and R.f are the answer's bytes as 32-bit words,
// R.p the word read next; shapes and texts are read where they lie, without
// copies.
const R = { u: null, f: null, p: 0, buf: null };
const colours = new Map();
function colourCss(v) {
  let c = colours.get(v);
  if (!c) colours.set(v, c = rgbCss(v));
  return c;
}

function readShape() {
  const { u, f } = R;
  let p = R.p;
  const flags = u[p], rgb = u[p + 1], alpha = f[p + 2], nSegs = u[p + 3];
  p += 4;
  const ops = new Uint8Array(R.buf, 4 * p, nSegs);
  p += (nSegs + 3) >> 2;
  const path = new Path2D();
  for (let i = 0; i < nSegs; ++i) {
    switch (ops[i]) {
      case 0: path.moveTo(f[p], f[p + 1]); p += 2; break;
      case 1: path.lineTo(f[p], f[p + 1]); p += 2; break;
      case 2: path.bezierCurveTo(f[p], f[p + 1], f[p + 2], f[p + 3], f[p + 4], f[p + 5]); p += 6; break;
      case 3: path.closePath(); break;
    }
  }
  R.p = p;
  return { type: 1, fill: !!(flags & 1), selected: !!(flags & 2), rule: flags & 4 ? 'nonzero' : 'evenodd', colour: colourCss(rgb), alpha, path };
}

// A line of a text: its glyphs stay in the answer's words, at `at`: id and
// pen each.
function readText() {
  const { u, f } = R;
  const p = R.p;
  const a = f[p + 2], b = f[p + 3], c = f[p + 4], d = f[p + 5];
  const n = u[p + 12];
  R.p = p + 13 + 2 * n;
  return { type: 2, selected: !!(u[p] & 2), colour: colourCss(u[p + 1]), rgb: u[p + 1], pixel: 0, lin: [a, b, c, d], box: [f[p + 6], f[p + 7], f[p + 8], f[p + 9]],
    x: f[p + 10], y: f[p + 11], n, u, f, at: p + 13,
    // Strokes of stroke fonts keep a pixel's width under the glyph map.
    unit: 1 / Math.sqrt(Math.abs(a * d - b * c) || 1) };
}

const decoder = new TextDecoder();
// An entity's text, read from the answer when first asked for.
export function textOf(e) {
  if (e.text === undefined) e.text = e.textLen ? decoder.decode(new Uint8Array(e.buf, e.textAt, e.textLen)) : '';
  return e.text;
}

function readEntity() {
  const { u, f } = R;
  let p = R.p;
  const e = { id: u[p], order: u[p + 1], kind: u[p + 2], selected: !!(u[p + 3] & 1), box: [f[p + 4], f[p + 5], f[p + 6], f[p + 7]],
    text: undefined, textAt: 4 * (p + 9), textLen: u[p + 8], buf: R.buf, items: [], marked: false, index: -1 };
  p += 9 + ((e.textLen + 3) >> 2);
  const n = u[p++];
  R.p = p;
  for (let i = 0; i < n; ++i) {
    const type = u[R.p++];
    const item = type === 1 ? readShape() : readText();
    e.items.push(item);
    if (item.selected) e.marked = true;
  }
  if (e.selected) e.marked = true;
  return e;
}

// Takes changed entities in: the drawing order, the grid and what is to be
// drawn again follow them where that costs less than making them anew.
function change(removedIds, added) {
  // Many changes: the grid is made anew when next needed.
  if (added.length + removedIds.length > entities.size / 4) grid = null;
  const boxes = [];
  const gone = new Set();
  for (const id of removedIds) {
    const old = entities.get(id);
    if (!old) continue;
    entities.delete(id);
    marked.delete(id);
    gone.add(id);
    boxes.push(old.box);
  }
  let resort = false;
  for (const e of added) {
    const old = entities.get(e.id);
    if (old) boxes.push(old.box);
    boxes.push(e.box);
    entities.set(e.id, e);
    if (e.marked) marked.add(e.id); else marked.delete(e.id);
    if (!sorted) continue;
    if (old && old.order === e.order && sorted[old.index] === old) {
      e.index = old.index;
      sorted[e.index] = e;
    } else if (!old && (!sorted.length || sorted[sorted.length - 1].order < e.order)) {
      e.index = sorted.length;
      sorted.push(e);
    } else {
      resort = true;
    }
  }
  if (sorted && resort) {
    sorted = null;
  } else if (sorted && gone.size) {
    sorted = sorted.filter((e) => !gone.has(e.id));
    sorted.forEach((e, i) => { e.index = i; });
  }
  if (grid) {
    for (const e of added) gridAdd(e);
    grid.stale += added.length + gone.size;
    if (grid.stale > entities.size / 4 + 64) grid = null;
  }
  if (dirty) {
    for (const b of boxes) if (isFinite(b[0])) dirty.push(b);
    if (dirty.length > 2000) dirty = null;
  }
}

// Brings the scene up to the server's revision.
export async function syncScene(rev) {
  if (rev === revision) return false;
  const start = performance.now();
  const res = await fetch(api('/scene?from=' + revision), { headers: headers() });
  if (!res.ok) return false;
  const head = performance.now();
  const buf = await res.arrayBuffer();
  const dv = new DataView(buf);
  if (buf.byteLength < 16 || dv.getUint32(0, true) !== 0x314e4353) return false;  // "SCN1"
  const to = dv.getUint32(4, true), from = dv.getUint32(8, true);
  let p = 12;
  if (from === 0) {
    entities.clear(); marked.clear();
    sorted = null; grid = null; dirty = null;
  }
  const nRemoved = dv.getUint32(p, true); p += 4;
  const removed = [];
  for (let i = 0; i < nRemoved; ++i, p += 4) removed.push(dv.getUint32(p, true));
  const nGlyphs = dv.getUint32(p, true); p += 4;
  for (let i = 0; i < nGlyphs; ++i) p = readGlyph(dv, p, buf);
  const nEntities = dv.getUint32(p, true); p += 4;
  R.u = new Uint32Array(buf); R.f = new Float32Array(buf); R.buf = buf; R.p = p >> 2;
  const added = new Array(nEntities);
  for (let i = 0; i < nEntities; ++i) added[i] = readEntity();
  R.u = R.f = R.buf = null;
  change(removed, added);
  revision = to;
  times.push({ path: '/scene', start, server: head - start, total: performance.now() - start, bytes: buf.byteLength });
  return true;
}

export function entityById(id) { return entities.get(id) || null; }

// Everything is to be drawn again (a new view, a new size).
function invalidateAll() { dirty = null; }

// What is drawn: the drawing order, and a grid of cells over the drawing's
// extents for the entities a view shows.
function inOrder() {
  if (!sorted) {
    sorted = Array.from(entities.values()).sort((a, b) => a.order - b.order);
    sorted.forEach((e, i) => { e.index = i; });
  }
  return sorted;
}

const GRID = 64;
function gridAdd(e) {
  const box = grid.box;
  if (!isFinite(e.box[0])) return;
  if (!box || e.box[0] < box[0] || e.box[1] < box[1] || e.box[2] > box[2] || e.box[3] > box[3]) { grid.wide.add(e.id); return; }
  const i0 = Math.floor((e.box[0] - box[0]) / grid.w), i1 = Math.floor((e.box[2] - box[0]) / grid.w);
  const j0 = Math.floor((e.box[1] - box[1]) / grid.h), j1 = Math.floor((e.box[3] - box[1]) / grid.h);
  if ((i1 - i0 + 1) * (j1 - j0 + 1) > 64) { grid.wide.add(e.id); return; }
  for (let i = i0; i <= i1; ++i) for (let j = j0; j <= j1; ++j) {
    const k = Math.min(i, GRID - 1) * GRID + Math.min(j, GRID - 1);
    let c = grid.cells.get(k);
    if (!c) grid.cells.set(k, c = []);
    c.push(e.id);
  }
}

function buildGrid() {
  const box = extents();
  grid = { box, cells: new Map(), wide: new Set(), stale: 0 };
  if (!box) return;
  grid.w = Math.max(box[2] - box[0], 1e-9) / GRID; grid.h = Math.max(box[3] - box[1], 1e-9) / GRID;
  for (const e of inOrder()) gridAdd(e);
}

// The entities whose box meets the window, in drawing order.
function within(x0, y0, x1, y1) {
  const all = inOrder();
  if (!grid || grid.wide.size > 1000) buildGrid();
  const box = grid.box;
  const meets = (e) => e && isFinite(e.box[0]) && e.box[2] >= x0 && e.box[0] <= x1 && e.box[3] >= y0 && e.box[1] <= y1;
  if (!box || (x0 <= box[0] && y0 <= box[1] && x1 >= box[2] && y1 >= box[3])) return all.filter(meets);
  const ids = new Set(grid.wide);
  const i0 = Math.max(0, Math.floor((x0 - box[0]) / grid.w)), i1 = Math.min(GRID - 1, Math.floor((x1 - box[0]) / grid.w));
  const j0 = Math.max(0, Math.floor((y0 - box[1]) / grid.h)), j1 = Math.min(GRID - 1, Math.floor((y1 - box[1]) / grid.h));
  for (let i = i0; i <= i1; ++i) for (let j = j0; j <= j1; ++j) {
    const c = grid.cells.get(i * GRID + j);
    if (c) for (const id of c) ids.add(id);
  }
  const out = [];
  for (const id of ids) { const e = entities.get(id); if (meets(e)) out.push(e); }
  return out.sort((a, b) => a.order - b.order);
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

// The drawing goes into `base` (transparent), what is selected into `marks`;
// the canvas shows white, the axes, the marks under the drawing, then the
// preview and the cursor.
const base = document.createElement('canvas');
const marks = document.createElement('canvas');
let baseKey = '', marksKey = '';
export function invalidate() { baseKey = ''; marksKey = ''; invalidateAll(); }

const HIGHLIGHT = 'rgba(51, 153, 255, 0.45)';
const PREVIEW = '#0050e0', MARK = '#e00070';
// A text smaller than this many pixels is drawn as its box.
const GREEK_PX = 2.5;

function viewTransform(c, dpr) {
  const s = S.view.scale * dpr, w = canvas.clientWidth, h = canvas.clientHeight;
  c.setTransform(s, 0, 0, -s, (w / 2 - S.view.cx * S.view.scale) * dpr, (h / 2 + S.view.cy * S.view.scale) * dpr);
}

// Pixels of texts too small to read, written straight into an image: at a
// view of the whole of a large drawing they are most of what is drawn.
let greek = null;
function greekImage(c) {
  const w = c.canvas.width, h = c.canvas.height;
  if (!greek || greek.width !== w || greek.height !== h) {
    const image = c.createImageData(w, h);
    greek = { width: w, height: h, image, px: new Uint32Array(image.data.buffer), any: false };
  } else if (greek.any) {
    greek.px.fill(0);
  }
  greek.any = false;
  return greek;
}

// The 32-bit pixel (little-endian RGBA) of a colour 0xRRGGBB at an alpha.
function pixelOf(rgb, alpha) {
  return ((Math.round(alpha * 255) << 24) | ((rgb & 255) << 16) | (rgb & 0xff00) | ((rgb >> 16) & 255)) >>> 0;
}
const HIGHLIGHT_PIXEL = pixelOf(0x3399ff, 0.45);

// Draws entities onto a context, or (small given) only the texts too small
// to read, as pixels into `small`.
function drawList(c, list, dpr, highlight, small) {
  const s = S.view.scale, k = s * dpr, w = canvas.clientWidth, h = canvas.clientHeight;
  const ox = (w / 2 - S.view.cx * s) * dpr, oy = (h / 2 + S.view.cy * s) * dpr;
  const width = (highlight ? 6 : 1) / s;
  const grow = highlight ? 3 * dpr : 0;
  let viewSet = false;
  const toView = () => { if (!viewSet) { viewTransform(c, dpr); viewSet = true; } };
  for (const e of list) {
    const all = highlight && (e.selected || S.selection.found.has(e.id) || S.selection.ids.includes(e.id));
    for (const it of e.items) {
      if (highlight && !all && !it.selected) continue;
      const colour = highlight ? HIGHLIGHT : it.colour;
      if (it.type === 2) {
        const bw = (it.box[2] - it.box[0]) * s, bh = (it.box[3] - it.box[1]) * s;
        const tiny = Math.min(bw, bh) < GREEK_PX;
        if (tiny !== !!small) continue;
        if (tiny) {
          const x0 = Math.max(0, Math.floor(ox + k * it.box[0] - grow)), x1 = Math.min(small.width - 1, Math.floor(ox + k * it.box[2] + grow));
          const y0 = Math.max(0, Math.floor(oy - k * it.box[3] - grow)), y1 = Math.min(small.height - 1, Math.floor(oy - k * it.box[1] + grow));
          if (x0 > x1 || y0 > y1) continue;
          const v = highlight ? HIGHLIGHT_PIXEL : it.pixel || (it.pixel = pixelOf(it.rgb, 0.6));
          for (let y = y0; y <= y1; ++y) small.px.fill(v, y * small.width + x0, y * small.width + x1 + 1);
          small.any = true;
          continue;
        }
        const [a, b, cc, d] = it.lin;
        c.fillStyle = colour; c.strokeStyle = colour;
        c.lineWidth = (highlight ? 6 : 1) * it.unit / s;
        const gu = it.u, gfl = it.f;
        for (let i = 0, q = it.at; i < it.n; ++i, q += 2) {
          const g = glyphs.get(gu[q]);
          if (!g) continue;
          const ge = it.x + gfl[q + 1] * a, gf = it.y + gfl[q + 1] * b;
          c.setTransform(k * a, -k * b, k * cc, -k * d, ox + k * ge, oy - k * gf);
          if (g.fill) { c.fill(g.fill, 'nonzero'); if (highlight) c.stroke(g.fill); }
          if (g.stroke) c.stroke(g.stroke);
        }
        viewSet = false;
        continue;
      }
      if (small) continue;
      toView();
      c.lineWidth = width;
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
  }
}

// Draws a list over a cleared canvas, or a part of it: the small texts'
// pixels first (putImageData replaces what is there), the rest over them.
function paint(c, list, dpr, highlight, rect) {
  const [x, y, w, h] = rect || [0, 0, c.canvas.width, c.canvas.height];
  const small = greekImage(c);
  drawList(c, list, dpr, highlight, small);
  c.save();
  c.setTransform(1, 0, 0, 1, 0, 0);
  if (small.any) c.putImageData(small.image, 0, 0, x, y, w, h);
  c.beginPath(); c.rect(x, y, w, h); c.clip();
  c.lineCap = 'round'; c.lineJoin = 'round';
  drawList(c, list, dpr, highlight, null);
  c.restore();
}

// The drawing's part of the view: all of it, or only where something changed.
function renderBase(dpr, boxes) {
  const w = canvas.width, h = canvas.height;
  if (base.width !== w || base.height !== h) { base.width = w; base.height = h; boxes = null; }
  const c = base.getContext('2d');
  const a = toDrawing(0, canvas.clientHeight), b = toDrawing(canvas.clientWidth, 0);
  // What the running command took off the screen is not shown.
  const off = (S.state && S.state.undrawn) || [];
  const shown = (list) => (off.length ? list.filter((e) => !off.includes(e.id)) : list);
  if (!boxes) {
    c.setTransform(1, 0, 0, 1, 0, 0);
    c.clearRect(0, 0, w, h);
    paint(c, shown(within(a.x, a.y, b.x, b.y)), dpr, false, null);
    return;
  }
  const pad = 3 / S.view.scale;
  if (boxes.length > 16) {
    // Many small changes: one part around them all.
    const u = [Infinity, Infinity, -Infinity, -Infinity];
    for (const bx of boxes) { u[0] = Math.min(u[0], bx[0]); u[1] = Math.min(u[1], bx[1]); u[2] = Math.max(u[2], bx[2]); u[3] = Math.max(u[3], bx[3]); }
    boxes = [u];
  }
  for (const box of boxes) {
    const x0 = Math.max(box[0] - pad, a.x), y0 = Math.max(box[1] - pad, a.y), x1 = Math.min(box[2] + pad, b.x), y1 = Math.min(box[3] + pad, b.y);
    if (x0 > x1 || y0 > y1) continue;
    const p = toScreen(x0, y1), q = toScreen(x1, y0);
    const rect = [Math.floor(p.x * dpr), Math.floor(p.y * dpr), Math.ceil((q.x - p.x) * dpr) + 2, Math.ceil((q.y - p.y) * dpr) + 2];
    c.setTransform(1, 0, 0, 1, 0, 0);
    c.clearRect(...rect);
    paint(c, shown(within(x0, y0, x1, y1)), dpr, false, rect);
  }
}

// The highlight of what is selected: the engine's selection and what a
// selection request has gathered.
function renderMarks(dpr) {
  const w = canvas.width, h = canvas.height;
  if (marks.width !== w || marks.height !== h) { marks.width = w; marks.height = h; }
  const c = marks.getContext('2d');
  c.setTransform(1, 0, 0, 1, 0, 0);
  c.clearRect(0, 0, w, h);
  const ids = new Set(marked);
  for (const id of S.selection.ids) ids.add(id);
  for (const id of S.selection.found) ids.add(id);
  if (!ids.size) return;
  const a = toDrawing(0, canvas.clientHeight), b = toDrawing(canvas.clientWidth, 0);
  const list = [];
  for (const id of ids) {
    const e = entities.get(id);
    if (e && e.box[2] >= a.x && e.box[0] <= b.x && e.box[3] >= a.y && e.box[1] <= b.y) list.push(e);
  }
  paint(c, list.sort((x, y) => x.order - y.order), dpr, true, null);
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
  const view = [S.view.cx, S.view.cy, S.view.scale, canvas.width, canvas.height, ((S.state && S.state.undrawn) || []).join(',')].join('|');
  if (view !== baseKey || !dirty) renderBase(dpr, null);
  else if (dirty.length) renderBase(dpr, dirty);
  baseKey = view;
  dirty = [];
  const selection = [view, revision, S.selection.ids.join(','), S.selection.found.size].join('|');
  if (selection !== marksKey) { renderMarks(dpr); marksKey = selection; }
  const c = canvas.getContext('2d');
  c.setTransform(1, 0, 0, 1, 0, 0);
  c.fillStyle = '#fff';
  c.fillRect(0, 0, canvas.width, canvas.height);
  drawAxes(c, dpr);
  c.setTransform(1, 0, 0, 1, 0, 0);
  c.drawImage(marks, 0, 0);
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
