// Builds the tuner's one self-contained page: the template with its style, the module (the
// wasm already inside it), the shipped INI and the page's script inlined, and the page's
// Content-Security-Policy, which lets run only those scripts (by their hashes) and lets the page
// reach nothing outside itself.
//   node inline.js PAGE_DIR MODULE_JS SHIPPED_INI OUT_HTML
'use strict';
const crypto = require('crypto');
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

// The hash of each script element's text as the browser reads it (HTML takes CR LF and CR as LF).
function scriptHashes(page) {
  const hashes = [];
  for (const m of page.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi)) {
    if (/\bsrc\s*=/i.test(m[1])) throw new Error(`a script with a src (${m[0].slice(0, 80)}): the page holds its scripts itself`);
    const text = m[2].replace(/\r\n?/g, '\n');
    hashes.push(`'sha256-${crypto.createHash('sha256').update(text, 'utf8').digest('base64')}'`);
  }
  if (!hashes.length) throw new Error('no script in the page');
  return [...new Set(hashes)];
}

// Handlers in attributes would not run under the policy: say so at build time.
const markup = html.replace(/<script\b[^>]*>[\s\S]*?<\/script\s*>/gi, '').replace(/<style\b[^>]*>[\s\S]*?<\/style\s*>/gi, '');
const handler = markup.match(/<[a-z][^>]*\son[a-z]+\s*=/i);
if (handler) throw new Error(`an event handler in the markup (${handler[0].slice(0, 80)}): add it from the script`);

// Scripts by hash, and WebAssembly compiled from bytes; workers only from blob: URLs the page
// makes; images only from its own data: and blob: URLs; no frame, object, form or base. The
// module (one file, the wasm as a data: URL) fetches that data: URL first, which reaches nothing
// outside the page: connect-src allows it and no scheme beyond it.
const policy = [
  "default-src 'none'",
  `script-src ${scriptHashes(html).join(' ')} 'wasm-unsafe-eval'`,
  "style-src 'unsafe-inline'",
  'img-src data: blob:',
  'connect-src data:',
  'worker-src blob:',
  "base-uri 'none'",
  "form-action 'none'",
].join('; ');
const cspMark = '/*CSP*/';
const meta = html.match(/<meta http-equiv="Content-Security-Policy" content="([^"]*)">/);
if (!meta || meta[1] !== cspMark) throw new Error(`the template's Content-Security-Policy <meta> must read content="${cspMark}"`);
if (html.indexOf(meta[0]) > html.search(/<script\b/i)) throw new Error('the Content-Security-Policy <meta> must come before every script');
html = html.replace(meta[0], meta[0].replace(cspMark, policy));

fs.writeFileSync(out + '.tmp', html);
fs.renameSync(out + '.tmp', out);
