// The tuner page in Debian's Chromium, driven with the mouse and the keyboard as a player would:
// sliders and number fields against the native preview's table and figures, an INI opened and
// saved with everything else kept, saving through a real FileSystemFileHandle and keeping it in
// step, and bad files. Each check prints ok or FAIL; the last line counts them.
//   node page_test.js ROOT PAGE NATIVE_TUNER_DUMP NATIVE_PREVIEW
'use strict';
const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const {execFileSync} = require('child_process');
const {launch, openPage} = require('./browser.js');

const [root, html, nativeDump, nativePreview] = process.argv.slice(2);
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'krv-tuner-test-'));
let passed = 0, failed = 0;
function check(ok, what, detail) {
  if (ok) { passed++; console.log(`ok: ${what}`); } else { failed++; console.log(`FAIL: ${what}${detail ? `\n  ${detail}` : ''}`); }
}
const latin1 = s => Buffer.from(s, 'latin1');
const native = (cmd, args) => execFileSync(cmd, args, {encoding: 'utf8', maxBuffer: 1 << 28});

// ---- what the page shows, and what the native tools say for the same files ----

const tunedText = page => page.evaluate(() => window.krvTuner.tunedText());
const fileText = page => page.evaluate(() => window.krvTuner.originalText);
async function settle(page, redrawsBefore) {
  await page.waitForFunction(n => window.krvTuner.redraws > n && !window.krvTuner.pending, redrawsBefore, {timeout: 10000});
}
const redraws = page => page.evaluate(() => window.krvTuner.redraws);

// The preview's table below the settings lines (which name the files by path).
function tableBody(text) {
  const at = text.indexOf('\n\n');
  const rest = text.slice(at + 2);
  const chart = rest.indexOf('\n\nchart: ');
  return chart < 0 ? rest : rest.slice(0, chart + 1);
}

// The native preview and dumper on the page's two files, saved under the page's own names.
function nativeFor(tuned, file) {
  const dir = fs.mkdtempSync(path.join(work, 'n-'));
  fs.writeFileSync(path.join(dir, 'tuned.ini'), latin1(tuned));
  fs.writeFileSync(path.join(dir, 'file.ini'), latin1(file));
  const table = native(nativePreview, ['--ini', path.join(dir, 'tuned.ini'), '--compare', path.join(dir, 'file.ini'), '--out', dir]);
  const figures = native(nativeDump, ['preview', path.join(dir, 'tuned.ini')]).split('\n')
    .filter(l => / [AB] figures /.test(l)).map(l => l.split(' | ')[0]);
  return {table: tableBody(table), figures, dir};
}

// The page's figures for the tuned file as the dump writes them: id, host, the eight floats' bits.
const pageFigures = page => page.evaluate(() => {
  const t = window.krvTuner, r = t.result;
  const bits = v => {
    const x = typeof v === 'string' ? {nan: NaN, inf: Infinity, '-inf': -Infinity}[v] : v;
    const u = new Uint32Array(new Float32Array([x]).buffer)[0];
    return u.toString(16).padStart(8, '0');
  };
  const order = ['peak', 'mean', 'steady', 'rise90', 'overshoot', 'unwind', 'horizonMin', 'horizonMax'];
  return r.outcomes.filter(o => o.source === 1)
    .map(o => `${r.manoeuvres[o.manoeuvre].id} ${o.host} figures ${order.map(k => bits(o.figures[k])).join(' ')}`);
});

const canvasImage = (page, sel) => page.$$eval(sel, cs => cs.map(c => c.toDataURL()).join('|'));

// The page against the native preview for what it now holds.
async function matchesNative(page, what) {
  const tuned = await tunedText(page), file = await fileText(page);
  const n = nativeFor(tuned, file);
  const shown = tableBody(await page.textContent('#table'));
  check(shown === n.table, `${what}: the page's table is the native preview's`,
    firstDifference(n.table, shown));
  const figs = await pageFigures(page);
  check(JSON.stringify(figs) === JSON.stringify(n.figures), `${what}: every figure equals the native preview's, bit for bit`,
    firstDifference(n.figures.join('\n'), figs.join('\n')));
  return n;
}
function firstDifference(a, b) {
  const x = a.split('\n'), y = b.split('\n');
  for (let i = 0; i < Math.max(x.length, y.length); ++i)
    if (x[i] !== y[i]) return `line ${i + 1}: native ${JSON.stringify(x[i])}\n  page   ${JSON.stringify(y[i])}`;
  return '';
}

// The values the page shows, as float bits (numbers) or text, in the dumper's format.
const shownValues = page => page.evaluate(() => {
  const t = window.krvTuner;
  return t.keys.map((k, i) => {
    const e = t.inputs[i];
    if (e.text) return `${k.section}.${k.key} text ${JSON.stringify(e.text.value)}`;
    const u = new Uint32Array(new Float32Array([e.check ? (e.check.checked ? 1 : 0) : Number(e.number.value)]).buffer)[0];
    return `${k.section}.${k.key} ${u.toString(16).padStart(8, '0')}`;
  }).join('\n') + '\n';
});
function readByPlugin(bytes, name) {
  const p = path.join(fs.mkdtempSync(path.join(work, 'r-')), name);
  fs.writeFileSync(p, bytes);
  return native(nativeDump, ['ini', p]);
}

const slider = key => `[aria-label="${key} slider"]`;
const field = key => `.key[data-key$=".${key}"] input.number`;

async function keyboardSteps(page, key, keyName, times) {
  const before = await redraws(page);
  await page.focus(slider(key));
  for (let i = 0; i < times; ++i) await page.keyboard.press(keyName);
  await settle(page, before);
}

// ---- the cases ----

async function slidersAgainstNative(page) {
  // Scrub into the first corner with the mouse, so that the views show a rolled camera.
  const box = await (await page.$('#time')).boundingBox();
  await page.mouse.click(box.x + box.width * 0.5, box.y + box.height / 2);
  await matchesNative(page, 'the shipped file');
  const charts0 = await canvasImage(page, '#charts canvas'), views0 = await canvasImage(page, '#view-tuned');

  await keyboardSteps(page, 'MaxRollDeg', 'ArrowRight', 40);
  const v = await page.inputValue(field('MaxRollDeg'));
  check(Number(v) > 8, `keyboard: MaxRollDeg stepped up to ${v}`);
  await matchesNative(page, 'MaxRollDeg by keyboard');
  const charts1 = await canvasImage(page, '#charts canvas'), views1 = await canvasImage(page, '#view-tuned');
  check(charts1 !== charts0, 'keyboard: the charts are redrawn');
  check(views1 !== views0, 'keyboard: the camera view is redrawn');
  check((await canvasImage(page, '#view-file')) !== views1, 'the file\'s view beside it stays the file\'s');

  // Drag LatGFull's thumb with the mouse.
  const before = await redraws(page);
  const s = await (await page.$(slider('LatGFull'))).boundingBox();
  const value = Number(await page.inputValue(slider('LatGFull')));
  const max = Number(await page.getAttribute(slider('LatGFull'), 'max'));
  const thumbX = s.x + 8 + (s.width - 16) * value / max, y = s.y + s.height / 2;
  await page.mouse.move(thumbX, y);
  await page.mouse.down();
  await page.mouse.move(thumbX - s.width * 0.15, y, {steps: 6});
  await page.mouse.up();
  await settle(page, before);
  const dragged = Number(await page.inputValue(field('LatGFull')));
  check(dragged < 5.5, `mouse: LatGFull dragged down to ${dragged}`);
  await matchesNative(page, 'LatGFull by mouse');
  check((await canvasImage(page, '#charts canvas')) !== charts1, 'mouse: the charts are redrawn');

  // A value typed into a number field, then Tab.
  const b2 = await redraws(page);
  await page.click(field('UnwindK'), {clickCount: 3});
  await page.keyboard.type('4.25');
  await page.keyboard.press('Tab');
  await settle(page, b2);
  await matchesNative(page, 'UnwindK typed');
  check(/UnwindK=4\.25/.test(await tunedText(page)), 'the typed value is what the file gets');
}

// Comments, order, unknown keys, mixed line ends, a section named in another case and one given
// twice (the reader reads the first only): all kept; only the changed values are written.
const OWN_INI = '; my settings for the wheel\n[Main]\r\nEnabled = 1 \n; tuned by hand\n[roll]\nMaxRollDeg=6.5\nMyOwnKey=42\n' +
  'LatGFull=5.5\n\n[Roll]\nWindInK=3\n; the end, no line feed after this';

async function openKeepsEverything(page) {
  await page.setInputFiles('#ini-file', {name: 'mine.ini', mimeType: 'text/plain', buffer: latin1(OWN_INI)});
  await page.waitForFunction(() => window.krvTuner.fileName === 'mine.ini');
  check((await tunedText(page)) === OWN_INI, 'an opened file, unchanged, is saved as it was, byte for byte');
  check((await page.inputValue(field('MaxRollDeg'))) === '6.5', 'the file\'s value shows (MaxRollDeg 6.5)');
  check((await page.inputValue(field('WindInK'))) === '7', 'a key in a second [Roll] section is not read, as in the plug-in (WindInK 7)');
  await keyboardSteps(page, 'WindInK', 'ArrowUp', 3);
  const b = await redraws(page);
  await page.click(field('Min'), {clickCount: 3});
  await page.keyboard.type('0.7');
  await page.keyboard.press('Enter');
  await settle(page, b);
  const saved = await tunedText(page);
  const wind = (await page.inputValue(field('WindInK')));
  const want = OWN_INI.replace('LatGFull=5.5\n', `LatGFull=5.5\nWindInK=${wind}\n`) + '\n[Horizon]\nMin=0.7\n';
  check(saved === want, 'saved: everything kept, the changed key added to the first [roll], a new [Horizon] at the end',
    firstDifference(want, saved));
  check(readByPlugin(latin1(saved), 'KRV.CameraMod.ini') === await shownValues(page),
    'the saved file reads, through the plug-in\'s reader, to exactly the values shown',
    firstDifference(readByPlugin(latin1(saved), 'KRV.CameraMod.ini'), await shownValues(page)));
  await matchesNative(page, 'an opened file with changes');
  fs.writeFileSync(path.join(work, 'saved-by-page.ini'), latin1(saved));
}

// A file with a byte-order mark (the reader takes UTF-8 and UTF-16 by it): the value lands in
// the file's own [Roll], in the file's own encoding.
async function encodings(page) {
  const text = '[Roll]\r\nMaxRollDeg=6.5\r\n[Horizon]\r\nBase=0.9\r\n';
  const cases = [
    ['UTF-8 with its mark', Buffer.concat([Buffer.from([0xef, 0xbb, 0xbf]), Buffer.from(text)]), b => b.slice(3).toString('utf8'), [0xef, 0xbb, 0xbf]],
    ['UTF-16 little-endian', Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(text, 'utf16le')]), b => b.slice(2).toString('utf16le'), [0xff, 0xfe]],
    ['UTF-16 big-endian', Buffer.concat([Buffer.from([0xfe, 0xff]), Buffer.from(text, 'utf16le').swap16()]), b => Buffer.from(b.slice(2)).swap16().toString('utf16le'), [0xfe, 0xff]],
  ];
  for (const [what, bytes, decode, mark] of cases) {
    await page.setInputFiles('#ini-file', {name: `${what}.ini`, mimeType: 'text/plain', buffer: bytes});
    await page.waitForFunction(n => window.krvTuner.fileName === n, `${what}.ini`);
    check((await page.inputValue(field('MaxRollDeg'))) === '6.5', `${what}: the file's value shows`);
    await keyboardSteps(page, 'MaxRollDeg', 'ArrowRight', 10);
    const saved = Buffer.from(await page.evaluate(() => Array.from(window.krvTuner.tunedBytes())));
    const v = await page.inputValue(field('MaxRollDeg'));
    check(mark.every((m, i) => saved[i] === m) && decode(saved) === text.replace('MaxRollDeg=6.5', `MaxRollDeg=${v}`),
      `${what}: saved in the same encoding, the value in place`, JSON.stringify(saved.slice(0, 40).toString('latin1')));
    check(readByPlugin(saved, 'KRV.CameraMod.ini') === await shownValues(page), `${what}: the plug-in's reader reads the values shown`);
  }
}

// On a loopback page (the origin private storage needs one), the picker stubbed to hand back a
// real FileSystemFileHandle: Save writes through it, and "keep in step" writes every change.
async function saveThroughHandle(context, url) {
  await context.setOffline(false);  // for the loopback page only; the files page stays offline
  const page = await context.newPage();
  const asked = [];
  page.on('request', r => { if (r.url() !== url && !r.url().startsWith('blob:')) asked.push(r.url()); });
  await page.goto(url);
  await page.waitForSelector('body[data-ready="1"]');
  await page.evaluate(() => {
    window.showSaveFilePicker = async () => {
      const dir = await navigator.storage.getDirectory();
      return dir.getFileHandle('KRV.CameraMod.ini', {create: true});
    };
  });
  const stored = () => page.evaluate(async () => {
    const dir = await navigator.storage.getDirectory();
    const h = await dir.getFileHandle('KRV.CameraMod.ini', {create: true});
    try {
      return Array.from(new Uint8Array(await (await h.getFile()).arrayBuffer()));
    } catch (e) {
      return [];  // being written just now
    }
  });
  await page.setInputFiles('#ini-file', {name: 'mine.ini', mimeType: 'text/plain', buffer: latin1(OWN_INI)});
  await page.waitForFunction(() => window.krvTuner.fileName === 'mine.ini');
  await keyboardSteps(page, 'MaxRollDeg', 'ArrowRight', 5);
  await page.click('#save-ini');
  await page.waitForFunction(() => window.krvTuner.saves >= 1, null, {timeout: 5000});
  let bytes = Buffer.from(await stored());
  check(bytes.toString('latin1') === await tunedText(page), 'Save writes the page\'s file through the handle');
  check(readByPlugin(bytes, 'KRV.CameraMod.ini') === await shownValues(page),
    'the bytes read back from the handle give the plug-in\'s reader the values shown');

  await page.click('#sync');
  await keyboardSteps(page, 'CmdResponse', 'ArrowRight', 7);
  const want = await tunedText(page);
  const deadline = Date.now() + 3000;
  while (Date.now() < deadline && (bytes = Buffer.from(await stored())).toString('latin1') !== want) await page.waitForTimeout(20);
  check(bytes.toString('latin1') === want, 'keep in step: a slider change reaches the file by itself');
  check(readByPlugin(bytes, 'KRV.CameraMod.ini') === await shownValues(page),
    'keep in step: the file reads to the values shown');
  check(asked.length === 0, 'the loopback page asked for nothing but itself', asked.join(' '));
  await page.close();
  await context.setOffline(true);
}

// ---- bad files ----

function captureText(rows, host = 'a') {
  const src = fs.readFileSync(path.join(root, `tests/data/traces/${host}_chicane.csv`), 'latin1').split('\n').filter(Boolean);
  const header = src[0], body = src.slice(1);
  return {header, body, text: r => `# KRV.CameraMod capture: host=${host}\n${header}\n${r.join('\n')}\n`};
}

function badFiles() {
  const cap = captureText();
  const rows = cap.body.slice(0, 300);
  const withTime = (i, t) => rows.map((r, k) => (k === i ? [t, ...r.split(',').slice(1)].join(',') : r));
  const nanRow = rows.map((r, k) => (k === 4 ? r.split(',').map((f, j) => (j === 13 ? 'nan' : f)).join(',') : r));
  const million = path.join(work, 'million.csv');
  {
    const fd = fs.openSync(million, 'w');
    fs.writeSync(fd, `# KRV.CameraMod capture: host=a\n${cap.header}\n`);
    const one = cap.body.slice(0, 600);
    let chunk = [];
    for (let i = 0; i < 1000000; ++i) {
      const f = one[i % one.length].split(',');
      f[0] = (i / 60).toFixed(4);
      chunk.push(f.join(','));
      if (chunk.length === 20000) { fs.writeSync(fd, chunk.join('\n') + '\n'); chunk = []; }
    }
    fs.closeSync(fd);
  }
  const longLine = rows.slice(0, 10).concat(['1'.repeat(1 << 20) + ',' + rows[10].split(',').slice(1).join(',')], rows.slice(11));
  return [
    // [what, input, file, expected message (or null), frames when it loads]
    ['an image as INI', '#ini-file', {name: 'photo.ini', buffer: Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 13])}, /photo\.ini is not a settings file: line 3 holds a zero byte/],
    ['a letter as INI', '#ini-file', {name: 'letter.ini', buffer: latin1('; hello\nDear player,\nthis is no settings file.\n')}, /letter\.ini is not a settings file: line 2 is neither/],
    ['2 MB as INI', '#ini-file', {name: 'huge.ini', buffer: Buffer.alloc(2 << 20, 0x3b)}, /huge\.ini is not a settings file: it is 2097152 bytes long/],
    ['a letter as lap', '#lap-file', {name: 'letter.csv', buffer: latin1('Dear player,\nthis is no lap.\n')}, /letter\.csv is not a lap the page can show: letter\.csv: line 1/],
    ['a trace that names no host', '#lap-file', {name: 'plain.csv', buffer: latin1(`${cap.header}\n${rows.join('\n')}\n`)}, /plain\.csv is not a lap.*only a lap captured with CaptureTrace=1 names its host/],
    ['a capture with NaN', '#lap-file', {name: 'nan.csv', buffer: latin1(cap.text(nanRow))}, /nan\.csv: line 7: a value that is not a finite number/, 300],
    ['a capture with a huge time', '#lap-file', {name: 'far.csv', buffer: latin1(cap.text(withTime(100, '1e30')))}, /far\.csv: .*line 103: the time jumps.*line 103: a time beyond any lap \(1\.00000002e\+30 s\)/, 300],
    ['a capture whose time goes back', '#lap-file', {name: 'back.csv', buffer: latin1(cap.text(withTime(50, '3')))}, /back\.csv: line 53: the time goes back/, 300],
    ['a capture whose time jumps', '#lap-file', {name: 'jump.csv', buffer: latin1(cap.text(rows.map((r, k) => (k >= 200 ? [Number(r.split(',')[0]) + 500, ...r.split(',').slice(1)].join(',') : r))))}, /jump\.csv: line 203: the time jumps/, 300],
    ['a cut capture', '#lap-file', {name: 'cut.csv', buffer: latin1(cap.text(rows).slice(0, -40))}, /cut\.csv: line 302: the last line is cut off/, 299],
    ['a 1 MB line', '#lap-file', {name: 'long.csv', buffer: latin1(cap.text(longLine))}, /long\.csv is not a lap the page can show: .*line 13: longer than 1048576 bytes/],
    ['a million rows', '#lap-file', million, null, 1000000],
  ];
}

async function badInputs(page) {
  for (const [what, input, file, message, frames] of badFiles()) {
    await page.evaluate(() => { document.getElementById('message').hidden = true; document.getElementById('message').textContent = ''; });
    const started = Date.now();
    await page.setInputFiles(input, typeof file === 'string' ? file : {mimeType: 'text/plain', ...file});
    if (message) await page.waitForFunction(() => !document.getElementById('message').hidden, null, {timeout: 60000});
    else await page.waitForFunction(n => window.krvTuner.lap && window.krvTuner.lap.rows === n, frames, {timeout: 60000});
    const shown = await page.evaluate(() => document.getElementById('message').hidden ? '' : document.getElementById('message').textContent);
    if (message) check(message.test(shown), `${what}: the page says so, naming the line`, `shown: ${shown.slice(0, 300)}`);
    else check(shown === '', `${what}: read without complaint`, `shown: ${shown.slice(0, 300)}`);
    if (frames) {
      const lap = await page.evaluate(() => window.krvTuner.lap && window.krvTuner.lap.rows);
      check(lap === frames, `${what}: the lap is shown (${lap} frames)`);
    }
    // Still usable: a slider step is drawn.
    await keyboardSteps(page, 'MaxRollDeg', 'ArrowLeft', 1);
    check(true, `${what}: the page answers a slider step after it (${Date.now() - started} ms in all)`);
    const held = await moduleMemory(page);
    if (await page.isVisible('#drop-lap')) await page.click('#drop-lap');
    if (frames === 1000000) await memoryGivenBack(page, held);
  }
}

// Every worker's module memory, added up, and the workers' count.
const moduleMemory = page => page.evaluate(async () => { const m = await window.krvTuner.memoryInUse(); return [m.reduce((a, b) => a + b, 0), m.length]; });

// A long lap grows the modules' memory; closed, every worker's goes back to where it started.
async function memoryGivenBack(page, [held, workers]) {
  const start = workers * 64 * 1048576;  // INITIAL_MEMORY each
  const deadline = Date.now() + 20000;
  let now = held;
  while (Date.now() < deadline && (now = (await moduleMemory(page).catch(() => [held]))[0]) > start) await page.waitForTimeout(100);
  check(held >= start && now === start,
    `the long lap closed, the modules' memory is given back (${held / 1048576} MB held in ${workers} workers, ${now / 1048576} MB after)`);
  await keyboardSteps(page, 'MaxRollDeg', 'ArrowRight', 1);
  check(true, 'and the page answers a slider step after it');
}

// Files dropped on the page: a capture opens as the lap, an INI as the file.
async function dropFiles(page) {
  const cap = captureText();
  const drop = async (name, text) => {
    const dt = await page.evaluateHandle(([n, t]) => {
      const d = new DataTransfer();
      d.items.add(new File([t], n, {type: 'text/plain'}));
      return d;
    }, [name, text]);
    await page.dispatchEvent('main', 'dragover', {dataTransfer: dt});
    await page.dispatchEvent('main', 'drop', {dataTransfer: dt});
  };
  await drop('dropped.csv', cap.text(cap.body.slice(0, 240)));
  await page.waitForFunction(() => window.krvTuner.lap && window.krvTuner.lap.name === 'dropped.csv', null, {timeout: 20000});
  check((await page.evaluate(() => window.krvTuner.lap.rows)) === 240, 'a capture dropped on the page opens as the lap');
  await page.click('#drop-lap');
  await drop('dropped.ini', '[Roll]\r\nMaxRollDeg=3.5\r\n');
  await page.waitForFunction(() => window.krvTuner.fileName === 'dropped.ini', null, {timeout: 20000});
  check((await page.inputValue(field('MaxRollDeg'))) === '3.5', 'an INI dropped on the page opens as the file');
}

// ---- main ----

(async () => {
  const page0 = fs.readFileSync(html);
  const server = http.createServer((req, res) => {
    res.writeHead(200, {'content-type': 'text/html; charset=utf-8'});
    res.end(page0);
  });
  await new Promise(r => server.listen(0, '127.0.0.1', r));
  const url = `http://127.0.0.1:${server.address().port}/`;
  const b = await launch();
  try {
    const page = await openPage(b.context, html);
    const [machine, cores] = await page.evaluate(() => [document.getElementById('machine').textContent, navigator.hardwareConcurrency]);
    const workers = Math.min(8, cores);
    check(machine.includes(workers === 1 ? 'runs in 1 worker' : `a lap in ${workers} workers`) && machine.includes(`${cores} core`), 'the page says how much of the machine it uses', machine);
    await slidersAgainstNative(page);
    await openKeepsEverything(page);
    await encodings(page);
    await saveThroughHandle(b.context, url);
    await badInputs(page);
    await dropFiles(page);
    check(page.krvFaults.length === 0, 'no fault in the page', page.krvFaults.join('; '));
    // Its workers' script is a blob: of its own text, no network.
    const asked = page.krvRequests.filter(u => !u.startsWith('blob:'));
    check(asked.length === 0, 'the page asked the network for nothing', asked.join(' '));
    // The README's picture: the shipped file in a corner, a slider moved.
    const shot = process.env.KRV_TUNER_SCREENSHOT || path.join(path.dirname(html), 'tuner.png');
    const fresh = await openPage(b.context, html);
    await fresh.setViewportSize({width: 1400, height: 900});
    const box = await (await fresh.$('#time')).boundingBox();
    await fresh.mouse.click(box.x + box.width * 0.45, box.y + box.height / 2);
    await keyboardSteps(fresh, 'MaxRollDeg', 'ArrowRight', 30);
    await fresh.evaluate(() => { document.activeElement.blur(); window.scrollTo(0, 0); });
    await fresh.screenshot({path: shot});
    console.log(`screenshot: ${shot}`);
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
