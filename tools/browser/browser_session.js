// One headless Debian chromium for a test script: a fresh profile each run (no
// cookie or cache of an earlier one), "name: value" report lines for the calling
// test, and the exit status (1 when the browser cannot do a step at all).
'use strict';
const fs = require('fs');
const path = require('path');
const {chromium} = require('playwright-core');

const report = (name, value) => console.log(`${name}: ${value}`);

// Runs run(page) in the browser (started with the extra args), then ends the
// process.
async function runInBrowser(outDir, run, {console: logConsole = false, args = []} = {}) {
  fs.mkdirSync(outDir, {recursive: true});
  const profile = fs.mkdtempSync(path.join(outDir, 'profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage', ...args],
  });
  // Every request that got no answer, with when: what a failed step lacked.
  context.on('requestfailed', (r) => report('request failed',
    `${new Date().toISOString()} ${r.method()} ${r.url()} ${r.failure() ? r.failure().errorText : ''}`));
  let failed = false;
  try {
    const page = context.pages()[0] || await context.newPage();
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
    await context.close();
    fs.rmSync(profile, {recursive: true, force: true});
  }
  process.exit(failed ? 1 : 0);
}

module.exports = {report, runInBrowser};
