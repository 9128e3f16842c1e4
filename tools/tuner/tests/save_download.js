// Save where the browser has no File System Access API (Firefox; in Chromium with the picker
// taken away): the page hands the file over as a download, and the download holds the page's
// bytes: the opened file with only the changed value written.
//   node save_download.js ROOT PAGE NATIVE_TUNER_DUMP
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const {execFileSync} = require('child_process');
const {launch, openPage, download} = require('./browser.js');

const [, html, nativeDump] = process.argv.slice(2);
let passed = 0, failed = 0;
function check(ok, what, detail) {
  if (ok) { passed++; console.log(`ok: ${what}`); } else { failed++; console.log(`FAIL: ${what}${detail ? `\n  ${detail}` : ''}`); }
}

// CR LF, a comment with letters beyond ASCII, an unknown key and no line feed at the end.
const OWN = Buffer.from('; r\xe9glage du volant\r\n[Roll]\r\nMaxRollDeg=6.5\r\nMyOwnKey=42\r\n[Horizon]\r\nBase=0.9', 'latin1');

(async () => {
  const b = await launch();
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'krv-save-'));
  try {
    const page = await openPage(b.context, html);
    const native = await page.evaluate(() => typeof window.showSaveFilePicker === 'function');
    if (b.name === 'firefox') check(!native, 'firefox: the page finds no showSaveFilePicker (the fallback is what Save takes)');
    else await page.evaluate(() => { delete window.showSaveFilePicker; delete Window.prototype.showSaveFilePicker; });
    check(await page.evaluate(() => !window.showSaveFilePicker), `${b.name}: no File System Access API in the page`);

    await page.setInputFiles('#ini-file', {name: 'KRV.CameraMod.ini', mimeType: 'text/plain', buffer: OWN});
    await page.waitForFunction(() => window.krvTuner.fileName === 'KRV.CameraMod.ini');
    const n = await page.evaluate(() => window.krvTuner.redraws);
    await page.focus('[aria-label="MaxRollDeg slider"]');
    for (let i = 0; i < 4; ++i) await page.keyboard.press('ArrowRight');
    await page.waitForFunction(k => window.krvTuner.redraws > k && !window.krvTuner.pending, n);
    const value = await page.inputValue('.key[data-key$=".MaxRollDeg"] input.number, .key[data-key$=".MaxRollDeg"] input[type=number]');

    const got = await download(page, () => page.click('#save-ini'));
    const want = Buffer.from(OWN.toString('latin1').replace('MaxRollDeg=6.5', `MaxRollDeg=${value}`), 'latin1');
    check(got.name === 'KRV.CameraMod.ini', `${b.name}: Save gives a download named KRV.CameraMod.ini`, got.name);
    check(got.bytes.equals(want), `${b.name}: the download is the opened file with only MaxRollDeg changed (to ${value}), byte for byte`,
      `got ${JSON.stringify(got.bytes.toString('latin1'))}\n  want ${JSON.stringify(want.toString('latin1'))}`);
    const pageBytes = Buffer.from(await page.evaluate(() => Array.from(window.krvTuner.tunedBytes())));
    check(got.bytes.equals(pageBytes), `${b.name}: the download holds the page's own bytes`);
    // The plug-in's reader takes the downloaded file to the value shown.
    const saved = path.join(work, 'KRV.CameraMod.ini');
    fs.writeFileSync(saved, got.bytes);
    const read = execFileSync(nativeDump, ['ini', saved], {encoding: 'utf8'});
    const bits = new Uint32Array(new Float32Array([Number(value)]).buffer)[0].toString(16).padStart(8, '0');
    check(read.split('\n').includes(`Roll.MaxRollDeg ${bits}`), `${b.name}: the plug-in's reader reads MaxRollDeg ${value} from the download`,
      read.split('\n').filter(l => l.startsWith('Roll.MaxRollDeg')).join(' '));
    const status = await page.textContent('#status');
    check(/download/.test(status), `${b.name}: the page says the file went out as a download`, status);

    // A second Save: a second, equal download (the page holds no stale state after the first).
    const again = await download(page, () => page.click('#save-ini'));
    check(again.bytes.equals(want), `${b.name}: a second Save downloads the same bytes`);
    check(page.krvFaults.length === 0, `${b.name}: no fault in the page`, page.krvFaults.join('; '));
  } catch (e) {
    failed++;
    console.log(`FAIL: ${e.stack || e}`);
  } finally {
    await b.close();
    fs.rmSync(work, {recursive: true, force: true});
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
})();
