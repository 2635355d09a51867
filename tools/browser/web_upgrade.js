// Drives Debian's chromium through a firmware upgrade as a user would: logs in,
// opens the upgrade page, chooses the image file, submits, and waits for the
// verdict; a screenshot of the page at the end.
//
//   node web_upgrade.js URL OUTDIR IMAGE
//
// Prints "name: value" lines for the calling test, which judges them; exits 1
// when the browser cannot do a step at all.
'use strict';
const path = require('path');
const {report, runInBrowser} = require('./browser_session');

const [base, outDir, image] = process.argv.slice(2);
if (!base || !outDir || !image) {
  console.error('usage: node web_upgrade.js URL OUTDIR IMAGE');
  process.exit(2);
}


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

runInBrowser(outDir, run);
