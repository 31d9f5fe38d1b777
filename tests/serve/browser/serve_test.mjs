// Drives the page of `scriva serve` in Debian's chromium through
// playwright-core: mouse and keyboard in, the drawing out, checked through
// the page's own state (window.scrivaState), with a screenshot of each case.
//
// node serve_test.mjs SCRIVA_BIN OUT_DIR   (chromium from PATH or $CHROMIUM)
import { spawn, execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const [scriva, outDir] = process.argv.slice(2);
if (!scriva || !outDir) {
  console.error('usage: node serve_test.mjs SCRIVA_BIN OUT_DIR');
  process.exit(2);
}
fs.mkdirSync(outDir, { recursive: true });

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    try { return execFileSync('sh', ['-c', 'command -v ' + name]).toString().trim(); } catch { /* next */ }
  }
  return null;
}

// One server per case, with its own files folder and registry; it stops on
// /quit, and on its own after a minute without requests.
async function startServer(drawing) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'scriva-browser-'));
  const args = ['serve', '--files', dir, '--registry', path.join(dir, 'registry.json'), '--idle-exit', '60'];
  if (drawing) {
    fs.writeFileSync(path.join(dir, 'start.json'), JSON.stringify(drawing));
    args.push('-d', path.join(dir, 'start.json'));
  }
  const child = spawn(scriva, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('the server printed no address')), 30000);
    child.stdout.on('data', (d) => {
      out += d;
      const m = out.match(/http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+/);
      if (m) { clearTimeout(timer); resolve(m[0]); }
    });
    child.on('exit', (code) => reject(new Error('the server stopped: ' + code)));
  });
  return {
    url, dir, child,
    async stop() {
      try { await fetch(url.replace('/?', '/quit?'), { method: 'POST' }); } catch { /* gone already */ }
      await new Promise((resolve) => {
        const timer = setTimeout(() => { child.kill('SIGKILL'); resolve(); }, 10000);
        child.on('exit', () => { clearTimeout(timer); resolve(); });
        if (child.exitCode !== null) { clearTimeout(timer); resolve(); }
      });
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

const drawingOf = (entities, header = {}) => ({ format: 'scriva-drawing', version: 1, header, entities });

// --- helpers on the page --------------------------------------------------------

const idle = (page) => page.evaluate(() => window.scrivaIdle());
const state = (page) => page.evaluate(() => window.scrivaState.state);
const texts = (page) => page.evaluate(() => {
  const out = [];
  const walk = (list) => { for (const e of list || []) { if (e.kind === 'text') out.push({ text: e.text, x: e.x, y: e.y }); walk(e.members); } };
  walk(window.scrivaState.scene.entities);
  return out;
});
const kinds = (page) => page.evaluate(() => {
  const out = [];
  const walk = (list) => { for (const e of list || []) { out.push(e.kind); walk(e.members); } };
  walk(window.scrivaState.scene.entities);
  return out;
});

// Drawing coordinates to the page's pixels.
const at = (page, x, y) => page.evaluate(([x, y]) => window.scrivaView.toScreen(x, y), [x, y]);
async function moveTo(page, x, y) { const p = await at(page, x, y); await page.mouse.move(p.x, p.y); await idle(page); }
async function clickAt(page, x, y) { const p = await at(page, x, y); await page.mouse.move(p.x, p.y); await page.mouse.click(p.x, p.y); await idle(page); }
async function type(page, line) { await page.fill('#cmd', line); await page.press('#cmd', 'Enter'); await idle(page); }
async function waitFor(page, what) { await page.waitForFunction((w) => window.scrivaState.state && window.scrivaState.state.waiting === w, what, { timeout: 10000 }); }

function check(cond, message) { if (!cond) throw new Error(message); }
const near = (a, b, tol = 0.3) => Math.abs(a - b) <= tol;

// --- the cases ----------------------------------------------------------------

const cases = {
  async number(page) {
    await page.click('#menus .module-menu .menu-title');
    await page.click('#menus .module-menu [data-command="number"]');
    await idle(page);
    await waitFor(page, 'text');
    check((await page.textContent('#prompt')).startsWith('Number [1]'), 'the prompt shows the proposed number');
    await page.press('#cmd', 'Enter');  // the proposed 1
    await idle(page);
    await waitFor(page, 'point');
    // Zooming with the wheel tells the engine the view's new reference length.
    const before = (await state(page)).view.r;
    const c = await at(page, 10, 0);
    await page.mouse.move(c.x, c.y);
    await page.mouse.wheel(0, -200);
    await page.waitForFunction((r) => window.scrivaState.state.view.r < r * 0.8, before, { timeout: 5000 }).catch(() => {});
    await moveTo(page, 10, 1);
    await idle(page);
    const after = (await state(page)).view.r;
    const expected = await page.evaluate(() => document.getElementById('canvas').clientHeight / window.scrivaState.view.scale);
    check(after < before && near(after, expected, expected * 0.01), 'the reference length follows the zoom: ' + before + ' -> ' + after);
    for (const [x, y] of [[0, 0], [10, 0], [20, 0]]) await clickAt(page, x, y);
    await moveTo(page, 30, 0);
    await page.press('#cmd', 'Escape');
    await idle(page);
    await waitFor(page, 'command');
    const t = await texts(page);
    check(JSON.stringify(t.map((e) => e.text)) === '["1","2","3"]', 'NUMBER placed ' + JSON.stringify(t));
    check(t.every((e, i) => near(e.x, 10 * i) && near(e.y, 0)), 'placed where clicked: ' + JSON.stringify(t));
  },

  async texUp(page) {
    await type(page, 'TEX');
    await waitFor(page, 'text');
    check(await page.isVisible('.dialog[data-template="text"]'), 'the text dialog opens');
    await page.fill('.dialog [aria-label="text"]', 'Room 12');
    await page.click('.dialog .buttons button:has-text("OK")');
    await idle(page);
    await waitFor(page, 'point');
    await clickAt(page, 0, 0);
    await moveTo(page, 5, 5);
    await page.keyboard.press('ArrowUp');
    await idle(page);
    const preview = (await state(page)).preview.filter((c) => c.call === 'DText2');
    check(preview.length && preview[0].text === 'Room 13', 'Up steps the hanging text: ' + JSON.stringify(preview));
    await clickAt(page, 10, 0);
    // A number typed at the placement prompt: 2 centres the text.
    await type(page, '2');
    check((await state(page)).transcript.includes('): 2'), 'the typed number is answered');
    await clickAt(page, 20, 0);
    await page.keyboard.press('Escape');
    await idle(page);
    const t = (await texts(page)).map((e) => e.text);
    check(JSON.stringify(t) === '["Room 12","Room 13","Room 13"]', 'TEX placed ' + JSON.stringify(t));
    const last = await page.evaluate(() => window.scrivaState.scene.entities.slice(-1)[0]);
    check(last.justification === 1, 'the typed number centred the last text: ' + JSON.stringify(last.justification));
  },

  async shiftTurns(page) {
    await type(page, 'NUMBER');
    await page.press('#cmd', 'Enter');
    await idle(page);
    await clickAt(page, 0, 0);
    await moveTo(page, 20, 0);
    await page.keyboard.down('Shift');
    const angles = [];
    for (const deg of [10, 35, 50, 80, 100]) {
      const a = deg * Math.PI / 180;
      await moveTo(page, 20 + 10 * Math.cos(a), 10 * Math.sin(a));
      const s = await state(page);
      check(s.hold.shift, 'the engine holds Shift');
      const t = s.preview.find((c) => c.call === 'DText2');
      check(t, 'a text hangs on the cursor');
      angles.push(t.angle * 180 / Math.PI);
    }
    await page.screenshot({ path: path.join(outDir, 'shift-turn.png') });
    await page.keyboard.up('Shift');
    await page.keyboard.press('Escape');
    await idle(page);
    const steps = angles.map((a) => a / 15);
    check(steps.every((s) => Math.abs(s - Math.round(s)) < 1e-3), 'turned in 15-degree steps: ' + angles.join(', '));
    check(new Set(angles.map((a) => Math.round(a))).size >= 3, 'the angle follows the cursor: ' + angles.join(', '));
  },

  async tfind(page) {
    await type(page, 'TFIND');
    await waitFor(page, 'dialog');
    check(await page.isVisible('.dialog[data-template="IDD_DLGFIND"]'), 'the find dialog opens');
    await page.fill('.dialog [data-control="1000"]', 'door');
    await page.click('.dialog [data-control="1001"] input');
    await page.click('.dialog button[data-control="1"]');
    await idle(page);
    const s = await state(page);
    check(s.waiting === 'dialog' && s.modal.template !== 'IDD_DLGFIND', 'the results dialog follows: ' + JSON.stringify(s.modal && s.modal.template));
    const list = s.modal.controls.find((c) => c.kind === 'list');
    check(list && list.lines.length === 2 && list.lines.every((l) => l.startsWith('door')), 'two results listed: ' + JSON.stringify(list && list.lines));
    await page.screenshot({ path: path.join(outDir, 'tfind-results.png') });
    await page.click('.dialog button:has-text("OK")');
    await idle(page);
    check((await state(page)).waiting === 'command', 'TFIND ends');
    // The SVG picture holds the texts' outlines.
    const svg = await page.evaluate(() => window.scrivaView.picture());
    check(svg.startsWith('<?xml') && (svg.match(/<path /g) || []).length >= 3, 'the SVG picture draws the texts');
  },

  async tball(page) {
    await type(page, 'TBALL');
    await waitFor(page, 'text');
    await type(page, '7');
    await waitFor(page, 'point');
    await clickAt(page, 0, 0);   // the arrow end
    await moveTo(page, 15, 5);
    await clickAt(page, 15, 5);  // the leader's bend
    await page.press('#cmd', 'Enter');
    await idle(page);
    await waitFor(page, 'command');
    const t = await texts(page);
    const k = await kinds(page);
    check(t.some((e) => e.text === '7'), 'the balloon holds its text: ' + JSON.stringify(t));
    check(k.includes('circle') || k.includes('path'), 'the balloon is drawn: ' + JSON.stringify(k));
    check(k.includes('line') || k.filter((x) => x === 'path').length > 0, 'with a leader: ' + JSON.stringify(k));
  },

  async texport(page) {
    await type(page, 'TEXPORT');
    await waitFor(page, 'select');
    // A window drawn with the mouse, then Enter ends the selection.
    const a = await at(page, -5, -5), b = await at(page, 15, 25);
    await page.mouse.move(a.x, a.y);
    await page.mouse.down();
    await page.mouse.move((a.x + b.x) / 2, (a.y + b.y) / 2);
    await page.mouse.move(b.x, b.y);
    await page.mouse.up();
    await page.press('#cmd', 'Enter');
    await idle(page);
    await waitFor(page, 'save');
    // Outside the files folder is refused and the dialog asks again.
    await page.fill('.dialog[data-template="save"] input', '../outside.txt');
    await page.click('.dialog .buttons button:has-text("Save")');
    await idle(page);
    let s = await state(page);
    check(s.waiting === 'save', 'the save-file dialog stays open after a name outside the folder');
    check(s.transcript.includes("'../outside.txt'"), 'the refusal is shown');
    await page.fill('.dialog[data-template="save"] input', 'texts.txt');
    await page.click('.dialog .buttons button:has-text("Save")');
    await idle(page);
    await waitFor(page, 'dialog');
    await page.click('.dialog button:has-text("OK")');
    await idle(page);
    s = await state(page);
    check(s.waiting === 'command', 'TEXPORT ends');
    const written = path.join(s.files, 'texts.txt');
    check(fs.existsSync(written), 'the export is written in the files folder');
    const lines = fs.readFileSync(written, 'latin1');
    check((lines.match(/door/g) || []).length === 2 && lines.includes('window'), 'the texts in the window are exported: ' + JSON.stringify(lines));
  },

  async treplace(page) {
    await type(page, 'TREPLACE');
    await waitFor(page, 'select');
    await type(page, 'all');  // at a selection request: select all
    await waitFor(page, 'dialog');
    await page.fill('.dialog [data-control="1000"]', 'door');
    await page.fill('.dialog [data-control="1009"]', 'gate');
    const prompt = page.locator('.dialog label.ctl:has-text("Prompt") input');
    if (!(await prompt.isChecked())) await prompt.check();
    await page.click('.dialog button:has-text("Replace all")');
    await idle(page);
    // One question box for each door: yes, then no.
    for (const answer of ['Yes', 'No']) {
      await waitFor(page, 'question');
      check(await page.isVisible('.dialog .message:has-text("Replace this text?")'), 'the question box asks');
      await page.click('.dialog .buttons button:has-text("' + answer + '")');
      await idle(page);
    }
    await waitFor(page, 'command');
    const t = (await texts(page)).map((e) => e.text);
    check(JSON.stringify(t) === '["gate","window","door"]', 'replaced where answered yes: ' + JSON.stringify(t));
  },

  async undo(page) {
    // A message box of the module, closed with OK.
    await type(page, 'TEXTMENUON');
    await page.waitForSelector('.dialog .message:has-text("Scriva menu turned on")', { timeout: 10000 });
    await page.click('.dialog .buttons button:has-text("OK")');
    check(await page.isHidden('#overlay'), 'the message box closes');
    await type(page, 'NUMBER');
    await page.press('#cmd', 'Enter');
    await idle(page);
    await clickAt(page, 0, 0);
    await clickAt(page, 5, 5);
    await page.press('#cmd', 'Escape');
    await idle(page);
    check((await texts(page)).length === 2, 'two numbers placed');
    await page.click('#undo');
    await idle(page);
    check((await texts(page)).length === 0, 'UNDO takes them back: ' + JSON.stringify(await texts(page)));
  },
};

const findDrawing = drawingOf([
  { kind: 'text', id: 1, x: 0, y: 0, text: 'door' },
  { kind: 'text', id: 2, x: 0, y: 10, text: 'window' },
  { kind: 'text', id: 3, x: 0, y: 20, text: 'door' },
], { height: 2.5 });
const startDrawings = { tfind: findDrawing, texport: findDrawing, treplace: findDrawing, tball: drawingOf([], { height: 2 }) };

const executablePath = findChromium();
if (!executablePath) { console.log('SKIP: no chromium on PATH'); process.exit(77); }
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'scriva-chromium-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath,
  headless: true,
  viewport: { width: 1100, height: 720 },
  acceptDownloads: false,
  args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
    '--disable-component-update', '--disable-sync'].concat(process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : []),
});

const only = process.env.SCRIVA_BROWSER_CASE;
let passed = 0, failed = 0;
try {
  for (const [name, run] of Object.entries(cases)) {
    if (only && only !== name) continue;
    const server = await startServer(startDrawings[name]);
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(String(e)));
    try {
      await page.goto(server.url);
      await page.waitForFunction(() => window.scrivaState && window.scrivaState.state && window.scrivaState.scene);
      await page.evaluate(() => window.scrivaView.set(10, 0, 12));
      await idle(page);
      await run(page);
      check(!problems.length, 'page errors: ' + problems.join('; '));
      await page.screenshot({ path: path.join(outDir, name + '.png') });
      console.log('ok ' + name);
      ++passed;
    } catch (e) {
      await page.screenshot({ path: path.join(outDir, name + '-failed.png') }).catch(() => {});
      console.log('FAILED ' + name + ': ' + e.message);
      ++failed;
    } finally {
      await page.close();
      await server.stop();
    }
  }
} finally {
  await context.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
console.log(passed + ' passed, ' + failed + ' failed');
process.exit(failed ? 1 : 0);
