// The tuner's figures, measured in headless Chromium: a slider step redrawn (every chart, the
// table and the views) for the scripted drives of both hosts; then with one worker and with
// eight: a 64 MB capture read and drawn, a slider step on it and the page's longest wait while
// it is run again; a 256 MB capture opened; the modules' memory with a lap and after it is
// closed.
//   node bench.js ROOT PAGE [STEPS]
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const {execFileSync} = require('child_process');
const {launch, openPage} = require('./tests/browser.js');

const [root, html, stepsArg] = process.argv.slice(2);
const steps = Number(stepsArg || 200);

// A long session's capture by lap_gen.py (a recorded drive over and over), of about `mb` MB.
function capture(file, mb) {
  const code = 'import sys; sys.path.insert(0, sys.argv[1]); import lap_gen; ' +
    'print(lap_gen.write_capture(sys.argv[2], size=int(sys.argv[3])))';
  return Number(execFileSync('python3', ['-c', code, path.join(root, 'tools/replay'), file, String(mb << 20)], {encoding: 'utf8'}).trim());
}

const stats = xs => {
  const s = xs.slice().sort((a, b) => a - b);
  const q = p => s[Math.min(s.length - 1, Math.floor(p * s.length))];
  return `median ${q(0.5).toFixed(2)} ms, 95th ${q(0.95).toFixed(2)} ms, max ${s[s.length - 1].toFixed(2)} ms`;
};

// A lap's figures with `workers` workers (the page's address asks for them).
async function lapFigures(b, workers, file, rows, big, bigRows) {
  const page = await openPage(b.context, html, `?workers=${workers}`);
  await page.evaluate(() => window.krvTuner.extrasReady);
  const w = `${workers} worker${workers === 1 ? '' : 's'}`;
    const openLap = async (file, rows) => {
      if (await page.isVisible('#drop-lap')) await page.click('#drop-lap');
      await page.setInputFiles('#lap-file', file);
      await page.waitForFunction(n => window.krvTuner.lap && window.krvTuner.lap.rows === n && window.krvTuner.lastLapMs, rows, {timeout: 300000});
      return page.evaluate(() => { const t = window.krvTuner, v = t.lastLapMs; t.lastLapMs = 0; return v; });
    };
    const mb = fs.statSync(file).size / (1 << 20);
    for (let k = 0; k < 3; ++k) {
      const ms = await openLap(file, rows);
      console.log(`figure: tuner (${w}) ${mb.toFixed(1)} MB capture (${rows} frames) read and drawn: ${ms.toFixed(0)} ms`);
    }
    // A slider step on the lap; meanwhile a probe on the page's thread notes its longest wait
    // between two tasks: how long a key press made then would wait.
    const lapSteps = [], waits = [];
    await page.focus('[aria-label="MaxRollDeg slider"]');
    for (let i = 0; i < 21; ++i) {
      const n = await page.evaluate(() => {
        const t = window.krvTuner, ch = new MessageChannel();
        let last = performance.now();
        window.krvLongestWait = 0;
        ch.port1.onmessage = () => {
          const now = performance.now();
          window.krvLongestWait = Math.max(window.krvLongestWait, now - last);
          last = now;
          if (!window.krvProbeDone) ch.port2.postMessage(0);
        };
        window.krvProbeDone = false;
        ch.port2.postMessage(0);
        return t.redraws;
      });
      await page.keyboard.press(i % 2 ? 'ArrowLeft' : 'ArrowRight');
      await page.waitForFunction(k => window.krvTuner.redraws > k && !window.krvTuner.pending, n, {timeout: 60000});
      lapSteps.push(await page.evaluate(() => window.krvTuner.lastRedrawMs));
      waits.push(await page.evaluate(() => { window.krvProbeDone = true; return window.krvLongestWait; }));
    }
    console.log(`figure: tuner (${w}) slider step on that lap: ${stats(lapSteps)}`);
    console.log(`figure: tuner (${w}) of the last step: ${await page.evaluate(() => {
      const t = window.krvTuner.pool.timing, d = window.krvTuner.drawTiming, f = v => v.toFixed(1);
      return `replays done at ${f(t.replay)} ms, last piece joined at ${f(t.joined)} ms, samples in at ${f(t.done)} ms; ` +
        `table ${f(d.table)} ms, charts ${f(d.charts)} ms, views ${f(d.views)} ms; from the key press to the run's start ${f(window.krvTuner.lastInputWait)} ms`;
    })}`);
    console.log(`figure: tuner (${w}) page's longest wait while that lap is run again: ${stats(waits)}`);
    const memory = () => page.evaluate(async () => (await window.krvTuner.memoryInUse()).reduce((a, b) => a + b, 0));
    const held = await memory();
    await page.click('#drop-lap');
    let after = held;
    for (let k = 0; k < 200 && after > workers * (64 << 20); ++k) {
      await page.waitForTimeout(50);
      after = await memory();
    }
    console.log(`figure: tuner (${w}) module memory with that lap open ${(held / 1048576).toFixed(0)} MB, after it is closed ${(after / 1048576).toFixed(0)} MB (all workers)`);

    const bigMb = fs.statSync(big).size / (1 << 20);
    for (let k = 0; k < 2; ++k) {
      const ms = await openLap(big, bigRows);
      const o = await page.evaluate(() => window.krvTuner.pool.openTiming);
      console.log(`figure: tuner (${w}) ${bigMb.toFixed(1)} MB capture (${bigRows} frames) read and drawn: ${ms.toFixed(0)} ms ` +
        `(its pieces read at ${o.read.toFixed(0)} ms, its clock counted ${o.counted.toFixed(0)} ms after)`);
    }
  await page.close();
}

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

    await page.close();
    // The laps with one worker and with eight (each a page of its own), in the same run.
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'krv-bench-'));
    const file = path.join(dir, 'capture64.csv');
    const rows = capture(file, 64);
    const big = path.join(dir, 'capture256.csv');
    const bigRows = capture(big, 256);
    for (const workers of [1, 8]) await lapFigures(b, workers, file, rows, big, bigRows);
    fs.rmSync(dir, {recursive: true, force: true});
  } finally {
    await b.close();
  }
})().catch(e => { console.error(e); process.exit(1); });
