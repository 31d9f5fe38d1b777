// Modal dialogs and boxes: the module's dialogs drawn from their templates,
// the host's text dialog, question and message boxes, the save-file dialog,
// and the page's own file-name box.
import { S, overlay, cmd, DLU_X, DLU_Y, quote } from './state.js?token=__TOKEN__';
import { send } from './connection.js?token=__TOKEN__';

let modalKey = '';

export function showModal() {
  const st = S.state || {};
  if (S.messages.length) return showMessage(S.messages[0]);
  if (local) return;
  const m = st.modal;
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

function frame(caption, cls) {
  const d = document.createElement('div');
  d.className = 'dialog ' + (cls || '');
  d.setAttribute('role', 'dialog');
  const t = document.createElement('div');
  t.className = 'title'; t.textContent = caption;
  d.appendChild(t);
  overlay.appendChild(d);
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
  const d = frame(caption, 'box');
  const body = document.createElement('div');
  body.className = 'message'; body.textContent = text;
  d.appendChild(body);
  const row = boxButtons(d, buttons.map(([label, statement]) => [label, () => answerModal([statement])]));
  d.dataset.escape = 'esc';
  row.firstChild.focus();
}

let local = null;  // a box of the page itself (message, file name)

function showMessage(ev) {
  local = ev;
  modalKey = '';
  overlay.textContent = '';
  overlay.hidden = false;
  const d = frame(ev.event === 'error' ? 'Error' : 'Information', 'box ' + (ev.event === 'error' ? 'error' : ''));
  const body = document.createElement('div');
  body.className = 'message'; body.textContent = ev.text;
  d.appendChild(body);
  const close = () => { S.messages.shift(); local = null; overlay.hidden = true; showModal(); };
  d.dataset.local = 'message';
  boxButtons(d, [['OK', close]]).firstChild.focus();
}

export function askName(caption, listing, initial) {
  return new Promise((resolve) => {
    local = { kind: 'name' };
    modalKey = '';
    overlay.textContent = '';
    overlay.hidden = false;
    const d = frame(caption, 'box');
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
      files.appendChild(row);
    }
    const done = (value) => { local = null; overlay.hidden = true; resolve(value); showModal(); cmd.focus(); };
    d.append(note, files, field);
    boxButtons(d, [['OK', () => done(input.value.trim())], ['Cancel', () => done('')]]);
    d.dataset.local = 'name';
    input.addEventListener('keydown', (e) => { if (e.key === 'Enter') done(input.value.trim()); if (e.key === 'Escape') done(''); e.stopPropagation(); });
    input.focus();
  });
}

function answerModal(lines) {
  modalKey = '';
  send(lines);
}

// A dialog of the module, drawn from its template.
function buildDialog(m) {
  const d = frame(m.caption);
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
  d.dataset.escape = 'esc';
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
  const d = frame('Text', 'box');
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
  d.dataset.escape = 'esc';
  build(m.text || '');
}

function buildSaveDialog(m) {
  const d = frame(m.title || 'Save as', 'box');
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
  d.dataset.escape = 'esc';
  input.focus();
}

overlay.addEventListener('keydown', (e) => {
  if (e.key === 'Escape') {
    e.preventDefault(); e.stopPropagation();
    if (local) { const b = overlay.querySelector('.buttons button:last-child'); if (b) b.click(); return; }
    answerModal(['esc']);
  } else if (e.key === 'Enter' && e.target.tagName !== 'TEXTAREA' && e.target.tagName !== 'BUTTON') {
    const def = overlay.querySelector('button.default') || overlay.querySelector('.buttons button');
    if (def) { e.preventDefault(); e.stopPropagation(); def.click(); }
  } else {
    e.stopPropagation();
  }
});
