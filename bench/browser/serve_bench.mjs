// The page of `scriva serve` on large drawings, in headless chromium: how long
// the page takes to show the drawing, to follow a drag, to answer a click on
// a text, and to show an UNDO, at 1,000, 10,000 and 100,000 texts. A figure
// runs from the moment the page got the input event (its own clock; loading
// from asking for the page) to the frame after it has drawn the answer, the
// median of its runs; with it the server's share: the time until the
// answers' heads arrived (the engine and the server at work; the loopback
// adds next to nothing), the rest being transfer and the page.
//
// node serve_bench.mjs SCRIVA_BIN [COUNT...]   (chromium from PATH or $CHROMIUM)
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startServer, launch, drawingOf, idle, at, type } from '../../tests/serve/browser/workbench.mjs';

const [scriva, ...counts] = process.argv.slice(2);
if (!scriva) {
  console.error('usage: node serve_bench.mjs SCRIVA_BIN [COUNT...]');
  process.exit(2);
}
const sizes = counts.length ? counts.map(Number) : [1000, 10000, 100000];
const GOALS = { show: 3000, drag: 50, click: 200, undo: 500 };

// Texts of eight to ten characters in rows, as a plan's room numbers stand.
function drawing(n) {
  const columns = Math.ceil(Math.sqrt(n * 4));
  return drawingOf(Array.from({ length: n }, (_, i) => ({
    kind: 'text', id: i + 1, x: (i % columns) * 12, y: Math.floor(i / columns) * 4, text: 'Room ' + String(i).padStart(4, '0'),
  })), { height: 2.5 });
}

// The time the page got the last input event (mouse or key), from its own
// clock: the figures start there, not where the driver began sending it.
const INPUT_WATCH = () => {
  window.benchInput = 0;
  for (const type of ['mousemove', 'mousedown', 'keydown'])
    window.addEventListener(type, () => { window.benchInput = performance.now(); }, true);
};
const lastInput = (page) => page.evaluate(() => window.benchInput);

const median = (xs) => { const s = xs.slice().sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
// The page's own record of its requests since `from` (connection.js).
const timesSince = (page, from) => page.evaluate((f) => window.scrivaScene.times.filter((t) => t.start >= f), from);
const now = (page) => page.evaluate(() => performance.now());
const server = (ts) => ts.reduce((a, t) => a + t.server, 0);

async function measure(context, n) {
  const file = path.join(fs.mkdtempSync(path.join(process.env.TMPDIR || '/tmp', 'scriva-bench-')), 'plan.json');
  fs.writeFileSync(file, JSON.stringify(drawing(n)));
  const srv = await startServer(scriva, fs.readFileSync(file, 'utf8'));
  const page = await context.newPage();
  const out = { n, start: srv.startMs };
  try {
    // Showing the drawing: from asking for the page to the drawing drawn.
    await page.addInitScript(INPUT_WATCH);
    let t0 = Date.now();
    await page.goto(srv.url);
    await page.waitForFunction((n) => window.scrivaScene && window.scrivaScene.count() === n && window.scrivaState.started, n,
      { timeout: 120000, polling: 50 });
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
    out.show = Date.now() - t0;
    const loaded = await timesSince(page, 0);
    out.showServer = server(loaded);
    out.sceneBytes = loaded.filter((t) => t.path === '/scene').reduce((a, t) => a + t.bytes, 0);

    // A drag: a text hanging on the cursor follows each move.
    await type(page, 'NUMBER');
    await type(page, '');
    const drags = [], dragServer = [];
    const origin = await at(page, 0, 0);
    for (let i = 0; i < 25; ++i) {
      const before = await page.evaluate(() => window.scrivaState.state.preview.step);
      const from = await now(page);
      await page.mouse.move(origin.x + 40 + 7 * i, origin.y - 30 - 3 * (i % 5));
      await page.waitForFunction((b) => window.scrivaState.state.preview.step > b, before, { polling: 'raf' });
      drags.push((await now(page)) - (await lastInput(page)));
      dragServer.push(server((await timesSince(page, from)).filter((t) => t.path === '/send')));
    }
    out.drag = median(drags);
    out.dragServer = median(dragServer);
    await page.keyboard.press('Escape');
    await idle(page);

    // A click on a text: at a pick request (TEXEDIT) until the picked text's
    // dialog shows, and at a selection request until it is highlighted.
    const clicks = [], clickServer = [], selects = [], selectServer = [];
    for (let i = 0; i < 5; ++i) {
      const target = await at(page, 12 * (i + 1), 4 * (i % 3));
      await type(page, 'TEXEDIT');
      let from = await now(page);
      await page.mouse.click(target.x, target.y);
      await page.waitForFunction(() => window.scrivaState.state.waiting === 'text' && !document.getElementById('overlay').hidden, null, { polling: 'raf' });
      clicks.push((await now(page)) - (await lastInput(page)));
      clickServer.push(server(await timesSince(page, from)));
      await page.keyboard.press('Escape');
      await idle(page);
      await page.waitForFunction(() => window.scrivaState.state.waiting === 'command');
      await type(page, 'TED');
      from = await now(page);
      await page.mouse.click(target.x, target.y);
      await page.waitForFunction(() => window.scrivaState.selection.ids.length === 1, null, { polling: 'raf' });
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
      selects.push((await now(page)) - (await lastInput(page)));
      selectServer.push(server(await timesSince(page, from)));
      await page.keyboard.press('Escape');
      await idle(page);
    }
    out.click = median(clicks), out.clickServer = median(clickServer);
    out.select = median(selects), out.selectServer = median(selectServer);

    // UNDO: of one text placed, and of TINC over every text (all of them
    // change back).
    const undo = async () => {
      const rev = await page.evaluate(() => window.scrivaScene.revision());
      const from = await now(page);
      await page.click('#undo');
      await page.waitForFunction((r) => window.scrivaScene.revision() > r && !window.scrivaState.busy, rev, { polling: 'raf', timeout: 120000 });
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
      return [(await now(page)) - (await lastInput(page)), server(await timesSince(page, from))];
    };
    await type(page, 'NUMBER');
    await type(page, '');
    const p = await at(page, -20, -10);
    await page.mouse.click(p.x, p.y);
    await idle(page);
    await page.keyboard.press('Escape');
    await idle(page);
    [out.undo, out.undoServer] = await undo();
    await type(page, 'TINC');
    await type(page, 'all');
    await type(page, '');
    await page.waitForFunction(() => window.scrivaState.state.waiting === 'command' && !window.scrivaState.busy, null, { timeout: 120000 });
    await idle(page);
    [out.undoAll, out.undoAllServer] = await undo();
  } finally {
    await page.close();
    await srv.stop();
    fs.rmSync(path.dirname(file), { recursive: true, force: true });
  }
  return out;
}

const browser = await launch();
if (!browser) { console.log('no chromium on PATH'); process.exit(2); }
const rows = [];
try {
  for (const n of sizes) {
    const r = await measure(browser.context, n);
    rows.push(r);
    console.error('measured ' + n + ' texts');
  }
} finally {
  await browser.close();
}

const f = (v) => (v >= 100 ? v.toFixed(0) : v.toFixed(1)) + ' ms';
const cell = (v, s, goal) => f(v) + ' (server ' + f(s) + ')' + (goal !== undefined ? (v <= goal ? '' : ' MISSED') : '');
console.log('| Texts | Server start | Page shows the drawing (scene) | Drag update | Click on a text: TEXEDIT pick | Click: selection highlight | UNDO of one text | UNDO of TINC over all |');
console.log('|---|---|---|---|---|---|---|---|');
for (const r of rows)
  console.log('| ' + r.n.toLocaleString('en') + ' | ' + f(r.start) + ' | ' + cell(r.show, r.showServer, GOALS.show) + ', ' +
    (r.sceneBytes / 1e6).toFixed(1) + ' MB | ' + cell(r.drag, r.dragServer, GOALS.drag) + ' | ' + cell(r.click, r.clickServer, GOALS.click) +
    ' | ' + cell(r.select, r.selectServer, GOALS.click) + ' | ' + cell(r.undo, r.undoServer, GOALS.undo) + ' | ' +
    cell(r.undoAll, r.undoAllServer, GOALS.undo) + ' |');
console.log('Goals at 100,000 texts: the drawing shown within ' + GOALS.show + ' ms, a drag update within ' + GOALS.drag +
  ' ms, a click on a text within ' + GOALS.click + ' ms, UNDO within ' + GOALS.undo + ' ms.');
