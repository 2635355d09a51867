// Drives Debian's chromium through the camera's pages as a user would: a page
// asked for without a session leads to the login, a wrong password keeps the
// browser there, the right one opens the main page (screenshot), every settings
// form saved unchanged says so and sends nothing, the audio page
// shows tovapp's values and sends a changed microphone volume, the detection
// page switches Sunday 00:00-06:00 and one cell out of the motion detection,
// the image page sets the night window (one end, then both), the OSD page
// takes a name of as many bytes as the camera holds and not one more, and
// saves a text position and a privacy mask at the ends of what it offers and
// just past them (the answer under each form, the range and rule it shows), the
// network page shows its states in words in line with its form and refuses a
// web port browsers will not open (saying so), the video page names the
// sub stream's sizes, the system page holds the device name to its bytes, the
// upgrade page labels its bars before an upload, the ping page pings the camera
// itself, the password page, its fields within the page's column, shows
// whether the password is asked for, says why a change is refused, switches the
// password off, changes it and switches it on again, and at the end the network
// page moves the web port to one another server holds (it stays, says so, and
// read again names the port the camera could not open), then to a free one and
// follows it to the login page there. Screenshots of the pages on the way.
//
//   node web_e2e.js URL OUTDIR MIC_VOLUME NEW_PASSWORD NEW_PORT HELD_PORT
//
// Prints "name: value" lines for the calling test, which judges them; exits 1
// when the browser cannot do a step at all.
'use strict';
const path = require('path');
const {report, runInBrowser} = require('./browser_session');

const [base, outDir, micVolume, newPassword, newPort, heldPort] = process.argv.slice(2);
if (!base || !outDir || !micVolume || !newPassword || !newPort || !heldPort) {
  console.error('usage: node web_e2e.js URL OUTDIR MIC_VOLUME NEW_PASSWORD NEW_PORT HELD_PORT');
  process.exit(2);
}

const pathOf = (page) => new URL(page.url()).pathname;
// Chinese characters, three bytes each in UTF-8.
const CHINESE = '摄像机网络摄像头监控'.repeat(3);
// An element's text as it reads, blanks and line ends of the page's source as one blank.
const textOf = async (page, selector) => (await page.textContent(selector)).replace(/\s+/g, ' ').trim();

// The reply a settings form got: the status line once it says more than "Saving".
const settled = (form) => `(() => {
  const s = document.querySelector('${form} .status');
  return s && /^(Saved|Error|Nothing changed)/.test(s.textContent);
})()`;

// The pages' settings forms, each page's in the order they load.
const SETTINGS_FORMS = [
  ['video.html', ['#video']], ['image.html', ['#image', '#night']], ['osd.html', ['#osd', '#privacy']],
  ['audio.html', ['#audio']], ['network.html', ['#network']],
  ['detect.html', ['#motion', '#human', '#line', '#region', '#occlusion']], ['system.html', ['#name']],
];

// Opens a page through the navigation.
const openPage = (page, file) =>
  Promise.all([page.waitForURL(`**/${file}`), page.click(`nav a[href="/${file}"]`)]);

// Saves a settings form and gives the line under it; a save taken is awaited
// until the form has been read again.
async function saveForm(page, form) {
  await page.evaluate((f) => delete document.querySelector(f).dataset.loaded, form);
  await page.click(`${form} button[type=submit]`);
  await page.waitForFunction(settled(form));
  const answer = await page.textContent(`${form} .status`);
  if (answer === 'Saved')
    await page.waitForSelector(`${form}[data-loaded]`);
  return answer;
}

async function login(page, password) {
  await page.fill('input[name=passwd2]', password);
  await page.click('#login button[type=submit]');
}

async function run(page) {
  await page.goto(base + '/main.html');
  report('opened', pathOf(page));

  await login(page, 'not-the-password');
  await page.waitForFunction(() => document.getElementById('message').textContent !== '');
  report('wrong password message', await page.textContent('#message'));
  report('after wrong password', pathOf(page));

  await Promise.all([page.waitForURL('**/main.html'), login(page, '907183')]);
  await page.waitForSelector('#home[data-loaded]');
  report('after login', pathOf(page));
  report('home loaded', await page.getAttribute('#home', 'data-loaded'));
  report('home name', await page.textContent('[data-key=deviceName]'));
  report('home ratio', await page.textContent('[data-key=ratio]'));
  const shot = path.join(outDir, 'after-login.png');
  await page.screenshot({path: shot, fullPage: true});
  report('screenshot', shot);

  // Every settings form saved as read sends nothing and says so.
  for (const [file, forms] of SETTINGS_FORMS) {
    await openPage(page, file);
    for (const form of forms)
      await page.waitForSelector(`${form}[data-loaded]`);
    for (const form of forms)
      report(`unchanged ${form}`, await saveForm(page, form));
  }

  await Promise.all([page.waitForURL('**/audio.html'), page.click('nav a[href="/audio.html"]')]);
  await page.waitForSelector('#audio[data-loaded]');
  report('audio loaded', await page.getAttribute('#audio', 'data-loaded'));
  report('gainIn shown', await page.inputValue('#audio [name=gainIn]'));
  await page.fill('#audio [name=gainIn]', micVolume);
  await page.click('#audio button[type=submit]');
  await page.waitForFunction(settled('#audio'));
  report('audio saved', await page.getAttribute('#audio .status', 'data-code'));
  await page.screenshot({path: path.join(outDir, 'audio.png'), fullPage: true});
  // Opened again, the page shows what tovapp now holds.
  await page.reload();
  await page.waitForSelector('#audio[data-loaded]');
  report('gainIn after reload', await page.inputValue('#audio [name=gainIn]'));

  // The detection page: the motion plan as a week of hour boxes, the cells as a
  // grid. The forms load one after the other, occlusion last.
  const motion = '#motion';
  const motionState = () => page.evaluate(() => ({
    hours: [...document.querySelectorAll('#motion .week-plan input')].filter((b) => b.checked).length,
    hoursOff: [...document.querySelectorAll('#motion .week-plan input')].filter((b) => !b.checked)
      .map((b) => `${b.dataset.day}:${b.dataset.hour}`).join(' '),
    cells: document.querySelectorAll('#motion .cell[aria-pressed=true]').length,
    cellsOff: [...document.querySelectorAll('#motion .cell[aria-pressed=false]')]
      .map((c) => `${c.dataset.row}:${c.dataset.col}`).join(' '),
  }));
  await Promise.all([page.waitForURL('**/detect.html'), page.click('nav a[href="/detect.html"]')]);
  await page.waitForSelector('#occlusion[data-loaded]');
  report('motion loaded', await page.getAttribute(motion, 'data-loaded'));
  let state = await motionState();
  report('motion hours shown', state.hours);
  report('motion cells shown', state.cells);
  report('motion sound shown', await page.$eval(`${motion} [name=alarm_type]`, (s) => s.selectedOptions[0].text));
  for (let hour = 0; hour < 6; hour++)
    await page.uncheck(`${motion} .week-plan input[data-day="0"][data-hour="${hour}"]`);
  await page.click(`${motion} .cell[data-row="8"][data-col="10"]`);
  await page.click(`${motion} button[type=submit]`);
  await page.waitForFunction(settled(motion));
  report('motion saved', await page.getAttribute(`${motion} .status`, 'data-code'));
  await page.reload();
  await page.waitForSelector('#occlusion[data-loaded]');
  state = await motionState();
  report('motion hours off after reload', state.hoursOff);
  report('motion cells off after reload', state.cellsOff);
  await page.screenshot({path: path.join(outDir, 'detect.png'), fullPage: true});
  await page.locator(motion).screenshot({path: path.join(outDir, 'detect-motion.png')});
  // The shared script's reading and writing of the camera's texts, at their edges.
  const cases = await page.evaluate(() => ({
    'plan edited': planText(parsePlan('1:2164260863,2:0,3:0,4:0,5:0,6:0,7:5,'), [0, 1, 0, 0, 0, 0, 5]),
    'plan out of order edited': planText(parsePlan('6:0,5:0,4:0,3:0,2:0,1:0,0:3'), [1, 0, 0, 0, 0, 0, 3]),
    'plan begun': planText(parsePlan(''), [1, 0, 0, 0, 0, 0, 0]),
    'plan of six pairs': String(parsePlan('0:1,1:1,2:1,3:1,4:1,5:1')),
    'plan mask over 32 bits': String(parsePlan('0:4294967296,1:0,2:0,3:0,4:0,5:0,6:0')),
    'clock': [0, 64800, 86399, 86400, -1].map(clockText).join(','),
    'ratio': ['1920:1080', '2560:1920', '0:0'].map(SHOW.ratio).join(' | '),
  }));
  for (const [name, value] of Object.entries(cases))
    report(`text ${name}`, value);

  // The image page's night window: times of day. One end changed sends both.
  const night = '#night';
  const saveNight = async () => {
    await page.click(`${night} button[type=submit]`);
    await page.waitForFunction(settled(night));
    return page.getAttribute(`${night} .status`, 'data-code');
  };
  const nightWindow = async () =>
    `${await page.inputValue(`${night} [name=startTime]`)}-${await page.inputValue(`${night} [name=endTime]`)}`;
  await Promise.all([page.waitForURL('**/image.html'), page.click('nav a[href="/image.html"]')]);
  await page.waitForSelector(`${night}[data-loaded]`);
  report('night window shown', await nightWindow());
  await page.fill(`${night} [name=startTime]`, '22:30');
  report('night start saved', await saveNight());
  await page.fill(`${night} [name=startTime]`, '18:00');
  await page.fill(`${night} [name=endTime]`, '06:00');
  report('night window saved', await saveNight());
  await page.reload();
  await page.waitForSelector(`${night}[data-loaded]`);
  report('night window after reload', await nightWindow());
  await page.screenshot({path: path.join(outDir, 'image.png'), fullPage: true});

  // The OSD page: a text position at the picture's far corner is kept as
  // entered, one past it refused; a mask on the picture's last pixel is taken,
  // one at the offered ends (outside the picture) refused. The forms load one
  // after the other, the masks last.
  await Promise.all([page.waitForURL('**/osd.html'), page.click('nav a[href="/osd.html"]')]);
  await page.waitForSelector('#privacy[data-loaded]');
  report('osd range shown', await textOf(page, '#osd-range'));
  // The name holds 63 bytes: 22 Chinese characters (66 bytes) are not sent,
  // 21 (63 bytes) are taken.
  await page.fill('#osd [name=name]', CHINESE.slice(0, 22));
  report('osd name of 66 bytes', await saveForm(page, '#osd'));
  await page.fill('#osd [name=name]', CHINESE.slice(0, 21));
  report('osd name of 63 bytes', await saveForm(page, '#osd'));
  report('osd name read back', await page.inputValue('#osd [name=name]'));
  const coord = '#osd [name=customDefineCoord]';
  await page.fill(coord, '(1920,1080)');
  report('osd far corner', await saveForm(page, '#osd'));
  report('osd far corner read back', await page.inputValue(coord));
  await page.fill(coord, '(1921,1080)');
  report('osd past the edge', await saveForm(page, '#osd'));
  report('privacy rule shown', await textOf(page, '#privacy-rule'));
  const firstArea = page.locator('#privacy tr[data-area]').first();
  const fillArea = async (values) => {
    for (const [name, value] of Object.entries(values))
      await firstArea.locator(`[name=${name}]`).fill(String(value));
  };
  await fillArea({x: 1920, y: 1080, w: 1, h: 1});
  report('privacy at the offered ends', await saveForm(page, '#privacy'));
  await fillArea({x: 1919, y: 1079, w: 1, h: 1});
  report('privacy last pixel', await saveForm(page, '#privacy'));
  report('privacy last pixel read back', (await Promise.all(['x', 'y', 'w', 'h'].map(
    (name) => firstArea.locator(`[name=${name}]`).inputValue()))).join(' '));
  await page.screenshot({path: path.join(outDir, 'osd.png'), fullPage: true});

  // The network page's states in words.
  await Promise.all([page.waitForURL('**/network.html'), page.click('nav a[href="/network.html"]')]);
  await page.waitForSelector('#network[data-loaded]');
  report('cable shown', await page.textContent('[data-key=LinkStatus]'));
  report('cloud shown', await page.textContent('[data-key=state]'));
  // The information rows' names and values stand in the form's two columns:
  // the distinct left edges of the names, then of the values (margins aside).
  report('network columns', await page.evaluate(() => {
    const edge = (node) => {
      if (node.nodeType !== Node.ELEMENT_NODE) {
        const range = document.createRange();
        range.selectNodeContents(node);
        return Math.round(range.getBoundingClientRect().left);
      }
      return Math.round(node.getBoundingClientRect().left - parseFloat(getComputedStyle(node).marginLeft));
    };
    const names = new Set(), values = new Set();
    for (const row of document.querySelectorAll('#network tr, #network .grid label')) {
      names.add(edge(row.matches('tr') ? row.cells[0] : row.firstChild));
      values.add(edge(row.matches('tr') ? row.cells[1] : row.querySelector('input')));
    }
    for (const el of document.querySelectorAll('#network .grid > span'))
      (el.matches('.info') ? names : values).add(edge(el));
    return `${[...names].join(' ')} | ${[...values].join(' ')}`;
  }));
  // The page's lowest port is one browsers refuse to open, 555 the camera's
  // own: each refused with why, and the page stays where it is.
  report('port rule shown', await textOf(page, '#port-rule'));
  await page.fill('#network [name=webPort]', '1');
  report('bad port answer', await saveForm(page, '#network'));
  // The RTSP tunnel's port: the camera's own service holds it.
  await page.fill('#network [name=webPort]', '555');
  report('own port answer', await saveForm(page, '#network'));
  report('after bad port', `${new URL(page.url()).port || '80'} ${pathOf(page)}`);
  await page.screenshot({path: path.join(outDir, 'network.png'), fullPage: true});

  // The video page: the sub stream's sizes as offered, label=value.
  await Promise.all([page.waitForURL('**/video.html'), page.click('nav a[href="/video.html"]')]);
  await page.waitForSelector('#video[data-loaded]');
  report('sub sizes', await page.$$eval('#video fieldset[data-stream="1"] [name=resolution] option',
                                        (os) => os.map((o) => `${o.text}=${o.value}`).join(' | ')));
  // The main stream's codec changed: the sub stream's follows, the camera takes
  // both, and the form read again shows them.
  const codecs = () => page.$$eval('#video [name=codec]', (cs) => cs.map((c) => c.value).join(' '));
  await page.selectOption('#video fieldset[data-stream="0"] [name=codec]', 'H265');
  const chosen = await codecs();
  const answer = await saveForm(page, '#video');
  report('codec change', `${chosen} | ${answer} | ${await codecs()}`);

  // The system page: the device name holds 31 bytes: 11 Chinese characters (33
  // bytes) are not sent, 10 (30 bytes) are taken.
  await Promise.all([page.waitForURL('**/system.html'), page.click('nav a[href="/system.html"]')]);
  await page.waitForSelector('#name[data-loaded]');
  await page.fill('#name [name=deviceName]', CHINESE.slice(0, 11));
  report('device name of 33 bytes', await saveForm(page, '#name'));
  await page.fill('#name [name=deviceName]', CHINESE.slice(0, 10));
  report('device name of 30 bytes', await saveForm(page, '#name'));
  report('device name read back', await page.inputValue('#name [name=deviceName]'));

  // The upgrade page before an upload: both bars named.
  await Promise.all([page.waitForURL('**/upgrade.html'), page.click('nav a[href="/upgrade.html"]')]);
  report('upgrade bars', `${await page.textContent('#sentText')} | ${await page.textContent('#burnedText')}`);
  await page.screenshot({path: path.join(outDir, 'upgrade.png'), fullPage: true});

  // The ping page shows the lines as they come, then the statistics.
  await Promise.all([page.waitForURL('**/ping.html'), page.click('nav a[href="/ping.html"]')]);
  await page.fill('#ping [name=ip]', '127.0.0.1');
  await page.click('#ping button[type=submit]');
  await page.waitForFunction(() => document.querySelector('#ping .status').textContent !== 'Running...');
  report('ping status', await page.textContent('#ping .status'));
  report('ping lines', (await page.textContent('#lines')).split('\n').join(' | '));
  await page.screenshot({path: path.join(outDir, 'ping.png'), fullPage: true});

  // The password page shows whether the camera asks for the password (as
  // shipped it does) once it has read it (its button opens then); a change
  // logs out.
  const passwordPage = async () => {
    await Promise.all([page.waitForURL('**/password.html'), page.click('nav a[href="/password.html"]')]);
    await page.waitForSelector('#password button[type=submit]:enabled');
    return page.isChecked('#password [name=passwdUsed]');
  };
  report('password asked shown', await passwordPage());
  // How far the fields reach past the page's column (0: not at all).
  report('password fields past the column', await page.evaluate(() => {
    const column = document.querySelector('nav').getBoundingClientRect().right;
    return Math.max(0, ...[...document.querySelectorAll('#password input')]
      .map((i) => Math.round(i.getBoundingClientRect().right - column)));
  }));
  await page.screenshot({path: path.join(outDir, 'password.png'), fullPage: true});
  // A refusal says why: the current password, or a new one the camera cannot
  // keep (a NUL character, set as no key types it).
  const refusal = async (current, fresh) => {
    await page.$eval('#message', (m) => (m.textContent = ''));
    await page.fill('#password [name=passwd]', current);
    await page.$eval('#password [name=newpasswd]', (el, value) => (el.value = value), fresh);
    await page.click('#password button[type=submit]');
    await page.waitForFunction(() => document.getElementById('message').textContent !== '');
    return page.textContent('#message');
  };
  report('wrong current password', await refusal('not-the-password', newPassword));
  report('new password with a NUL', await refusal('907183', 'a\u0000b'));
  const change = async (current, fresh, asked) => {
    await page.fill('#password [name=passwd]', current);
    await page.fill('#password [name=newpasswd]', fresh);
    if (asked !== undefined)
      await page.setChecked('#password [name=passwdUsed]', asked);
    await Promise.all([page.waitForURL('**/login.html'), page.click('#password button[type=submit]')]);
    return pathOf(page);
  };
  // Unticked: the camera opens without a password, and the page opened again
  // shows it; a new password then leaves the box, and the setting, as they are.
  report('after unticking', await change('907183', '', false));
  await Promise.all([page.waitForURL('**/main.html'), login(page, '')]);
  report('password asked after unticking', await passwordPage());
  report('after password change', await change('907183', newPassword));
  await Promise.all([page.waitForURL('**/main.html'), login(page, '')]);
  report('password asked after the change', await passwordPage());
  // Ticked again: the new password opens the pages, the old one no longer.
  await change(newPassword, '', true);
  await login(page, '907183');
  await page.waitForFunction(() => document.getElementById('message').textContent !== '');
  report('old password after the change', await page.textContent('#message'));
  await Promise.all([page.waitForURL('**/main.html'), login(page, newPassword)]);
  report('after login with the new password', pathOf(page));

  // A new web port another server holds (it answers 404): the web server ends,
  // is started again (by the test), cannot open that port and serves on 80. The
  // page does not go there and says so once its time is up; read again (the
  // restart ended the login) it names the port the camera could not open.
  await openPage(page, 'network.html');
  await page.waitForSelector('#network[data-loaded]');
  report('port note before', await page.isVisible('#port-served'));
  await page.fill('#network [name=webPort]', heldPort);
  const asked = Date.now();
  await page.click('#network button[type=submit]');
  // Until then it reads "Saved: the web server restarts on port ...".
  await page.waitForFunction(() => /^Error/.test(document.querySelector('#network .status').textContent), null,
                             {timeout: 120000});
  report('held port answer', await page.textContent('#network .status'));
  report('held port wait', Math.round((Date.now() - asked) / 1000));
  report('after held port', `${new URL(page.url()).port || '80'} ${pathOf(page)}`);
  await Promise.all([page.waitForURL('**/login.html'), page.reload()]);
  await Promise.all([page.waitForURL('**/main.html'), login(page, newPassword)]);
  await openPage(page, 'network.html');
  await page.waitForSelector('#network[data-loaded]');
  report('held port shown', await page.inputValue('#network [name=webPort]'));
  report('held port note', await page.isVisible('#port-served') ? await page.textContent('#port-served') : 'hidden');
  await page.screenshot({path: path.join(outDir, 'network-held-port.png'), fullPage: true});

  // A new web port: the web server ends and is started again there (by the
  // test, seconds later); the page waits until the camera's web server answers
  // there and then opens its login page there.
  await page.fill('#network [name=webPort]', newPort);
  await page.click('#network button[type=submit]');
  const landed = await page.waitForSelector('#login', {timeout: 90000}).then(() => 'login form', () => 'no login form');
  report('after port change', `${new URL(page.url()).port} ${pathOf(page)} ${landed}`);
  if (landed === 'login form') {
    await Promise.all([page.waitForURL('**/main.html'), login(page, newPassword)]);
    await page.waitForSelector('#home[data-loaded]');
    report('at the new port', `${new URL(page.url()).port} ${pathOf(page)} ${await page.getAttribute('#home', 'data-loaded')}`);
  }
}

runInBrowser(outDir, run, {console: true});
