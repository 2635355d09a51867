// One headless Debian chromium for a test script: a fresh profile each run (no
// cookie or cache of an earlier one), "name: value" report lines for the calling
// test, and the exit status (1 when the browser cannot do a step at all).
'use strict';
const fs = require('fs');
const path = require('path');
const {spawn} = require('child_process');
const {chromium} = require('playwright-core');

const report = (name, value) => console.log(`${name}: ${value}`);

const START_MS = 180000; // a loaded machine's start of the browser and connection to it

// What playwright's own launch would give the browser, where it matters here:
// no background work of its own, tabs in the background kept at full speed,
// every page 1280 by 720.
const SWITCHES = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--no-default-browser-check',
  '--disable-background-networking', '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage',
  '--disable-extensions', '--disable-default-apps', '--disable-breakpad', '--password-store=basic',
  '--disable-background-timer-throttling', '--disable-backgrounding-occluded-windows',
  '--disable-renderer-backgrounding', '--disable-hang-monitor', '--disable-features=Translate,MediaRouter',
  '--hide-scrollbars', '--mute-audio',
];
const VIEWPORT = {width: 1280, height: 720};

// Chromium as a child of this script, in its session. Playwright's launch makes
// the browser lead a session of its own, and the kernel schedules each session
// as one group: on a busy machine the browser's group was left waiting for a
// core for up to minutes while the session holding the load ran. Resolves
// with the process and its DevTools address; a browser that does not listen
// within START_MS is ended.
function startChromium(profile, args) {
  const child = spawn('/usr/bin/chromium',
                      [...SWITCHES, `--user-data-dir=${profile}`, '--remote-debugging-port=0', ...args, 'about:blank'],
                      {stdio: ['ignore', 'ignore', 'pipe']});
  return new Promise((resolve, reject) => {
    const late = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`chromium did not listen within ${START_MS} ms`));
    }, START_MS);
    let said = '';
    // Read to the end, so that the browser never waits on a full pipe.
    child.stderr.on('data', (data) => {
      if (said === null)
        return;
      said += data;
      const listening = said.match(/DevTools listening on (ws:\/\/\S+)/);
      if (listening) {
        said = null;
        clearTimeout(late);
        resolve({child, endpoint: listening[1]});
      }
    });
    child.on('error', reject);
    child.on('exit', (code) => {
      clearTimeout(late);
      reject(new Error(`chromium ended (${code}) before it listened: ${said}`));
    });
  });
}

// Ends the browser and waits for it: asked first, so that it closes its
// profile and its own processes as it would for a user; killed if it has not
// ended within 10 s.
async function stopChromium(child, browser) {
  const ended = child.exitCode !== null || child.signalCode !== null ? Promise.resolve()
                                                                      : new Promise((r) => child.on('exit', r));
  try {
    await (await browser.newBrowserCDPSession()).send('Browser.close');
  } catch (e) { // no connection to ask over, or the asking failed
    child.kill('SIGTERM');
  }
  const force = setTimeout(() => child.kill('SIGKILL'), 10000);
  await ended;
  clearTimeout(force);
}

// Runs run(page) in the browser (started with the extra args), then ends the
// process.
async function runInBrowser(outDir, run, {console: logConsole = false, args = []} = {}) {
  fs.mkdirSync(outDir, {recursive: true});
  const profile = fs.mkdtempSync(path.join(outDir, 'profile-'));
  let child = null, browser = null, failed = false;
  try {
    let endpoint;
    ({child, endpoint} = await startChromium(profile, args));
    browser = await chromium.connectOverCDP(endpoint, {timeout: START_MS});
    const context = browser.contexts()[0];
    // Every request that got no answer, with when: what a failed step lacked.
    context.on('requestfailed', (r) => report('request failed',
      `${new Date().toISOString()} ${r.method()} ${r.url()} ${r.failure() ? r.failure().errorText : ''}`));
    context.on('page', (p) => p.setViewportSize(VIEWPORT).catch(() => {}));
    const page = context.pages()[0] || await context.newPage();
    await page.setViewportSize(VIEWPORT);
    // A loaded machine may take long for a step; a wrong page still fails it.
    page.setDefaultTimeout(60000);
    if (logConsole)
      page.on('console', (m) => report('console', m.text()));
    page.on('pageerror', (e) => report('page error', e.message));
    await run(page);
  } catch (e) {
    console.error(e);
    failed = true;
  } finally {
    if (child)
      await stopChromium(child, browser);
    // A process of the browser's may still be leaving it.
    fs.rmSync(profile, {recursive: true, force: true, maxRetries: 10});
  }
  process.exit(failed ? 1 : 0);
}

module.exports = {report, runInBrowser};
