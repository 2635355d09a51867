// Drives Debian's chromium through a firmware upgrade as a user would: logs in,
// opens the upgrade page, chooses the image file, submits, and waits for the
// verdict; a screenshot of the page at the end.
//
//   node web_upgrade.js URL OUTDIR IMAGE
//
// Prints "name: value" lines for the calling test, which judges them; exits 1
// when the browser cannot do a step at all.
'use strict';
const fs = require('fs');
const path = require('path');
const {chromium} = require('playwright-core');

const [base, outDir, image] = process.argv.slice(2);
if (!base || !outDir || !image) {
  console.error('usage: node web_upgrade.js URL OUTDIR IMAGE');
  process.exit(2);
}

const report = (name, value) => console.log(`${name}: ${value}`);

async function run(page) {
  await page.goto(base + '/upgrade.html');
  await page.fill('input[name=passwd2]', '907183');
  await Promise.all([page.waitForURL('**/main.html'), page.click('#login button[type=submit]')]);
  await Promise.all([page.waitForURL('**/upgrade.html'), page.click('nav a[href="/upgrade.html"]')]);

  await page.setInputFiles('#upgrade [name=firmware]', image);
  await page.click('#upgrade button[type=submit]');
  await page.waitForSelector('#upgrade .status[data-code]', {timeout: 60000});
  report('status code', await page.getAttribute('#upgrade .status', 'data-code'));
  report('status', await page.textContent('#upgrade .status'));
  report('sent bar', await page.$eval('#sent', (p) => p.value));
  report('sent text', await page.textContent('#sentText'));
  report('upgrade bar', await page.$eval('#burned', (p) => p.value));
  report('upgrade text', await page.textContent('#burnedText'));
  const shot = path.join(outDir, 'upgrade.png');
  await page.screenshot({path: shot, fullPage: true});
  report('screenshot', shot);
}

(async () => {
  fs.mkdirSync(outDir, {recursive: true});
  // A fresh profile each run: no cookie or cache of an earlier one.
  const profile = fs.mkdtempSync(path.join(outDir, 'profile-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', '--disable-dev-shm-usage'],
  });
  let failed = false;
  try {
    const page = context.pages()[0] || await context.newPage();
    page.setDefaultTimeout(20000);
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
})();
