// The INI the page writes, read by the real plug-in (the DLL, in the simulated hosts under Wine):
// it drives the traces to the same matrices, bit for bit, as the page's module with the values
// the page shows; and those values differ from the file's, so the changes did reach the DLL.
//   node ini_wine.js ROOT PAGE
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const {execFileSync} = require('child_process');
const {launch, openPage} = require('./browser.js');
const [root, html] = process.argv.slice(2);

let passed = 0, failed = 0;
function check(ok, what, detail) {
  if (ok) { passed++; console.log(`ok: ${what}`); } else { failed++; console.log(`FAIL: ${what}${detail ? `\n  ${detail}` : ''}`); }
}
const f32 = v => { const b = Buffer.alloc(4); b.writeFloatLE(Number(v)); return b.readUInt32LE().toString(16).padStart(8, '0'); };
const OWN = '; mine\r\n[Roll]\r\nMaxRollDeg=6.5\r\nMyKey=1\r\n[horizon]\r\nBase=0.9\r\n';

(async () => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'krv-tuner-wine-'));
  const b = await launch();
  try {
    const page = await openPage(b.context, html);
    await page.setInputFiles('#ini-file', {name: 'KRV.CameraMod.ini', mimeType: 'text/plain', buffer: Buffer.from(OWN, 'latin1')});
    await page.waitForFunction(() => window.krvTuner.fileName === 'KRV.CameraMod.ini');
    // Keys of every stage the traces pass through, each moved with the keyboard.
    for (const [key, presses] of [['MaxRollDeg', 30], ['WindInK', 25], ['CmdResponse', -20], ['LatGStart', -50], ['Base', -40], ['YawK', 30], ['Min', 60], ['SpeedK', 40]]) {
      const n = await page.evaluate(() => window.krvTuner.redraws);
      await page.focus(`[aria-label="${key} slider"]`);
      for (let i = 0; i < Math.abs(presses); ++i) await page.keyboard.press(presses > 0 ? 'ArrowRight' : 'ArrowLeft');
      await page.waitForFunction(k => window.krvTuner.redraws > k, n);
    }
    const text = await page.evaluate(() => window.krvTuner.tunedText());
    const ini = path.join(work, 'KRV.CameraMod.ini');
    fs.writeFileSync(ini, Buffer.from(text, 'latin1'));
    for (const [host, trace] of [['a', 'a_chicane.csv'], ['b', 'b_jump.csv']]) {
      const tracePath = path.join(root, 'tests/data/traces', trace);
      const wine = execFileSync(path.join(root, 'tools/replay-wine.sh'), ['--host', host, '--ini', ini, tracePath],
        {encoding: 'utf8', maxBuffer: 1 << 26, stdio: ['ignore', 'pipe', 'pipe']}).trim().split('\n');
      const head = wine[0].split(',');
      const dll = wine.slice(1).map(l => { const f = l.split(','); return head.filter(h => /^m\d+$/.test(h)).map(h => f32(f[head.indexOf(h)])); });
      const dumps = await page.evaluate(async ([tr, h]) => {
        const link = window.krvTuner.link;
        await link.write('/krv/trace.csv', Uint8Array.from(tr, c => c.charCodeAt(0)));
        return Promise.all([link.call('dumpTrace', '/krv/trace.csv', h.charCodeAt(0), '/krv/tuned.ini'),
          link.call('dumpTrace', '/krv/trace.csv', h.charCodeAt(0), '/krv/file.ini')]);
      }, [fs.readFileSync(tracePath).toString('latin1'), host]);
      const rows = d => d.trim().split('\n').map(l => l.split(' | ')[1].trim().split(' '));
      const shown = rows(dumps[0]), file = rows(dumps[1]);
      const differ = shown.filter((m, k) => !dll[k] || m.join() !== dll[k].join()).length;
      check(shown.length === dll.length && differ === 0,
        `${trace} through the DLL under Wine with the page's file: ${dll.length} frames, ${differ} matrices differ from the page's`);
      console.log(`tuner-ini-vs-dll-${host}: ${dll.length} frames, ${differ} matrices differ`);
      const moved = file.filter((m, k) => m.join() !== shown[k].join()).length;
      check(moved > 0, `host ${host}: the changed values change ${moved} of the frames (the file's own give others)`);
    }
  } finally {
    await b.close();
    fs.rmSync(work, {recursive: true, force: true});
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
})().catch(e => { console.error(e); process.exit(1); });
