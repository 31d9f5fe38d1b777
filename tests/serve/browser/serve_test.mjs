// Drives the page of `scriva serve` in Debian's chromium through
// playwright-core: mouse and keyboard in, what the page shows out, checked
// through the drawing the server holds, the page's own state, and
// screenshots read back as pixels (each kept in OUT_DIR to look at).
//
// node serve_test.mjs SCRIVA_BIN OUT_DIR   (chromium from PATH or $CHROMIUM;
// SCRIVA_BROWSER_CASE=name runs one case)
import fs from 'node:fs';
import path from 'node:path';
import {
  startServer, launch, drawingOf, idle, state, drawing, texts, kinds, at, moveTo, clickAt, type, waitFor,
  shot, count, inkBox, dark, blue, highlight,
} from './workbench.mjs';

const [scriva, outDir] = process.argv.slice(2);
if (!scriva || !outDir) {
  console.error('usage: node serve_test.mjs SCRIVA_BIN OUT_DIR');
  process.exit(2);
}
fs.mkdirSync(outDir, { recursive: true });
const png = (name) => path.join(outDir, name + '.png');

function check(cond, message) { if (!cond) throw new Error(message); }
const near = (a, b, tol = 0.3) => Math.abs(a - b) <= tol;
const historyText = (page) => page.evaluate(() => window.scrivaState.lines.join('\n'));
const screenBox = async (page, box) => {
  const a = await at(page, box[0], box[1]), b = await at(page, box[2], box[3]);
  return [Math.min(a.x, b.x), Math.min(a.y, b.y), Math.max(a.x, b.x), Math.max(a.y, b.y)];
};
const grow = (r, d) => [r[0] - d, r[1] - d, r[2] + d, r[3] + d];
// The 1-pixel red lines of ACI 1, smoothed at their edges.
const red = (r, g, b) => r > 200 && r - g > 60 && Math.abs(g - b) < 30;

// An insert of block `name` at (x, y), turned by `rotation` and scaled by `scale`.
function insert(id, name, x, y, rotation = 0, scale = 1) {
  const b = Buffer.alloc(0x41 - 28 + name.length);
  b.writeFloatLE(x, 0); b.writeFloatLE(y, 4);
  b.writeFloatLE(scale, 8); b.writeFloatLE(scale, 12); b.writeFloatLE(scale, 16);
  b.writeFloatLE(rotation, 20);
  b.writeUInt16LE(1, 24); b.writeUInt16LE(1, 26);
  b.write(name, 36, 'latin1');
  return { kind: 'insert', id, size: 0x41 + name.length, raw: [[28, b.toString('hex')]], members: [] };
}
const square = (x, y, s) => [[x, y], [x + s, y], [x + s, y + s], [x, y + s], [x, y]];

// --- the cases ----------------------------------------------------------------

const cases = {
  // NUMBER from the menu, the wheel's zoom told to the engine, clicks place.
  async number(page) {
    await page.click('#menus .module-menu .menu-title');
    await page.click('#menus .module-menu [data-command="number"]');
    await idle(page);
    await waitFor(page, 'text');
    check((await page.textContent('#prompt')).startsWith('Number [1]'), 'the prompt shows the proposed number');
    await page.press('#cmd', 'Enter');  // the proposed 1
    await idle(page);
    await waitFor(page, 'point');
    const before = (await state(page)).view.r;
    const c = await at(page, 10, 0);
    await page.mouse.move(c.x, c.y);
    await page.mouse.wheel(0, -200);
    await page.waitForFunction((r) => window.scrivaState.state.view.r < r * 0.8, before, { timeout: 5000 }).catch(() => {});
    await moveTo(page, 10, 1);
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

  // Inserts drawn through their block where they stand, the definition not
  // at all; a click or a window at a selection takes the text there, not
  // the definition lying under it.
  async insertsAndPicks(page) {
    const img = await shot(page, png('inserts'));
    for (const [x, y] of [[30, 0], [50, 10]]) {
      const r = await screenBox(page, [x - 1, y - 1, x + 6, y + 6]);
      check(count(img, r, red) > 20, 'the insert at ' + x + ',' + y + ' draws its red square');
    }
    const own = await screenBox(page, [-1, -1, 6, 6]);
    check(count(img, own, red) === 0, 'the definition is not drawn at its own place');
    await type(page, 'TEXPORT');
    await waitFor(page, 'select');
    await clickAt(page, 0.1, 0.4);  // nearer the definition's edge than the text's insertion point
    let ids = await page.evaluate(() => window.scrivaState.selection.ids);
    check(JSON.stringify(ids) === '[5]', 'the click takes the text: ' + JSON.stringify(ids));
    const a = await at(page, -1, -1), b = await at(page, 6, 6);
    await page.mouse.move(a.x, a.y);
    await page.mouse.down();
    await page.mouse.move(b.x, b.y, { steps: 3 });
    await page.mouse.up();
    await idle(page);
    ids = await page.evaluate(() => Array.from(window.scrivaState.selection.found));
    check(JSON.stringify(ids) === '[5]', 'the window takes the text alone: ' + JSON.stringify(ids));
    await page.keyboard.press('Escape');
    await idle(page);
  },

  // Texts of several lines, line under line; a leader with its arrowhead.
  async linesAndArrowheads(page) {
    await page.evaluate(() => window.scrivaView.set(10, 0, 20));
    await idle(page);
    const img = await shot(page, png('lines-arrowheads'));
    // "AB" on the first line, "CD" one line step (2.5 x 150 %) below.
    for (const [y, what] of [[0, 'first'], [-3.75, 'second']]) {
      const r = await screenBox(page, [0, y, 4, y + 2.5]);
      check(count(img, r, dark) > 40, 'the ' + what + ' line is drawn');
    }
    const gap = await screenBox(page, [0, -1.2, 4, -0.2]);
    check(count(img, gap, dark) < 5, 'nothing between the lines');
    // The leader runs from its arrow end at 10,0 to 20,0: the arrowhead is
    // filled there, the rest of the leader is a line.
    const tip = await screenBox(page, [10.2, -0.5, 11.5, 0.5]);
    const along = await screenBox(page, [16, -0.5, 17.3, 0.5]);
    const nTip = count(img, tip, dark), nAlong = count(img, along, dark);
    check(nTip > 3 * nAlong && nTip > 40, 'the arrowhead is filled: ' + nTip + ' against ' + nAlong);
  },

  // All 256 colour numbers as the pictures draw them: filled squares sampled.
  async colours(page) {
    await page.evaluate(() => window.scrivaView.set(32, 2, 15));
    await idle(page);
    const img = await shot(page, png('colours'));
    // As AciColour (workbench/pictures) gives them.
    const expected = { 1: [255, 0, 0], 3: [0, 255, 0], 8: [128, 128, 128], 30: [255, 127, 0], 95: [63, 127, 63], 140: [0, 191, 255], 250: [51, 51, 51] };
    let i = 0;
    for (const [aci, rgb] of Object.entries(expected)) {
      const p = await at(page, 10 * i + 2, 2);
      const o = (Math.round(p.y) * img.width + Math.round(p.x)) * 4;
      const got = [img.data[o], img.data[o + 1], img.data[o + 2]];
      check(got.every((v, k) => Math.abs(v - rgb[k]) <= 3), 'colour ' + aci + ' is drawn as ' + rgb + ', got ' + got);
      ++i;
    }
  },

  // A window at a selection request: highlighted, counted, and a right click
  // ends the request with what was selected.
  async windowSelection(page) {
    await type(page, 'TEXPORT');
    await waitFor(page, 'select');
    const a = await at(page, -5, -5), b = await at(page, 15, 15);
    await page.mouse.move(a.x, a.y);
    await page.mouse.down();
    await page.mouse.move((a.x + b.x) / 2, (a.y + b.y) / 2);
    await page.mouse.move(b.x, b.y);
    await page.mouse.up();
    await idle(page);
    check((await historyText(page)).includes('Window: 2 found'), 'the window says what it found: ' + await historyText(page));
    check((await page.textContent('#prompt')).includes('[2 selected'), 'the prompt counts the selection');
    const img = await shot(page, png('window-selection'));
    const doorBox = await screenBox(page, [0, 0, 6, 2.5]);
    check(count(img, grow(doorBox, 4), highlight) > 30, 'the texts in the window are highlighted');
    const far = await screenBox(page, [0, 20, 6, 22.5]);
    check(count(img, grow(far, 4), highlight) === 0, 'the text outside is not');
    // A click adds the third; a right click ends the selection with all three.
    await clickAt(page, 0, 20);
    check((await page.textContent('#prompt')).includes('[3 selected'), 'the click adds to the selection');
    await clickAt(page, 20, 15, { button: 'right' });
    await waitFor(page, 'save');
    await page.fill('.dialog[data-template="save"] input', 'texts.txt');
    await page.click('.dialog .buttons button:has-text("Save")');
    await idle(page);
    await waitFor(page, 'dialog');
    await page.click('.dialog button:has-text("OK")');
    await idle(page);
    const s = await state(page);
    const written = fs.readFileSync(path.join(s.files, 'texts.txt'), 'latin1');
    check((written.match(/door|window/g) || []).length === 3, 'the three selected texts are exported: ' + JSON.stringify(written));
  },

  // Escape from wherever the focus is; Enter and Space at an empty command
  // line repeat the last command; Ctrl+Z; a toolbar pick cancels and starts.
  async keys(page) {
    await type(page, 'NUMBER');
    await page.press('#cmd', 'Enter');
    await idle(page);
    await clickAt(page, 0, 0);
    await clickAt(page, 10, 0);
    await page.focus('#toolbar button');
    await page.keyboard.press('Escape');
    await idle(page);
    check((await state(page)).waiting === 'command', 'Escape with the focus on a toolbar button ends NUMBER');
    check((await texts(page)).length === 2, 'two numbers placed');
    // Enter, then Space, at an empty command line run NUMBER again.
    await page.focus('#cmd');
    await page.press('#cmd', 'Enter');
    await idle(page);
    check((await state(page)).command === 'NUMBER' && (await state(page)).waiting === 'text', 'Enter repeats NUMBER');
    await page.keyboard.press('Escape');
    await idle(page);
    await page.press('#cmd', ' ');
    await idle(page);
    check((await state(page)).waiting === 'text', 'Space repeats it too');
    await page.keyboard.press('Escape');
    await idle(page);
    await page.focus('#canvas');
    await page.keyboard.press('Control+z');
    await idle(page);
    check((await texts(page)).length === 0, 'Ctrl+Z takes them back: ' + JSON.stringify(await texts(page)));
    // A toolbar pick while NUMBER asks: NUMBER is cancelled, TFIND starts.
    await type(page, 'NUMBER');
    await page.click('#toolbar button[data-command="TFIND"]');
    await idle(page);
    const s = await state(page);
    check(s.waiting === 'dialog' && s.modal.template === 'IDD_DLGFIND', 'the toolbar pick started TFIND: ' + s.waiting);
    check(await page.isVisible('#toolbar button:has-text("TFIND")'), 'toolbar buttons are named by their commands');
    await page.keyboard.press('Escape');
    await idle(page);
    check((await state(page)).waiting === 'command', 'Escape closes the dialog');
  },

  // @DX,DY from the last point; an unknown command; the history of what the
  // user did, without keys and view reports.
  async typedAnswers(page) {
    await type(page, 'NUMBER');
    await type(page, '');
    await clickAt(page, 5, 5);
    await moveTo(page, 8, 8);
    await page.keyboard.press('ArrowUp');  // steps the hanging number
    await idle(page);
    await type(page, '@10,0');
    await page.keyboard.press('Escape');
    await idle(page);
    const t = await texts(page);
    check(t.length === 2 && near(t[1].x, 15) && near(t[1].y, 5), '@10,0 is 10 right of the last point: ' + JSON.stringify(t));
    check(t[1].text === '3', 'Up stepped the number: ' + t[1].text);
    await type(page, 'LINE');
    const h = await historyText(page);
    check(h.includes('Unknown command "LINE"'), 'an unknown command is named: ' + h);
    check(!/<key|<release|\[View\]|view /.test(h), 'the history holds no key codes or view lines: ' + h);
    check(/Place .*: 5,5/.test(h) && /Place .*: 15,5/.test(h), 'the history shows the points given: ' + h);
    await type(page, 'help');
    check((await historyText(page)).includes('select all | ID...'), 'help lists the statements');
  },

  // Escape at "Command:" drops the selection the drawing came with.
  async escapeClearsSelection(page) {
    let img = await shot(page, png('selected'));
    const box = await screenBox(page, [0, 0, 6, 2.5]);
    check(count(img, grow(box, 4), highlight) > 30, 'the selected text is highlighted');
    await page.focus('#canvas');
    await page.keyboard.press('Escape');
    await idle(page);
    img = await shot(page, png('selection-dropped'));
    check(count(img, grow(box, 4), highlight) === 0, 'the highlight is gone');
    check((await texts(page)).every((e) => !e.selected), 'nothing is selected');
  },

  // TEX with a typed justification: the text hangs where the click puts it.
  async justifiedPreview(page) {
    await type(page, 'TEX');
    await waitFor(page, 'text');
    await page.fill('.dialog [aria-label="text"]', 'Centred');
    await page.click('.dialog .buttons button:has-text("OK")');
    await idle(page);
    await waitFor(page, 'point');
    await type(page, '2');  // centre
    await moveTo(page, 11, 5);
    await moveTo(page, 10, 5);
    const img = await shot(page, png('justified-preview'));
    const cursorAt = await at(page, 10, 5);
    const whole = [cursorAt.x - 250, cursorAt.y - 100, cursorAt.x + 250, cursorAt.y + 100];
    const hanging = inkBox(img, whole, blue);
    check(hanging, 'the text hangs on the cursor');
    const cursor = await at(page, 10, 5);
    check(Math.abs((hanging[0] + hanging[2]) / 2 - cursor.x) < 6, 'centred on the cursor: ' + hanging + ' at ' + cursor.x);
    await clickAt(page, 10, 5);
    await page.keyboard.press('Escape');
    await idle(page);
    const placed = inkBox(await shot(page, png('justified-placed')), whole, dark);
    check(placed && hanging.every((v, i) => Math.abs(v - placed[i]) <= 3), 'placed where it hung: ' + hanging + ' / ' + placed);
  },

  // TEXEDIT moves the text it picked: the text leaves its place while it
  // hangs on the cursor.
  async movedText(page) {
    const home = grow(await screenBox(page, [0, 0, 6, 2.5]), 2);
    check(count(await shot(page, png('move-before')), home, dark) > 30, 'the text stands at its place');
    await type(page, 'TEXEDIT');
    await waitFor(page, 'pick');
    await clickAt(page, 0, 0);
    await waitFor(page, 'text');
    await page.click('.dialog .buttons button:has-text("OK")');
    await idle(page);
    await waitFor(page, 'point');
    await moveTo(page, 15, -10);
    await moveTo(page, 16, -10);
    const img = await shot(page, png('move-hanging'));
    check(count(img, home, dark) === 0, 'the text has left its place');
    check(count(img, grow(await screenBox(page, [16, -10, 22, -7.5]), 2), blue) > 30, 'and hangs on the cursor');
    await clickAt(page, 16, -10);
    await page.keyboard.press('Escape');
    await idle(page);
    const doors = (await texts(page)).filter((e) => e.text === 'door');
    check(doors.length === 2 && doors.some((e) => near(e.x, 16) && near(e.y, -10)), 'the text moved: ' + JSON.stringify(doors));
  },

  // TBALL's balloon and TEXTARC's letters hang on the cursor as they will be drawn.
  async annotationPreviews(page) {
    await type(page, 'TBALL');
    await type(page, '7');
    await clickAt(page, 0, 0);
    await moveTo(page, 21, 10);
    await moveTo(page, 20, 10);
    let img = await shot(page, png('balloon-preview'));
    const balloon = await screenBox(page, [14, 4, 26, 16]);
    check(count(img, balloon, blue) > 40, 'the balloon hangs on the cursor');
    await page.keyboard.press('Escape');
    await idle(page);
    await page.keyboard.press('Escape');
    await idle(page);
    await type(page, 'TEXTARC');
    await waitFor(page, 'text');
    await page.fill('.dialog [aria-label="text"]', 'ARCS');
    await page.click('.dialog .buttons button:has-text("OK")');
    await idle(page);
    await waitFor(page, 'pick');
    await clickAt(page, 0, -20);  // the arc at its bottom
    await waitFor(page, 'pick');
    await page.press('#cmd', 'Enter');  // no stretch entity
    await idle(page);
    await waitFor(page, 'point');
    await moveTo(page, 1, -21);
    await moveTo(page, 0, -21);
    const s = await state(page);
    check(s.preview.shapes.length >= 4, 'the letters hang along the arc: ' + s.preview.shapes.length);
    img = await shot(page, png('textarc-preview'));
    const arc = await screenBox(page, [-22, -22, 22, 0]);
    check(count(img, arc, blue) > 80, 'drawn in the preview colour');
    await page.keyboard.press('Escape');
    await idle(page);
  },

  // Shift turns the hanging text about the point it was left at, with the
  // rubber band drawn from there.
  async turningBand(page) {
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
      check(s.preview.band, 'the rubber band is drawn while turning');
      angles.push(Math.round(Math.atan2(s.preview.band[3] - s.preview.band[1], s.preview.band[2] - s.preview.band[0]) * 180 / Math.PI));
    }
    const img = await shot(page, png('turning'));
    const mid = await at(page, 20 + 5 * Math.cos(100 * Math.PI / 180), 5 * Math.sin(100 * Math.PI / 180));
    check(count(img, [mid.x - 8, mid.y - 8, mid.x + 8, mid.y + 8], blue) > 2, 'the band shows between the anchor and the cursor');
    await page.keyboard.up('Shift');
    await page.keyboard.press('Escape');
    await idle(page);
    check(new Set(angles).size >= 3, 'the band follows the cursor: ' + angles.join(', '));
  },

  // TFIND's View and ZCEN move the screen.
  async views(page) {
    await type(page, 'ZCEN 100,50');
    let v = await page.evaluate(() => window.scrivaState.view);
    check(near(v.cx, 100) && near(v.cy, 50), 'ZCEN centres the view: ' + JSON.stringify(v));
    await type(page, 'TFIND');
    await waitFor(page, 'dialog');
    await page.fill('.dialog [data-control="1000"]', 'window');
    await page.click('.dialog button[data-control="1"]');
    await idle(page);
    await page.click('.dialog select option:first-child');
    await page.click('.dialog button:has-text("View")');
    await idle(page);
    v = await page.evaluate(() => window.scrivaState.view);
    check(near(v.cx, 0) && near(v.cy, 10), 'View centres on the text found: ' + JSON.stringify(v));
    await page.keyboard.press('Escape');
    await idle(page);
  },

  // Opening asks before it loses changes, fits the drawing opened, and
  // shows a file that cannot be read in an error box; Save as proposes the
  // drawing's own name and asks before it replaces a file.
  async files(page) {
    await type(page, 'NUMBER');
    await page.press('#cmd', 'Enter');
    await idle(page);
    await clickAt(page, 0, 0);
    await page.keyboard.press('Escape');
    await idle(page);
    check((await state(page)).modified, 'the drawing has changes');
    await page.click('#file-menu .menu-title');
    await page.click('[data-action="open"]');
    await page.waitForSelector('.dialog[data-local="confirm"]');
    check((await page.textContent('.dialog[data-local="confirm"] .message')).includes('not saved'), 'opening asks first');
    await page.click('.dialog[data-local="confirm"] .buttons button:has-text("Open")');
    await page.waitForSelector('.dialog[data-local="name"]');
    await page.fill('.dialog[data-local="name"] input', 'broken.json');
    await page.click('.dialog[data-local="name"] .buttons button:has-text("OK")');
    await page.waitForSelector('.dialog.error', { timeout: 10000 });
    check((await page.textContent('.dialog.error .message')).includes('broken.json'), 'the error box names the file');
    await page.click('.dialog.error .buttons button:has-text("OK")');
    check((await texts(page)).length === 4, 'the drawing stays as it was');
    // Save as: the drawing's own name, and a question before replacing it.
    await page.click('#file-menu .menu-title');
    await page.click('[data-action="save"]');
    await page.waitForSelector('.dialog[data-local="name"]');
    check(await page.inputValue('.dialog[data-local="name"] input') === 'start.json', 'Save as proposes the drawing\'s name');
    await page.click('.dialog[data-local="name"] .buttons button:has-text("OK")');
    await page.waitForSelector('.dialog[data-local="confirm"]');
    check((await page.textContent('.dialog[data-local="confirm"] .message')).includes('exists'), 'replacing a file asks');
    await page.click('.dialog[data-local="confirm"] .buttons button:has-text("Replace")');
    await idle(page);
    check(!(await state(page)).modified, 'saved');
    // Open another: no question now, and it fits the window.
    await page.click('#file-menu .menu-title');
    await page.click('[data-action="open"]');
    await page.waitForSelector('.dialog[data-local="name"]');
    await page.fill('.dialog[data-local="name"] input', 'far.json');
    await page.click('.dialog[data-local="name"] .buttons button:has-text("OK")');
    await idle(page);
    check((await texts(page)).map((e) => e.text).join() === 'far away', 'far.json is open');
    const img = await shot(page, png('opened-fits'));
    const farBox = await screenBox(page, [1000, 1000, 1010, 1003]);
    check(count(img, grow(farBox, 10), dark) > 30, 'the drawing opened is in view');
    const [w, h] = await page.evaluate(() => [document.getElementById('canvas').clientWidth, document.getElementById('canvas').clientHeight]);
    check(farBox[0] > 0 && farBox[2] < w + 300, 'fitted to the window: ' + farBox + ' in ' + w + 'x' + h);
  },

  // Leaving with changes asks first.
  async leaving(page) {
    await type(page, 'NUMBER');
    await page.press('#cmd', 'Enter');
    await idle(page);
    await clickAt(page, 0, 0);
    await page.keyboard.press('Escape');
    await idle(page);
    let asked = false;
    page.on('dialog', async (d) => { asked = d.type() === 'beforeunload'; await d.dismiss(); });
    await page.click('#canvas');  // the page must have been used to ask
    await page.close({ runBeforeUnload: true });
    await new Promise((r) => setTimeout(r, 500));
    check(asked, 'closing the page with changes asks first');
  },

  // A second tab only watches; a reload drives on and releases held keys;
  // a stopped server shows the connection lost.
  async oneDriver(page, context, server) {
    const second = await context.newPage();
    await second.goto(server.url);
    await second.waitForFunction(() => window.scrivaState && window.scrivaState.state);
    await second.waitForSelector('#banner:not([hidden])');
    check((await second.textContent('#banner')).includes('only shows'), 'the second tab is a viewer');
    check(await second.isDisabled('#cmd'), 'its command line takes nothing');
    check((await state(page)).waiting === 'command', 'the first tab still drives');
    await type(page, 'NUMBER');
    await second.waitForFunction(() => window.scrivaState.state.waiting === 'text', null, { timeout: 5000 });
    await page.press('#cmd', 'Enter');
    await idle(page);
    await moveTo(page, 5, 5);
    await page.keyboard.down('Shift');
    await moveTo(page, 6, 6);
    check((await state(page)).hold.shift, 'Shift is held');
    await page.reload();
    await page.waitForFunction(() => window.scrivaState && window.scrivaState.state && window.scrivaState.started);
    await idle(page);
    await page.waitForFunction(() => !window.scrivaState.state.hold.shift, null, { timeout: 5000 });
    check((await state(page)).role === 'driver', 'the reloaded tab drives');
    await page.keyboard.up('Shift');
    await second.close();
    await fetch(server.url.replace('/?', '/quit?'), { method: 'POST', body: '' });
    await page.waitForSelector('#banner.lost:not([hidden])', { timeout: 10000 });
    check((await page.textContent('#banner')).toLowerCase().includes('connection lost'), 'connection lost is shown');
    await shot(page, png('connection-lost'));
  },

  // A long command shows that it is busy.
  async busy(page) {
    await page.evaluate(() => {
      window.sawBusy = false;
      new MutationObserver(() => { if (document.body.classList.contains('busy')) window.sawBusy = true; })
        .observe(document.body, { attributes: true, attributeFilter: ['class'] });
    });
    await type(page, 'TEXPLODE');
    await type(page, 'all');
    await page.waitForFunction(() => window.scrivaState.state.waiting === 'command', null, { timeout: 120000 });
    check(await page.evaluate(() => window.sawBusy), 'the page showed it was busy');
    check(!(await page.evaluate(() => document.body.classList.contains('busy'))), 'and is not any more');
  },

  // Dialogs move by their title, close by their close button; captions fit.
  async dialogs(page) {
    await type(page, 'TFIND');
    await waitFor(page, 'dialog');
    const dlg = '.dialog[data-template="IDD_DLGFIND"]';
    const before = await page.locator(dlg).boundingBox();
    const title = await page.locator(dlg + ' .title').boundingBox();
    await page.mouse.move(title.x + 20, title.y + title.height / 2);
    await page.mouse.down();
    await page.mouse.move(title.x + 120, title.y + title.height / 2 + 80, { steps: 4 });
    await page.mouse.up();
    const after = await page.locator(dlg).boundingBox();
    check(near(after.x - before.x, 100, 3) && near(after.y - before.y, 80, 3), 'the dialog moved: ' + JSON.stringify([before, after]));
    const fits = await page.evaluate((sel) => { const c = document.querySelector(sel + ' .title .caption'); return c.scrollWidth <= c.clientWidth + 1; }, dlg);
    check(fits, 'the caption fits its title bar');
    await page.click(dlg + ' .title button.close');
    await idle(page);
    check((await state(page)).waiting === 'command' && await page.isHidden('#overlay'), 'the close button cancels the dialog');
  },

  // Help opens the help document at its section in a new tab.
  async help(page, context) {
    const opened = async (action) => {
      const [tab] = await Promise.all([context.waitForEvent('page', { timeout: 10000 }), action()]);
      await tab.waitForLoadState();
      const url = tab.url(), heading = await tab.textContent('h1');
      await tab.close();
      return { url, heading };
    };
    let t = await opened(() => type(page, 'TEXHELP'));
    check(/\/help\?token=[0-9a-f]+#scriva$/.test(t.url) && t.heading.includes('Scriva'), 'TEXHELP opens the help: ' + t.url);
    t = await opened(async () => {
      await page.click('#menus .module-menu .menu-title');
      await page.click('#menus .module-menu [data-command="OPENDOC SCRIVA.HTML"]');
    });
    check(/\/help\?token=[0-9a-f]+$/.test(t.url), 'the menu\'s Scriva Help opens it: ' + t.url);
    await type(page, 'TREPLACE');
    await type(page, 'all');
    await waitFor(page, 'dialog');
    t = await opened(() => page.click('.dialog button:has-text("Help")'));
    check(t.url.endsWith('#replace'), 'the dialog\'s Help button opens its section: ' + t.url);
    check(!(await historyText(page)).includes('[Help]'), 'help is no history line');
    await page.keyboard.press('Escape');
    await idle(page);
  },

  // The scene comes once and then only what changed.
  async sceneDeltas(page) {
    const sizes = [];
    page.on('response', async (r) => { if (r.url().includes('/scene?')) sizes.push((await r.body()).length); });
    await type(page, 'NUMBER');
    await page.press('#cmd', 'Enter');
    await idle(page);
    await clickAt(page, 0, -10);
    await page.keyboard.press('Escape');
    await idle(page);
    check(sizes.length >= 1 && Math.max(...sizes) < 4000, 'one text added brings only itself: ' + sizes);
    const n = await page.evaluate(() => window.scrivaScene.entities().length);
    check(n === 301, 'the page has every entity: ' + n);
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
    const where = grow(await screenBox(page, [0, 0, 7, 8]), 2);
    check(count(await shot(page, png('before-undo')), where, dark) > 20, 'the numbers are drawn');
    await page.click('#undo');
    await idle(page);
    check((await texts(page)).length === 0, 'UNDO takes them back: ' + JSON.stringify(await texts(page)));
    check(count(await shot(page, png('after-undo')), where, dark) === 0, 'and they are drawn no more');
  },
};

const findDrawing = drawingOf([
  { kind: 'text', id: 1, x: 0, y: 0, text: 'door' },
  { kind: 'text', id: 2, x: 0, y: 10, text: 'window' },
  { kind: 'text', id: 3, x: 0, y: 20, text: 'door' },
], { height: 2.5 });
// A block BOX (a red square and a text) placed twice; its definition lies at the origin.
const insertDrawing = drawingOf([
  { kind: 'symbol', id: 1, name: 'BOX', members: [{ kind: 'path', id: 2, points: square(0, 0, 5), colour: 1 }] },
  insert(3, 'BOX', 30, 0), insert(4, 'BOX', 50, 10),
  { kind: 'text', id: 5, x: 0.5, y: 0.5, text: 'T' },
], { height: 2 });
const colourDrawing = drawingOf([1, 3, 8, 30, 95, 140, 250].map((c, i) => ({
  kind: 'mpoly', id: 10 + i, colour: c, members: [{ kind: 'path', id: 100 + i, points: square(10 * i, 0, 4), colour: c }],
})));
const linesDrawing = drawingOf([
  { kind: 'text', id: 1, x: 0, y: 0, text: 'AB\nCD', height: 2.5 },
  { kind: 'path', id: 2, points: [[10, 0], [20, 0]], raw: [[5, '01']] },
], { height: 2.5 });
const selectedDrawing = drawingOf([{ kind: 'text', id: 1, x: 0, y: 0, text: 'door', selected: true }], { height: 2.5 });
const arcDrawing = drawingOf([{ kind: 'arc', id: 1, cx: 0, cy: 0, r: 20, start: Math.PI, extent: Math.PI }], { height: 2 });
const manyTexts = (n, chars) => drawingOf(Array.from({ length: n }, (_, i) => ({
  kind: 'text', id: i + 1, x: (i % 50) * 12, y: Math.floor(i / 50) * 4, text: ('T' + i).padEnd(chars, 'x'),
})), { height: 2.5 });
const setups = {
  insertsAndPicks: { drawing: insertDrawing },
  colours: { drawing: colourDrawing },
  linesAndArrowheads: { drawing: linesDrawing },
  windowSelection: { drawing: findDrawing },
  escapeClearsSelection: { drawing: selectedDrawing },
  views: { drawing: findDrawing },
  movedText: { drawing: findDrawing },
  annotationPreviews: { drawing: arcDrawing },
  files: {
    drawing: findDrawing,
    files: { 'broken.json': '{"format": "scriva-drawing", "version": 1, "entities": [{"kind": "text"', 'far.json': drawingOf([{ kind: 'text', x: 1000, y: 1000, text: 'far away', height: 3 }]) },
  },
  help: { drawing: findDrawing },
  busy: { drawing: manyTexts(6000, 24) },
  sceneDeltas: { drawing: manyTexts(300, 8) },
};

const browser = await launch();
if (!browser) { console.log('SKIP: no chromium on PATH'); process.exit(77); }

const only = process.env.SCRIVA_BROWSER_CASE;
let passed = 0, failed = 0;
try {
  for (const [name, run] of Object.entries(cases)) {
    if (only && only !== name) continue;
    const setup = setups[name] || {};
    const server = await startServer(scriva, setup.drawing, setup.files);
    const page = await browser.context.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(String(e)));
    const started = Date.now();
    try {
      await page.goto(server.url);
      await page.waitForFunction(() => window.scrivaState && window.scrivaState.state && window.scrivaState.started);
      if (name !== 'files') await page.evaluate(() => window.scrivaView.set(10, 0, 12));
      await idle(page);
      await run(page, browser.context, server);
      check(!problems.length, 'page errors: ' + problems.join('; '));
      if (!page.isClosed()) await page.screenshot({ path: png(name) });
      console.log('ok ' + name + ' (' + (Date.now() - started) + ' ms)');
      ++passed;
    } catch (e) {
      if (!page.isClosed()) await page.screenshot({ path: png(name + '-failed') }).catch(() => {});
      console.log('FAILED ' + name + ': ' + e.message);
      ++failed;
    } finally {
      if (!page.isClosed()) await page.close();
      await server.stop();
    }
  }
} finally {
  await browser.close();
}
console.log(passed + ' passed, ' + failed + ' failed');
process.exit(failed ? 1 : 0);
