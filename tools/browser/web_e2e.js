// Drives Debian's chromium through the camera's pages as a user would: a page
// asked for without a session leads to the login, a wrong password keeps the
// browser there, the right one opens the main page (screenshot), the audio page
// shows tovapp's values and sends a changed microphone volume, the ping page
// pings the camera itself, and the password page changes the password.
//
//   node web_e2e.js URL OUTDIR MIC_VOLUME NEW_PASSWORD
//
// Prints "name: value" lines for the calling test, which judges them; exits 1
// when the browser cannot do a step at all.
'use strict';
const path = require('path');
const {report, runInBrowser} = require('./browser_session');

const [base, outDir, micVolume, newPassword] = process.argv.slice(2);
if (!base || !outDir || !micVolume || !newPassword) {
  console.error('usage: node web_e2e.js URL OUTDIR MIC_VOLUME NEW_PASSWORD');
  process.exit(2);
}

const pathOf = (page) => new URL(page.url()).pathname;

// The reply a settings form got: the status line once it says more than "Saving".
const settled = (form) => `(() => {
  const s = document.querySelector('${form} .status');
  return s && /^(Saved|Error)/.test(s.textContent);
})()`;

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
  const shot = path.join(outDir, 'after-login.png');
  await page.screenshot({path: shot, fullPage: true});
  report('screenshot', shot);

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

  // The ping page shows the lines as they come, then the statistics.
  await Promise.all([page.waitForURL('**/ping.html'), page.click('nav a[href="/ping.html"]')]);
  await page.fill('#ping [name=ip]', '127.0.0.1');
  await page.click('#ping button[type=submit]');
  await page.waitForFunction(() => document.querySelector('#ping .status').textContent !== 'Running...');
  report('ping status', await page.textContent('#ping .status'));
  report('ping lines', (await page.textContent('#lines')).split('\n').join(' | '));
  await page.screenshot({path: path.join(outDir, 'ping.png'), fullPage: true});

  // The password page logs out; the new password opens the pages again.
  await Promise.all([page.waitForURL('**/password.html'), page.click('nav a[href="/password.html"]')]);
  await page.fill('#password [name=passwd]', '907183');
  await page.fill('#password [name=newpasswd]', newPassword);
  await Promise.all([page.waitForURL('**/login.html'), page.click('#password button[type=submit]')]);
  report('after password change', pathOf(page));
  await Promise.all([page.waitForURL('**/main.html'), login(page, newPassword)]);
  report('after login with the new password', pathOf(page));
}

runInBrowser(outDir, run, {console: true});
