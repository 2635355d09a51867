// Drives Debian's chromium through a firmware upgrade as a user would: logs in,
// opens the upgrade page, chooses the image file, submits, and waits for the
// verdict; a screenshot of the page at the end. With a rate (bytes per second)
// a second tab opens the image settings page again and again, a second apart,
// until the verdict's answer, and the image goes out at that rate until the
// second tab has ended OPENINGS_UNDER_WAY openings, then at full speed: the
// openings are made during the upload however slow the machine, and the upload
// is not held longer than they need. What each opening showed is reported
// ("other tab: N" and "other tab K: TEXT", K counted from 1; "after the
// verdict: " before the text of one that ended after that answer, as the
// restart may cut it).
//
//   node web_upgrade.js URL OUTDIR IMAGE [RATE]
//
// Prints "name: value" lines for the calling test, which judges them; exits 1
// when the browser cannot do a step at all.
'use strict';
const path = require('path');
const {report, runInBrowser} = require('./browser_session');

const [base, outDir, image, rate] = process.argv.slice(2);
if (!base || !outDir || !image) {
  console.error('usage: node web_upgrade.js URL OUTDIR IMAGE [RATE]');
  process.exit(2);
}

// How long the verdict may take: the burn, tovupgrade's pauses (13 s when the
// boot flag moves back) and a loaded machine.
const VERDICT_MS = 120000;

// The openings the second tab ends before the upload may go at full speed.
const OPENINGS_UNDER_WAY = 3;

// The second tab until the verdict's answer is shown: each opening of the image
// page, what its form's line said once it was read (or why it could not open);
// onOpened(count) after each. The camera restarts a moment after its verdict,
// and may cut an opening still under way (a script of the page that never came
// leaves the page without its line): such an opening is marked as ended after
// the verdict, and the tab is closed if it has not ended 10 s after it.
async function useOtherTab(other, verdict, onOpened) {
  other.setDefaultTimeout(VERDICT_MS); // an opening may wait for the upgrade's verdict
  let answered = false;
  verdict.then(() => {
    answered = true;
    setTimeout(() => other.close().catch(() => {}), 10000);
  });
  const seen = [];
  while (!answered) {
    const began = Date.now();
    let text;
    try {
      await other.goto(base + '/image.html');
      await other.waitForSelector('#image[data-loaded]');
      text = (await other.textContent('#image .status')).trim();
    } catch (e) {
      text = 'failed: ' + e.message.split('\n')[0];
    }
    seen.push(answered ? 'after the verdict: ' + text : text);
    await onOpened(seen.length);
    if (!answered)
      await other.waitForTimeout(Math.max(0, 1000 - (Date.now() - began)));
  }
  await other.close().catch(() => {});
  return seen;
}

// The page's uploads go out at rate bytes per second (-1: no limit).
async function limitUpload(devtools, rate) {
  await devtools.send('Network.emulateNetworkConditions',
                      {offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: rate});
}

async function run(page) {
  await page.goto(base + '/upgrade.html');
  await page.fill('input[name=passwd2]', '907183');
  await Promise.all([page.waitForURL('**/main.html'), page.click('#login button[type=submit]')]);
  await Promise.all([page.waitForURL('**/upgrade.html'), page.click('nav a[href="/upgrade.html"]')]);

  await page.setInputFiles('#upgrade [name=firmware]', image);
  let other = null, devtools = null;
  if (rate) {
    other = await page.context().newPage();
    devtools = await page.context().newCDPSession(page);
    await devtools.send('Network.enable');
    await limitUpload(devtools, Number(rate));
  }
  await page.click('#upgrade button[type=submit]');
  const verdict = page.waitForSelector('#upgrade .status[data-code]', {timeout: VERDICT_MS});
  const unlimit = (count) => count === OPENINGS_UNDER_WAY ? limitUpload(devtools, -1).catch(() => {}) : null;
  const otherTab = rate ? useOtherTab(other, verdict.catch(() => {}), unlimit) : Promise.resolve([]);
  await verdict;
  const seen = await otherTab;
  report('other tab', seen.length);
  seen.forEach((text, i) => report(`other tab ${i + 1}`, text));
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
