// Builds the tuner's one self-contained page: the template with its style, the module (the
// wasm already inside it), the shipped INI and the page's script inlined.
//   node inline.js PAGE_DIR MODULE_JS SHIPPED_INI OUT_HTML
'use strict';
const fs = require('fs');
const path = require('path');
const [dir, moduleJs, shippedIni, out] = process.argv.slice(2);
const read = f => fs.readFileSync(f, 'utf8');
// Nothing inlined may close the script element it sits in.
const script = s => s.replace(/<\/(script)/gi, '<\\/$1').replace(/<!--/g, '<\\!--');
const parts = {
  '/*STYLE*/': read(path.join(dir, 'tuner.css')),
  '/*MODULE*/': script(read(moduleJs)),
  '/*SHIPPED_INI*/': script(JSON.stringify(read(shippedIni))),
  '/*SCRIPT*/': script(read(path.join(dir, 'tuner.js'))),
};
let html = read(path.join(dir, 'template.html'));
for (const [mark, text] of Object.entries(parts)) {
  const at = html.indexOf(mark);
  if (at < 0) throw new Error(`${mark} missing from the template`);
  html = html.slice(0, at) + text + html.slice(at + mark.length);
}
fs.writeFileSync(out + '.tmp', html);
fs.renameSync(out + '.tmp', out);
