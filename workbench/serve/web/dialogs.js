// Modal dialogs and boxes: the module's dialogs drawn from their templates,
// the host's text dialog, question and message boxes, the save-file dialog,
// and the page's own boxes (file names, questions of the File menu). Every
// box can be moved by its title and closed by its close button (as Cancel).
import { S, overlay, cmd, DLU_X, DLU_Y, quote, api } from './state.js?token=__TOKEN__';
import { send } from './connection.js?token=__TOKEN__';

let modalKey = '';
let local = null;  // a box of the page itself: {kind, close()}

export const boxOpen = () => !overlay.hidden;

export function showModal() {
  const st = S.state || {};
  if (local) return;
  if (S.messages.length) return showMessage(S.messages[0]);
  const m = S.role === 'viewer' ? null : st.modal;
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

// A box with a title that moves it and a close button that cancels it.
function frame(caption, cls, onClose) {
  const d = document.createElement('div');
  d.className = 'dialog ' + (cls || '');
  d.setAttribute('role', 'dialog');
  const t = document.createElement('div');
  t.className = 'title';
  const label = document.createElement('span');
  label.className = 'caption'; label.textContent = caption;
  const close = document.createElement('button');
  close.type = 'button'; close.className = 'close'; close.title = 'Close'; close.textContent = '\u00d7';
  close.addEventListener('click', onClose);
  t.append(label, close);
  d.appendChild(t);
  overlay.appendChild(d);
  t.addEventListener('mousedown', (ev) => {
    if (ev.button !== 0 || ev.target === close) return;
    ev.preventDefault();
    const r = d.getBoundingClientRect();
    const dx = ev.clientX - r.left, dy = ev.clientY - r.top;
    const move = (e) => {
      d.style.position = 'fixed';
      d.style.margin = '0';
      d.style.left = Math.max(0, Math.min(window.innerWidth - 40, e.clientX - dx)) + 'px';
      d.style.top = Math.max(0, Math.min(window.innerHeight - 20, e.clientY - dy)) + 'px';
    };
    const up = () => { window.removeEventListener('mousemove', move); window.removeEventListener('mouseup', up); };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  });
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
  const d = frame(caption, 'box', () => answerModal(['esc']));
  const body = document.createElement('div');
  body.className = 'message'; body.textContent = text;
  d.appendChild(body);
  const row = boxButtons(d, buttons.map(([label, statement]) => [label, () => answerModal([statement])]));
  row.firstChild.focus();
}

function closeLocal() {
  local = null;
  overlay.textContent = '';
  overlay.hidden = true;
  modalKey = '';
}

function showMessage(ev) {
  modalKey = '';
  overlay.textContent = '';
  overlay.hidden = false;
  const close = () => { S.messages.shift(); closeLocal(); showModal(); cmd.focus(); };
  local = { kind: 'message', close };
  const d = frame(ev.event === 'error' ? 'Error' : 'Information', 'box ' + (ev.event === 'error' ? 'error' : ''), close);
  d.dataset.local = 'message';
  const body = document.createElement('div');
  body.className = 'message'; body.textContent = ev.text;
  d.appendChild(body);
  if (ev.link) {
    const a = document.createElement('a');
    a.href = ev.link; a.target = '_blank'; a.rel = 'noopener'; a.textContent = ev.linkText || ev.link;
    a.addEventListener('click', close);
    body.append(document.createElement('br'), a);
  }
  boxButtons(d, [['OK', close]]).firstChild.focus();
}

// A question of the page: resolves true for `yes`, false for Cancel.
export function confirmBox(caption, text, yes) {
  return new Promise((resolve) => {
    modalKey = '';
    overlay.textContent = '';
    overlay.hidden = false;
    const done = (v) => { closeLocal(); resolve(v); showModal(); cmd.focus(); };
    local = { kind: 'confirm', close: () => done(false) };
    const d = frame(caption, 'box', () => done(false));
    d.dataset.local = 'confirm';
    const body = document.createElement('div');
    body.className = 'message'; body.textContent = text;
    d.appendChild(body);
    boxButtons(d, [[yes, () => done(true)], ['Cancel', () => done(false)]]).lastChild.focus();
  });
}

export function askName(caption, listing, initial) {
  return new Promise((resolve) => {
    modalKey = '';
    overlay.textContent = '';
    overlay.hidden = false;
    const done = (value) => { closeLocal(); resolve(value); showModal(); cmd.focus(); };
    local = { kind: 'name', close: () => done('') };
    const d = frame(caption, 'box', () => done(''));
    d.dataset.local = 'name';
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
      row.addEventListener('dblclick', () => done(f));
      files.appendChild(row);
    }
    d.append(note, files, field);
    boxButtons(d, [['OK', () => done(input.value.trim())], ['Cancel', () => done('')]]);
    input.addEventListener('keydown', (e) => { if (e.key === 'Enter') done(input.value.trim()); if (e.key === 'Escape') done(''); e.stopPropagation(); });
    input.focus();
    input.select();
  });
}

// Escape in a box: a page box closes, a dialog of the engine is cancelled.
export function escapeBox() {
  if (local) { local.close(); return; }
  if (!overlay.hidden) answerModal(['esc']);
}

function answerModal(lines) {
  modalKey = '';
  send(lines);
}

// A dialog of the module, drawn from its template.
function buildDialog(m) {
  const d = frame(m.caption, '', () => answerModal(['esc']));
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
  const d = frame('Text', 'box', () => answerModal(['esc']));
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
  build(m.text || '');
}

function buildSaveDialog(m) {
  const d = frame(m.title || 'Save as', 'box', () => answerModal(['save cancel']));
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
  input.focus();
}

overlay.addEventListener('keydown', (e) => {
  if (e.key === 'Escape') {
    e.preventDefault(); e.stopPropagation();
    escapeBox();
  } else if (e.key === 'Enter' && e.target.tagName !== 'TEXTAREA' && e.target.tagName !== 'BUTTON') {
    const def = overlay.querySelector('button.default') || overlay.querySelector('.buttons button');
    if (def) { e.preventDefault(); e.stopPropagation(); def.click(); }
  } else {
    e.stopPropagation();
  }
});

// Help: the help document at its section, in a tab of its own. A browser
// that refuses the new tab gets a box with the link instead.
export function openHelp(section) {
  const url = api('/help') + (section ? '#' + section : '');
  const w = window.open(url, '_blank');
  if (w) { try { w.opener = null; } catch { /* another origin's rules */ } return; }
  S.messages.push({ event: 'info', text: 'The help opens in a new tab:', link: url, linkText: 'Scriva help' + (section ? ' (' + section + ')' : '') });
  showModal();
}
