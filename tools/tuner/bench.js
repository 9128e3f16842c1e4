// The tuner's figures, measured in headless Chromium: a slider step redrawn (every chart, the
// table and the views) for the scripted drives of both hosts, and a 64 MB capture read and drawn.
//   node bench.js ROOT PAGE [STEPS]
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const {launch, openPage} = require('./tests/browser.js');

const [root, html, stepsArg] = process.argv.slice(2);
const steps = Number(stepsArg || 200);

function capture64(file) {
  const src = fs.readFileSync(path.join(root, 'tests/data/traces/a_chicane.csv'), 'latin1').split('\n').filter(Boolean);
  const fd = fs.openSync(file, 'w');
  fs.writeSync(fd, `# KRV.CameraMod capture: host=a\n${src[0]}\n`);
  let size = 0, i = 0, chunk = [];
  const rows = src.slice(1);
  while (size < 64 * 1024 * 1024) {
    const f = rows[i % rows.length].split(',');
    f[0] = (120 + i / 60).toFixed(6);
    const line = f.join(',');
    chunk.push(line);
    size += line.length + 1;
    if (chunk.length === 10000) { fs.writeSync(fd, chunk.join('\n') + '\n'); chunk = []; }
    ++i;
  }
  if (chunk.length) fs.writeSync(fd, chunk.join('\n') + '\n');
  fs.closeSync(fd);
  return i;
}

const stats = xs => {
  const s = xs.slice().sort((a, b) => a - b);
  const q = p => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return `median ${q(0.5).toFixed(2)} ms, 95th ${q(0.95).toFixed(2)} ms, max ${s[s.length - 1].toFixed(2)} ms`;
};

(async () => {
  const b = await launch();
  try {
    const page = await openPage(b.context, html);
    // A slider step: the input event to the end of drawing, as the page times it.
    await page.focus('[aria-label="MaxRollDeg slider"]');
    const times = [];
    for (let i = 0; i < steps; ++i) {
      const n = await page.evaluate(() => window.krvTuner.redraws);
      await page.keyboard.press(i % 40 < 20 ? 'ArrowRight' : 'ArrowLeft');
      await page.waitForFunction(k => window.krvTuner.redraws > k, n);
      times.push(await page.evaluate(() => window.krvTuner.lastRedrawMs));
    }
    const parts = await page.evaluate(async () => {
      const t = window.krvTuner, out = {run: [], draw: []};
      for (let i = 0; i < 50; ++i) {
        const a = performance.now();
        await t.link.preview('preview', '/krv/tuned.ini', '/krv/file.ini');
        const b = performance.now();
        t.drawCharts(); t.drawViews();
        out.run.push(b - a); out.draw.push(performance.now() - b);
      }
      return out;
    });
    console.log(`figure: tuner slider step, both hosts' drives redrawn (${steps} steps): ${stats(times)}`);
    console.log(`figure: tuner of which the plug-in's code: ${stats(parts.run)}; drawing: ${stats(parts.draw)}`);

    const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'krv-bench-')), 'capture64.csv');
    const rows = capture64(file);
    const mb = fs.statSync(file).size / (1 << 20);
    for (let k = 0; k < 3; ++k) {
      if (await page.isVisible('#drop-lap')) await page.click('#drop-lap');
      await page.setInputFiles('#lap-file', file);
      await page.waitForFunction(n => window.krvTuner.lap && window.krvTuner.lap.rows === n && window.krvTuner.lastLapMs, rows, {timeout: 120000});
      const ms = await page.evaluate(() => { const t = window.krvTuner, v = t.lastLapMs; t.lastLapMs = 0; return v; });
      console.log(`figure: tuner ${mb.toFixed(1)} MB capture (${rows} frames) read and drawn: ${ms.toFixed(0)} ms`);
    }
    const lapSteps = [];
    await page.focus('[aria-label="MaxRollDeg slider"]');
    for (let i = 0; i < 5; ++i) {
      const n = await page.evaluate(() => window.krvTuner.redraws);
      await page.keyboard.press('ArrowRight');
      await page.waitForFunction(k => window.krvTuner.redraws > k, n, {timeout: 60000});
      lapSteps.push(await page.evaluate(() => window.krvTuner.lastRedrawMs));
    }
    console.log(`figure: tuner slider step on that lap: ${stats(lapSteps)}`);
    fs.rmSync(path.dirname(file), {recursive: true, force: true});
  } finally {
    await b.close();
  }
})().catch(e => { console.error(e); process.exit(1); });
