// Starts the system's browser (Debian's Chromium or firefox-esr; nothing is downloaded), headless,
// offline, with a fresh profile, and opens the tuner page from disk. KRV_BROWSER=chromium|firefox
// chooses it (chromium when unset). The page tests see one API whichever it is: playwright's page
// and context as Chromium gives them, and for Firefox (through puppeteer-core's WebDriver BiDi,
// which Debian's ESR speaks) the same calls over puppeteer's page (firefox_page.js).
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');

const browsers = ['chromium', 'firefox'];

function browserName(name = process.env.KRV_BROWSER || 'chromium') {
  if (!browsers.includes(name)) throw new Error(`KRV_BROWSER=${name}: the browsers are ${browsers.join(', ')}`);
  return name;
}

function findOnPath(names, what) {
  for (const dir of (process.env.PATH || '').split(':')) {
    for (const name of names) {
      const p = path.join(dir, name);
      try { fs.accessSync(p, fs.constants.X_OK); return p; } catch (e) { /* next */ }
    }
  }
  throw new Error(`no ${names.join(' or ')} on PATH (Debian package ${what})`);
}

const asRoot = () => process.getuid && process.getuid() === 0;

async function launchChromium(profile, downloads) {
  const {chromium} = require('playwright-core');
  const args = ['--headless', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-first-run', '--no-default-browser-check'];
  if (asRoot()) args.push('--no-sandbox');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.KRV_CHROMIUM || findOnPath(['chromium', 'chromium-browser'], 'chromium'),
    headless: true, args, offline: true, acceptDownloads: true, downloadsPath: downloads,
    viewport: {width: 1400, height: 1000},
  });
  return {context, close: () => context.close()};
}

async function launchFirefox(profile, downloads) {
  const {FirefoxContext} = require('./firefox_page.js');
  const puppeteer = require('puppeteer-core');
  // Firefox refuses a HOME its user does not own (root under another's HOME); the profile's
  // folder stands in.
  const env = {...process.env, MOZ_CRASHREPORTER_DISABLE: '1'};
  if (asRoot()) env.HOME = profile;
  const browser = await puppeteer.launch({
    browser: 'firefox', protocol: 'webDriverBiDi', headless: true, userDataDir: profile, env,
    timeout: 120000,  // its start takes 20 s on a busy machine
    executablePath: process.env.KRV_FIREFOX || findOnPath(['firefox-esr', 'firefox'], 'firefox-esr'),
    defaultViewport: {width: 1400, height: 1000},
    extraPrefsFirefox: {
      // Downloads go to the test's folder without a question.
      'browser.download.dir': downloads, 'browser.download.folderList': 2,
      'browser.download.useDownloadDir': true, 'browser.download.always_ask_before_handling_new_types': false,
      'browser.download.start_downloads_in_tmp_dir': false,
      // Focus and blur (and so change) events though the headless window is never the OS's
      // focused one.
      'focusmanager.testmode': true,
      // A page from disk reads no other file, as in a player's Firefox (puppeteer lifts that).
      'security.fileuri.strict_origin_policy': true,
      // Nothing of the browser's own goes out either.
      'network.connectivity-service.enabled': false, 'network.captive-portal-service.enabled': false,
      'app.update.disabledForTesting': true, 'browser.safebrowsing.update.enabled': false,
      'extensions.update.enabled': false, 'datareporting.policy.dataSubmissionEnabled': false,
      'toolkit.telemetry.enabled': false, 'services.settings.server': 'data:,',
    },
  });
  const scratch = path.join(path.dirname(profile), 'files');
  fs.mkdirSync(scratch);
  const context = await FirefoxContext.create(browser, downloads, scratch);
  await context.setOffline(true);
  return {context, close: () => browser.close()};
}

// {name, context, close}: close ends the browser and removes its profile and downloads.
async function launch(name) {
  name = browserName(name);
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), `krv-${name}-`));
  const downloads = path.join(profile, 'downloads'), own = path.join(profile, 'profile');
  fs.mkdirSync(downloads);
  fs.mkdirSync(own);
  let started;
  try {
    started = await (name === 'firefox' ? launchFirefox : launchChromium)(own, downloads);
  } catch (e) {
    fs.rmSync(profile, {recursive: true, force: true, maxRetries: 20, retryDelay: 100});
    throw e;
  }
  const close = async () => {
    try {
      await started.close();
    } finally {
      // Firefox's last child processes may still write into the profile for a moment.
      try {
        fs.rmSync(profile, {recursive: true, force: true, maxRetries: 20, retryDelay: 100});
      } catch (e) {
        console.log(`warning: ${profile} left behind: ${e.message}`);
      }
    }
  };
  return {name, context: started.context, downloads, close};
}

// Requests that leave the page's own bytes (its file, its data: and blob: URLs).
const outside = url => !/^(file|data|blob|about):/.test(url);

// The page from its file, ready (the module started); faults of the page fail the test. `ask`:
// what the page's address asks of it ("?workers=4").
async function openPage(context, html, ask = '') {
  const page = context.pages()[0] || await context.newPage();
  const faults = [];
  page.on('pageerror', e => faults.push(e.message));
  page.on('console', m => { if (m.type() === 'error') faults.push(m.text()); });
  const requests = [];
  page.on('request', r => { if (outside(r.url())) requests.push(r.url()); });
  await page.goto('file://' + path.resolve(html) + ask);
  await page.waitForSelector('body[data-ready="1"]', {timeout: 20000});
  page.krvFaults = faults;
  page.krvRequests = requests;
  return page;
}

// What a download started by action() gave: {name, bytes}.
async function download(page, action, timeout = 10000) {
  if (page.krvDownload) return page.krvDownload(action, timeout);
  const [d] = await Promise.all([page.waitForEvent('download', {timeout}), action()]);
  const file = await d.path();
  return {name: d.suggestedFilename(), bytes: fs.readFileSync(file)};
}

module.exports = {launch, openPage, download, browsers, browserName};
