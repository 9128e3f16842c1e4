// A lap in pieces across the page's workers against one worker and against the native build:
// what reading it said, every figure and sample as bits, and the table, for laps that join, laps
// whose pieces cannot join (too short a warm-up), key presses, a clock that goes back and
// jumps, and rows the reader passes over in a later piece.
//   node pieces_test.js ROOT PAGE NATIVE_TUNER_DUMP
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const {execFileSync} = require('child_process');
const {launch, openPage} = require('./browser.js');
const {differences} = require('./cases.js');

const [root, html, native] = process.argv.slice(2);
let failed = 0;
function check(ok, what, detail) {
  if (!ok) failed++;
  console.log(`${ok ? 'ok' : 'FAIL'}: ${what}${!ok && detail ? `\n  ${detail}` : ''}`);
}

// Captures by lap_gen.py, each line changed by `edit(lines)` (the rows after the two head lines).
function capture(dir, name, host, rows, edit = l => l) {
  const file = path.join(dir, name);
  const code = 'import sys; sys.path.insert(0, sys.argv[1]); import lap_gen; ' +
    'lap_gen.write_capture(sys.argv[2], host=sys.argv[3], rows=int(sys.argv[4]))';
  execFileSync('python3', ['-c', code, path.join(root, 'tools/replay'), file, host, String(rows)]);
  const [mark, header, ...lines] = fs.readFileSync(file, 'latin1').split('\n');
  const body = edit(lines.filter(l => l));
  fs.writeFileSync(file, [mark, header, ...body].join('\n') + (body.cut ? '' : '\n'), 'latin1');
  return file;
}
const withTime = (lines, i, t) => { lines[i] = [t, ...lines[i].split(',').slice(1)].join(','); return lines; };

// What the page showed, in the native dump's words.
function pageText(page) {
  return page.evaluate(() => {
    const t = window.krvTuner, r = t.lapRead, res = t.result;
    const f = new Float32Array(1), u = new Uint32Array(f.buffer);
    const bits = v => { f[0] = typeof v === 'string' ? (v === 'nan' ? NaN : v === 'inf' ? Infinity : -Infinity) : v; return ' ' + u[0].toString(16).padStart(8, '0'); };
    let out = JSON.stringify({ok: true, host: r.host, rows: r.rows, keyMarks: r.keyMarks, notes: r.notes, warnings: r.warnings}) + '\n';
    for (const o of res.outcomes.filter(o => o.source >= 1)) {
      const g = o.figures;
      out += `figures ${o.source}` + [g.peak, g.mean, g.steady, g.rise90, g.overshoot, g.unwind, g.horizonMin, g.horizonMax].map(bits).join('');
      for (const w of g.warnings) out += ` | ${w}`;
      out += '\n';
      for (let k = 0; k < o.count; ++k) {
        for (let j = 0; j < 5; ++j) out += bits(t.series[o.offset + k * 5 + j]);
        out += '\n';
      }
    }
    return {text: out + res.table, runOn: t.pool.runOn, dropped: t.pool.dropped, pieces: t.pool.used.length, tuned: Array.from(t.tunedBytes())};
  });
}

(async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'krv-pieces-'));
  const keys = lines => {
    for (const [at, what] of [[9000, "the game's view"], [9300, "the plug-in's view"], [15000, "the game's view"], [15010, "the plug-in's view"]])
      lines.splice(at, 0, `# key: ${what}, the INI's settings`);
    return lines;
  };
  const irregular = lines => {
    // Each first of its kind in a later piece: named by its line in the whole file.
    withTime(lines, 9000, '1');           // back (then a jump)
    withTime(lines, 11000, '90000');      // a leap, then on from it
    lines[10000] = lines[10000].replace(/,[^,]*$/, ',nan');  // not a number
    lines.push(lines[lines.length - 1].slice(0, 30));
    lines.cut = true;                     // the game ended mid-line
    return lines;
  };
  const laps = [
    ['a lap of host A', capture(dir, 'a.csv', 'a', 20000)],
    ['a lap of host B with key presses', capture(dir, 'b.csv', 'b', 20000, keys)],
    ['a lap whose clock goes back and leaps, cut at its end', capture(dir, 'odd.csv', 'a', 16000, irregular)],
  ];
  // [what, the page's address asks, pieces at least, whether some must be run again, slider
  // steps pressed at once (each drops the run the one before started)]
  const ways = [
    ['one worker', '?workers=1', 1, false, 1],
    ['four workers', '?workers=4&pieceBytes=65536', 4, false, 1],
    ['four workers, steps pressed faster than drawn', '?workers=4&pieceBytes=65536', 4, false, 6],
    ['four workers, a warm-up too short to join', '?workers=4&pieceBytes=65536&warmRows=3', 4, true, 1],
  ];
  const bad = capture(dir, 'bad.csv', 'a', 20000, lines => { lines[15000] = lines[15000].replace(',', ',x'); return lines; });
  const nativeDump = native;
  const bigA = capture(dir, 'long.csv', 'a', 300000);
  const ini = path.join(dir, 'file.ini');
  fs.copyFileSync(path.join(root, 'dist-src/KRV.CameraMod.ini'), ini);
  const b = await launch();
  try {
    for (const [way, ask, pieces, runOn, steps] of ways) {
      const page = await openPage(b.context, html, ask);
      await page.setInputFiles('#ini-file', ini);
      await page.waitForFunction(() => !window.krvTuner.pending, null, {timeout: 30000});
      for (const [what, file] of laps) {
        if (await page.isVisible('#drop-lap')) await page.click('#drop-lap');
        await page.setInputFiles('#lap-file', file);
        await page.waitForFunction(n => window.krvTuner.lap && window.krvTuner.lap.name === n && !window.krvTuner.pending, path.basename(file), {timeout: 120000});
        // Slider steps, so that the file and the compared file differ; what is drawn at the end
        // is the last step's.
        await page.focus('[aria-label="MaxRollDeg slider"]');
        const n = await page.evaluate(() => window.krvTuner.redraws);
        for (let k = 0; k < steps; ++k) await page.keyboard.press('ArrowRight', {delay: 0});
        await page.waitForFunction(k => window.krvTuner.redraws > k && !window.krvTuner.pending, n, {timeout: 120000});
        const got = await pageText(page);
        const tuned = path.join(dir, 'tuned.ini');
        fs.writeFileSync(tuned, Buffer.from(got.tuned));
        const want = execFileSync(native, ['lap', file, tuned, ini], {encoding: 'utf8', maxBuffer: 1 << 28});
        // The page's module names the lap by its own file (the page shows the player's name).
        const strip = s => s.split(file).join('LAP').split('/krv/lap/lap.csv').join('LAP').replace(/settings: \S+/g, 'settings: FILE')
          .replace(/^lap \S+ +(?=[AB] \|)/gm, 'lap LAP ');
        const diff = differences(strip(want), strip(got.text));
        check(strip(want) === strip(got.text), `${what}, ${way} (${got.pieces} pieces, ${got.runOn} run again, ${got.dropped} runs dropped for a newer step): as the native build, bit for bit`, diff.slice(0, 6).join('\n  '));
        check(got.pieces >= pieces, `${what}, ${way}: in at least ${pieces} pieces`, `${got.pieces}`);
        check(runOn ? got.runOn > 0 : got.runOn === 0, `${what}, ${way}: ${runOn ? 'pieces that cannot join are run again' : 'every piece joins'}`, `${got.runOn} run again`);
      }
      // A bad row in a later piece: refused, named by its line in the whole file.
      if (await page.isVisible('#drop-lap')) await page.click('#drop-lap');
      await page.setInputFiles('#lap-file', bad);
      await page.waitForFunction(() => !document.getElementById('message').hidden && /bad\.csv/.test(document.getElementById('message').textContent), null, {timeout: 60000});
      const said = await page.evaluate(() => document.getElementById('message').textContent);
      const nativeSaid = JSON.parse(execFileSync(nativeDump, ['lap', bad, ini], {encoding: 'utf8'}).split('\n')[0]).message.split(bad).join('bad.csv');
      check(said.includes(nativeSaid), `a bad row at line 15003, ${way}: "${nativeSaid}"`, said);
      // A lap that grows the modules' memory closed, and the same opened again as soon as the
      // page lets it, some milliseconds later each time: a module given back meanwhile must not
      // be the one the lap is being read into.
      if (steps === 1 && !runOn) {
        if (await page.isVisible('#drop-lap')) await page.click('#drop-lap');
        await page.evaluate(() => document.getElementById('lap-file').addEventListener('change', ev => { window.krvKept = ev.target.files[0]; }, {capture: true}));
        await page.setInputFiles('#lap-file', bigA);
        await page.waitForFunction(() => window.krvTuner.lap && !window.krvTuner.pending, null, {timeout: 60000});
        const lost = await page.evaluate(async () => {
          const t = window.krvTuner, file = window.krvKept, lost = [];
          for (const ms of [0, 1, 2, 3, 5, 8, 12, 20, 40]) {
            t.closeLap();
            await new Promise(r => setTimeout(r, ms));
            await t.openLap(file);
            if (!t.lap) lost.push(`${ms} ms: ${document.getElementById('message').textContent || 'nothing said'}`);
          }
          return lost;
        });
        check(lost.length === 0, `${way}: a long lap closed and opened again at once is shown, every time`, lost.join('; '));
      }
      if (page.krvFaults.length) check(false, `${way}: the page reported no fault`, page.krvFaults.join('; '));
      await page.close();
    }
  } finally {
    await b.close();
    fs.rmSync(dir, {recursive: true, force: true});
  }
  process.exit(failed ? 1 : 0);
})().catch(e => { console.error(e); process.exit(1); });
