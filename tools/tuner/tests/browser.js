// Starts Debian's Chromium (the system one, found on PATH; nothing is downloaded) through
// playwright-core, headless, offline, with a fresh profile; opens the tuner page from disk.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const {chromium} = require('playwright-core');

function findChromium() {
  if (process.env.KRV_CHROMIUM) return process.env.KRV_CHROMIUM;
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      try { fs.accessSync(p, fs.constants.X_OK); return p; } catch (e) { /* next */ }
    }
  }
  throw new Error('no chromium on PATH (Debian package chromium)');
}

async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'krv-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-first-run', '--no-default-browser-check'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: findChromium(), headless: true, args, offline: true,
    viewport: {width: 1400, height: 1000},
  });
  const close = async () => {
    await context.close();
    fs.rmSync(profile, {recursive: true, force: true});
  };
  return {context, close};
}

// The page from its file, ready (the module started); faults of the page fail the test.
async function openPage(context, html) {
  const page = context.pages()[0] || await context.newPage();
  const faults = [];
  page.on('pageerror', e => faults.push(e.message));
  page.on('console', m => { if (m.type() === 'error') faults.push(m.text()); });
  const requests = [];
  page.on('request', r => { if (!r.url().startsWith('file:') && !r.url().startsWith('data:')) requests.push(r.url()); });
  await page.goto('file://' + path.resolve(html));
  await page.waitForSelector('body[data-ready="1"]', {timeout: 20000});
  page.krvFaults = faults;
  page.krvRequests = requests;
  return page;
}

module.exports = {launch, openPage};
