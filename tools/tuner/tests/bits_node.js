// The wasm build (in Node) against the native build: every figure, sample and matrix the tuner
// shows, compared as bits.
//   node bits_node.js ROOT NATIVE_TUNER_DUMP WASM_TUNER_DUMP_JS
'use strict';
const {execFileSync} = require('child_process');
const {bitCases, differences, countFloats} = require('./cases.js');

const [root, native, wasm] = process.argv.slice(2);
let failed = 0, floats = 0, matrices = 0;
const cases = bitCases(root);
for (const c of cases) {
  const run = (cmd, args) => execFileSync(cmd, args, {encoding: 'utf8', maxBuffer: 1 << 28});
  const a = run(native, c.args);
  const b = run(process.execPath, [wasm, ...c.args]);
  if (a !== b || a.startsWith('error:')) {
    failed++;
    console.log(`FAIL ${c.name}:\n  ${differences(a, b).join('\n  ') || a.slice(0, 200)}`);
  }
  const n = countFloats(a);
  floats += n.floats;
  matrices += n.rows;
}
console.log(`wasm-node-vs-native: ${cases.length} cases, ${matrices} matrices, ${floats} floats, ${failed} cases differ`);
process.exit(failed ? 1 : 0);
