// The page as a modder uses it: their own bytes kept on Save (code-page comments, inline notes
// after a value, files in every encoding the reader takes), what the reader passes over said
// beside its key, refused input said, laps named as the modder named them, a lap too large for
// the page said before it is read, and a failure of the module said with the page working on.
// Each check prints ok or FAIL; the last line counts them.
//   node modder_test.js ROOT PAGE NATIVE_TUNER_DUMP NATIVE_PREVIEW
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const {execFileSync} = require('child_process');
const {launch, openPage} = require('./browser.js');

const [root, html, nativeDump, nativePreview] = process.argv.slice(2);
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'krv-tuner-modder-'));
let passed = 0, failed = 0;
function check(ok, what, detail) {
  if (ok) { passed++; console.log(`ok: ${what}`); } else { failed++; console.log(`FAIL: ${what}${detail ? `\n  ${detail}` : ''}`); }
}
const native = (cmd, args) => execFileSync(cmd, args, {encoding: 'utf8', maxBuffer: 1 << 28});
const hex = b => Buffer.from(b).toString('hex').replace(/(..)/g, '$1 ').trim();

const keyBox = key => `.key[data-key$=".${key}"]`;
const field = key => `${keyBox(key)} input.number, ${keyBox(key)} input[type=number]`;
const slider = key => `[aria-label="${key} slider"]`;
const savedBytes = page => page.evaluate(() => Array.from(window.krvTuner.tunedBytes())).then(a => Buffer.from(a));
const message = page => page.evaluate(() => document.getElementById('message').hidden ? '' : document.getElementById('message').textContent);
const clearMessage = page => page.evaluate(() => { const m = document.getElementById('message'); m.hidden = true; m.textContent = ''; });
async function settle(page, before) {
  await page.waitForFunction(n => window.krvTuner.redraws > n && !window.krvTuner.pending, before, {timeout: 20000});
}
const redraws = page => page.evaluate(() => window.krvTuner.redraws);
async function openIni(page, name, bytes) {
  await page.setInputFiles('#ini-file', {name, mimeType: 'text/plain', buffer: bytes});
  await page.waitForFunction(n => window.krvTuner.fileName === n, name);
}
async function typeInto(page, selector, text) {
  await page.click(selector, {clickCount: 3});
  await page.keyboard.press('Control+A');
  await page.keyboard.press('Backspace');
  await page.keyboard.type(text);
  await page.keyboard.press('Enter');
}
function readByPlugin(bytes) {
  const p = path.join(fs.mkdtempSync(path.join(work, 'r-')), 'KRV.CameraMod.ini');
  fs.writeFileSync(p, bytes);
  return native(nativeDump, ['ini', p]);
}
// The values shown, in the dumper's form (texts as the reader hands them back: code-page bytes).
const shownValues = page => page.evaluate(() => {
  const t = window.krvTuner;
  const CP = [0x20AC, 0x81, 0x201A, 0x192, 0x201E, 0x2026, 0x2020, 0x2021, 0x2C6, 0x2030, 0x160, 0x2039, 0x152, 0x8D, 0x17D, 0x8F,
    0x90, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x2DC, 0x2122, 0x161, 0x203A, 0x153, 0x9D, 0x17E, 0x178];
  const json = s => '"' + Array.from(s, ch => {
    let u = ch.codePointAt(0);
    if (CP.includes(u)) u = 0x80 + CP.indexOf(u);
    if (u === 0x22 || u === 0x5c) return '\\' + ch;
    return u < 0x20 || u >= 0x7f ? `\\u${u.toString(16).padStart(4, '0')}` : ch;
  }).join('') + '"';
  const bits = x => new Uint32Array(new Float32Array([x]).buffer)[0].toString(16).padStart(8, '0');
  return t.keys.map((k, i) => {
    const e = t.inputs[i];
    if (e.text) return `${k.section}.${k.key} text ${json(e.text.value)}`;
    if (e.check) return `${k.section}.${k.key} ${bits(e.check.checked ? 1 : 0)}`;
    return `${k.section}.${k.key} ${bits(Number(e.number.value))}`;
  }).join('\n') + '\n';
});
const said = (page, key) => page.textContent(`${keyBox(key)} .said`);
const refused = (page, key) => page.$eval(`${keyBox(key)} .refused`, e => (e.hidden ? '' : e.textContent));

// ---- Save keeps the modder's bytes ----

// A modder's file in each form the reader takes; in each, MaxRollDeg typed as 8.15 must change
// those four bytes (or units) and nothing else.
const cp1252 = s => Buffer.from(Array.from(s, ch => ({'–': 0x96, '’': 0x92, '€': 0x80, 'é': 0xe9}[ch] || ch.charCodeAt(0))));
const MODDER = '; wet-track tune – the ’old’ one, 5€\r\n[Roll]\r\nMaxRollDeg = 8.0 ; was 6\r\nLatGFull=5.5\t; café\r\n' +
  'WindInK=7;fast\r\n[Horizon]\r\nMin=0.7   \r\n';
const BOM8 = Buffer.from([0xef, 0xbb, 0xbf]), STRAY = Buffer.concat([Buffer.from('; a byte no UTF-8: '), Buffer.from([0xff]), Buffer.from('\r\n')]);
const utf16 = (s, le) => { const b = Buffer.from(s, 'utf16le'); return le ? b : b.swap16(); };
const ENCODED = [
  // [what, the file, the file as it should be saved]
  ['code-page bytes, no mark', cp1252(MODDER), cp1252(MODDER.replace('8.0 ;', '8.15 ;'))],
  ['UTF-8 with its mark and a stray byte', Buffer.concat([BOM8, STRAY, Buffer.from(MODDER)]), Buffer.concat([BOM8, STRAY, Buffer.from(MODDER.replace('8.0 ;', '8.15 ;'))])],
  ['UTF-16 little-endian', Buffer.concat([Buffer.from([0xff, 0xfe]), utf16(MODDER, true)]), Buffer.concat([Buffer.from([0xff, 0xfe]), utf16(MODDER.replace('8.0 ;', '8.15 ;'), true)])],
  ['UTF-16 big-endian, an odd byte at the end', Buffer.concat([Buffer.from([0xfe, 0xff]), utf16(MODDER, false), Buffer.from([0x41])]),
    Buffer.concat([Buffer.from([0xfe, 0xff]), utf16(MODDER.replace('8.0 ;', '8.15 ;'), false), Buffer.from([0x41])])],
];

async function bytesKept(page) {
  for (const [what, file, want] of ENCODED) {
    await openIni(page, `${what}.ini`, file);
    check((await page.inputValue(field('MaxRollDeg'))) === '8', `${what}: "8.0 ; was 6" shows as 8, as the plug-in reads it`);
    const before = await redraws(page);
    await typeInto(page, field('MaxRollDeg'), '8.15');
    await settle(page, before);
    const saved = await savedBytes(page);
    check(saved.equals(want), `${what}: Save changes the value and keeps every other byte, the note after it too`,
      `saved ${hex(saved.slice(0, 120))}\n  want  ${hex(want.slice(0, 120))}`);
    const read = readByPlugin(saved), shown = await shownValues(page);
    check(read === shown, `${what}: the saved file reads, through the plug-in's reader, to the values shown`, firstDifference(read, shown));
  }
}

// A text beyond the code page is refused with a word; one within it is written as the reader
// will read it.
async function textsInTheCodePage(page) {
  await openIni(page, 'names.ini', cp1252(MODDER));
  const before = await savedBytes(page);
  await typeInto(page, `${keyBox('CaptureFile')} input`, 'Runde Ω – 1.csv');
  const why = await refused(page, 'CaptureFile');
  check(/“Ω” cannot be written: .*code page 1252/.test(why), 'a letter the code page has not (Ω) is refused, and the page says why', why);
  check((await savedBytes(page)).equals(before), 'the refused name is not written');
  await typeInto(page, `${keyBox('CaptureFile')} input`, 'Runde – 1.csv');
  await page.waitForFunction(() => window.krvTuner.changes.size > 0);
  const saved = await savedBytes(page);
  check(saved.includes(Buffer.from('CaptureFile=Runde \x96 1.csv', 'latin1')), 'a name within the code page (–) is written as its byte, 0x96', hex(saved.slice(-40)));
  check((await refused(page, 'CaptureFile')) === '', 'the refusal goes once a good name is given');
  check(readByPlugin(saved) === await shownValues(page), 'the name reads back through the plug-in\'s reader as shown');
  check((await page.inputValue(`${keyBox('CaptureFile')} input`)) === 'Runde – 1.csv', 'the name shows as typed');
}

// ---- what the reader says, beside the key ----

async function saidBesideTheKey(page) {
  await openIni(page, 'far.ini', Buffer.from('[Roll]\r\nMaxRollDeg=1e400\r\nCmdResponse=0\r\n[Main]\r\nToggleKey=F25\r\n'));
  const text = await said(page, 'MaxRollDeg');
  check(/1e400.*not a finite number.*uses 8/.test(text), 'a value the reader passes over (1e400): its warning beside the key, with the value used', text);
  check((await page.inputValue(field('MaxRollDeg'))) === '8', 'and the field shows the value the plug-in uses (8)');
  check(/CmdResponse is 0/.test(await said(page, 'CmdResponse')), 'a warning about a key is beside that key (CmdResponse is 0)');
  check(/F25.*no key the plug-in knows/.test(await said(page, 'ToggleKey')), 'a key name the plug-in does not know is said at once (F25)', await said(page, 'ToggleKey'));

  for (const [typed, why] of [['abc', /“abc” is not a number: MaxRollDeg stays 8/], ['1e400', /“1e400” is not a finite number/], ['', /is empty/]]) {
    await typeInto(page, field('MaxRollDeg'), typed);
    const r = await refused(page, 'MaxRollDeg');
    check(why.test(r), `a typed value refused says why (${JSON.stringify(typed)})`, r);
    check((await page.inputValue(field('MaxRollDeg'))) === '8', `  and the field goes back to the value in force (${JSON.stringify(typed)})`);
  }
}

// ---- laps ----

function capture(rows, host = 'a') {
  const src = fs.readFileSync(path.join(root, `tests/data/traces/${host}_chicane.csv`), 'latin1').split('\n').filter(Boolean);
  return `# KRV.CameraMod capture: host=${host}\n${src[0]}\n${src.slice(1, 1 + rows).join('\n')}\n`;
}
// `rows` frames: the chicane driven again and again, the clock going on.
function longCapture(rows) {
  const src = fs.readFileSync(path.join(root, 'tests/data/traces/a_chicane.csv'), 'latin1').split('\n').filter(Boolean);
  const body = src.slice(1), out = [];
  for (let i = 0; i < rows; ++i) {
    const f = body[i % body.length].split(',');
    f[0] = (i / 60).toFixed(4);
    out.push(f.join(','));
  }
  return `# KRV.CameraMod capture: host=a\n${src[0]}\n${out.join('\n')}\n`;
}
const lapState = page => page.evaluate(() => {
  const t = window.krvTuner;
  return {lap: t.lap && t.lap.name, drives: t.result.manoeuvres.length, chart: document.getElementById('chart-chosen').title,
    titles: [...document.querySelectorAll('#charts canvas')].map(c => c.title), table: document.getElementById('table-grid').textContent};
});
async function openLap(page, name, text) {
  await clearMessage(page);
  const before = await redraws(page);
  await page.setInputFiles('#lap-file', {name, mimeType: 'text/csv', buffer: Buffer.from(text, 'latin1')});
  await page.waitForFunction(n => (window.krvTuner.lap && window.krvTuner.lap.name === n) || !document.getElementById('message').hidden, name, {timeout: 30000});
  await page.waitForFunction(n => window.krvTuner.redraws > n && !window.krvTuner.pending, before, {timeout: 20000}).catch(() => {});
}

async function lapsByTheirNames(page) {
  await openIni(page, 'mine.ini', Buffer.from('[Roll]\r\nMaxRollDeg=7\r\n'));
  const name = 'Runde Ω – 1.csv';
  await openLap(page, name, capture(200));
  let s = await lapState(page);
  check(s.lap === name && s.chart === `lap ${name}`, 'a lap name beyond ASCII shows as itself on its chart', JSON.stringify(s.chart));
  check(s.table.includes(`lap ${name}`) && !/\\x/.test(s.table), 'and in the table', s.table.slice(0, 200));
  check(s.table.includes('mine.ini') && !/\/krv\/|tuned\.ini|file\.ini/.test(s.table), 'the table names the modder\'s file, not the page\'s own', s.table.slice(0, 300));

  await openLap(page, 'second.csv', capture(150));
  s = await lapState(page);
  check(s.chart === 'lap second.csv', 'the chart\'s hover title follows the lap now open', s.chart);

  await openLap(page, 'broken.csv', capture(150).replace(/\n([^\n]*)\n$/, '\nnot,a,row\n'));
  s = await lapState(page);
  const m = await message(page);
  check(/broken\.csv is not a lap the page can show/.test(m), 'a bad lap opened over a good one is said', m);
  check(s.lap === null && s.drives > 1 && !/second\.csv/.test(s.chart + s.titles.join()), 'and the old lap is no longer drawn: the drives are back', JSON.stringify(s).slice(0, 300));

  // Saved again by an editor with UTF-8's mark, and dropped under a name that is no .csv.
  const dt = await page.evaluateHandle(text => {
    const d = new DataTransfer();
    d.items.add(new File([new Uint8Array([0xef, 0xbb, 0xbf]), text], 'lap notes.txt', {type: 'text/plain'}));
    return d;
  }, capture(120));
  await clearMessage(page);
  await page.dispatchEvent('main', 'dragover', {dataTransfer: dt});
  await page.dispatchEvent('main', 'drop', {dataTransfer: dt});
  await page.waitForFunction(() => (window.krvTuner.lap && window.krvTuner.lap.name === 'lap notes.txt') || !document.getElementById('message').hidden, null, {timeout: 20000});
  const lap = await page.evaluate(() => window.krvTuner.lap && window.krvTuner.lap.rows);
  check(lap === 120, 'a capture with a byte-order mark dropped under another name is taken as a capture', await message(page));
  await page.click('#drop-lap');
}

// ---- a capture's key marks, as ./run replay takes them ----

// The toggle key pressed in a corner and again later: between the two the game drew its own
// camera (level: no roll) once the half-second blend was done, and so must the page.
async function keyMarks(page) {
  const replayTool = path.join(path.dirname(path.dirname(nativePreview)), 'replay', 'replay');
  const src = fs.readFileSync(path.join(root, 'tests/data/traces/a_chicane.csv'), 'latin1').split('\n').filter(Boolean);
  const plain = `# KRV.CameraMod capture: host=a\n${src[0]}\n${src.slice(1).join('\n')}\n`;
  const plainFile = path.join(work, 'plain.csv');
  fs.writeFileSync(plainFile, plain);
  const rollOf = text => text.trim().split('\n').slice(1).map(l => Math.abs(Number(l.split(',')[2])) * 57.29578);
  const rolls = rollOf(native(replayTool, [plainFile]));
  const peak = rolls.indexOf(Math.max(...rolls));
  const on = Math.max(1, peak - 30), off = Math.min(rolls.length - 60, peak + 90);
  const rows = src.slice(1);
  rows.splice(off, 0, "# key: the plug-in's view, the INI's settings");
  rows.splice(on, 0, "# key: the game's view, the INI's settings");
  const text = `# KRV.CameraMod capture: host=a\n${src[0]}\n${rows.join('\n')}\n`;
  const file = path.join(work, 'keys.csv');
  fs.writeFileSync(file, text);

  await openIni(page, 'plain.ini', Buffer.from('[Roll]\r\nMaxRollDeg=8\r\n'));
  await openLap(page, 'keys.csv', text);
  const shown = await page.evaluate(() => {
    const t = window.krvTuner, o = t.outcome(1, 0, 'A');
    return Array.from({length: o.count}, (_, k) => t.series[o.offset + k * 5 + 1]);
  });
  const between = shown.slice(on + 31, off);
  const worst = Math.max(...between.map(Math.abs));
  check(worst < 0.01, `the toggle key pressed in a corner (frames ${on} to ${off}): the page shows the game's own level view once blended (largest roll ${worst.toFixed(4)} deg; the plug-in's view would be ${rolls[peak].toFixed(2)})`);
  // The page's module against ./run replay on the same capture and file, every matrix's bits.
  const ini = path.join(work, 'plain-keys.ini');
  fs.writeFileSync(ini, '[Roll]\r\nMaxRollDeg=8\r\n');
  const bits = v => { const b = Buffer.alloc(4); b.writeFloatLE(Number(v)); return b.readUInt32LE().toString(16).padStart(8, '0'); };
  const replayed = native(replayTool, ['--ini', ini, file]).trim().split('\n').slice(1).map(l => l.split(',').slice(10).map(bits).join(' '));
  const dumped = (await page.evaluate(async t => {
    const link = window.krvTuner.link;
    await link.write('/krv/keys.csv', new TextEncoder().encode(t));
    return link.call('dumpTrace', '/krv/keys.csv', 0, '/krv/file.ini');
  }, text)).trim().split('\n').map(l => l.split(' | ')[1].trim());
  const differ = dumped.filter((m, k) => m !== replayed[k]).length;
  check(dumped.length === replayed.length && differ === 0, `the page's module replays the capture's key marks as ./run replay does (${dumped.length} matrices, ${differ} differ)`);
  await page.click('#drop-lap');
}

// ---- a lap above what the page holds, and a failure of the module ----

async function tooLarge(page) {
  // Sparse: 1.3 GB on the disk's word, a few blocks in fact; the page must not read it.
  const big = path.join(work, 'long session.csv');
  fs.writeFileSync(big, capture(10));
  fs.truncateSync(big, 1300 * 1048576);
  await clearMessage(page);
  const started = Date.now();
  await page.setInputFiles('#lap-file', big);
  await page.waitForFunction(() => !document.getElementById('message').hidden, null, {timeout: 30000});
  const m = await message(page);
  check(/long session\.csv is 1300 MB, more than the page can hold .*not read.*\.\/run preview --trace/.test(m),
    `a capture above the page's bound is said before it is read, naming ./run preview --trace (${Date.now() - started} ms)`, m);
  const before = await redraws(page);
  await page.focus(slider('MaxRollDeg'));
  await page.keyboard.press('ArrowRight');
  await settle(page, before);
  check(true, 'the page answers a slider step after it');
}

async function moduleFailure(page) {
  // Every worker's memory taken up to its last bytes (as by a long session), then a lap opened:
  // a module runs out of memory inside its reader.
  // 64 KB left: the file opens, its rows do not fit (not even an eighth of them, in a piece).
  await page.evaluate(async () => {
    await window.krvTuner.extrasReady;
    await Promise.all([window.krvTuner.link, ...window.krvTuner.extras].map(l => l.take(64 << 10)));
  });
  await clearMessage(page);
  await page.setInputFiles('#lap-file', {name: 'after.csv', mimeType: 'text/csv', buffer: Buffer.from(longCapture(40000), 'latin1')});
  await page.waitForFunction(() => !document.getElementById('message').hidden, null, {timeout: 30000});
  const m = await message(page);
  check(/camera code stopped while reading the lap after\.csv: it ran out of memory.*It is being started again/.test(m),
    'the module running out of memory is caught and said', m);
  await page.waitForFunction(() => window.krvTuner.restarts >= 1, null, {timeout: 30000});
  const before = await redraws(page);
  await page.focus(slider('MaxRollDeg'));
  await page.keyboard.press('ArrowRight');
  await settle(page, before);
  check(/MaxRollDeg=/.test(await page.evaluate(() => window.krvTuner.tunedText())), 'after it the page works on: a slider step is drawn');
  await openLap(page, 'again.csv', capture(300));
  check((await page.evaluate(() => window.krvTuner.lap && window.krvTuner.lap.rows)) === 300, 'and a lap opens again');
}

function firstDifference(a, b) {
  const x = a.split('\n'), y = b.split('\n');
  for (let i = 0; i < Math.max(x.length, y.length); ++i)
    if (x[i] !== y[i]) return `line ${i + 1}: plug-in ${JSON.stringify(x[i])}\n  page    ${JSON.stringify(y[i])}`;
  return '';
}

(async () => {
  const b = await launch();
  try {
    const page = await openPage(b.context, html);
    for (const step of [bytesKept, textsInTheCodePage, saidBesideTheKey, lapsByTheirNames, keyMarks, tooLarge, moduleFailure]) {
      try {
        await step(page);
      } catch (e) {
        failed++;
        console.log(`FAIL: ${step.name}: ${e.stack || e}`);
      }
    }
  } finally {
    await b.close();
    fs.rmSync(work, {recursive: true, force: true});
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
})();
