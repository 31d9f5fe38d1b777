// What the browser tests and the browser benchmark share: a `scriva serve`
// of their own, Debian's chromium driven through playwright-core, helpers on
// the page, and screenshots read back as pixels.
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { chromium } from 'playwright-core';

export function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    try { return execFileSync('sh', ['-c', 'command -v ' + name]).toString().trim(); } catch { /* next */ }
  }
  return null;
}

// A server with its own files folder and registry; it stops on /quit, and on
// its own after a minute without requests. files: more files for the folder.
export async function startServer(scriva, drawing, files = {}, extraArgs = []) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'scriva-browser-'));
  const args = ['serve', '--files', dir, '--registry', path.join(dir, 'registry.json'), '--idle-exit', '60', ...extraArgs];
  for (const [name, content] of Object.entries(files))
    fs.writeFileSync(path.join(dir, name), typeof content === 'string' ? content : JSON.stringify(content));
  if (drawing) {
    fs.writeFileSync(path.join(dir, 'start.json'), typeof drawing === 'string' ? drawing : JSON.stringify(drawing));
    args.push('-d', path.join(dir, 'start.json'));
  }
  const started = Date.now();
  const child = spawn(scriva, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('the server printed no address')), 120000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+/);
      if (m) { clearTimeout(timer); resolve(m[0]); }
    });
    child.on('exit', (code) => reject(new Error('the server stopped: ' + code)));
  });
  return {
    url, dir, child, startMs: Date.now() - started,
    async stop() {
      try { await fetch(url.replace('/?', '/quit?'), { method: 'POST', body: '' }); } catch { /* gone already */ }
      await new Promise((resolve) => {
        const timer = setTimeout(() => { child.kill('SIGKILL'); resolve(); }, 10000);
        child.on('exit', () => { clearTimeout(timer); resolve(); });
        if (child.exitCode !== null) { clearTimeout(timer); resolve(); }
      });
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

export async function launch(viewport = { width: 1100, height: 720 }) {
  const executablePath = findChromium();
  if (!executablePath) return null;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'scriva-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath,
    headless: true,
    viewport,
    acceptDownloads: false,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'].concat(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : []),
  });
  return { context, close: async () => { await context.close(); fs.rmSync(profile, { recursive: true, force: true }); } };
}

export const drawingOf = (entities, header = {}, more = {}) => ({ format: 'scriva-drawing', version: 1, header, entities, ...more });

// --- helpers on the page --------------------------------------------------------

export const idle = (page) => page.evaluate(() => window.scrivaIdle());
export const state = (page) => page.evaluate(() => window.scrivaState.state);
// The drawing as its JSON file holds it, from the server.
export const drawing = (page) => page.evaluate(async () => (await fetch('/drawing?token=' + document.documentElement.dataset.token)).json());
export async function texts(page) {
  const out = [];
  const walk = (list) => { for (const e of list || []) { if (e.kind === 'text') out.push({ text: e.text, x: e.x, y: e.y, id: e.id, justification: e.justification, selected: !!e.selected }); walk(e.members); } };
  walk((await drawing(page)).entities);
  return out;
}
export async function kinds(page) {
  const out = [];
  const walk = (list) => { for (const e of list || []) { out.push(e.kind); walk(e.members); } };
  walk((await drawing(page)).entities);
  return out;
}

// Drawing coordinates to the page's pixels.
export const at = (page, x, y) => page.evaluate(([x, y]) => window.scrivaView.toScreen(x, y), [x, y]);
export async function moveTo(page, x, y) { const p = await at(page, x, y); await page.mouse.move(p.x, p.y); await idle(page); }
export async function clickAt(page, x, y, opts) { const p = await at(page, x, y); await page.mouse.move(p.x, p.y); await page.mouse.click(p.x, p.y, opts); await idle(page); }
export async function type(page, line) { await page.fill('#cmd', line); await page.press('#cmd', 'Enter'); await idle(page); }
export async function waitFor(page, what) {
  await page.waitForFunction((w) => window.scrivaState.state && window.scrivaState.state.waiting === w, what, { timeout: 15000 });
}

// --- pixels -------------------------------------------------------------------

// A PNG as chromium writes it (8-bit RGB or RGBA, not interlaced) read back
// into RGBA pixels.
export function decodePng(buf) {
  let p = 8, width = 0, height = 0, colourType = 0;
  const idat = [];
  while (p < buf.length) {
    const len = buf.readUInt32BE(p), kind = buf.toString('latin1', p + 4, p + 8);
    const data = buf.subarray(p + 8, p + 8 + len);
    if (kind === 'IHDR') { width = data.readUInt32BE(0); height = data.readUInt32BE(4); colourType = data[9]; }
    else if (kind === 'IDAT') idat.push(data);
    p += 12 + len;
  }
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const bpp = colourType === 6 ? 4 : 3, stride = width * bpp;
  const out = Buffer.alloc(width * height * 4);
  let prev = Buffer.alloc(stride);
  for (let y = 0; y < height; ++y) {
    const f = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; ++i) {
      const a = i >= bpp ? line[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
      let v = line[i];
      if (f === 1) v += a;
      else if (f === 2) v += b;
      else if (f === 3) v += (a + b) >> 1;
      else if (f === 4) { const pa = Math.abs(b - c), pb = Math.abs(a - c), pc = Math.abs(a + b - 2 * c); v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c; }
      line[i] = v & 255;
    }
    for (let x = 0; x < width; ++x) {
      const o = (y * width + x) * 4;
      out[o] = line[x * bpp]; out[o + 1] = line[x * bpp + 1]; out[o + 2] = line[x * bpp + 2]; out[o + 3] = bpp === 4 ? line[x * bpp + 3] : 255;
    }
    prev = line;
  }
  return { width, height, data: out };
}

// A screenshot of the page (kept in outDir to look at), as pixels.
export async function shot(page, file) {
  const buf = await page.screenshot({ path: file });
  return decodePng(buf);
}

// How many pixels of a rectangle (page pixels, corners in any order) pass.
export function count(img, rect, pass) {
  const x0 = Math.max(0, Math.floor(Math.min(rect[0], rect[2]))), x1 = Math.min(img.width, Math.ceil(Math.max(rect[0], rect[2])));
  const y0 = Math.max(0, Math.floor(Math.min(rect[1], rect[3]))), y1 = Math.min(img.height, Math.ceil(Math.max(rect[1], rect[3])));
  let n = 0;
  for (let y = y0; y < y1; ++y) for (let x = x0; x < x1; ++x) {
    const o = (y * img.width + x) * 4;
    if (pass(img.data[o], img.data[o + 1], img.data[o + 2])) ++n;
  }
  return n;
}

// The box of the pixels that pass, or null.
export function inkBox(img, rect, pass) {
  let box = null;
  const x0 = Math.max(0, Math.floor(rect[0])), x1 = Math.min(img.width, Math.ceil(rect[2]));
  const y0 = Math.max(0, Math.floor(rect[1])), y1 = Math.min(img.height, Math.ceil(rect[3]));
  for (let y = y0; y < y1; ++y) for (let x = x0; x < x1; ++x) {
    const o = (y * img.width + x) * 4;
    if (!pass(img.data[o], img.data[o + 1], img.data[o + 2])) continue;
    if (!box) box = [x, y, x, y];
    else { box[0] = Math.min(box[0], x); box[1] = Math.min(box[1], y); box[2] = Math.max(box[2], x); box[3] = Math.max(box[3], y); }
  }
  return box;
}

// Colours of the page: ink of an entity in ACI 7, the drag preview, the
// selection's highlight.
export const dark = (r, g, b) => r < 90 && g < 90 && b < 90;
export const blue = (r, g, b) => b > 170 && r < 60 && g < 140;
export const highlight = (r, g, b) => b > 230 && r > 120 && r < 200 && g > 170 && g < 235;
