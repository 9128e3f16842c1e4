// Playwright's page and context calls that the page tests make, over puppeteer-core's page in
// Firefox (WebDriver BiDi). A call that is not here fails at once with its name, so a test that
// starts using a new one says what to add instead of behaving otherwise in one browser.
'use strict';
const fs = require('fs');
const path = require('path');

const sleep = ms => new Promise(r => setTimeout(r, ms));
const withArg = arg => (arg === undefined ? [] : [arg]);
// Background tabs get no animation frames in Firefox: conditions are polled on a timer instead.
const kPollMs = 20;
const kTimeoutMs = 30000;

// Playwright's event classes for dispatchEvent, by the event's type.
const kEventClass = [
  [/^drag|^drop$/, 'DragEvent'], [/^(click|dblclick|contextmenu|mouse)/, 'MouseEvent'],
  [/^pointer/, 'PointerEvent'], [/^key/, 'KeyboardEvent'], [/^(focus|blur)/, 'FocusEvent'],
  [/^wheel$/, 'WheelEvent'], [/^(input|beforeinput)$/, 'InputEvent'],
];

function strictObject(target, what) {
  return new Proxy(target, {
    get(t, prop, receiver) {
      if (prop in t || typeof prop === 'symbol' || prop === 'then' || prop === 'toJSON') return Reflect.get(t, prop, receiver);
      throw new Error(`${what}.${prop}() is not in tests/firefox_page.js: add it there so both browsers have it`);
    },
  });
}

// Playwright's names that puppeteer's BiDi keyboard does not take.
const kKeyNames = {ControlOrMeta: 'Control', Space: ' '};

class Keyboard {
  constructor(k, p, ready) { this.k = k; this.p = p; this.ready = ready; }
  // "Shift+Tab" and the like, as playwright takes them: a letter with Control or Alt and no
  // Shift is the small one.
  async press(keys, options = {}) {
    await this.ready();
    const parts = (keys === '+' ? ['+'] : keys.split('+')).map(k => kKeyNames[k] || k);
    let key = parts.pop();
    if (parts.length && !parts.includes('Shift') && /^[A-Z]$/.test(key)) key = key.toLowerCase();
    for (const m of parts) await this.k.down(m);
    try {
      await this.k.press(key, {delay: options.delay});
    } catch (e) {
      if (!/Unknown key/.test(e.message)) throw e;
      await this.domKey(key);
    }
    for (const m of parts.reverse()) await this.k.up(m);
  }
  // WebDriver has no code for some keys (Scroll Lock, Caps Lock, F13 and up): those reach the
  // focused element as the key events the page would see, named by key and code.
  domKey(key) {
    return this.p.evaluate(name => {
      const at = document.activeElement || document.body;
      for (const type of ['keydown', 'keyup']) at.dispatchEvent(new KeyboardEvent(type, {key: name, code: name, bubbles: true, cancelable: true, composed: true}));
    }, key);
  }
  async type(text, options = {}) { await this.ready(); await this.k.type(text, {delay: options.delay}); }
  async down(key) { await this.ready(); await this.k.down(kKeyNames[key] || key); }
  async up(key) { await this.ready(); await this.k.up(kKeyNames[key] || key); }
  async insertText(text) { await this.ready(); await this.k.sendCharacter(text); }
}

class Mouse {
  constructor(m, ready) { this.m = m; this.ready = ready; }
  async move(x, y, options = {}) { await this.ready(); await this.m.move(x, y, {steps: options.steps}); }
  async down(options = {}) { await this.ready(); await this.m.down({button: options.button, clickCount: options.clickCount}); }
  async up(options = {}) { await this.ready(); await this.m.up({button: options.button, clickCount: options.clickCount}); }
  async click(x, y, options = {}) {
    await this.ready();
    await this.m.click(x, y, {button: options.button, count: options.clickCount, delay: options.delay});
  }
  async dblclick(x, y, options = {}) { await this.click(x, y, {...options, clickCount: 2}); }
  async wheel(deltaX, deltaY) { await this.ready(); await this.m.wheel({deltaX, deltaY}); }
}

class FirefoxPage {
  constructor(p, context) {
    this.p = p;
    this.ctx = context;
    this.ready = () => context.toFront(p);
    this.keyboard = strictObject(new Keyboard(p.keyboard, p, this.ready), 'page.keyboard');
    this.mouse = strictObject(new Mouse(p.mouse, this.ready), 'page.mouse');
  }

  context() { return this.ctx; }
  url() { return this.p.url(); }
  title() { return this.p.title(); }
  on(event, listener) {
    if (!['pageerror', 'console', 'request', 'close', 'load'].includes(event))
      throw new Error(`page.on('${event}') is not in tests/firefox_page.js (downloads: browser.js download())`);
    // Playwright reports no request for a data: URL.
    if (event === 'request') this.p.on(event, r => { if (!r.url().startsWith('data:')) listener(r); });
    else this.p.on(event, listener);
    return this;
  }
  goto(url, options = {}) { return this.p.goto(url, {waitUntil: options.waitUntil || 'load', timeout: options.timeout || kTimeoutMs}); }
  close() { return this.p.close(); }
  bringToFront() { return this.p.bringToFront(); }
  setViewportSize(size) { return this.p.setViewport({width: size.width, height: size.height}); }
  viewportSize() { return this.p.viewport(); }
  screenshot(options = {}) { return this.p.screenshot({path: options.path, fullPage: options.fullPage}); }
  waitForTimeout(ms) { return sleep(ms); }

  evaluate(fn, arg) { return this.p.evaluate(fn, ...withArg(arg)); }
  evaluateHandle(fn, arg) { return this.p.evaluateHandle(fn, ...withArg(arg)); }
  waitForFunction(fn, arg, options = {}) {
    return this.p.waitForFunction(fn, {timeout: options.timeout ?? kTimeoutMs, polling: kPollMs}, ...withArg(arg));
  }
  // Playwright waits for a visible element unless told otherwise.
  waitForSelector(selector, options = {}) {
    const state = options.state || 'visible';
    return this.p.waitForSelector(selector, {timeout: options.timeout ?? kTimeoutMs,
      visible: state === 'visible', hidden: state === 'hidden' || state === 'detached'});
  }
  element(selector, options = {}) {
    return this.p.waitForSelector(selector, {timeout: options.timeout ?? kTimeoutMs});
  }
  $(selector) { return this.p.$(selector); }
  $$(selector) { return this.p.$$(selector); }
  $eval(selector, fn, arg) { return this.p.$eval(selector, fn, ...withArg(arg)); }
  $$eval(selector, fn, arg) { return this.p.$$eval(selector, fn, ...withArg(arg)); }

  async inputValue(selector, options) {
    return (await this.element(selector, options)).evaluate(e => {
      if (!('value' in e)) throw new Error(`not an input, textarea or select: ${e.tagName}`);
      return e.value;
    });
  }
  async textContent(selector, options) { return (await this.element(selector, options)).evaluate(e => e.textContent); }
  async getAttribute(selector, name, options) {
    return (await this.element(selector, options)).evaluate((e, n) => e.getAttribute(n), name);
  }
  async isVisible(selector) {
    const e = await this.p.$(selector);
    return !!e && e.evaluate(x => {
      const r = x.getBoundingClientRect();
      return r.width > 0 && r.height > 0 && getComputedStyle(x).visibility !== 'hidden';
    });
  }
  async isChecked(selector, options) { return (await this.element(selector, options)).evaluate(e => e.checked); }
  async click(selector, options = {}) {
    const e = await this.p.waitForSelector(selector, {visible: true, timeout: options.timeout ?? kTimeoutMs});
    await this.ready();
    await e.click({button: options.button, count: options.clickCount, delay: options.delay});
  }
  async dblclick(selector, options = {}) { await this.click(selector, {...options, clickCount: 2}); }
  async focus(selector, options) {
    const e = await this.element(selector, options);
    await this.ready();
    await e.focus();
  }
  async press(selector, key, options) {
    await this.focus(selector, options);
    await this.keyboard.press(key, options);
  }
  // The text typed over what the field held: Firefox takes only a user's edit as a change (a
  // value set from script and then Enter gives no change event), so keys, not a set value.
  async fill(selector, value, options) {
    const e = await this.element(selector, options);
    await this.ready();
    await e.evaluate(x => { x.focus(); if (x.select) x.select(); });
    await this.p.keyboard.press('Backspace');
    if (value !== '') await this.p.keyboard.type(value);
  }
  // Options by value (or {value}, {label}, {index}); the values then chosen.
  async selectOption(selector, values) {
    const e = await this.element(selector);
    return e.evaluate((x, wanted) => {
      const picks = (Array.isArray(wanted) ? wanted : [wanted]).map(w => (typeof w === 'object' ? w : {value: String(w)}));
      const opts = Array.from(x.options);
      const chosen = picks.map(w => opts.find((o, i) => (w.value !== undefined ? o.value === w.value : w.label !== undefined ? o.label === w.label : i === w.index)));
      if (chosen.some(o => !o)) throw new Error(`no such option in ${x.id || x.name}: ${JSON.stringify(wanted)}`);
      opts.forEach(o => { o.selected = chosen.includes(o); });
      x.dispatchEvent(new Event('input', {bubbles: true}));
      x.dispatchEvent(new Event('change', {bubbles: true}));
      return chosen.map(o => o.value);
    }, values);
  }
  // Handles in eventInit (a DataTransfer, say) go across as arguments of their own.
  async dispatchEvent(selector, type, eventInit = {}) {
    const e = await this.element(selector);
    const keys = Object.keys(eventInit);
    const cls = (kEventClass.find(([re]) => re.test(type)) || [null, 'Event'])[1];
    await e.evaluate((el, t, c, k, ...values) => {
      const init = {bubbles: true, cancelable: true, composed: true};
      k.forEach((name, i) => { init[name] = values[i]; });
      const E = window[c] || Event;
      el.dispatchEvent(new E(t, init));
    }, type, cls, keys, ...keys.map(k => eventInit[k]));
  }
  // Files as paths or as {name, mimeType, buffer}; the latter written out first (the browser
  // reads a chosen file from disk, and may do so later, so they stay until the browser closes).
  async setInputFiles(selector, files) {
    const list = (Array.isArray(files) ? files : [files]).map(f => {
      if (typeof f === 'string') return path.resolve(f);
      const dir = fs.mkdtempSync(path.join(this.ctx.scratch, 'f-'));
      const p = path.join(dir, f.name);
      fs.writeFileSync(p, f.buffer);
      return p;
    });
    await (await this.element(selector)).uploadFile(...list);
  }

  // A download started by action(): the file Firefox wrote into the downloads folder. Firefox
  // makes the file empty first and writes it through a .part beside it: done when no .part is
  // left and the file has stayed as it is (an empty one for a while longer).
  async krvDownload(action, timeout) {
    const dir = this.ctx.downloads;
    const before = new Set(fs.readdirSync(dir));
    await action();
    const deadline = Date.now() + timeout;
    let seen = null, last = '', since = 0;
    for (;;) {
      const names = fs.readdirSync(dir);
      const name = names.find(n => !before.has(n) && !n.endsWith('.part'));
      if (name && !names.some(n => n.endsWith('.part'))) {
        const st = fs.statSync(path.join(dir, name));
        const now = `${st.size} ${st.mtimeMs}`;
        if (now !== last) { last = now; since = Date.now(); }
        if (!seen) seen = Date.now();
        if (Date.now() - since >= 200 && (st.size > 0 || Date.now() - seen > 2000)) {
          const bytes = fs.readFileSync(path.join(dir, name));
          fs.rmSync(path.join(dir, name));
          return {name, bytes};
        }
      }
      if (Date.now() > deadline) throw new Error(`no download within ${timeout} ms (${dir} holds ${names.join(', ') || 'nothing'})`);
      await sleep(50);
    }
  }
}

// The browser's one context, as playwright's persistent context.
class FirefoxContext {
  constructor(browser, downloads, scratch) {
    this.browser = browser;
    this.downloads = downloads;
    this.scratch = scratch;
    this.offline = false;
    this.open = [];
    this.front = null;
  }
  // The tab Firefox starts with never gets the focus (no focus, blur or change events in it):
  // a new one stands in for it.
  static async create(browser, downloads, scratch) {
    const c = new FirefoxContext(browser, downloads, scratch);
    const first = await browser.pages();
    await c.newPage();
    for (const p of first) await p.close();
    return strictObject(c, 'context');
  }
  adopt(p) {
    const page = strictObject(new FirefoxPage(p, this), 'page');
    this.open.push(page);
    p.once('close', () => {
      this.open = this.open.filter(x => x !== page);
      if (this.front === p) this.front = null;
    });
    return page;
  }
  pages() { return this.open.slice(); }
  // Keys and clicks go to the tab in front (Chromium's pages each act as focused).
  async toFront(p) {
    if (this.front === p) return;
    await p.bringToFront();
    this.front = p;
  }
  async newPage() {
    const p = await this.browser.newPage();
    if (this.offline) await p.setOfflineMode(true);
    this.front = p;
    return this.adopt(p);
  }
  async setOffline(offline) {
    this.offline = offline;
    for (const page of this.open) await page.p.setOfflineMode(offline);
  }
  close() { return this.browser.close(); }
}

module.exports = {FirefoxContext};
