// The page's Content-Security-Policy in the browser KRV_BROWSER names: the page works under it
// (every inline script runs, the module starts, the charts draw) and it refuses every way out
// (fetch, XHR, an image, a WebSocket, a frame) and every script it does not name. A loopback
// server counts what reaches it; the same ways out from a page without the policy reach it, so a
// refusal is the policy's and not the browser being offline.
//   node csp_test.js ROOT PAGE
'use strict';
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const {launch, openPage} = require('./browser.js');

const [, html] = process.argv.slice(2);
let passed = 0, failed = 0;
function check(ok, what, detail) {
  if (ok) { passed++; console.log(`ok: ${what}`); } else { failed++; console.log(`FAIL: ${what}${detail ? `\n  ${detail}` : ''}`); }
}

// A 1x1 PNG, for an image on disk and on the server.
const kPng = Buffer.from('89504e470d0a1a0a0000000d4948445200000001000000010802000000907753de0000000c49444154789c63f8cfc0000003010100c9fe92ef0000000049454e44ae426082', 'hex');

// Each way out, run in the page with {server, file}: resolves to what happened, never throws.
const kProbes = [
  ['fetch', ({server}) => fetch(`${server}/fetch`).then(r => `answered ${r.status}`, e => `refused: ${e.name}`)],
  ['fetch of a file', ({file}) => fetch(file).then(r => `answered ${r.status}`, e => `refused: ${e.name}`)],
  ['XHR', ({server}) => new Promise(res => {
    const x = new XMLHttpRequest();
    x.onload = () => res(`answered ${x.status}`);
    x.onerror = () => res('refused');
    try { x.open('GET', `${server}/xhr`); x.send(); } catch (e) { res(`refused: ${e.name}`); }
  })],
  ['an image from the server', ({server}) => new Promise(res => {
    const i = new Image();
    i.onload = () => res('loaded');
    i.onerror = () => res('refused');
    i.src = `${server}/img.png`;
    document.body.append(i);
  })],
  ['an image from a file', ({file}) => new Promise(res => {
    const i = new Image();
    i.onload = () => res('loaded');
    i.onerror = () => res('refused');
    i.src = file;
    document.body.append(i);
  })],
  ['a WebSocket', ({server}) => new Promise(res => {
    let w;
    try { w = new WebSocket(`${server.replace('http', 'ws')}/ws`); } catch (e) { res(`refused: ${e.name}`); return; }
    w.onopen = () => res('open');
    w.onerror = () => res('refused');
    w.onclose = () => res('refused');
  })],
  // A frame tells nothing to its parent: the server's count and the violation say it.
  ['a frame', ({server}) => new Promise(res => {
    const f = document.createElement('iframe');
    f.src = `${server}/frame`;
    document.body.append(f);
    setTimeout(() => res('refused'), 1000);
  })],
  ['a script it does not name', () => new Promise(res => {
    window.krvInjected = 0;
    const s = document.createElement('script');
    s.textContent = 'window.krvInjected = 1';
    document.body.append(s);
    setTimeout(() => res(window.krvInjected ? 'ran' : 'refused'), 200);
  })],
];

async function runProbes(page, list, where) {
  await page.evaluate(() => {
    window.krvViolations = [];
    document.addEventListener('securitypolicyviolation', e => window.krvViolations.push(e.effectiveDirective || e.violatedDirective));
  });
  const out = {};
  for (const [what, probe] of list) out[what] = await page.evaluate(probe, where).catch(e => `threw ${e}`);
  await page.waitForTimeout(300);
  return {out, violations: await page.evaluate(() => window.krvViolations)};
}

(async () => {
  const hits = [];
  const server = http.createServer((req, res) => {
    hits.push(req.url);
    if (req.url.endsWith('.png')) res.writeHead(200, {'content-type': 'image/png', 'access-control-allow-origin': '*'}).end(kPng);
    else res.writeHead(200, {'content-type': 'text/plain', 'access-control-allow-origin': '*'}).end('reached');
  });
  server.on('upgrade', (req, socket) => { hits.push(req.url); socket.destroy(); });
  await new Promise(r => server.listen(0, '127.0.0.1', r));
  const origin = `http://127.0.0.1:${server.address().port}`;
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'krv-csp-'));
  const png = path.join(work, 'pic.png');
  fs.writeFileSync(png, kPng);
  const b = await launch();
  try {
    const page = await openPage(b.context, html);
    const policy = await page.evaluate(() => document.querySelector('meta[http-equiv="Content-Security-Policy"]').content);
    const directive = name => (policy.split(';').map(d => d.trim().split(/\s+/)).find(d => d[0] === name) || []).slice(1);
    check(directive('default-src').join(' ') === "'none'", `${b.name}: the policy allows nothing by default`, policy);
    check(directive('connect-src').every(s => s === 'data:') && directive('img-src').every(s => /^(data|blob):$/.test(s)),
      `${b.name}: connections only to the page's own data: URLs, images only from data: and blob:`, policy);
    const scripts = directive('script-src');
    check(scripts.length > 1 && scripts.every(s => /^'sha256-[A-Za-z0-9+/]+=*'$/.test(s) || s === "'wasm-unsafe-eval'"),
      `${b.name}: scripts only by hash (${scripts.length - 1}), and WebAssembly`, scripts.join(' '));

    // Under the policy: every script ran, the module started, a slider step is drawn.
    // The module runs in the page's worker (from a blob: URL of its text): it answering is the
    // module started under the policy.
    await page.waitForSelector('body[data-ready="1"]', {timeout: 60000});
    const ran = await page.evaluate(async () => [typeof KRV_SHIPPED_INI, !!window.krvTuner,
      typeof (await window.krvTuner.link.memory())]);
    check(ran.join() === 'string,true,number', `${b.name}: the INI's and the page's scripts ran, and the module in its worker`, ran.join());
    const charts = () => page.evaluate(() => Array.from(document.querySelectorAll('#charts canvas'), c => c.toDataURL()).join('|'));
    const blank = await page.evaluate(() => {
      const c = document.querySelector('#charts canvas'), e = document.createElement('canvas');
      e.width = c.width; e.height = c.height;
      return e.toDataURL();
    });
    const before = await charts();
    const n = await page.evaluate(() => window.krvTuner.redraws);
    await page.focus('[aria-label="MaxRollDeg slider"]');
    for (let i = 0; i < 5; ++i) await page.keyboard.press('ArrowRight');
    await page.waitForFunction(k => window.krvTuner.redraws > k && !window.krvTuner.pending, n, {timeout: 10000});
    const after = await charts();
    check(before !== after && !before.split('|').includes(blank), `${b.name}: the charts are drawn, and drawn again after a slider step`);
    check(page.krvFaults.length === 0, `${b.name}: no fault in the page under the policy`, page.krvFaults.join('; '));

    // The ways out, online: refused from the page; from a page without the policy they arrive.
    await b.context.setOffline(false);
    const where = {server: origin, file: 'file://' + png};
    const got = await runProbes(page, kProbes, where);
    for (const [what] of kProbes) {
      // Firefox holds no load of a file: URL to the page's policy (its own rule for pages from
      // disk); the file stays on the machine, the server count below still holds.
      if (b.name === 'firefox' && what === 'an image from a file' && got.out[what] === 'loaded') {
        console.log(`known: firefox: ${what} loads whatever the page's policy says (Firefox applies none to file: URLs)`);
        continue;
      }
      check(/^refused/.test(got.out[what]), `${b.name}: ${what} from the page is refused`, got.out[what]);
    }
    check(hits.length === 0, `${b.name}: nothing reached the loopback server`, hits.join(' '));
    check(['connect-src', 'img-src', 'frame-src', 'script-src'].every(d => got.violations.some(v => v.startsWith(d))),
      `${b.name}: the browser reports the refusals as the policy's`, got.violations.join(' '));

    const plain = path.join(work, 'plain.html');
    fs.writeFileSync(plain, '<!DOCTYPE html><html><body>no policy</body></html>');
    const control = await b.context.newPage();
    await control.goto('file://' + plain);
    const open = kProbes.filter(([w]) => ['fetch', 'XHR', 'an image from the server', 'a WebSocket'].includes(w));
    const reached = await runProbes(control, open, where);
    await control.close();
    check(hits.length >= open.length, `${b.name}: without the policy the same requests reach the server (${hits.length} of ${open.length})`,
      JSON.stringify(reached));
  } catch (e) {
    failed++;
    console.log(`FAIL: ${e.stack || e}`);
  } finally {
    await b.close();
    server.close();
    fs.rmSync(work, {recursive: true, force: true});
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
})();
