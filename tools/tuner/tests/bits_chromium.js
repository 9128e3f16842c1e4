// The page's module in Chromium against the native build: every figure, sample and matrix, as bits.
//   node bits_chromium.js ROOT PAGE NATIVE_TUNER_DUMP NATIVE_PREVIEW
'use strict';
const fs = require('fs');
const path = require('path');
const {execFileSync} = require('child_process');
const {launch, openPage} = require('./browser.js');
const {bitCases, differences, countFloats} = require('./cases.js');

const [root, html, native] = process.argv.slice(2);

(async () => {
  const b = await launch();
  let failed = 0, floats = 0, matrices = 0;
  try {
    const page = await openPage(b.context, html);
    const cases = bitCases(root);
    for (const c of cases) {
      const want = execFileSync(native, c.args, {encoding: 'utf8', maxBuffer: 1 << 28});
      // The same files inside the page's own file system, the same call.
      const files = c.args.slice(1).filter(a => fs.existsSync(a));
      const content = Object.fromEntries(files.map(f => [f, fs.readFileSync(f).toString('latin1')]));
      const got = await page.evaluate(async ({args, content}) => {
        const link = window.krvTuner.link;
        const at = {};
        for (const [i, f] of Object.keys(content).entries()) {
          const p = `/krv/bits${i}_${f.split('/').pop()}`;
          await link.write(p, Uint8Array.from(content[f], ch => ch.charCodeAt(0)));
          at[f] = p;
        }
        const a = args.map(x => at[x] || x);
        if (a[0] === 'preview') return link.call('dumpPreview', a[1]);
        if (a[0] === 'ini') return link.call('dumpIni', a[1]);
        return link.call('dumpTrace', a[1], a[2].charCodeAt(0), a[3] || '');
      }, {args: c.args, content});
      // The dump names no path but a preview's table, which names the files.
      const strip = s => s.replace(/settings: \S+/g, 'settings: FILE');
      if (strip(want) !== strip(got) || want.startsWith('error:')) {
        failed++;
        console.log(`FAIL ${c.name}:\n  ${differences(strip(want), strip(got)).join('\n  ')}`);
      }
      const n = countFloats(want);
      floats += n.floats;
      matrices += n.rows;
    }
    if (page.krvFaults.length) { failed++; console.log(`FAIL: the page reported ${page.krvFaults.join('; ')}`); }
    console.log(`wasm-chromium-vs-native: ${cases.length} cases, ${matrices} matrices, ${floats} floats, ${failed} cases differ`);
  } finally {
    await b.close();
  }
  process.exit(failed ? 1 : 0);
})().catch(e => { console.error(e); process.exit(1); });
