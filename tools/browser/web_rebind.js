// A page of another site after DNS rebinding: chromium resolves that site's
// name to the camera's address and opens the camera's pages under it, then,
// as that site's script would, tries to log in with the password and to
// change the device name.
//
//   node web_rebind.js NAME ADDRESS PORT OUTDIR PASSWORD
//
// Prints "name: value" lines for the calling test, which judges them; exits 1
// when the browser cannot do a step at all.
'use strict';
const {report, runInBrowser} = require('./browser_session');

const [name, address, port, outDir, password] = process.argv.slice(2);
if (!name || !address || !port || !outDir || password === undefined) {
  console.error('usage: node web_rebind.js NAME ADDRESS PORT OUTDIR PASSWORD');
  process.exit(2);
}

// A form POST from the page's own script: status and answer.
function post(page, path, body) {
  return page.evaluate(async ([p, b]) => {
    const reply = await fetch(p, {method: 'POST', credentials: 'same-origin', body: b,
                                  headers: {'Content-Type': 'application/x-www-form-urlencoded'}});
    return reply.status + ' ' + (await reply.text()).trim();
  }, [path, body]);
}

async function run(page) {
  const opened = await page.goto(`http://${name}:${port}/login.html`);
  report('page status', opened.status());
  report('page text', (await page.textContent('body')).trim());
  report('login', await post(page, '/action/login', 'uname2=admin&passwd2=' + encodeURIComponent(password)));
  report('set', await post(page, '/action/sysConfig/basicInfo', 'deviceName=Rebound'));
  report('cookies', (await page.context().cookies()).length);
}

runInBrowser(outDir, run, {args: [`--host-resolver-rules=MAP ${name} ${address}`]});
