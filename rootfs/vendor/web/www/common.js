// What every page after the login shares: the navigation, requests to the
// camera's actions, filling a form from a reply and collecting it again, and
// showing a reply's code. A form with data-get (and data-set) is a settings form:
// it is filled from its get action when the page opens and sent to its set action.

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
};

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

// The reply of an action as an object; transport failures become a code of
// their own so that callers only ever look at "code".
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
  if (!reply.ok)
    return {code: 'HTTP ' + reply.status};
  const text = await reply.text();
  if (!text)
    return {code: 'no answer from the camera'};
  try {
    return JSON.parse(text);
  } catch (e) {
    return {code: 'unreadable answer', text};
  }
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

function showReply(status, reply, okText, failText) {
  if (!status)
    return;
  const ok = reply.code === 'S0000';
  const fail = (reply.code === 'S0400' && failText) || CODE_TEXT[reply.code] || reply.code;
  status.textContent = ok ? (okText || CODE_TEXT.S0000) : 'Error: ' + fail;
  status.className = 'status ' + (ok ? 'ok' : 'error');
  status.dataset.code = reply.code;
}

function setValue(el, value) {
  if (el.type === 'checkbox') {
    el.checked = Number(value) !== 0;
    return;
  }
  const text = String(value);
  if (el.tagName === 'SELECT' && ![...el.options].some((o) => o.value === text))
    el.append(new Option(OPTION_TEXT[text] || text, text)); // a value the page does not list is still shown
  el.value = text;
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
      el.textContent = data[el.dataset.key];
}

// Named fields as an object: checkboxes 1 or 0, number fields numbers; an empty
// number field is left out rather than sent as 0.
function collectForm(scope) {
  const values = {};
  for (const el of scope.querySelectorAll('[name]')) {
    if (el.matches(':disabled') || el.type === 'submit' || el.type === 'file')
      continue;
    if (el.type === 'checkbox')
      values[el.name] = el.checked ? 1 : 0;
    else if (el.type === 'number')
      el.value !== '' && (values[el.name] = Number(el.value));
    else
      values[el.name] = el.value;
  }
  return values;
}

// The fields that differ from what the camera last reported: only they are
// sent, so a value read wrongly or not at all is never written back.
function changedValues(form) {
  const now = collectForm(form), loaded = form.loadedValues || {};
  return Object.fromEntries(Object.entries(now).filter(([k, v]) => loaded[k] !== v));
}

// A settings form: loaded from data-get (with data-get-params, a query text),
// sent to data-set as a form (the changed fields), or through form.send when the
// page sets one.
async function loadSettings(form, quiet) {
  const status = form.querySelector('.status');
  const params = form.dataset.getParams ? Object.fromEntries(new URLSearchParams(form.dataset.getParams)) : null;
  const reply = await getAction(form.dataset.get, params);
  if (reply.code === 'S0000') {
    (form.fill || fillForm)(form, replyData(reply));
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

function bindSettings(form) {
  const status = form.querySelector('.status');
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    const values = changedValues(form);
    if (!form.send && !Object.keys(values).length) {
      showReply(status, {code: 'S0000'}, 'Nothing changed');
      return;
    }
    status && (status.textContent = 'Saving...');
    const reply = form.send ? await form.send(form) : await postForm(form.dataset.set, values);
    showReply(status, reply);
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

// Settings forms load one after the other: the camera serves one request at a time.
async function startPage() {
  buildNav();
  const forms = [...document.querySelectorAll('form[data-get]')];
  forms.forEach(bindSettings);
  for (const form of forms)
    await loadSettings(form);
}

// Page scripts (inline, at the end of the page) run before this and may set
// form.fill, form.send and form.sendDefault.
document.addEventListener('DOMContentLoaded', startPage);
