// The page for a player without a mouse, in the browser KRV_BROWSER names: axe-core finds no
// serious or critical violation (on the fresh page and with a lap open), Tab alone reaches every
// control, and the keys use each one (Enter or Space press a button or a box, arrows move a
// slider, a number or a choice, typing fills a text field).
//   node keyboard_axe.js ROOT PAGE
'use strict';
const fs = require('fs');
const path = require('path');
const {launch, openPage} = require('./browser.js');

const [root, html] = process.argv.slice(2);
let passed = 0, failed = 0;
function check(ok, what, detail) {
  if (ok) { passed++; console.log(`ok: ${what}`); } else { failed++; console.log(`FAIL: ${what}${detail ? `\n  ${detail}` : ''}`); }
}

// Violations at serious or critical impact, one line per element: rule, impact, element, why.
async function axeViolations(page) {
  const source = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
  await page.evaluate(source);
  const result = await page.evaluate(() => window.axe.run(document, {resultTypes: ['violations']}).then(r =>
    r.violations.filter(v => v.impact === 'serious' || v.impact === 'critical').flatMap(v => v.nodes.map(n =>
      `${v.id} (${v.impact}) at ${n.target.join(' ')}: ${n.html.slice(0, 100)} -- ${
        (n.any.concat(n.all, n.none).map(x => x.message)[0] || v.help).slice(0, 200)}`))));
  return result;
}

// Every control a player can use, named as the test reports it; marked for the walk below.
const markControls = page => page.evaluate(() => {
  const sel = 'button, input, select, textarea, a[href], [tabindex], [contenteditable=""], [contenteditable="true"], [role=button], [role=slider], [role=checkbox], [role=tab]';
  const shown = e => {
    const r = e.getBoundingClientRect(), s = getComputedStyle(e);
    return r.width > 0 && r.height > 0 && s.visibility !== 'hidden' && !e.closest('[hidden], [inert]');
  };
  const name = e => e.id ? `#${e.id}` : e.getAttribute('aria-label') ? `${e.tagName.toLowerCase()}[aria-label="${e.getAttribute('aria-label')}"]`
    : `${e.tagName.toLowerCase()}${e.type ? `[type=${e.type}]` : ''} "${(e.textContent || '').trim().slice(0, 30)}"`;
  const list = Array.from(document.querySelectorAll(sel)).filter(e => shown(e) && !e.disabled && e.tabIndex !== -1 || (shown(e) && e.matches('[role]:not([tabindex])')));
  return list.map((e, i) => {
    e.dataset.krvControl = String(i);
    return {i, name: name(e), tag: e.tagName.toLowerCase(), type: e.type || '', role: e.getAttribute('role') || ''};
  });
});

// Tab from the top of the page until every control has had the focus (or twice as many presses
// as controls): which controls got it. Past the last one Firefox takes the focus into its own
// window; Tab brings it back into the page.
async function tabWalk(page, count) {
  await page.evaluate(() => { document.activeElement && document.activeElement.blur(); window.scrollTo(0, 0); });
  const reached = new Set();
  for (let k = 0; k < 2 * count + 10 && reached.size < count; ++k) {
    await page.keyboard.press('Tab');
    const at = await page.evaluate(() => (document.hasFocus() && document.activeElement && document.activeElement.dataset.krvControl) || '');
    if (at !== '') reached.add(Number(at));
  }
  for (let k = 0; k < 5 && !(await page.evaluate(() => document.hasFocus())); ++k) await page.keyboard.press('Tab');
  return [...reached];
}

// What a key does to a control: the control's state before and after (clicks it receives are
// counted and held back, so that a button's own action, a file picker say, does not start).
const state = (page, i) => page.evaluate(n => {
  const e = document.querySelector(`[data-krv-control="${n}"]`);
  return JSON.stringify({value: e.value, checked: e.checked, clicks: Number(e.dataset.krvClicks || 0),
    focused: document.activeElement === e});
}, i);

async function useByKeys(page, c) {
  await page.focus(`[data-krv-control="${c.i}"]`);
  const before = JSON.parse(await state(page, c.i));
  const tries = c.type === 'range' || c.type === 'number' || c.tag === 'select' || c.role === 'slider' ? [['ArrowRight', 'ArrowUp'], ['ArrowLeft', 'ArrowDown']]
    : c.type === 'checkbox' || c.role === 'checkbox' ? [['Space']]
    : c.tag === 'input' || c.tag === 'textarea' ? [['x']]
    : [['Enter'], ['Space']];
  const results = [];
  for (const keys of tries) {
    for (const key of keys) {
      await page.focus(`[data-krv-control="${c.i}"]`);
      await page.keyboard.press(key);
      // Some controls answer through the module's worker (a key field shows the name the
      // plug-in reads): give the answer a moment on a busy machine before calling it nothing.
      let used = false;
      for (let waited = 0; !used && waited < 1000; waited += 30) {
        await page.waitForTimeout(30);
        const after = JSON.parse(await state(page, c.i));
        used = after.value !== before.value || after.checked !== before.checked || after.clicks > before.clicks;
      }
      results.push(`${key}: ${used ? 'used' : 'nothing'}`);
      if (used) return {used: true, by: key, results};
    }
  }
  return {used: false, results};
}

async function keyboardOnly(page, what) {
  const controls = await markControls(page);
  const reached = await tabWalk(page, controls.length);
  const missed = controls.filter(c => !reached.includes(c.i));
  check(missed.length === 0, `${what}: Tab alone reaches all ${controls.length} controls`, `not reached: ${missed.map(c => c.name).join(', ')}`);
  // Clicks that keys cause are counted on the control and go no further.
  await page.evaluate(() => document.addEventListener('click', ev => {
    const e = ev.target.closest && ev.target.closest('[data-krv-control]');
    if (!e || !ev.isTrusted) return;
    e.dataset.krvClicks = String(Number(e.dataset.krvClicks || 0) + 1);
    ev.preventDefault();
    ev.stopImmediatePropagation();
  }, true));
  const unused = [];
  for (const c of controls) {
    const r = await useByKeys(page, c);
    if (!r.used) unused.push(`${c.name} (${r.results.join(', ')})`);
  }
  check(unused.length === 0, `${what}: the keys use every control (Enter/Space press, arrows step, typing fills)`, `not used: ${unused.join('; ')}`);
}

(async () => {
  const b = await launch();
  try {
    const page = await openPage(b.context, html);
    const fresh = await axeViolations(page);
    check(fresh.length === 0, `${b.name}: axe-core: no serious or critical violation on the page as it opens`, `${fresh.length} elements, each on an axe: line`);
    for (const v of fresh) console.log(`axe: ${b.name}: ${v}`);

    // With a lap open the page shows more (the way back to the drives, the lap's name).
    const src = fs.readFileSync(path.join(root, 'tests/data/traces/a_chicane.csv'), 'latin1').split('\n').filter(Boolean);
    const lap = `# KRV.CameraMod capture: host=a\n${src.slice(0, 241).join('\n')}\n`;
    await page.setInputFiles('#lap-file', {name: 'lap.csv', mimeType: 'text/plain', buffer: Buffer.from(lap, 'latin1')});
    await page.waitForFunction(() => window.krvTuner.lap && window.krvTuner.lap.rows === 240, null, {timeout: 20000});
    const withLap = (await axeViolations(page)).filter(v => !fresh.includes(v));
    check(withLap.length === 0, `${b.name}: axe-core: none with a lap open either`, `${withLap.length} more elements, each on an axe: line`);
    for (const v of withLap) console.log(`axe: ${b.name} (lap open): ${v}`);

    await keyboardOnly(page, b.name);
    check(page.krvFaults.length === 0, `${b.name}: no fault in the page`, page.krvFaults.join('; '));
  } catch (e) {
    failed++;
    console.log(`FAIL: ${e.stack || e}`);
  } finally {
    await b.close();
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
})();
