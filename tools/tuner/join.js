// Joins the page's script modules into the one script inline.js puts in the page, the worker's
// own script carried in it as text (the worker starts from a Blob of the module and that text).
//   node join.js PAGE_DIR OUT_DIR
'use strict';
const fs = require('fs');
const path = require('path');
const [dir, out] = process.argv.slice(2);
const read = f => fs.readFileSync(path.join(dir, f), 'utf8');
// In the order they lean on each other.
const MODULES = ['link.js', 'pieces.js', 'tuner.js'];
fs.mkdirSync(out, {recursive: true});
for (const f of ['template.html', 'tuner.css']) fs.writeFileSync(path.join(out, f), read(f));
const script = [`const KRV_WORKER_SOURCE = ${JSON.stringify(read('worker.js'))};\n`, ...MODULES.map(read)].join('\n');
fs.writeFileSync(path.join(out, 'tuner.js'), script);
