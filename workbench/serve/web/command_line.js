// The command line and the menus: the history and the prompt, typed lines
// turned into statements, the module's menu and toolbar, and the File menu.
import { S, $, cmd, canvas, api, quote } from './state.js?token=__TOKEN__';
import { send, idle } from './connection.js?token=__TOKEN__';
import { fit, download, pictureSvg } from './scene.js?token=__TOKEN__';
import { askName } from './dialogs.js?token=__TOKEN__';
import { keyForHook, selectionStatement } from './input.js?token=__TOKEN__';

const SESSION_WORDS = new Set(['point', 'move', 'number', 'text', 'int', 'select', 'pick', 'enter', 'esc', 'key',
  'release', 'set', 'press', 'edit', 'answer', 'save', 'hold', 'ortho', 'view', 'wait']);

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

export function showCommandLine() {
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

export function buildMenu(text) {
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
