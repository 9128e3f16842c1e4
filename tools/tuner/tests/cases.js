// The cases the wasm build is held to the native build on: every preview fixture and the shipped
// file through the scripted drives, every trace through its host's detour with the defaults and
// with each fixture, every fixture through the reader.
'use strict';
const fs = require('fs');
const path = require('path');

function bitCases(root) {
  const inis = [path.join(root, 'dist-src/KRV.CameraMod.ini')];
  const pre = path.join(root, 'tests/data/preview');
  for (const f of fs.readdirSync(pre).sort()) if (f.endsWith('.ini')) inis.push(path.join(pre, f));
  const traces = [];
  const tr = path.join(root, 'tests/data/traces');
  for (const f of fs.readdirSync(tr).sort()) {
    const m = /^([ab])_.*\.csv$/.exec(f);
    if (m) traces.push({file: path.join(tr, f), host: m[1]});
  }
  const cases = [];
  for (const ini of inis) cases.push({name: `preview ${path.basename(ini)}`, args: ['preview', ini]});
  for (const ini of inis) cases.push({name: `ini ${path.basename(ini)}`, args: ['ini', ini]});
  for (const t of traces) {
    cases.push({name: `trace ${path.basename(t.file)}`, args: ['trace', t.file, t.host]});
    for (const ini of inis.slice(1))
      cases.push({name: `trace ${path.basename(t.file)} ${path.basename(ini)}`, args: ['trace', t.file, t.host, ini]});
  }
  return cases;
}

// Lines of two dumps that differ, at most `limit` of them.
function differences(a, b, limit = 5) {
  const x = a.split('\n'), y = b.split('\n');
  const out = [];
  for (let i = 0; i < Math.max(x.length, y.length) && out.length < limit; ++i)
    if (x[i] !== y[i]) out.push(`line ${i + 1}: native ${JSON.stringify(x[i])} wasm ${JSON.stringify(y[i])}`);
  return out;
}

// Matrices (trace output rows) and floats in a dump, for the figures line.
function countFloats(dump) {
  let floats = 0, rows = 0;
  for (const line of dump.split('\n')) {
    const n = (line.match(/ [0-9a-f]{8}\b/g) || []).length;
    floats += n;
    if (line.includes(' |')) rows++;
  }
  return {floats, rows};
}

module.exports = {bitCases, differences, countFloats};
