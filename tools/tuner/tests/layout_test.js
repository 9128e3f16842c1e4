// The page's layout and controls at the sizes modders use (1280x800, 1920x1080): the settings
// scroll in their own panel while the views and the chosen drive's chart stay in sight; the
// tuning keys first; switches as checkboxes, key settings by a key press; slider scales that
// fit their key; per key back to the file's value and to the default; undo and redo; every
// control reached by Tab and named. With KRV_TUNER_SHOTS=DIR, a picture at each size with a
// [Horizon] slider being dragged (docs/tuner-1280x800.png, docs/tuner-1920x1080.png).
//   node layout_test.js ROOT PAGE
'use strict';
const path = require('path');
const {launch, openPage} = require('./browser.js');

const [, html] = process.argv.slice(2);
let passed = 0, failed = 0;
function check(ok, what, detail) {
  if (ok) { passed++; console.log(`ok: ${what}`); } else { failed++; console.log(`FAIL: ${what}${detail ? `\n  ${detail}` : ''}`); }
}
const keyBox = key => `.key[data-key$=".${key}"]`;
const slider = key => `[aria-label="${key} slider"]`;
const field = key => `${keyBox(key)} input.number`;
const redraws = page => page.evaluate(() => window.krvTuner.redraws);
async function settle(page, before) {
  await page.waitForFunction(n => window.krvTuner.redraws > n && !window.krvTuner.pending, before, {timeout: 20000});
}

// Whether the element lies wholly inside the window.
const inSight = (page, sel) => page.$eval(sel, e => {
  const r = e.getBoundingClientRect();
  return r.width > 0 && r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth;
});

async function atSize(page, width, height) {
  await page.setViewportSize({width, height});
  await page.evaluate(() => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))));
  const what = `${width}x${height}`;
  const first = await page.$eval('#keys .key', e => e.dataset.key);
  check(/^Roll\./.test(first), `${what}: the first key in the panel is a tuning key (${first})`);
  check(await inSight(page, slider('MaxRollDeg')), `${what}: MaxRollDeg is on screen as the page opens`);
  // The panel scrolled to its end: the views and the chart stay where they were.
  await page.$eval('#settings', e => { e.scrollTop = e.scrollHeight; });
  await page.evaluate(() => window.scrollTo(0, 1e6));
  for (const sel of ['#view-tuned', '#view-file', '#chart-chosen', '#time'])
    check(await inSight(page, sel), `${what}: with the settings scrolled to their end, ${sel} is in sight`);
  check(await inSight(page, `${keyBox('CompareFile')}`), `${what}: the panel's last key is reached by scrolling the panel`);
  await page.$eval('#settings', e => { e.scrollTop = 0; });
}

async function controls(page) {
  const kinds = await page.evaluate(() => window.krvTuner.keys.map((k, i) => {
    const e = window.krvTuner.inputs[i];
    return [k.key, e.check ? 'checkbox' : e.text ? (e.text.readOnly ? 'key' : 'text') : 'slider'];
  }));
  const of = Object.fromEntries(kinds);
  check(['Enabled', 'LiveTuning', 'CaptureTrace'].every(k => of[k] === 'checkbox'), 'the 0/1 switches are checkboxes', JSON.stringify(of));
  check(of.ToggleKey === 'key' && of.CompareKey === 'key', 'the key settings take a key press');

  // A key pressed in the field: the name the plug-in will read, said with its key code.
  await page.focus(`${keyBox('ToggleKey')} input`);
  await page.keyboard.press('F8');
  // The module reads the change in its worker: shown once that is done.
  await page.waitForFunction(() => /F8/.test(window.krvTuner.tunedText()) && !window.krvTuner.pending);
  check((await page.inputValue(`${keyBox('ToggleKey')} input`)) === 'F8', 'F8 pressed in ToggleKey: the field shows F8');
  check(/reads F8 as virtual key 119 \(0x77\)/.test(await page.textContent(`${keyBox('ToggleKey')} .said`)), 'and says the key the plug-in will read');
  await page.keyboard.press('ScrollLock');
  check(/ToggleKey=Scroll Lock/.test(await page.evaluate(() => window.krvTuner.tunedText())), 'Scroll Lock pressed: written as the plug-in names it');

  // Scales.
  const max = async k => Number(await page.getAttribute(slider(k), 'max'));
  const min = async k => Number(await page.getAttribute(slider(k), 'min'));
  check(await max('YawDeadzone') <= 0.05, `YawDeadzone's track is to ${await max('YawDeadzone')}, not a sliver of 0..1`);
  check(await min('Min') >= 0.5 && await max('Max') <= 0.95 && await min('Max') >= 0.6,
    `Horizon Min and Max span what acts (Min ${await min('Min')}..${await max('Min')}, Max ${await min('Max')}..${await max('Max')})`);

  // Back to the file's value and to the default; undo and redo. The page shows a step once its
  // worker has read it: a value is taken once it has come, or after 5 s.
  const becomes = async (read, want) => {
    let v = await read();
    for (let waited = 0; v !== want && waited < 5000; waited += 50) {
      await page.waitForTimeout(50);
      v = await read();
    }
    return v;
  };
  const value = () => page.inputValue(field('MaxRollDeg'));
  const latGFull = () => page.inputValue(field('LatGFull'));
  const before = await redraws(page);
  await page.focus(slider('MaxRollDeg'));
  for (let i = 0; i < 10; ++i) await page.keyboard.press('ArrowRight');
  await settle(page, before);
  const moved = await value();
  check(moved !== '8', `MaxRollDeg stepped to ${moved}`);
  await page.click(`${keyBox('MaxRollDeg')} .back-file`);
  check((await becomes(value, '8')) === '8' && !/MaxRollDeg=(?!8\.0)/.test(await page.evaluate(() => window.krvTuner.tunedText())), 'back to the file\'s value: 8, the file\'s line as it was');
  await page.keyboard.press('Control+Z');
  check((await becomes(value, moved)) === moved, `undo: back to ${moved}`, await value());
  await page.keyboard.press('Control+Y');
  check((await becomes(value, '8')) === '8', 'redo: 8 again', await value());
  await page.click(`${keyBox('Min')} .back-default`);
  await page.fill(field('LatGFull'), '4');
  await page.press(field('LatGFull'), 'Enter');
  await page.click(`${keyBox('LatGFull')} .back-default`);
  check((await becomes(latGFull, '5.5')) === '5.5', 'back to the default: LatGFull 5.5', await latGFull());
  await page.click('#undo');
  check((await becomes(latGFull, '4')) === '4', 'the Undo button: LatGFull 4 again', await latGFull());
}

// Tab from the top reaches every control of the panel, each with a name.
async function keyboardOnly(page) {
  const wanted = await page.$$eval('#settings input, #settings button, header button, header input:not([hidden]), #results select, #results input, #results button',
    es => es.filter(e => !e.disabled && !e.hidden && e.offsetParent !== null).map(e => e.id || e.getAttribute('aria-label') || e.textContent));
  const unnamed = await page.$$eval('input, button, select', es => es.filter(e => e.type !== 'file' && !(e.labels && e.labels.length) &&
    !e.getAttribute('aria-label') && !e.getAttribute('aria-labelledby') && !(e.tagName === 'BUTTON' && e.textContent.trim())).map(e => e.outerHTML.slice(0, 80)));
  check(unnamed.length === 0, 'every control has a name', unnamed.join(' '));
  await page.evaluate(() => document.activeElement && document.activeElement.blur());
  const reached = new Set();
  for (let i = 0; i < 400; ++i) {
    await page.keyboard.press('Tab');
    const id = await page.evaluate(() => { const e = document.activeElement; return e && (e.id || e.getAttribute('aria-label') || e.textContent); });
    if (reached.has(id) && reached.size > 5) break;
    reached.add(id);
  }
  const missed = wanted.filter(w => !reached.has(w));
  check(missed.length === 0, `Tab reaches every control (${reached.size})`, missed.slice(0, 10).join(', '));
}

// The README's pictures: a [Horizon] slider held mid-drag in a corner of the drives.
async function pictures(context, dir) {
  for (const [w, h] of [[1280, 800], [1920, 1080]]) {
    const page = await openPage(context, html);
    await page.setViewportSize({width: w, height: h});
    await page.selectOption('#drive', '1');
    await page.selectOption('#host', 'B');
    const t = await (await page.$('#time')).boundingBox();
    await page.mouse.click(t.x + t.width * 0.42, t.y + t.height / 2);
    await page.$eval(keyBox('Base'), e => e.scrollIntoView({block: 'center'}));
    const s = await (await page.$(slider('Base'))).boundingBox();
    const value = Number(await page.inputValue(slider('Base')));
    const x0 = s.x + 8 + (s.width - 16) * value, y = s.y + s.height / 2;
    const before = await redraws(page);
    await page.mouse.move(x0, y);
    await page.mouse.down();
    await page.mouse.move(x0 - s.width * 0.25, y, {steps: 8});
    await settle(page, before);
    const file = path.join(dir, `tuner-${w}x${h}.png`);
    await page.screenshot({path: file});
    await page.mouse.up();
    console.log(`picture: ${file}`);
    await page.close();
  }
}

(async () => {
  const b = await launch();
  try {
    const page = await openPage(b.context, html);
    await atSize(page, 1280, 800);
    await atSize(page, 1920, 1080);
    await page.setViewportSize({width: 1280, height: 800});
    await controls(page);
    await keyboardOnly(page);
    check(page.krvFaults.length === 0, 'no fault in the page', page.krvFaults.join('; '));
    if (process.env.KRV_TUNER_SHOTS) await pictures(b.context, process.env.KRV_TUNER_SHOTS);
  } catch (e) {
    failed++;
    console.log(`FAIL: ${e.stack || e}`);
  } finally {
    await b.close();
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
})();
