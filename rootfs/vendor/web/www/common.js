// What every page after the login shares: the navigation, requests to the
// camera's actions, filling a form from a reply and collecting it again, and
// showing a reply's code. A form with data-get (and data-set) is a settings form:
// it is filled from its get action when the page opens and sent to its set action.
// Fields show the camera's values as a person edits them (words, times of day,
// ranges, grids) while the text sent stays the camera's own.

const PAGES = [
  ['main.html', 'Home'], ['video.html', 'Video'], ['image.html', 'Image'], ['osd.html', 'OSD'],
  ['audio.html', 'Audio'], ['network.html', 'Network'], ['detect.html', 'Detection'],
  ['system.html', 'System'], ['password.html', 'Password'], ['ping.html', 'Ping'], ['upgrade.html', 'Upgrade'],
];

const CODE_TEXT = {
  S0000: 'Saved',
  S0400: 'The camera could not apply the settings',
  S0501: 'Wrong password',
};

// English names of the camera's option texts (their values stay as they are).
const OPTION_TEXT = {
  '正常': 'Normal', '对角镜像': 'Rotate 180°', '水平镜像': 'Mirror horizontally', '垂直镜像': 'Flip vertically',
  '自动': 'Automatic', '日光灯': 'Fluorescent', '白炽灯': 'Incandescent', '自然光': 'Daylight', '暖光灯': 'Warm light',
  '关闭': 'Off', '上': 'Top', '左上': 'Top left', '右上': 'Top right', '下': 'Bottom', '左下': 'Bottom left',
  '右下': 'Bottom right', '左': 'Left', '右': 'Right', '中心': 'Centre', '自定义': 'Custom',
  '全彩夜视': 'Full colour', '红外夜视': 'Infrared', '智能夜视': 'Smart',
  // The camera names 320*240 by its pixel count's class; the size is QVGA.
  '320*240 (CIF)': '320*240 (QVGA)',
};

// Numbered choices as words: a select with data-choices offers that list.
const CHOICES = {
  // What an alarm plays: the alarm sound or one of the recorded prompts.
  alarmSound: [[0, 'Alarm sound'], [1, 'Prompt tone'], [2, 'Voice: monitored area'], [3, 'Voice: welcome'],
               [4, 'Voice: hello'], [5, 'Voice: goodbye'], [6, 'Voice: danger area'], [7, 'Voice: no parking'],
               [8, 'Voice: deep water']],
  level: [[1, 'Low'], [2, 'Medium'], [3, 'High']],
  direction: [[0, 'Entering'], [1, 'Leaving'], [2, 'Both']],
};

// How a [data-key] value with data-show reads.
const SHOW = {
  // The main stream's size "W:H" as its ratio and size.
  ratio: (text) => {
    const m = /^(\d+):(\d+)$/.exec(text);
    if (!m || !Number(m[1]) || !Number(m[2]))
      return text;
    const gcd = (a, b) => (b ? gcd(b, a % b) : a);
    const d = gcd(Number(m[1]), Number(m[2]));
    return `${m[1] / d}:${m[2] / d} (${m[1]} × ${m[2]})`;
  },
};

// A value as its element shows it: data-words lists the words of 0, 1, ...
// (separated by "|"); a value without a word is shown as it is.
function shownText(el, value) {
  const text = String(value);
  if (el.dataset.words !== undefined && /^\d+$/.test(text))
    return el.dataset.words.split('|')[Number(text)] ?? text;
  const show = SHOW[el.dataset.show];
  return show ? show(text) : text;
}

const pad2 = (n) => String(n).padStart(2, '0');

// Seconds of the day (the camera's form of a time of day) as "HH:MM"; "" for
// what is no time of the day.
function clockText(seconds) {
  if (!Number.isInteger(seconds) || seconds < 0 || seconds >= 86400)
    return '';
  return pad2(Math.floor(seconds / 3600)) + ':' + pad2(Math.floor(seconds % 3600 / 60));
}

function buildNav() {
  const nav = document.querySelector('nav');
  if (!nav)
    return;
  const here = location.pathname.replace(/^\//, '') || 'main.html';
  for (const [href, text] of PAGES) {
    const a = document.createElement('a');
    a.href = '/' + href;
    a.textContent = text;
    if (href === here)
      a.className = 'here';
    nav.append(a);
  }
}

// The reply of an action as an object; transport failures and HTTP errors
// become a code of their own (with the reason the camera gave, if any) so that
// callers only ever look at "code".
async function request(url, init) {
  let reply;
  try {
    reply = await fetch(url, Object.assign({credentials: 'same-origin', cache: 'no-store'}, init));
  } catch (e) {
    return {code: 'no connection'};
  }
  if (reply.status === 401 || (reply.redirected && reply.url.endsWith('/login.html'))) {
    location.href = '/login.html'; // the session has ended
    return {code: 'logged out'};
  }
  if (!reply.ok) {
    // A refusal that says why (503 while the camera is being upgraded) shows it.
    const refusal = await reply.json().catch(() => null);
    return refusal && refusal.reason ? {code: 'HTTP ' + reply.status, reason: refusal.reason}
                                     : {code: 'HTTP ' + reply.status};
  }
  const text = await reply.text();
  if (!text)
    return {code: 'no answer from the camera'};
  let data;
  try {
    data = JSON.parse(text);
  } catch (e) {
    return {code: 'unreadable answer', text};
  }
  // The reply's headers go with it, where no form field looks (not enumerable).
  if (data && typeof data === 'object')
    Object.defineProperty(data, 'headers', {value: reply.headers});
  return data;
}

const actionUrl = (action, params) => '/action/' + action + (params ? '?' + new URLSearchParams(params) : '');
const getAction = (action, params) => request(actionUrl(action, params), {method: 'GET'});
const postForm = (action, params) => request(actionUrl(action), {
  method: 'POST',
  headers: {'Content-Type': 'application/x-www-form-urlencoded'},
  body: new URLSearchParams(params),
});
const postJson = (action, body, params) => request(actionUrl(action, params), {
  method: 'POST',
  headers: {'Content-Type': 'application/json'},
  body: JSON.stringify(body),
});

// The values of a reply: a reply carrying a record holds them in "data".
const replyData = (reply) => reply.data || reply;

// A refusal's text: the page's own (failText) for the camera's S0400, the
// reason of a save the page did not send, or the code's.
function showReply(status, reply, okText, failText) {
  if (!status)
    return;
  const ok = reply.code === 'S0000';
  const fail = (reply.code === 'S0400' && failText) || reply.reason || CODE_TEXT[reply.code] || reply.code;
  status.textContent = ok ? (okText || CODE_TEXT.S0000) : 'Error: ' + fail;
  status.className = 'status ' + (ok ? 'ok' : 'error');
  status.dataset.code = reply.code;
}

function setValue(el, value) {
  if (el.type === 'checkbox') {
    el.checked = Number(value) !== 0;
    return;
  }
  if (el.dataset.time !== undefined) {
    // Seconds of the day: an unchanged time goes back as the camera's own number.
    el.dataset.seconds = String(value);
    el.value = clockText(Number(value));
    el.dataset.shown = el.value;
    return;
  }
  const text = String(value);
  if (el.tagName === 'SELECT' && ![...el.options].some((o) => o.value === text))
    el.append(new Option(OPTION_TEXT[text] || text, text)); // a value the page does not list is still shown
  el.value = text;
  if (el.widget)
    el.widget.show();
}

// An option of a list the camera offers. A picture size comes as "1920*1080
// (1080P)": its value is the size alone, as the camera stores and reports it.
function optionOf(text) {
  const size = /^(\d+\*\d+) /.exec(text);
  return new Option(OPTION_TEXT[text] || text, size ? size[1] : text);
}

// Each named field takes the value of its key; a select whose data-options names
// a list in the reply offers that list.
function fillForm(scope, data) {
  for (const el of scope.querySelectorAll('[name]')) {
    const list = el.dataset.options && data[el.dataset.options];
    if (Array.isArray(list) && list.length)
      el.replaceChildren(...list.map(optionOf));
    if (data[el.name] !== undefined && data[el.name] !== null)
      setValue(el, data[el.name]);
  }
  for (const el of scope.querySelectorAll('[data-key]'))
    if (data[el.dataset.key] !== undefined)
      el.textContent = shownText(el, data[el.dataset.key]);
}

// Named fields as an object: checkboxes 1 or 0, number fields numbers, times of
// day seconds; an empty number or time field is left out rather than sent as 0.
function collectForm(scope) {
  const values = {};
  for (const el of scope.querySelectorAll('[name]')) {
    if (el.matches(':disabled') || el.type === 'submit' || el.type === 'file')
      continue;
    if (el.type === 'checkbox')
      values[el.name] = el.checked ? 1 : 0;
    else if (el.type === 'number')
      el.value !== '' && (values[el.name] = Number(el.value));
    else if (el.dataset.time !== undefined) {
      const [h, m] = el.value.split(':').map(Number);
      if (el.value !== '')
        values[el.name] = el.value === el.dataset.shown ? Number(el.dataset.seconds) : h * 3600 + m * 60;
    } else
      values[el.name] = el.value;
  }
  return values;
}

// The fields that differ from what the camera last reported: only they are
// sent, so a value read wrongly or not at all is never written back. Fields of
// one data-group go together when one of them changed: the camera takes them as
// one value (a record without the other would hold 0 for it).
function changedValues(form) {
  const now = collectForm(form), loaded = form.loadedValues || {};
  const changed = Object.keys(now).filter((k) => loaded[k] !== now[k]);
  const groups = new Set();
  for (const el of form.querySelectorAll('[data-group]'))
    if (changed.includes(el.name))
      groups.add(el.dataset.group);
  for (const el of form.querySelectorAll('[data-group]'))
    if (groups.has(el.dataset.group) && el.name in now && !changed.includes(el.name))
      changed.push(el.name);
  return Object.fromEntries(changed.map((k) => [k, now[k]]));
}

// A settings form: loaded from data-get (with data-get-params, a query text),
// sent to data-set as a form (the changed fields), or through form.send when the
// page sets one (it sends only what changed, and nothing, answering null, when
// nothing did). form.fill, when the page sets one, fills the form from the
// reply's values (the reply itself third). A save the camera refuses ("S0400")
// shows data-refused, or what form.refusedText makes of the changed fields and
// the reply (its "reason", where the camera gives one), when the page gives
// one. A changed text over its field's data-bytes is not sent: the line names
// the field and its bytes.
async function loadSettings(form, quiet) {
  const status = form.querySelector('.status');
  const params = form.dataset.getParams ? Object.fromEntries(new URLSearchParams(form.dataset.getParams)) : null;
  const reply = await getAction(form.dataset.get, params);
  if (reply.code === 'S0000') {
    (form.fill || fillForm)(form, replyData(reply), reply);
    form.loadedValues = collectForm(form);
  }
  // A form that could not be read would send made-up values: it stays shut.
  const save = form.querySelector('button[type=submit]');
  if (save)
    save.disabled = reply.code !== 'S0000';
  if (!quiet || reply.code !== 'S0000')
    showReply(status, reply, 'Loaded', 'The camera could not read the settings');
  form.dataset.loaded = reply.code;
  return reply;
}

// On a page whose body has data-reload-all a change may switch off what the
// other forms show (detections exclude each other): all of them are read again.
async function reloadAfterSave(form) {
  const forms = document.body.dataset.reloadAll !== undefined ? document.querySelectorAll('form[data-get]') : [form];
  for (const f of forms)
    await loadSettings(f, true);
}

// A text as the camera counts it: its UTF-8 bytes (a letter 1, a Chinese
// character 3), where a field's maxlength counts characters.
const utf8Bytes = (text) => new TextEncoder().encode(text).length;

// A field's name as its label reads.
const fieldName = (el) => (el.closest('label') ? el.closest('label').textContent.trim() : el.name);

// Why a changed text does not fit the bytes its field holds on the camera
// (data-bytes), null when every one fits: the camera would refuse the whole set.
function overLongText(form, values) {
  for (const el of form.querySelectorAll('[data-bytes]')) {
    const bytes = el.name in values ? utf8Bytes(String(values[el.name])) : 0;
    if (bytes > Number(el.dataset.bytes))
      return `${fieldName(el)} holds at most ${el.dataset.bytes} bytes (a letter or digit takes 1, a Chinese ` +
             `character 3): this one has ${bytes}`;
  }
  return null;
}

function bindSettings(form) {
  const status = form.querySelector('.status');
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    const values = changedValues(form);
    if (!form.send && !Object.keys(values).length) {
      showReply(status, {code: 'S0000'}, 'Nothing changed');
      return;
    }
    const tooLong = overLongText(form, values);
    if (tooLong) {
      showReply(status, {code: 'not sent', reason: tooLong});
      return;
    }
    status && (status.textContent = 'Saving...');
    const reply = form.send ? await form.send(form) : await postForm(form.dataset.set, values);
    if (!reply) {
      showReply(status, {code: 'S0000'}, 'Nothing changed');
      return;
    }
    showReply(status, reply, null, form.refusedText ? form.refusedText(values, reply) : form.dataset.refused);
    if (reply.code === 'S0000')
      await reloadAfterSave(form); // show what the camera made of it
  });
  const reset = form.querySelector('button[data-default]');
  if (reset) {
    reset.addEventListener('click', async () => {
      const reply = form.sendDefault ? await form.sendDefault(form) : await postForm(form.dataset.set, {default: 1});
      showReply(status, reply, 'Defaults restored');
      if (reply.code === 'S0000')
        await reloadAfterSave(form);
    });
  }
}

/* Widgets. A setting the camera keeps as a text of its own is a hidden field
   with data-widget: it holds the text exactly as the camera reported it, and the
   controls built after it change only the parts a person changed. So an
   untouched setting is never sent, and a changed one keeps what the controls do
   not show. A text the widget cannot read is shown as it is, not editable. */

const DAYS = ['Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday'];
const HOUR_BITS = 2 ** 24; // bits 0..23 of a plan's mask are its hours; the ones above are flags

// A new element: its properties, data-* values (dataset), attributes, children.
function element(tag, {dataset, attrs, ...props} = {}, children = []) {
  const el = Object.assign(document.createElement(tag), props);
  Object.assign(el.dataset, dataset);
  for (const [name, value] of Object.entries(attrs || {}))
    el.setAttribute(name, value);
  el.append(...children);
  return el;
}

// A widget's frame: its note (shown for a text it cannot read) after the field.
function widgetFrame(input, body) {
  const note = element('p', {className: 'note', hidden: true});
  input.after(body, note);
  return (text) => {
    note.hidden = text === null;
    note.textContent = `Not editable here: the camera reports "${text}".`;
  };
}

// A time plan: seven "day:mask" pairs, Sunday first (the pair's place, not its
// number, names the day as the camera reads it), bit h of a mask for hour h.
// null for a text of another form. A detection without a plan (the camera
// makes its every-hour plan when its schedule engine first runs) alarms in no
// hour: a plan begun here takes the form of that one, with no hour yet.
const NEW_PLAN = DAYS.map((_, day) => `${day}:${2 ** 31}`).join(',');

function parsePlan(text) {
  const parts = (text || NEW_PLAN).split(',');
  if (parts.length < 7)
    return null;
  const days = [];
  for (const part of parts.slice(0, 7)) {
    const m = /^(\d+):(\d+)$/.exec(part);
    if (!m || Number(m[2]) > 0xFFFFFFFF)
      return null;
    const mask = Number(m[2]), hours = mask % HOUR_BITS;
    days.push({flags: mask - hours, hours});
  }
  // What follows the seventh pair the camera ignores when it reads a stored
  // plan, and refuses in a plan it is sent: a changed plan leaves it out.
  return {days};
}

// The plan with the days' new hours, as the camera takes it: exactly seven
// pairs naming the days 0..6 in their places (whatever numbers the shown text
// gave them), each day's flag bits kept.
function planText(plan, hours) {
  return plan.days.map((d, i) => `${i}:${d.flags + hours[i]}`).join(',');
}

// A week of 24 hour checkboxes a day.
function weekPlan(input) {
  // Shut until the camera's plan is shown.
  const box = (day, hour) => element('input', {
    type: 'checkbox',
    disabled: true,
    title: `${DAYS[day]} ${pad2(hour)}:00 to ${pad2(hour + 1)}:00`,
    dataset: {day, hour},
  });
  const boxes = DAYS.map((_, day) => Array.from({length: 24}, (_, hour) => box(day, hour)));
  const hourHeads = Array.from({length: 24}, (_, hour) => element('th', {textContent: hour}));
  const head = element('tr', {}, [element('th'), ...hourHeads]);
  const rows = boxes.map((row, day) => element('tr', {}, [
    element('th', {textContent: DAYS[day].slice(0, 3), title: DAYS[day]}),
    ...row.map((b) => element('td', {}, [b])),
  ]));
  const table = element('table', {className: 'week-plan'}, [element('thead', {}, [head]), element('tbody', {}, rows)]);
  const hint = element('p', {
    className: 'hint',
    textContent: 'Ticked hours are watched: each column is the hour from its number on.',
  });
  const note = widgetFrame(input, element('div', {}, [table, hint]));
  let plan = null, shown = '';
  table.addEventListener('change', () => {
    const hours = boxes.map((row) => row.reduce((sum, b, h) => sum + (b.checked ? 2 ** h : 0), 0));
    input.value = hours.every((h, day) => h === plan.days[day].hours) ? shown : planText(plan, hours);
  });
  return {
    show() {
      shown = input.value;
      plan = parsePlan(shown);
      note(plan ? null : input.value);
      boxes.forEach((row, day) => row.forEach((b, h) => {
        b.disabled = !plan;
        b.checked = !!plan && Math.floor(plan.days[day].hours / 2 ** h) % 2 === 1;
      }));
    },
  };
}

// The detection cells: 18 rows of 22 cells of the picture, each row's cells as
// '0' and '1' (watched) ended by ",".
const CELL_ROWS = 18, CELL_COLS = 22;
const CELLS_TEXT = new RegExp(`^([01]{${CELL_COLS}},){${CELL_ROWS}}$`);
// Cells the camera cannot read (it reports none) are all unwatched.
const NO_CELLS = `${'0'.repeat(CELL_COLS)},`.repeat(CELL_ROWS);

// The cells over the picture's shape; a click switches one, a drag paints the
// state of the first cell switched over the cells it passes.
function cellGrid(input) {
  const cells = [];
  for (let row = 0; row < CELL_ROWS; row++)
    for (let col = 0; col < CELL_COLS; col++)
      cells.push(element('button', {
        type: 'button',
        className: 'cell',
        disabled: true, // until the camera's cells are shown
        title: `Row ${row + 1}, column ${col + 1}`,
        dataset: {row, col},
        attrs: {'aria-pressed': 'false'},
      }));
  const grid = element('div', {className: 'cells'}, cells);
  const hint = element('p', {className: 'hint', textContent: 'Filled cells are watched: click or drag to switch them.'});
  const note = widgetFrame(input, element('div', {}, [grid, hint]));
  const at = (cell) => Number(cell.dataset.row) * (CELL_COLS + 1) + Number(cell.dataset.col);
  const watched = (cell) => cell.getAttribute('aria-pressed') === 'true';
  let shown = '', text = '';
  const set = (cell, on) => {
    cell.setAttribute('aria-pressed', String(on));
    const i = at(cell);
    text = text.slice(0, i) + (on ? '1' : '0') + text.slice(i + 1);
    input.value = text === (shown || NO_CELLS) ? shown : text;
  };
  const cellOf = (event) => (event.target.closest ? event.target.closest('.cell:enabled') : null);
  let paint = null;
  grid.addEventListener('pointerdown', (event) => {
    const cell = cellOf(event);
    if (!cell || event.button !== 0)
      return;
    event.preventDefault();
    paint = !watched(cell);
    set(cell, paint);
  });
  grid.addEventListener('pointerover', (event) => {
    const cell = cellOf(event);
    if (cell && paint !== null && event.buttons & 1)
      set(cell, paint);
  });
  document.addEventListener('pointerup', () => (paint = null));
  // A key press (Enter, space) clicks without a pointer.
  grid.addEventListener('click', (event) => {
    const cell = cellOf(event);
    if (cell && event.detail === 0)
      set(cell, !watched(cell));
  });
  return {
    show() {
      shown = input.value;
      text = shown || NO_CELLS;
      const ok = CELLS_TEXT.test(text);
      note(ok ? null : shown);
      for (const cell of cells) {
        cell.disabled = !ok;
        cell.setAttribute('aria-pressed', String(ok && text[at(cell)] === '1'));
      }
    },
  };
}

const WIDGETS = {'week-plan': weekPlan, cells: cellGrid};

// The page's choices, ranges and widgets, before any form is filled.
function buildFields() {
  for (const el of document.querySelectorAll('select[data-choices]'))
    el.replaceChildren(...CHOICES[el.dataset.choices].map(([value, text]) => new Option(text, value)));
  // A time of day (data-time) is typed as 24-hour "HH:MM", whatever the
  // browser's language would make of a time field.
  for (const el of document.querySelectorAll('input[data-time]'))
    Object.assign(el, {pattern: '([01]?[0-9]|2[0-3]):[0-5][0-9]', placeholder: 'HH:MM', title: 'HH:MM, 00:00 to 23:59',
                       size: 5, maxLength: 5});
  // A character is at least one byte: maxlength stops typing where even a
  // text of single bytes would not fit, overLongText at the bytes.
  for (const el of document.querySelectorAll('input[data-bytes]'))
    el.maxLength = Number(el.dataset.bytes);
  // A number with both ends shows them beside it.
  for (const el of document.querySelectorAll('.grid input[type=number][min][max]')) {
    const field = element('span', {className: 'field'});
    el.replaceWith(field);
    field.append(el, element('span', {className: 'range', textContent: `${el.min} to ${el.max}`}));
  }
  for (const input of document.querySelectorAll('input[data-widget]'))
    input.widget = WIDGETS[input.dataset.widget](input);
}

// Settings forms load one after the other: the camera serves one request at a time.
async function startPage() {
  buildNav();
  buildFields();
  const forms = [...document.querySelectorAll('form[data-get]')];
  forms.forEach(bindSettings);
  for (const form of forms)
    await loadSettings(form);
}

// Page scripts (inline, at the end of the page) run before this and may set
// form.fill, form.send, form.sendDefault and form.refusedText.
document.addEventListener('DOMContentLoaded', startPage);
