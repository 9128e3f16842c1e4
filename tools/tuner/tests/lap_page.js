// The captured lap in the page against the game's frames (lap_render.sh).
//   node lap_page.js PAGE CAPTURE FRAMES_CSV HOST
'use strict';
const fs = require('fs');
const {launch, openPage} = require('./browser.js');
const [html, capture, framesCsv, host] = process.argv.slice(2);

let passed = 0, failed = 0;
function check(ok, what, detail) {
  if (ok) { passed++; console.log(`ok: ${what}`); } else { failed++; console.log(`FAIL: ${what}${detail ? `\n  ${detail}` : ''}`); }
}
const f32 = v => { const b = Buffer.alloc(4); b.writeFloatLE(Number(v)); return b.readUInt32LE().toString(16).padStart(8, '0'); };

(async () => {
  const lines = fs.readFileSync(framesCsv, 'utf8').trim().split('\n');
  const head = lines[0].split(',');
  const frames = lines.slice(1).map(l => Object.fromEntries(l.split(',').map((v, i) => [head[i], v])));
  const b = await launch();
  try {
    const page = await openPage(b.context, html);
    await page.setInputFiles('#lap-file', capture);
    await page.waitForFunction(() => window.krvTuner.lap, null, {timeout: 60000});
    const lap = await page.evaluate(() => window.krvTuner.lap);
    check(lap.rows === frames.length && lap.host === host.toUpperCase(),
      `the page opens the capture: ${lap.rows} frames of host ${lap.host}, the game drew ${frames.length}`);
    const shownMessage = await page.evaluate(() => document.getElementById('message').hidden ? '' : document.getElementById('message').textContent);
    check(shownMessage === '', 'a capture from the game opens without a complaint', shownMessage);

    // The roll the page shows for each frame (its chart's series and its view), and the game's.
    const roll = await page.evaluate(() => {
      const t = window.krvTuner, o = t.outcome(1, 0, t.lap.host);
      return Array.from({length: o.count}, (_, k) => t.series[o.offset + k * 5 + 1]);
    });
    let worst = 0, at = 0;
    roll.forEach((r, k) => { const d = Math.abs(r - Number(frames[k].roll_deg)); if (!(d <= worst)) { worst = d; at = k; } });
    check(roll.length === frames.length && worst < 2e-4,
      `the page's roll is the game's, frame for frame (${roll.length} frames, largest difference ${worst.toExponential(2)} deg at frame ${at}; frames.csv has 4 decimals)`);

    // Scrubbed with the mouse to three moments: the view's roll is that frame's.
    const box = await (await page.$('#time')).boundingBox();
    for (const x of [0.2, 0.55, 0.9]) {
      await page.mouse.click(box.x + box.width * x, box.y + box.height / 2);
      const shown = await page.evaluate(() => [window.krvTuner.viewRoll.tuned, window.krvTuner.viewRoll.frame]);
      const game = Number(frames[shown[1]].roll_deg);
      check(Math.abs(shown[0] - game) < 2e-4, `scrubbed to frame ${shown[1]}: the view is rolled ${shown[0].toFixed(4)} deg, the game drew ${game}`);
    }

    // The page's module replays the capture to the matrices the game got, bit for bit.
    const dump = await page.evaluate(async text => {
      const link = window.krvTuner.link;
      await link.write('/krv/capture.csv', Uint8Array.from(text, c => c.charCodeAt(0)));
      return link.call('dumpTrace', '/krv/capture.csv', 0, '/krv/file.ini');
    }, fs.readFileSync(capture).toString('latin1'));
    const rows = dump.trim().split('\n').map(l => l.split(' | ')[1].trim().split(' '));
    let differ = 0;
    rows.forEach((m, k) => { if (!frames[k] || m.some((bits, i) => bits !== f32(frames[k][`m${i}`]))) differ++; });
    check(rows.length === frames.length && differ === 0,
      `the page's module replays the capture to the game's matrices (${rows.length} frames, ${differ} differ)`);
    console.log(`tuner-page-vs-render-${host}: ${roll.length} frames, roll within ${worst.toExponential(2)} deg of the game's, ${differ} matrices differ`);
  } finally {
    await b.close();
  }
  console.log(`${passed} passed, ${failed} failed`);
  process.exit(failed ? 1 : 0);
})().catch(e => { console.error(e); process.exit(1); });
