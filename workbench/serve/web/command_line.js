// The command line and the menus: the history and the prompt, typed lines
// (the server takes a bare answer as the prompt asks), the module's menu and
// toolbar, and the File menu.
import { S, $, cmd, api, selectionStatement, clearSelection, waiting } from './state.js?token=__TOKEN__';
import { send, idle } from './connection.js?token=__TOKEN__';
import { fit, download } from './scene.js?token=__TOKEN__';
import { askName, confirmBox, showModal } from './dialogs.js?token=__TOKEN__';

// Enter at the command line: a typed line, or the end of a selection being
// gathered; an empty line is Enter (at "Command:", the last command again).
export function enterLine(line) {
  if (waiting() === 'select' && !line.trim()) {
    const sel = selectionStatement();
    if (sel) { send([sel]); return; }
  }
  if (line.trim()) { S.typed.push(line); S.typedAt = S.typed.length; }
  send([line], { typed: true });
}

export function showCommandLine() {
  const st = S.state || {};
  const history = $('history');
  const atBottom = history.scrollTop + history.clientHeight >= history.scrollHeight - 4;
  history.textContent = S.lines.join('\n');
  if (atBottom) history.scrollTop = history.scrollHeight;
  let prompt = 'Command: ';
  if (st.modal) prompt = '(dialog) ';
  else if (st.running && st.request) prompt = st.request.prompt || '';
  if (st.waiting === 'select') {
    const n = S.selection.ids.length + S.selection.found.size;
    prompt += n ? '[' + n + ' selected; Enter or right-click ends] ' : '';
  }
  $('prompt').textContent = prompt;
  $('status').textContent = S.lost || (S.busy ? 'Busy: ' + (st.command || 'working') + '...' : st.status || '');
  document.body.classList.toggle('busy', S.busy);
  const hold = st.hold || {};
  $('mode').textContent = [S.role === 'viewer' ? 'Viewer' : '', hold.shift ? 'Shift' : '', hold.ctrl ? 'Ctrl' : '', st.ortho ? 'Ortho' : ''].filter(Boolean).join(' ') +
    (st.running ? '  ' + st.command : '') + (st.document ? '  ' + st.document + (st.modified ? ' *' : '') : '');
  cmd.disabled = S.role === 'viewer' || !!S.lost;
}

function parseMenu(text) {
  const lines = text.split(/\r?\n/).filter((l) => l.length);
  if (!lines.length) return null;
  const menu = { title: lines[0].replace(/:$/, ''), items: [], tools: [] };
  for (const l of lines.slice(1)) {
    const bar = l.indexOf('|');
    const command = bar >= 0 ? l.slice(bar + 1).replace(/;$/, '') : '';
    if (l[0] === '#') {
      const colon = l.indexOf(':');
      if (colon < 0 || bar < 0) continue;
      let tip = l.slice(colon + 1, bar);
      if (tip.startsWith('[') && tip.endsWith(']')) tip = tip.slice(1, -1);
      menu.tools.push({ tip, command });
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
    b.firstChild.textContent = it.label; b.lastChild.textContent = it.command.toUpperCase();
    b.dataset.command = it.command;
    items.appendChild(b);
  }
  box.append(title, items);
  $('menus').appendChild(box);
  // Toolbar buttons named by the command they run, their tips as titles.
  for (const t of menu.tools) {
    const b = document.createElement('button');
    b.type = 'button'; b.textContent = t.command.toUpperCase(); b.title = t.tip; b.dataset.command = t.command;
    $('toolbar').appendChild(b);
  }
}

// A menu or toolbar pick: a running command is cancelled first.
export function runPicked(command) {
  closeMenus();
  clearSelection();
  send([command], { pick: true });
  cmd.focus();
}

export function closeMenus() {
  const open = document.querySelectorAll('.menu.open');
  open.forEach((m) => m.classList.remove('open'));
  return open.length > 0;
}

document.addEventListener('click', (ev) => {
  const title = ev.target.closest('.menu-title');
  if (title) {
    const m = title.parentElement, open = m.classList.contains('open');
    closeMenus();
    if (!open) m.classList.add('open');
    return;
  }
  const item = ev.target.closest('[data-command]');
  if (item && (item.closest('.menu-items') || item.closest('#toolbar'))) { runPicked(item.dataset.command); return; }
  const action = ev.target.closest('[data-action]');
  if (action) { closeMenus(); fileAction(action.dataset.action); return; }
  if (!ev.target.closest('.menu')) closeMenus();
});

$('undo').addEventListener('click', () => runPicked('UNDO'));

async function listing() {
  const res = await fetch(api('/files'));
  return res.ok ? await res.json() : { folder: '', files: [] };
}

function errorBox(text) { S.messages.push({ event: 'error', text }); showModal(); }

async function fileAction(action) {
  if (S.role === 'viewer') return;
  if (action === 'png' || action === 'svg') {
    // Drawn by the workbench's picture renderer, as `scriva render` draws it.
    await idle();
    const res = await fetch(api('/picture'), { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ format: action }) });
    if (res.ok) download('drawing.' + action, await res.blob());
    else errorBox('The picture could not be made: ' + (await res.text()).trim());
  } else if (action === 'fit') {
    fit();
  } else if (action === 'open') {
    const st = S.state || {};
    if (st.modified && !(await confirmBox('Open a drawing', 'The drawing ' + (st.document || '') + ' has changes that are not saved. Open another drawing and lose them?', 'Open'))) return;
    const name = await askName('Open a drawing', await listing(), '');
    if (!name) return;
    const state = await send([], { path: '/open', body: { name } });
    if (state && state.result && !state.result.ok) errorBox('The drawing ' + name + ' cannot be opened:\n' + state.result.error);
  } else if (action === 'save') {
    const files = await listing();
    const name = await askName('Save the drawing as', files, (S.state && S.state.document) || 'drawing.json');
    if (!name) return;
    if (files.files.includes(name) && !(await confirmBox('Save as', name + ' exists already. Replace it?', 'Replace'))) return;
    const state = await send([], { path: '/save', body: { name } });
    if (state && state.result && !state.result.ok) errorBox('The drawing cannot be saved as ' + name + ':\n' + state.result.error);
  }
}

cmd.addEventListener('keydown', (ev) => {
  if (ev.key === 'Enter' || (ev.key === ' ' && cmd.value === '')) {
    // Space on an empty line is Enter, as at the host's command line.
    ev.preventDefault();
    const line = cmd.value;
    cmd.value = '';
    enterLine(line);
  } else if ((ev.key === 'ArrowUp' || ev.key === 'ArrowDown') && !(cmd.value === '' && hookWanted())) {
    ev.preventDefault();
    if (!S.typed.length) return;
    S.typedAt = Math.max(0, Math.min(S.typed.length, S.typedAt + (ev.key === 'ArrowUp' ? -1 : 1)));
    cmd.value = S.typed[S.typedAt] || '';
  }
});

// While a text hangs on the cursor, the arrow keys go to the module.
function hookWanted() {
  return S.state && S.state.waiting === 'point' && S.state.request && S.state.request.drag;
}

