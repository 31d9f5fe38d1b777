// The view and the scene: where the drawing sits on the canvas, the
// geometry of every entity, drawing it with the selection and the drag
// preview, and the drawing as an SVG picture.
import { S, canvas, fmt } from './state.js?token=__TOKEN__';
import { send, lastViewSent } from './connection.js?token=__TOKEN__';

export function referenceLength() { return canvas.clientHeight / S.view.scale; }
export function viewStatement() { return 'view ' + fmt(S.view.cx) + ',' + fmt(S.view.cy) + ' ' + fmt(referenceLength()); }

export function toScreen(x, y) {
  return { x: (x - S.view.cx) * S.view.scale + canvas.clientWidth / 2, y: canvas.clientHeight / 2 - (y - S.view.cy) * S.view.scale };
}
export function toDrawing(px, py) {
  return { x: S.view.cx + (px - canvas.clientWidth / 2) / S.view.scale, y: S.view.cy - (py - canvas.clientHeight / 2) / S.view.scale };
}

export function fit() {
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
export function scheduleView() {
  clearTimeout(viewTimer);
  viewTimer = setTimeout(() => { if (viewStatement() !== lastViewSent() && S.state) send([]); }, 250);
}

export let flat = [];  // top-level entities with their members, for picking

export function indexScene() {
  flat = [];
  const hidden = new Set(((S.scene && S.scene.layers) || []).filter((l) => l.hidden).map((l) => l.number));
  for (const e of (S.scene && S.scene.entities) || []) if (!hidden.has(e.layer)) flat.push(e);
}

export function entityById(id, list = (S.scene && S.scene.entities) || []) {
  for (const e of list) {
    if (e.id === id) return e;
    if (e.members) { const m = entityById(id, e.members); if (m) return m; }
  }
  return null;
}

export function extents() {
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
export function geometry(e, out) {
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

export function draw() {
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
  for (const wdw of S.selection.windows.concat(S.winDrag ? [S.winDrag] : [])) {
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

export function download(name, blob) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.appendChild(a); a.click(); a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 1000);
}

export function pictureSvg() {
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
