// The tuner page. Every camera figure comes from the plug-in's own code (the module above, built
// from the DLL's sources); this script only edits the INI text, lays out sliders and draws.
'use strict';

const FILE_INI = '/krv/file.ini';    // the file as opened (or the shipped one): drawn faintly
const TUNED_INI = '/krv/tuned.ini';  // the file with the sliders' changes: what the page shows
const MAX_INI_BYTES = 1 << 20;       // far more than any settings file
const LAP_PATH = '/krv/lap/lap.csv'; // the lap as the module reads it; its messages get the file's own name
const MAX_LAP_BYTES = 768 * 1048576; // the largest capture the page is known to hold
const MODULE_MEMORY = 2048 * 1048576; // the module's cap (its link's MAXIMUM_MEMORY)
const MODULE_START_MEMORY = 64 * 1048576; // its INITIAL_MEMORY
// How many workers replay a lap (one piece each): the machine's cores, up to eight, unless the
// page's address asks for `?workers=N` (and `pieceBytes=B`, the smallest piece; `warmRows=R`,
// the rows replayed before a piece's own).
const PAGE_ASKS = new URLSearchParams(location.search);
const WORKERS = Math.max(1, Math.min(16, Number(PAGE_ASKS.get('workers')) || Math.min(8, navigator.hardwareConcurrency || 1)));
const LEAST_PIECE = Math.max(1, Number(PAGE_ASKS.get('pieceBytes')) || LEAST_PIECE_BYTES);
const PIECE_WARM_ROWS = PAGE_ASKS.has('warmRows') ? Math.max(0, Number(PAGE_ASKS.get('warmRows')) || 0) : WARM_ROWS;
const mib = n => `${(n / 1048576).toFixed(n < 10 * 1048576 ? 1 : 0)} MB`;
const HOST_COLOUR = {A: '#1f5fbf', B: '#d9480f'};
// Where the two hosts' curves lie on each other, B's dashes let A's line show through.
const HOST_DASH = {A: [], B: [7, 4]};
const KRV_TRACE_HEADER = 't,tick,eye_x,eye_y,eye_z,target_x,target_y,target_z,up_x,up_y,up_z,' +
  'm0,m1,m2,m3,m4,m5,m6,m7,m8,m9,m10,m11,m12,m13,m14,m15';

const $ = id => document.getElementById(id);

// ---- the INI as text: lines kept byte for byte, values replaced in place ----

function splitLines(text) {
  const lines = [];
  const re = /([^\r\n]*)(\r\n|\r|\n|$)/g;
  let m;
  while ((m = re.exec(text)) !== null) {
    if (m[0] === '') break;
    lines.push({body: m[1], end: m[2]});
  }
  return lines;
}

// The reader's white space: the C spaces and Ctrl-Z.
const SPACE = /^[ \t\n\v\f\r\x1a]+|[ \t\n\v\f\r\x1a]+$/g;
const trim = s => s.replace(SPACE, '');
const sameName = (a, b) => a.replace(/[A-Z]/g, c => c.toLowerCase()) === b.replace(/[A-Z]/g, c => c.toLowerCase());

function sectionOf(body) {
  const t = trim(body);
  if (!t.startsWith('[')) return null;
  const close = t.lastIndexOf(']');
  if (close < 0) return null;
  return trim(t.slice(1, close));
}

function dominantEnd(lines) {
  const count = {};
  for (const l of lines) if (l.end) count[l.end] = (count[l.end] || 0) + 1;
  let best = '\r\n', n = -1;
  for (const [e, c] of Object.entries(count)) if (c > n) { best = e; n = c; }
  return best;
}

// The number at the start of a value as the reader converts it (sign, inf, nan, hex or decimal
// with exponent): what follows it, a modder's "; was 6", is no part of the value and is kept.
const LEADING_NUMBER = /^[+-]?(?:inf(?:inity)?|nan|0x(?:[0-9a-f]+\.?[0-9a-f]*|\.[0-9a-f]+)(?:p[+-]?\d+)?|(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?)/i;

// The value part of a line (after its '=') with `value` in place: the spaces around it, its
// quotes and, for a number, the text after the number stay as they were.
function replaceValue(rest, value, kind, keepTail) {
  const lead = /^[ \t\v\f\x1a]*/.exec(rest)[0];
  let body = rest.slice(lead.length);
  const trail = /[ \t\v\f\x1a]*$/.exec(body)[0];
  body = body.slice(0, body.length - trail.length);
  const q = body.length >= 2 && (body[0] === '"' || body[0] === "'") && body[body.length - 1] === body[0] ? body[0] : '';
  if (q) body = body.slice(1, -1);
  let tail = '';
  if (kind !== 'text' && keepTail) {
    const m = LEADING_NUMBER.exec(body);
    tail = m ? body.slice(m[0].length) : '';
  }
  return lead + q + value + tail + q + trail;
}

// `text` with each change {section, key, value, kind} written as the reader will find it: the
// first key of that name in the first section of that name is rewritten in place; a missing key
// goes after the last line of that section, a missing section at the end.
function applyChanges(text, changes) {
  const lines = splitLines(text);
  const eol = dominantEnd(lines);
  for (const c of changes) {
    let inFirst = false, seen = false, lastLine = -1, done = false;
    for (let i = 0; i < lines.length && !done; ++i) {
      const name = sectionOf(lines[i].body);
      if (name !== null) {
        if (inFirst) break;
        if (!seen && sameName(name, c.section)) { inFirst = true; seen = true; lastLine = i; }
        continue;
      }
      if (!inFirst) continue;
      if (trim(lines[i].body) !== '') lastLine = i;
      const eq = lines[i].body.indexOf('=');
      const key = trim(eq < 0 ? lines[i].body : lines[i].body.slice(0, eq));
      if (sameName(key, c.key)) {
        lines[i].body = eq < 0 ? `${lines[i].body}=${c.value}`
          : lines[i].body.slice(0, eq + 1) + replaceValue(lines[i].body.slice(eq + 1), c.value, c.kind, c.keepTail !== false);
        done = true;
      }
    }
    if (done) continue;
    const line = {body: `${c.key}=${c.value}`, end: eol};
    if (seen) {
      if (!lines[lastLine].end) lines[lastLine].end = eol;
      lines.splice(lastLine + 1, 0, line);
    } else {
      if (lines.length && !lines[lines.length - 1].end) lines[lines.length - 1].end = eol;
      lines.push({body: `[${c.section}]`, end: eol}, line);
    }
  }
  return lines.map(l => l.body + l.end).join('');
}

// Code page 1252, in which the plug-in's reader hands values back: bytes 0x80 to 0x9F; every
// other byte is its own code point.
const CP1252_HIGH = [0x20AC, 0x81, 0x201A, 0x192, 0x201E, 0x2026, 0x2020, 0x2021, 0x2C6, 0x2030, 0x160,
  0x2039, 0x152, 0x8D, 0x17D, 0x8F, 0x90, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
  0x2013, 0x2014, 0x2DC, 0x2122, 0x161, 0x203A, 0x153, 0x9D, 0x17E, 0x178];
const fromCp1252 = s => s.replace(/[\x80-\x9f]/g, c => String.fromCharCode(CP1252_HIGH[c.charCodeAt(0) - 0x80]));
function cp1252Byte(ch) {
  const u = ch.codePointAt(0);
  if (u < 0x80 || (u >= 0xa0 && u <= 0xff)) return u;
  const at = CP1252_HIGH.indexOf(u);
  return at < 0 ? -1 : 0x80 + at;
}
// The first character of `text` the plug-in cannot read back as itself, or null.
function foreignCharacter(text) {
  for (const ch of text) if (cp1252Byte(ch) < 0) return ch;
  return null;
}
// A typed text as it goes into the file's text: a file without a mark is bytes in the code page
// (one character a byte here), the others hold it as it is.
const toFileText = (encoding, text) => (encoding === 'bytes'
  ? Array.from(text, ch => String.fromCharCode(cp1252Byte(ch))).join('') : text);

// The file's text by its byte-order mark, as the reader takes it (UTF-8 and UTF-16 by their
// marks, any other file as bytes: one character a byte), and back in the same form, every
// byte as it came: a byte that is no UTF-8 travels as the lone unit U+DC00 + byte (U+DC80 to
// U+DCFF), a UTF-16 unit as itself, an odd last byte as a byte of its own.
function decodeIni(bytes) {
  const has = (...m) => m.every((b, i) => bytes[i] === b);
  const units = [];
  let encoding = 'bytes', odd = null;
  if (has(0xff, 0xfe) || has(0xfe, 0xff)) {
    encoding = bytes[0] === 0xff ? 'utf-16le' : 'utf-16be';
    const le = encoding === 'utf-16le';
    for (let i = 2; i + 1 < bytes.length; i += 2) units.push(le ? bytes[i] | bytes[i + 1] << 8 : bytes[i] << 8 | bytes[i + 1]);
    if (bytes.length % 2) odd = bytes[bytes.length - 1];
  } else if (has(0xef, 0xbb, 0xbf)) {
    encoding = 'utf-8';
    for (let i = 3; i < bytes.length;) {
      const n = utf8Length(bytes, i);
      if (n === 0) { units.push(0xdc00 + bytes[i]); ++i; continue; }
      let u = n === 1 ? bytes[i] : bytes[i] & (0xff >> (n + 1));
      for (let k = 1; k < n; ++k) u = u << 6 | bytes[i + k] & 0x3f;
      if (u >= 0x10000) units.push(0xd800 + ((u - 0x10000) >> 10), 0xdc00 + ((u - 0x10000) & 0x3ff));
      else units.push(u);
      i += n;
    }
  } else {
    for (const b of bytes) units.push(b);
  }
  let text = '';
  for (let i = 0; i < units.length; i += 8192) text += String.fromCharCode.apply(null, units.slice(i, i + 8192));
  return {encoding, text, odd};
}
// The length of the well-formed UTF-8 sequence at `i`, or 0.
function utf8Length(b, i) {
  const c = b[i];
  const cont = k => i + k < b.length && (b[i + k] & 0xc0) === 0x80;
  if (c < 0x80) return 1;
  if (c >= 0xc2 && c <= 0xdf) return cont(1) ? 2 : 0;
  if (c >= 0xe0 && c <= 0xef) {
    const lo = c === 0xe0 ? 0xa0 : 0x80, hi = c === 0xed ? 0x9f : 0xbf;
    return b[i + 1] >= lo && b[i + 1] <= hi && cont(2) ? 3 : 0;
  }
  if (c >= 0xf0 && c <= 0xf4) {
    const lo = c === 0xf0 ? 0x90 : 0x80, hi = c === 0xf4 ? 0x8f : 0xbf;
    return b[i + 1] >= lo && b[i + 1] <= hi && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}
function encodeIni(encoding, text, odd = null) {
  const out = [];
  if (encoding === 'utf-8') {
    out.push(0xef, 0xbb, 0xbf);
    for (let i = 0; i < text.length; ++i) {
      let u = text.charCodeAt(i);
      if (u >= 0xdc80 && u <= 0xdcff) { out.push(u - 0xdc00); continue; }
      if ((u & 0xfc00) === 0xd800 && i + 1 < text.length && (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00)
        u = 0x10000 + ((u - 0xd800) << 10) + (text.charCodeAt(++i) - 0xdc00);
      if (u < 0x80) out.push(u);
      else if (u < 0x800) out.push(0xc0 | u >> 6, 0x80 | u & 0x3f);
      else if (u < 0x10000) out.push(0xe0 | u >> 12, 0x80 | u >> 6 & 0x3f, 0x80 | u & 0x3f);
      else out.push(0xf0 | u >> 18, 0x80 | u >> 12 & 0x3f, 0x80 | u >> 6 & 0x3f, 0x80 | u & 0x3f);
    }
  } else if (encoding === 'utf-16le' || encoding === 'utf-16be') {
    const le = encoding === 'utf-16le';
    out.push(...(le ? [0xff, 0xfe] : [0xfe, 0xff]));
    for (let i = 0; i < text.length; ++i) {
      const c = text.charCodeAt(i);
      if (le) out.push(c & 0xff, c >> 8); else out.push(c >> 8, c & 0xff);
    }
    if (odd !== null) out.push(odd);
  } else {
    for (let i = 0; i < text.length; ++i) out.push(text.charCodeAt(i));
  }
  return Uint8Array.from(out);
}

// A file the page will not take as settings: the line that shows it, or null.
function notAnIni(bytes, text) {
  if (bytes.length > MAX_INI_BYTES) return `it is ${bytes.length} bytes long, far more than a settings file`;
  if (bytes.indexOf(0) >= 0 && !(bytes[0] === 0xff && bytes[1] === 0xfe) && !(bytes[0] === 0xfe && bytes[1] === 0xff))
    return `line ${lineOfOffset(bytes, bytes.indexOf(0))} holds a zero byte: it is no text file`;
  const lines = splitLines(text);
  for (let i = 0; i < lines.length; ++i) {
    const t = trim(lines[i].body.replace(/^\ufeff/, ''));
    if (t === '' || t.startsWith(';') || t.startsWith('#') || sectionOf(t) !== null || t.includes('=')) continue;
    return `line ${i + 1} is neither a [section], a key=value nor a ; comment: ${shorten(t)}`;
  }
  return null;
}

function lineOfOffset(bytes, at) {
  let n = 1;
  for (let i = 0; i < at; ++i) if (bytes[i] === 10) ++n;
  return n;
}
const shorten = s => (s.length > 60 ? s.slice(0, 60) + '…' : s).replace(/[\x00-\x1f\x7f]/g, '?');

// ---- what the shipped INI says of each key: its section order, help line, unit and range ----

function describeKeys(keys, shipped) {
  const lines = splitLines(shipped);
  const info = {}, order = [];
  let section = '', comments = [];
  for (const l of lines) {
    const t = trim(l.body);
    const s = sectionOf(t);
    if (s !== null) { section = s; if (!order.includes(s)) order.push(s); comments = []; continue; }
    if (t.startsWith(';')) { comments.push(trim(t.slice(1))); continue; }
    const eq = t.indexOf('=');
    if (eq > 0) info[`${section}.${trim(t.slice(0, eq))}`.toLowerCase()] = comments.slice();
    comments = [];
  }
  for (const k of keys) if (!order.includes(k.section)) order.push(k.section);
  const clamps = {};
  for (const k of keys) {
    const help = (info[`${k.section}.${k.key}`.toLowerCase()] || []).join(' ');
    const c = clamps[k.section] = clamps[k.section] || {};
    const below = /below ([\d.]+) acts as/.exec(help), above = /above ([\d.]+) acts as/.exec(help);
    if (below) c.below = Number(below[1]);
    if (above) c.above = Number(above[1]);
  }
  return keys.map(k => {
    const notes = info[`${k.section}.${k.key}`.toLowerCase()] || [];
    const help = notes.join(' ');
    // The unit closes the help: "... (degrees per second)."
    const closing = /\(([^()]*)\)\.?$/.exec(help);
    const last = closing ? closing[1] : '';
    const span = /(-?[\d.]+)\s+to\s+(-?[\d.]+)/.exec(help);
    let unit = last.split(';')[0].trim();
    if (/^-?[\d.]+\s+to\s+/.test(unit)) unit = '';
    if (!unit) { const inUnit = /\bin ([A-Za-z]+) \(/.exec(help); if (inUnit) unit = inUnit[1]; }
    if (k.kind === 'text') unit = '';  // a name or a key: what its help ends with is an example
    const def = typeof k.default === 'number' ? k.default : 0;
    let min = 0, max;
    if (k.kind === 'switch') { max = 1; }
    else if (span) { min = Number(span[1]); max = Number(span[2]); }
    else if (/fraction/.test(unit)) { max = 1; }
    else { max = def > 0 ? niceCeil(def * 3) : 1; }
    if (def > max) max = niceCeil(def * 2);
    // "below 0.65 acts as 0.65": the track spans what acts in that section (the keys' helps
    // name its two ends), and the default.
    const below = /below ([\d.]+) acts as/.exec(help), above = /above ([\d.]+) acts as/.exec(help);
    if (below || above) {
      const c = clamps[k.section];
      min = Number(fmt(Math.min(c.below !== undefined ? c.below : min, def)));
      max = Number(fmt(Math.max(c.above !== undefined ? c.above : max, def)));
    }
    const step = k.kind === 'switch' ? 1 : niceStep((max - min) / 1000);
    const useful = below ? `below ${below[1]} acts as ${below[1]}` : above ? `above ${above[1]} acts as ${above[1]}` : '';
    const keyName = k.kind === 'text' && /Key$/.test(k.key);
    return Object.assign({}, k, {help, unit, min, max, step, useful, keyName, sectionRank: order.indexOf(k.section)});
  });
}
function niceCeil(v) {
  const p = Math.pow(10, Math.floor(Math.log10(v)));
  for (const m of [1, 2, 2.5, 5, 10]) if (m * p >= v) return m * p;
  return 10 * p;
}
function niceStep(v) {
  const p = Math.pow(10, Math.floor(Math.log10(v)));
  return [1, 2, 5, 10].map(m => m * p).find(s => s >= v);
}
const num = v => (typeof v === 'string' ? (v === 'nan' ? NaN : v === 'inf' ? Infinity : v === '-inf' ? -Infinity : Number(v)) : v);

// ---- the page ----

class Tuner {
  constructor() {
    this.fileName = 'KRV.CameraMod.ini (shipped)';
    this.handle = null;      // the player's file, where the browser lets the page write it
    this.changes = new Map(); // key index -> text written
    this.lap = null;
    this.undoList = [];
    this.redoList = [];
    this.keyNames = new Map();  // a key setting's text -> what the plug-in makes of it
    this.wantRedraw = false;
    this.drawing = false;
    this.reading = false;
    this.inputAt = null;  // when the first change since the last redraw came
    this.frameWait = 0;   // the redraw's waits for the display's next frame since then
    this.redraws = 0;
    this.lastRedrawMs = 0;
    this.time = 0;
    this.playing = false;
    this.link = this.startLink();
    this.extras = [];  // the other workers, each with a piece of an open lap
    this.pool = null;
  }

  // The module started, the keys laid out and the shipped file read.
  async begin() {
    await this.link.started;
    const cores = navigator.hardwareConcurrency || 1;
    $('machine').textContent = WORKERS === 1
      ? `the camera code runs in 1 worker, beside the page; this machine has ${cores} core${cores === 1 ? '' : 's'}`
      : `the camera code runs beside the page: a lap in ${WORKERS} workers, a piece each, the files in one more; this machine has ${cores} core${cores === 1 ? '' : 's'}`;
    this.keys = describeKeys(JSON.parse(await this.link.call('keys')), KRV_SHIPPED_INI);
    this.buildKeys();
    this.wire();
    await this.setFile(new TextEncoder().encode(KRV_SHIPPED_INI.replace(/\r?\n/g, '\r\n')), this.fileName, null);
    setTimeout(() => this.warmUp(), 50);
  }

  // Waiting for the module (a redraw, a file read) or drawing: what a test waits out.
  get pending() { return this.wantRedraw || this.drawing || this.reading; }

  startLink() {
    const link = new ModuleLink((what) => this.moduleFailed(what));
    link.onWorking = busy => document.body.classList.toggle('working', busy);
    return link;
  }

  // What happened, said; the lap (which the failure may have come from) closed; a new module
  // started with the file and the changes as they were.
  moduleFailed(what) {
    if (!this.keys) return;  // it never started: begin() says so
    this.down = `the camera code stopped while ${this.doing || 'working'}: ${what}`;
    this.failures = (this.failures || 0) + 1;
    const lapName = this.lap && this.lap.name;
    this.lap = null;
    if (this.pool) {
      this.pool = null;
      const extras = this.extras;
      this.startExtras();
      for (const l of extras) l.retire();
    }
    this.showLapMode();
    this.fail(`${this.down}. It is being started again with your settings${lapName ? `; the lap ${lapName} is closed` : ''}.`);
    this.link = this.startLink();
    (async () => {
      await this.link.started;
      this.down = null;
      this.fileGen++;
      await this.link.write(FILE_INI, this.originalBytes);
      await this.writeTuned();
      this.showValues();
      this.restarts = (this.restarts || 0) + 1;
      this.status('the camera code is running again');
      this.requestRedraw();
    })().catch(err => this.fail(`the camera code could not start again: ${err.message || err}`));
  }

  // A handler's work on the module, with what it was doing named in a failure; undefined when
  // the module stopped under it (said already).
  async working(what, f) {
    this.doing = what;
    try {
      return await f();
    } catch (e) {
      if (!(e instanceof ModuleDown)) throw e;
      return undefined;
    } finally {
      if (this.doing === what) this.doing = null;
    }
  }

  // The browser compiles a function's fast code only after it has run a while, and a lap is read
  // in one long call: a small made-up lap read and replayed once, at start, makes the first real
  // one as quick as the next.
  warmUp() {
    if (this.lap) return;
    const rows = [];
    for (let i = 0; i < 4000; ++i) {
      const a = i / 300, x = 40 * Math.cos(a), y = 40 * Math.sin(a);
      rows.push(`${(i / 60).toFixed(6)},1,${x.toFixed(5)},${y.toFixed(5)},2.5,${(x - 3 * Math.sin(a)).toFixed(5)},` +
        `${(y + 3 * Math.cos(a)).toFixed(5)},1,0,0,1,0,0.2,-0.97,0,-1,0,-0,0,0,0.97,0.2,0,-0,-1.08,-6.87,1`);
    }
    const text = `# KRV.CameraMod capture: host=a\n${KRV_TRACE_HEADER}\n${rows.join('\n')}\n`;
    const bytes = new TextEncoder().encode(text);
    if (WORKERS === 1) this.working('starting', () => this.warmUpLinks([this.link], bytes)).catch(() => {});
    this.startExtras(bytes);
  }

  // A lap of `bytes` read and run in one piece on each link, as a lap is.
  async warmUpLinks(links, bytes) {
    await Promise.all(links.map(async link => {
      const pool = new LapPool([link]);
      await link.write(TUNED_INI, this.tunedBytes());
      const r = await pool.open(new Blob([bytes]));
      if (r.ok) await pool.run(this.tunedBytes(), null, false, () => false);
      await pool.close();
      await link.clear('/krv/lap');
    }));
  }

  // The workers beside the page's own, started (and warmed up) before a lap needs them.
  startExtras(bytes = this.warmUpBytes) {
    this.warmUpBytes = bytes;
    const extras = [];
    // With more than one, the page's own worker keeps to the files (a key pressed on a slider
    // never waits behind a piece of the lap).
    for (let k = 0; k < (WORKERS > 1 ? WORKERS : 0); ++k) extras.push(new ModuleLink(what => this.extraFailed(extras, what)));
    this.extras = extras;
    this.extrasReady = Promise.all(extras.map(l => l.started)).then(() => this.warmUpLinks(extras, bytes)).catch(() => {});
  }

  // A worker beside the page's own stopped: the lap (part of which it held) is closed; fresh
  // workers take the place of these.
  extraFailed(extras, what) {
    if (extras !== this.extras) return;
    // Only a lap some of whose pieces they hold (or were to hold) is lost.
    const holds = [this.pool, this.readingPool].some(p => p && p.links.some(l => extras.includes(l)));
    const lapName = holds && (this.lap && this.lap.name || this.lapReading);
    this.startExtras();
    for (const l of extras) l.stop('the module was replaced', false);
    this.restarts = (this.restarts || 0) + 1;
    if (!lapName) return;
    this.fail(`the camera code stopped while ${this.doing || 'working'}: ${what}. It is being started again with your settings; the lap ${lapName} is closed.`);
    this.closeLap();
  }

  // ---- files ----

  async setFile(bytes, name, handle) {
    this.originalBytes = bytes;
    const decoded = decodeIni(bytes);
    this.encoding = decoded.encoding;
    this.originalText = decoded.text;
    this.oddByte = decoded.odd;
    this.dropTail = new Set();  // keys whose text after the number would not read back
    this.handle = handle;
    this.changes.clear();
    this.fileGen = (this.fileGen || 0) + 1;
    this.reading = true;
    try {
      const read = await this.working('reading the settings', async () => {
        const [, , text] = await Promise.all([this.link.write(FILE_INI, bytes), this.link.call('forget'),
          this.link.call('readIni', FILE_INI), this.pool ? this.pool.forget() : null]);
        return JSON.parse(text);
      });
      if (read === undefined) return;
      await this.takeFileRead(read, name);
    } finally {
      this.reading = false;
    }
    this.requestRedraw();
  }

  // The file as read, in force: its values the sliders' base, the history begun again.
  async takeFileRead(read, name) {
    this.fileRead = read;
    this.fileValues = this.fileRead.values;
    this.undoList = [];
    this.redoList = [];
    $('view-file-caption').textContent = name;
    $('sync').disabled = false;
    await this.working('reading the settings', async () => { await this.writeTuned(); this.showValues(true); });
    this.fileName = name;
  }

  tunedText() {
    const changes = [...this.changes.entries()].map(([i, value]) => ({section: this.keys[i].section,
      key: this.keys[i].key, kind: this.keys[i].kind, value, keepTail: !this.dropTail.has(i)}));
    return changes.length ? applyChanges(this.originalText, changes) : this.originalText;
  }
  tunedBytes() {
    return this.changes.size ? encodeIni(this.encoding, this.tunedText(), this.oddByte) : this.originalBytes;
  }

  async writeTuned() {
    let read = await this.readTuned();
    // A number whose old tail would run on into it (a tail the reader takes as more digits) is
    // written without that tail.
    const wrong = [...this.changes.keys()].filter(i => this.keys[i].kind !== 'text' && !this.dropTail.has(i) &&
      !Object.is(Math.fround(num(read.values[i])), Math.fround(Number(this.changes.get(i)))));
    if (wrong.length) { for (const i of wrong) this.dropTail.add(i); read = await this.readTuned(); }
    // What the plug-in makes of each key setting's text, known before the values are shown.
    for (let i = 0; i < this.keys.length; ++i) {
      const shown = this.keys[i].keyName ? fromCp1252(read.values[i]) : null;
      if (shown !== null && !this.keyNames.has(shown)) this.keyNames.set(shown, JSON.parse(await this.link.call('keyName', shown)));
    }
    this.values = read.values;
    this.read = read;
    this.notes = read.notes.concat(read.problem ? [read.problem] : []);
  }
  async readTuned() {
    const [, text] = await Promise.all([this.link.write(TUNED_INI, this.tunedBytes()), this.link.call('readIni', TUNED_INI)]);
    return JSON.parse(text);
  }

  async openIni(file, handle) {
    const bytes = new Uint8Array(await file.arrayBuffer());
    const why = notAnIni(bytes, bytes.length > MAX_INI_BYTES ? '' : decodeIni(bytes).text);
    if (why) return this.fail(`${file.name} is not a settings file: ${why}.`);
    this.clearMessage();
    // A field left focused over the new file would take the same text typed again as no change
    // (Firefox sends none): the new file's values land in fields nobody is in.
    const focused = document.activeElement;
    if (focused && focused !== document.body && focused.blur) focused.blur();
    await this.setFile(bytes, file.name, handle);
    if (this.fileName === file.name) this.status(`opened ${file.name}`);
  }

  async openLap(file) {
    // Past this the file, its rows and every frame's samples for three settings do not fit in
    // the module's memory (2 GB): the native preview reads a lap of any length as it goes.
    if (file.size > MAX_LAP_BYTES) {
      this.closeLap();
      return this.fail(`${file.name} is ${mib(file.size)}, more than the page can hold (${mib(MAX_LAP_BYTES)}); ` +
        `it was not read. ./run preview --trace ${file.name} (KRV.CameraMod.Preview.exe --trace on Windows) reads a lap of any length.`);
    }
    const started = performance.now();
    this.lapReading = file.name;
    await this.working(`reading the lap ${file.name}`, async () => {
      await this.extrasReady;
      if (this.pool) await this.pool.close();
      const pool = this.readingPool = new LapPool(WORKERS > 1 ? this.extras : [this.link], LEAST_PIECE, PIECE_WARM_ROWS);
      this.pool = null;
      let r;
      try {
        // Each piece goes from the file to its worker: the page's thread never holds the lap.
        r = await pool.open(file);
      } catch (e) {
        if (e instanceof ModuleDown) throw e;
        await pool.close();
        this.closeLap();
        if (e.unreadable) return this.fail(`${file.name} could not be read: ${e.message}`);
        return this.fail(`${file.name} is too large to open here (${mib(file.size)}).`);
      }
      if (!r.ok) {
        await pool.close();
        let msg = r.message;
        if (/give --host/.test(msg)) msg = msg.replace(/: give --host a or b$/, '') + '; only a lap captured with CaptureTrace=1 names its host';
        this.closeLap();
        return this.fail(`${file.name} is not a lap the page can show: ${msg.split(LAP_PATH).join(file.name)}`);
      }
      this.clearMessage();
      this.pool = pool;
      this.lapRead = r;
      const lap = {name: file.name, host: r.host, rows: r.rows, pieces: pool.used.length};
      this.fileGen++;
      this.time = 0;
      if (!await this.redrawNow(lap)) return;
      const ms = performance.now() - started;
      this.lastLapMs = ms;
      const told = r.notes.concat(r.warnings).map(t => t.split(LAP_PATH).join(file.name));
      if (told.length) this.fail(`${file.name}: ${told.join('; ')}. The lap is shown, its clock kept going forward.`);
      this.status(`lap ${file.name}: ${r.rows} frames, host ${r.host}${r.keyMarks ? `, ${r.keyMarks} key presses applied` : ''}, read and drawn in ${ms.toFixed(0)} ms (${lap.pieces} piece${lap.pieces === 1 ? '' : 's'})`);
    }).finally(() => { this.lapReading = null; this.readingPool = null; });
  }

  // No lap any more, in the module and on the page: the drives are drawn again.
  closeLap() {
    const had = !!this.lap;
    this.lap = null;
    this.opening = null;
    const pool = this.pool;
    this.pool = null;
    if (!this.down) {
      this.working('closing the lap', async () => { if (pool) await pool.close(); })
        .then(() => Promise.all([this.giveBackMemory(), this.giveBackExtras()])).catch(() => {});
    }
    this.showLapMode();
    if (had) { this.fileGen++; this.requestRedraw(); }
  }

  // A module's memory only grows: after a long lap a fresh one takes over with the page's
  // files, and the old worker ends with what it held.
  async giveBackMemory() {
    const old = this.link;
    // Not while a lap is read (into this module, with one worker), asked again after the wait.
    const busy = () => this.down || this.lap || this.opening || this.lapReading || old !== this.link;
    if (busy()) return;
    const size = await old.memory();
    if (busy() || size <= MODULE_START_MEMORY) return;
    this.link = this.startLink();
    old.retire();
    this.link.write(FILE_INI, this.originalBytes);
    this.fileGen++;
    await this.working('starting again', async () => { await this.writeTuned(); this.showValues(); });
    this.requestRedraw();
  }

  // A worker beside the page's own whose memory grew with a lap ends with it, a fresh one in its
  // place; one that did not grow stays, warm, for the next lap.
  async giveBackExtras() {
    const extras = this.extras;
    const sizes = await Promise.all(extras.map(l => l.memory().catch(() => Infinity)));
    if (extras !== this.extras || this.lap || this.lapReading) return;
    const fresh = [];
    extras.forEach((old, k) => {
      if (sizes[k] <= MODULE_START_MEMORY) return;
      extras[k] = new ModuleLink(what => this.extraFailed(extras, what));
      fresh.push(extras[k]);
      old.retire();
    });
    if (!fresh.length) return;
    const bytes = this.warmUpBytes;
    this.extrasReady = Promise.all([this.extrasReady, ...fresh.map(l => l.started)]).then(() => this.warmUpLinks(fresh, bytes)).catch(() => {});
  }

  dropLap() {
    this.closeLap();
  }

  // Every worker's module memory, in bytes: [the page's own, the others...].
  memoryInUse() {
    return Promise.all([this.link, ...this.extras].map(l => l.memory()));
  }

  showLapMode() {
    $('drop-lap').hidden = !this.lap;
    $('drive').disabled = !!this.lap;
    $('host').disabled = !!this.lap;
  }

  async save() {
    const bytes = this.tunedBytes();
    try {
      if (!this.handle && window.showSaveFilePicker) {
        this.handle = await window.showSaveFilePicker({suggestedName: 'KRV.CameraMod.ini',
          types: [{description: 'Settings', accept: {'text/plain': ['.ini']}}]});
      }
      if (this.handle) {
        await this.writeHandle(bytes);
        return;
      }
    } catch (e) {
      if (e.name === 'AbortError') return;
      return this.fail(`could not save: ${e.message}`);
    }
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob([bytes], {type: 'text/plain'}));
    a.download = 'KRV.CameraMod.ini';
    document.body.appendChild(a);
    a.click();
    a.remove();
    this.status('saved as a download: KRV.CameraMod.ini');
  }

  async writeHandle(bytes) {
    if (this.writing) { this.writeAgain = true; return; }
    this.writing = true;
    try {
      do {
        this.writeAgain = false;
        const w = await this.handle.createWritable();
        await w.write(this.writeAgain ? this.tunedBytes() : bytes);
        await w.close();
        bytes = this.tunedBytes();
      } while (this.writeAgain);
      this.saves = (this.saves || 0) + 1;
      this.status(`saved ${this.handle.name} at ${new Date().toLocaleTimeString()}`);
    } catch (e) {
      this.fail(`could not write ${this.handle.name}: ${e.message}`);
    } finally {
      this.writing = false;
    }
  }

  async startSync(on) {
    this.sync = false;
    if (!on) return;
    try {
      if (!this.handle) {
        if (!window.showSaveFilePicker) {
          $('sync').checked = false;
          return this.fail('this browser cannot keep a file in step (Chromium and Edge can); use Save');
        }
        this.handle = await window.showSaveFilePicker({suggestedName: 'KRV.CameraMod.ini'});
      }
      this.sync = true;
      await this.writeHandle(this.tunedBytes());
    } catch (e) {
      $('sync').checked = false;
      if (e.name !== 'AbortError') this.fail(`cannot keep in step: ${e.message}`);
    }
  }

  // The changes read as the plug-in reads them, then drawn; steps made meanwhile are read together.
  changed() {
    if (this.inputAt === null) this.inputAt = performance.now();
    this.dirty = true;
    if (!this.reading) this.readChanges();
    if (this.sync && this.handle) {
      clearTimeout(this.syncTimer);
      this.syncTimer = setTimeout(() => this.writeHandle(this.tunedBytes()), 100);
    }
  }

  async readChanges() {
    this.reading = true;
    try {
      while (this.dirty) {
        this.dirty = false;
        // The run starts at once with the new text (the settings file goes to the module before
        // it, in order); what the plug-in reads of the text is shown meanwhile.
        const bytes = this.tunedBytes();
        this.requestRedraw();
        const ok = await this.working('reading the settings', async () => { await this.writeTuned(); this.showValues(); return true; });
        if (ok === undefined) return;
        // A number written without its old tail after all: run again with the text as written.
        const now = this.tunedBytes();
        if (now.length !== bytes.length || now.some((b, i) => b !== bytes[i])) this.requestRedraw();
      }
    } finally {
      this.reading = false;
    }
  }

  // ---- the sliders ----

  // The settings panel: the tuning keys first ([Roll], [Horizon]), then [Main]; a slider and a
  // field for a number, a checkbox for a 0/1 switch, a key press for a key setting; beside each,
  // what the reader says of it, and the way back to the file's value and to the default.
  buildKeys() {
    const box = $('keys');
    const rank = k => (k.section === 'Main' ? 1000 : 0) + k.sectionRank;
    const order = this.keys.map((k, i) => i).sort((a, b) => rank(this.keys[a]) - rank(this.keys[b]) || a - b);
    let section = null, group = null;
    this.inputs = [];
    for (const i of order) {
      const k = this.keys[i];
      if (k.section !== section) {
        section = k.section;
        group = document.createElement('section');
        group.className = 'group';
        group.setAttribute('aria-labelledby', `section-${section}`);
        const h = document.createElement('h2');
        h.id = `section-${section}`;
        h.textContent = `[${section}]`;
        group.appendChild(h);
        box.appendChild(group);
      }
      const id = `key-${k.section}-${k.key}`;
      const div = document.createElement('div');
      div.className = 'key';
      div.dataset.key = `${k.section}.${k.key}`;
      const unit = k.unit ? ` <span class="unit">${esc(k.unit)}</span>` : '';
      const defText = k.kind === 'text' ? (k.default || 'empty') : fmt(k.default);
      const what = k.kind === 'switch' ? '0 or 1' : k.keyName ? 'a key' : k.kind === 'text' ? 'text, kept as written'
        : `${fmt(k.min)} to ${fmt(k.max)}${k.useful ? ` (${k.useful})` : ''}`;
      div.innerHTML = `<div class="head"><label class="name" for="${id}">${esc(k.key)}</label>${unit}` +
        `<span class="tools"><button type="button" class="back-file">file</button><button type="button" class="back-default">default</button></span></div>` +
        `<div class="help" id="${id}-help">${esc(k.help)}</div><div class="row"></div>` +
        `<div class="range">${esc(what)}; default ${esc(defText)}</div>` +
        `<div class="said" id="${id}-said" aria-live="polite"></div><div class="refused" role="alert" hidden></div>`;
      const row = div.querySelector('.row');
      const entry = {div, said: div.querySelector('.said'), refused: div.querySelector('.refused')};
      const described = `${id}-help ${id}-said`;
      const backFile = div.querySelector('.back-file'), backDefault = div.querySelector('.back-default');
      backFile.setAttribute('aria-label', `${k.key}: back to the file's value`);
      backDefault.setAttribute('aria-label', `${k.key}: back to the default`);
      backFile.addEventListener('click', () => this.backToFile(i));
      backDefault.addEventListener('click', () => this.backToDefault(i));
      if (k.kind === 'switch') {
        const c = document.createElement('input');
        c.type = 'checkbox';
        c.id = id;
        c.setAttribute('aria-describedby', described);
        c.addEventListener('change', () => this.setNumber(i, c.checked ? '1' : '0'));
        row.appendChild(c);
        entry.check = c;
      } else if (k.keyName) {
        const t = document.createElement('input');
        t.type = 'text';
        t.id = id;
        t.readOnly = true;
        t.className = 'key-press';
        t.placeholder = 'press a key';
        t.setAttribute('aria-describedby', described);
        t.addEventListener('keydown', ev => {
          if (ev.key === 'Tab' || ev.altKey || ev.ctrlKey || ev.metaKey || ev.key === 'Shift') return;
          ev.preventDefault();
          const name = pressedKeyName(ev.code);
          if (name) this.setText(i, name);
          else this.refuse(i, `${ev.code || ev.key} is no key the plug-in reads; ${k.key} stays as it was.`);
        });
        const none = document.createElement('button');
        none.type = 'button';
        none.textContent = 'no key';
        none.setAttribute('aria-label', `${k.key}: no key`);
        none.addEventListener('click', () => this.setText(i, ''));
        row.append(t, none);
        entry.text = t;
      } else if (k.kind === 'text') {
        const t = document.createElement('input');
        t.type = 'text';
        t.id = id;
        t.setAttribute('aria-describedby', described);
        t.addEventListener('change', () => this.setText(i, t.value));
        row.appendChild(t);
        entry.text = t;
      } else {
        const r = document.createElement('input');
        r.type = 'range';
        r.min = k.min; r.max = k.max; r.step = k.step;
        r.setAttribute('aria-label', `${k.key} slider`);
        r.setAttribute('aria-describedby', described);
        const n = document.createElement('input');
        n.type = 'text';
        n.inputMode = 'decimal';
        n.className = 'number';
        n.id = id;
        n.setAttribute('aria-describedby', described);
        r.addEventListener('input', () => this.setNumber(i, r.value, true));
        n.addEventListener('change', () => this.setNumber(i, n.value));
        row.append(r, n);
        entry.range = r;
        entry.number = n;
      }
      this.inputs[i] = entry;
      group.appendChild(div);
    }
  }

  // A text as typed; a character the plug-in would read as another is refused, with why.
  setText(i, typed) {
    const value = typed.replace(/[\r\n]/g, '');
    const foreign = foreignCharacter(value);
    if (foreign) {
      this.refuse(i, `“${foreign}” cannot be written: the plug-in reads its settings in the Windows code page 1252, which has no such character. ${this.keys[i].key} stays as it was.`);
      return this.showValues(true);
    }
    this.refuse(i, '');
    this.step(i);
    const text = toFileText(this.encoding, value);
    if (text === this.fileText(i)) this.changes.delete(i); else this.changes.set(i, text);
    this.changed();
  }

  refuse(i, why) {
    const e = this.inputs[i];
    e.refused.textContent = why;
    e.refused.hidden = !why;
  }

  setNumber(i, text, sliding = false) {
    text = String(text).trim();
    const k = this.keys[i];
    if (text === '' || !Number.isFinite(Number(text))) {
      const why = text === '' ? 'empty' : /^[+-]?(inf|nan|\d|\.)/i.test(text) && !Number.isNaN(Number(text)) ? 'not a finite number' : 'not a number';
      this.refuse(i, `“${shorten(text)}” is ${why}: ${k.key} stays ${fmt(num(this.values[i]))}.`);
      return this.showValues(true);
    }
    this.refuse(i, '');
    this.step(i, sliding);
    const fileValue = num(this.fileValues[i]);
    // Back at the file's own value: the file's line stays as it was.
    if (Object.is(Math.fround(Number(text)), Math.fround(fileValue)) && !this.passedOver(i)) this.changes.delete(i);
    else this.changes.set(i, String(Number(text)));
    this.changed();
  }

  // The text of key i as the file has it (code-page bytes for a file without a mark).
  fileText(i) {
    const v = this.fileValues[i];
    return typeof v === 'string' ? (this.encoding === 'bytes' ? v : fromCp1252(v)) : v;
  }
  passedOver(i) {
    const k = this.keys[i];
    return (this.fileRead.passedOver || []).some(p => p.section === k.section && p.key === k.key);
  }

  backToFile(i) {
    this.refuse(i, '');
    if (!this.changes.has(i)) return;
    this.step(i);
    this.changes.delete(i);
    this.changed();
  }
  backToDefault(i) {
    const k = this.keys[i];
    if (k.kind === 'text') return this.setText(i, k.default || '');
    this.setNumber(i, fmt(k.default));
  }

  // ---- undo and redo: a step is a change of one key; a slider's drag is one step ----

  step(i, sliding = false) {
    const now = performance.now();
    if (sliding && this.lastStep && this.lastStep.key === i && now - this.lastStep.at < 1500) {
      this.lastStep.at = now;
      return;
    }
    this.undoList.push(new Map(this.changes));
    if (this.undoList.length > 500) this.undoList.shift();
    this.redoList = [];
    this.lastStep = {key: i, at: now};
    this.showHistory();
  }
  undo() { this.travel(this.undoList, this.redoList); }
  redo() { this.travel(this.redoList, this.undoList); }
  travel(from, to) {
    if (!from.length) return;
    to.push(new Map(this.changes));
    this.changes = from.pop();
    this.lastStep = null;
    this.changed();
  }
  showHistory() {
    $('undo').disabled = !this.undoList.length;
    $('redo').disabled = !this.redoList.length;
  }

  showValues(force = false) {
    const warned = this.keyWarnings();
    for (let i = 0; i < this.keys.length; ++i) {
      const e = this.inputs[i], k = this.keys[i];
      const v = this.values[i];
      const changed = this.changes.has(i);
      e.div.classList.toggle('changed', changed);
      e.div.querySelector('.back-file').disabled = !changed;
      const said = warned[i].slice();
      if (e.check) {
        e.check.checked = num(v) !== 0;
      } else if (e.text) {
        const shown = fromCp1252(v);
        if (force || document.activeElement !== e.text || k.keyName) e.text.value = shown;
        if (k.keyName) said.unshift(this.keyNameSaid(shown));
      } else {
        const x = num(v);
        if (force || document.activeElement !== e.range) e.range.value = x;
        if (force || document.activeElement !== e.number) e.number.value = Number.isFinite(x) ? fmt(x) : String(v);
      }
      e.said.textContent = said.join(' ');
      e.div.classList.toggle('warned', warned[i].length > 0);
    }
    // What the reader says of the file as a whole (keys it does not read, a file it cannot).
    $('file-notes').textContent = (this.generalNotes || []).join('\n');
    this.showHistory();
  }

  // What the plug-in makes of a key setting's text.
  keyNameSaid(text) {
    const r = this.keyNames.get(text) || {kind: 'none'};
    if (r.kind === 'none') return 'No key.';
    if (r.kind === 'unknown') return `“${text}” is no key the plug-in knows: no key works.`;
    return `The plug-in reads ${text} as virtual key ${r.vk} (0x${r.vk.toString(16).padStart(2, '0')}).`;
  }

  // The reader's notes and the preview's warnings, each beside the key it names; the rest go to
  // the status line.
  keyWarnings() {
    const out = this.keys.map(() => []);
    const general = [];
    const read = this.read || {notes: [], warnings: [], passedOver: []};
    const find = (section, key) => this.keys.findIndex(k => (section === null || sameName(k.section, section)) && sameName(k.key, key));
    for (const p of read.passedOver || []) {
      const i = find(p.section, p.key);
      if (i >= 0) out[i].push(`The file's value (${shorten(p.text)}) is not a finite number: the plug-in passes over it and uses ${fmt(num(this.values[i]))}.`);
    }
    for (const w of read.warnings || []) {
      if (/not a finite number: the plug-in uses the default/.test(w)) continue;  // said above, with the file's text
      const m = /^(?:Horizon\.)?([A-Za-z]+)\b/.exec(w);
      const i = m ? find(/^Horizon\./.test(w) ? 'Horizon' : null, m[1]) : -1;
      if (i >= 0) out[i].push(w + '.'); else general.push(w);
    }
    for (const n of read.notes || []) {
      const m = /^\[([^\]]*)\] (\S+) is not read: the plug-in reads (\w+) under \[(\w+)\]/.exec(n);
      const d = /^(\w+) = .* does not start with a number/.exec(n);
      const i = m ? find(m[4], m[3]) : d ? find(null, d[1]) : -1;
      if (i >= 0) out[i].push(n + '.'); else general.push(n);
    }
    if (read.problem) general.push(read.problem);
    this.generalNotes = general;
    return out;
  }

  // ---- drawing ----

  requestRedraw() {
    this.wantRedraw = true;
    if (!this.drawing) this.drawLoop();
  }

  async drawLoop() {
    this.drawing = true;
    try {
      while (this.wantRedraw) {
        const waited = performance.now();
        await new Promise(r => requestAnimationFrame(r));
        this.frameWait += performance.now() - waited;
        this.wantRedraw = false;
        await this.redrawNow();
      }
    } finally {
      this.drawing = false;
    }
  }

  // The module's run of the drives (or of `lap`, which becomes the page's lap once it is drawn),
  // then every chart, the table and the views; false when nothing was drawn.
  async redrawNow(lap = this.lap) {
    const t0 = performance.now();
    const opening = lap !== this.lap;
    if (opening) this.opening = lap;
    const pool = this.pool;
    if (lap && !pool) return false;
    const answer = await this.working(lap ? `running the lap ${lap.name}` : 'running the drives',
      () => lap ? pool.run(this.tunedBytes(), this.originalBytes, true, () => !opening && this.wantRedraw)
        : this.link.preview('preview', TUNED_INI, FILE_INI));
    if (answer === undefined || answer === null) return false;  // stopped, or a newer change came
    // The lap closed or another opened meanwhile: this result is no one's.
    if (opening ? this.opening !== lap : lap !== this.lap) return false;
    const r = JSON.parse(answer.value);
    if (!r.ok) { this.fail(r.message); return false; }
    if (opening) {
      this.opening = null;
      this.lap = lap;
      $('host').value = lap.host;
      this.showLapMode();
    }
    const t1 = performance.now();
    this.series = answer.series;
    this.keepCompared = !!lap && !opening && answer.comparedAgain === false;
    this.result = r;
    $('table').textContent = r.table;
    this.showTable(r.table);
    this.fillDrives();
    const t2 = performance.now();
    // A lap's charts in a task of their own: a key pressed meanwhile waits for one or the other.
    if (lap) {
      await new Promise(done => { const ch = new MessageChannel(); ch.port1.onmessage = done; ch.port2.postMessage(0); });
      if (lap !== this.lap) return false;
    }
    this.drawCharts();
    const t3 = performance.now();
    this.drawViews();
    this.redraws++;
    this.drawTiming = {module: t1 - t0, table: t2 - t1, charts: t3 - t2, views: performance.now() - t3};
    const end = performance.now();
    // The work of a change: from its input event (less the waits for a frame) to drawn; a
    // redraw of its own (a file opened) from its start.
    this.lastRedrawMs = this.inputAt === null ? end - t0 : end - this.inputAt - this.frameWait;
    this.lastInputWait = this.inputAt === null ? 0 : t0 - this.inputAt - this.frameWait;
    this.inputAt = null;
    this.frameWait = 0;
    return true;
  }

  // The preview's table (the plug-in's own RenderTable) as a table, its files by the modder's names.
  showTable(text) {
    const names = [`these settings (${this.fileName}${this.changes.size ? ', changed' : ''})`, this.fileName];
    const rows = parseTable(text);
    const grid = $('table-grid');
    grid.innerHTML = '';
    if (!rows) return;
    const head = grid.createTHead();
    const top = head.insertRow(), sub = head.insertRow();
    const th = (row, text, span, cls) => {
      const c = document.createElement('th');
      c.textContent = text; c.scope = 'col';
      if (span > 1) c.colSpan = span;
      if (cls) c.className = cls;
      row.appendChild(c);
    };
    th(top, '', 2);
    rows.groups.forEach((g, k) => th(top, names[k] || g, rows.columns.length));
    th(top, '', 1);
    th(sub, rows.what, 1, 'text'); th(sub, 'host', 1);
    rows.groups.forEach(() => rows.columns.forEach(c => th(sub, c, 1)));
    th(sub, 'warnings', 1, 'text');
    const body = grid.createTBody();
    for (const r of rows.rows) {
      const tr = body.insertRow();
      const name = document.createElement('th');
      name.scope = 'row'; name.className = 'text';
      name.textContent = this.lap && /^lap /.test(r.name) ? `lap ${this.lap.name}` : r.name;
      tr.appendChild(name);
      tr.insertCell().textContent = r.host;
      for (const cells of r.cells) for (const v of cells) tr.insertCell().textContent = v;
      const w = tr.insertCell();
      w.className = 'text';
      w.textContent = r.warnings;
    }
    const notes = grid.createCaption();
    notes.textContent = rows.notes.split(LAP_PATH).join(this.lap ? this.lap.name : LAP_PATH);
  }

  fillDrives() {
    const sel = $('drive');
    const ids = this.result.manoeuvres.map(m => m.id).join();
    if (sel.dataset.ids === ids) return;
    const keep = sel.value;
    sel.innerHTML = '';
    this.result.manoeuvres.forEach((m, i) => {
      const o = document.createElement('option');
      o.value = i; o.textContent = m.title;
      sel.appendChild(o);
    });
    sel.dataset.ids = ids;
    if (keep && keep < this.result.manoeuvres.length) sel.value = keep;
  }

  outcome(source, manoeuvre, host) {
    return this.result.outcomes.find(o => o.source === source && o.manoeuvre === manoeuvre && o.host === host);
  }

  // A drive's title as the page names it: a lap by the name of its file.
  title(m) {
    return this.lap ? `lap ${this.lap.name}` : this.result.manoeuvres[m].title;
  }

  // The chosen drive (or the lap) large, always in sight; every drive small below it.
  drawCharts() {
    // The samples may have changed since the last drawing; a lap's compared file's stay while
    // it was not run again.
    if (!this.keepCompared) this.columnCache = new Map();
    else if (this.columnCache) for (const k of [...this.columnCache.keys()]) if (!k.startsWith('2:')) this.columnCache.delete(k);
    const box = $('charts');
    const r = this.result;
    const lap = !!this.lap;
    box.hidden = lap;
    const chosen = $('chart-chosen');
    const width = Math.max(400, Math.floor($('results').clientWidth) - 4);
    if (chosen.width !== width) chosen.width = width;
    if (!chosen.wired) {
      chosen.wired = true;
      chosen.addEventListener('click', ev => this.pickTime(this.currentDrive(), ev.offsetX, chosen.width));
    }
    const m = this.currentDrive();
    chosen.title = this.title(m);
    chosen.setAttribute('aria-label', `chart of ${this.title(m)}`);
    this.drawChart(chosen, m);
    if (lap) return;
    if (box.dataset.layout !== `${r.manoeuvres.length}`) {
      box.innerHTML = '';
      r.manoeuvres.forEach((man, i) => {
        // A button round each small chart, so the keyboard can choose a drive too (at its start).
        const b = document.createElement('button');
        b.type = 'button';
        b.className = 'chart-pick';
        const c = document.createElement('canvas');
        c.width = 300; c.height = 170;
        c.dataset.manoeuvre = i;
        c.setAttribute('role', 'img');
        b.addEventListener('click', ev => {
          $('drive').value = i;
          this.pickTime(i, ev.target === c ? ev.offsetX : 0, c.width);
        });
        b.appendChild(c);
        box.appendChild(b);
      });
      box.dataset.layout = `${r.manoeuvres.length}`;
    }
    box.querySelectorAll('canvas').forEach((c, i) => {
      c.title = this.title(i);
      c.setAttribute('aria-label', `chart of ${this.title(i)}`);
      c.parentElement.setAttribute('aria-label', `see ${this.title(i)}`);
      this.drawChart(c, i);
    });
  }

  pickTime(i, offsetX, width) {
    const o = this.outcome(1, i, this.lap ? this.lap.host : $('host').value) || this.outcome(1, i, 'A') || this.outcome(1, i, 'B');
    if (o && o.count) {
      const span = this.series[(o.offset + (o.count - 1) * 5)];
      this.time = Math.max(0, Math.min(span, (offsetX - 40) / (width - 48) * span));
    }
    this.drawCharts();
    this.drawViews();
  }

  drawChart(c, m) {
    const ctx = c.getContext('2d');
    const W = c.width, H = c.height;
    const L = 40, R = 8, rollTop = 18, rollH = H * 0.58, hzTop = rollTop + rollH + 14, hzH = H - hzTop - 14;
    const items = [];
    let span = 0, top = 1;
    for (const s of [2, 1]) for (const h of ['A', 'B']) {
      const o = this.outcome(s, m, h);
      if (!o || !o.count) continue;
      items.push({s, h, o});
      span = Math.max(span, this.series[o.offset + (o.count - 1) * 5]);
      top = Math.max(top, Math.abs(num(o.figures.peak)) || 0);
    }
    top = niceCeil(top * 1.1);
    const x = t => L + (span > 0 ? t / span : 0) * (W - L - R);
    x.span = span;
    x.width = W - L - R;
    const yRoll = v => rollTop + rollH / 2 - v / top * rollH / 2;
    const yHz = v => hzTop + hzH - (v - 0.5) / 0.5 * hzH;
    // The frame and the file's faint curves change only with the file or the scale: kept.
    const key = `${this.fileGen}:${top}:${span}:${W}x${H}:${this.title(m)}`;
    if (!c.background || c.background.key !== key) {
      const bg = c.background && c.background.canvas || document.createElement('canvas');
      bg.width = W; bg.height = H;
      const g = bg.getContext('2d');
      g.clearRect(0, 0, W, H);
      g.fillStyle = '#222';
      g.font = '11px system-ui, sans-serif';
      g.fillText(this.title(m), L, 12);
      g.strokeStyle = '#ccc'; g.lineWidth = 1;
      g.strokeRect(L, rollTop, W - L - R, rollH);
      g.strokeRect(L, hzTop, W - L - R, hzH);
      g.beginPath(); g.moveTo(L, yRoll(0)); g.lineTo(W - R, yRoll(0)); g.stroke();
      g.fillStyle = '#666';
      g.fillText(`${top}°`, 4, rollTop + 8); g.fillText(`-${top}°`, 4, rollTop + rollH);
      g.fillText('1.0', 4, hzTop + 8); g.fillText('0.5', 4, hzTop + hzH);
      g.fillText(`${span.toFixed(1)} s`, W - R - 34, H - 2);
      for (const mk of this.result.manoeuvres[m].marks) {
        const a = x(num(mk.from)), b = x(num(mk.to));
        g.fillStyle = 'rgba(120,120,120,0.12)';
        g.fillRect(a, rollTop, Math.max(1, b - a), rollH);
      }
      g.globalAlpha = 0.3;
      g.lineWidth = 2.5;
      for (const it of items.filter(i => i.s === 2)) {
        g.strokeStyle = HOST_COLOUR[it.h];
        g.setLineDash(HOST_DASH[it.h]);
        this.polyline(g, it.o, 1, x, yRoll, W);
        this.polyline(g, it.o, 2, x, yHz, W);
      }
      c.background = {key, canvas: bg};
    }
    ctx.clearRect(0, 0, W, H);
    ctx.drawImage(c.background.canvas, 0, 0);
    ctx.lineWidth = 1.3;
    for (const it of items.filter(i => i.s === 1)) {
      ctx.strokeStyle = HOST_COLOUR[it.h];
      ctx.setLineDash(HOST_DASH[it.h]);
      this.polyline(ctx, it.o, 1, x, yRoll, W);
      this.polyline(ctx, it.o, 2, x, yHz, W);
    }
    ctx.setLineDash([]);
    if (Number($('drive').value) === m || this.lap) {
      ctx.strokeStyle = '#000'; ctx.lineWidth = 1;
      ctx.beginPath(); ctx.moveTo(x(this.time), rollTop); ctx.lineTo(x(this.time), hzTop + hzH); ctx.stroke();
    }
  }

  // One series of an outcome; past two samples a pixel, each pixel column as its least and
  // largest value, so a lap of a million frames draws as fast as a drive. `x` is the chart's
  // time axis, L + t / span * w.
  polyline(ctx, o, field, x, y, W) {
    const s = this.series, n = o.count, base = o.offset;
    ctx.beginPath();
    let pen = false;
    if (n <= 2 * W) {
      for (let k = 0; k < n; ++k) {
        const v = s[base + k * 5 + field];
        if (!Number.isFinite(v)) { pen = false; continue; }
        const px = x(s[base + k * 5]), py = y(v);
        if (pen) ctx.lineTo(px, py); else { ctx.moveTo(px, py); pen = true; }
      }
    } else {
      // Each column from its least to its largest value, a bar as wide as the line: a path of
      // thousands of spikes costs the browser ten times as long to paint. Dashes as gaps.
      const {lo, hi, used} = this.columns(o, x, W)[field];
      const dash = ctx.getLineDash(), period = dash.length ? dash[0] + dash[1] : 0;
      const w = ctx.lineWidth, half = w / 2;
      ctx.save();
      ctx.fillStyle = ctx.strokeStyle;
      for (let c = 0; c < used.length; ++c) {
        if (!used[c] || (period && c % period >= dash[0])) continue;
        const top = y(hi[c]), bottom = y(lo[c]);
        const a = Math.min(top, bottom), b = Math.max(top, bottom);
        ctx.fillRect(c - half, a - half, w, b - a + w);
      }
      ctx.restore();
      return;
    }
    ctx.stroke();
  }

  // Each pixel column's least and largest roll and horizon of an outcome, in one pass over its
  // samples; kept for the drawing under way (drawCharts clears them).
  columns(o, x, W) {
    const key = `${o.source}:${o.offset}:${o.count}:${x.span}:${x.width}:${W}`;
    this.columnCache = this.columnCache || new Map();
    if (this.columnCache.has(key)) return this.columnCache.get(key);
    const s = this.series, n = o.count, base = o.offset;
    const L = x(0), span = x.span, w = x.width, size = W + 2;
    const make = () => ({lo: new Float32Array(size), hi: new Float32Array(size), used: new Uint8Array(size)});
    const out = {1: make(), 2: make()};
    const r = out[1], h = out[2];
    for (let k = 0, at = base; k < n; ++k, at += 5) {
      const px = Math.round(L + (span > 0 ? s[at] / span : 0) * w);
      if (px < 0 || px >= size) continue;
      const v = s[at + 1], z = s[at + 2];
      if (v === v && v !== Infinity && v !== -Infinity) {
        if (!r.used[px]) { r.used[px] = 1; r.lo[px] = r.hi[px] = v; } else { if (v < r.lo[px]) r.lo[px] = v; if (v > r.hi[px]) r.hi[px] = v; }
      }
      if (z === z && z !== Infinity && z !== -Infinity) {
        if (!h.used[px]) { h.used[px] = 1; h.lo[px] = h.hi[px] = z; } else { if (z < h.lo[px]) h.lo[px] = z; if (z > h.hi[px]) h.hi[px] = z; }
      }
    }
    this.columnCache.set(key, out);
    return out;
  }

  currentDrive() {
    return this.lap ? 0 : Number($('drive').value || 0);
  }

  // The sample at or before `time` of an outcome.
  sampleAt(o, time) {
    const s = this.series;
    let lo = 0, hi = o.count - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (s[o.offset + mid * 5] <= time) lo = mid; else hi = mid - 1;
    }
    return lo;
  }

  drawViews() {
    const m = this.currentDrive();
    const host = this.lap ? this.lap.host : $('host').value;
    const tuned = this.outcome(1, m, host) || this.outcome(1, m, host === 'A' ? 'B' : 'A');
    if (!tuned) return;
    const span = this.series[tuned.offset + (tuned.count - 1) * 5];
    if (this.time > span) this.time = span;
    $('time').max = 1000;
    $('time').value = span > 0 ? Math.round(this.time / span * 1000) : 0;
    const file = this.outcome(2, m, tuned.host);
    const k = this.sampleAt(tuned, this.time);
    this.viewRoll = {tuned: this.series[tuned.offset + k * 5 + 1], frame: k};
    $('time-out').textContent = `${this.time.toFixed(2)} s, frame ${k}`;
    this.drawView($('view-tuned'), tuned, k, tuned.disabled);
    if (file) {
      const kf = this.sampleAt(file, this.time);
      this.viewRoll.file = this.series[file.offset + kf * 5 + 1];
      this.drawView($('view-file'), file, kf, file.disabled);
    }
  }

  // The horizon and a car as the player sees them, the picture rolled by the view's roll.
  drawView(c, o, k, disabled) {
    const ctx = c.getContext('2d');
    const W = c.width, H = c.height;
    const roll = this.series[o.offset + k * 5 + 1];
    const hz = this.series[o.offset + k * 5 + 2];
    ctx.save();
    ctx.fillStyle = '#8fb8e8';
    ctx.fillRect(0, 0, W, H);
    ctx.translate(W / 2, H / 2);
    ctx.rotate(-roll * Math.PI / 180);
    ctx.fillStyle = '#6f8f4a';
    ctx.fillRect(-W, 0, 2 * W, H);
    ctx.fillStyle = '#555';
    ctx.beginPath(); ctx.moveTo(-30, 0); ctx.lineTo(30, 0); ctx.lineTo(W * 0.7, H); ctx.lineTo(-W * 0.7, H); ctx.fill();
    ctx.strokeStyle = '#fff'; ctx.lineWidth = 2;
    ctx.beginPath(); ctx.moveTo(-W, 0); ctx.lineTo(W, 0); ctx.stroke();
    // The car from behind: body, cabin, wheels.
    ctx.fillStyle = '#b22'; ctx.strokeStyle = '#300'; ctx.lineWidth = 1.5;
    ctx.beginPath(); ctx.rect(-60, 40, 120, 34); ctx.fill(); ctx.stroke();
    ctx.beginPath(); ctx.moveTo(-40, 40); ctx.lineTo(-28, 18); ctx.lineTo(28, 18); ctx.lineTo(40, 40); ctx.closePath(); ctx.fill(); ctx.stroke();
    ctx.fillStyle = '#111';
    ctx.fillRect(-58, 74, 22, 14); ctx.fillRect(36, 74, 22, 14);
    ctx.restore();
    ctx.fillStyle = 'rgba(0,0,0,0.55)';
    ctx.fillRect(0, H - 20, W, 20);
    ctx.fillStyle = '#fff';
    ctx.font = '12px system-ui, sans-serif';
    const hzText = Number.isFinite(hz) ? `horizon ${hz.toFixed(2)}` : 'plug-in off';
    ctx.fillText(disabled ? `roll ${roll.toFixed(2)}°, plug-in off` : `roll ${roll.toFixed(2)}°, ${hzText}`, 6, H - 6);
  }

  // ---- controls ----

  wire() {
    $('open-ini').addEventListener('click', async () => {
      if (window.showOpenFilePicker) {
        try {
          const [h] = await window.showOpenFilePicker({types: [{description: 'Settings', accept: {'text/plain': ['.ini']}}]});
          return this.openIni(await h.getFile(), h);
        } catch (e) {
          if (e.name === 'AbortError') return;
        }
      }
      $('ini-file').click();
    });
    $('ini-file').addEventListener('change', ev => { const f = ev.target.files[0]; ev.target.value = ''; if (f) this.openIni(f, null); });
    $('open-lap').addEventListener('click', () => $('lap-file').click());
    $('lap-file').addEventListener('change', ev => { const f = ev.target.files[0]; ev.target.value = ''; if (f) this.openLap(f); });
    $('drop-lap').addEventListener('click', () => this.dropLap());
    $('save-ini').addEventListener('click', () => this.save());
    $('sync').addEventListener('change', ev => this.startSync(ev.target.checked));
    $('reset').addEventListener('click', () => { if (this.changes.size) { this.step(-1); this.changes.clear(); this.changed(); } });
    window.addEventListener('resize', () => { if (this.result) this.drawCharts(); });
    $('undo').addEventListener('click', () => this.undo());
    $('redo').addEventListener('click', () => this.redo());
    document.addEventListener('keydown', ev => {
      if (!(ev.ctrlKey || ev.metaKey) || ev.altKey) return;
      const typing = ev.target instanceof HTMLInputElement && ev.target.type === 'text' && !ev.target.readOnly;
      if (typing) return;  // the field's own undo
      const k = ev.key.toLowerCase();
      if (k === 'z' && !ev.shiftKey) { ev.preventDefault(); this.undo(); }
      else if (k === 'y' || (k === 'z' && ev.shiftKey)) { ev.preventDefault(); this.redo(); }
    });
    $('drive').addEventListener('change', () => { this.time = 0; this.drawCharts(); this.drawViews(); });
    $('host').addEventListener('change', () => this.drawViews());
    $('time').addEventListener('input', () => {
      const o = this.outcome(1, this.currentDrive(), this.lap ? this.lap.host : $('host').value);
      if (!o) return;
      this.time = Number($('time').value) / 1000 * this.series[o.offset + (o.count - 1) * 5];
      this.drawCharts();
      this.drawViews();
    });
    $('play').addEventListener('click', () => this.togglePlay());
    document.addEventListener('dragover', ev => { ev.preventDefault(); document.body.classList.add('dragging'); });
    document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
    document.addEventListener('drop', ev => {
      ev.preventDefault();
      document.body.classList.remove('dragging');
      const f = ev.dataTransfer.files[0];
      if (f) this.openDropped(f);
    });
  }

  async openDropped(file) {
    const head = new Uint8Array(await file.slice(0, 256).arrayBuffer());
    // A capture saved again by an editor may carry UTF-8's byte-order mark, which the trace
    // reader takes as the capture's own.
    const text = new TextDecoder('latin1').decode(head).replace(/^\xef\xbb\xbf/, '');
    if (/^(# KRV\.CameraMod capture|t,tick)/i.test(text) || /\.csv$/i.test(file.name)) return this.openLap(file);
    return this.openIni(file, null);
  }

  togglePlay() {
    this.playing = !this.playing;
    $('play').textContent = this.playing ? '❚❚' : '▶';
    if (!this.playing) return;
    let last = performance.now();
    const step = now => {
      if (!this.playing) return;
      const o = this.outcome(1, this.currentDrive(), this.lap ? this.lap.host : $('host').value);
      if (!o) return;
      const span = this.series[o.offset + (o.count - 1) * 5];
      this.time += (now - last) / 1000;
      last = now;
      if (this.time > span) this.time = 0;
      this.drawCharts();
      this.drawViews();
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  }

  status(text) { $('status').textContent = text; }
  fail(text) { const m = $('message'); m.textContent = text; m.hidden = false; }
  clearMessage() { const m = $('message'); m.textContent = ''; m.hidden = true; }
}

// The preview's text table as rows of cells: the column groups (one a settings file), each
// group's columns ("peak deg", "t90 s", ...), every row's name, host, cells and warnings, and the
// lines after it. Null when the text has no table.
function parseTable(text) {
  const lines = text.split('\n');
  const at = lines.findIndex((l, i) => i > 0 && /^(manoeuvre|lap)\s.*\|/.test(l));
  if (at < 1) return null;
  const split = l => l.split('|').map(c => c.trim());
  const groupHead = split(lines[at - 1]), colHead = split(lines[at]);
  const groups = groupHead.slice(1, -1).map(g => g.replace(/^\[\d+\]\s*/, ''));
  const columns = colHead[1].match(/[a-z0-9]+(?: (?:deg|s|%))?/g) || [];
  const rows = [];
  let i = at + 1;
  for (; i < lines.length && lines[i].trim() !== ''; ++i) {
    const parts = lines[i].split('|');
    const first = parts[0].trimEnd();
    const host = first.slice(-1);
    rows.push({name: first.slice(0, -1).trim(), host,
      cells: parts.slice(1, 1 + groups.length).map(g => { const v = g.trim().split(/\s+/); return v.length === columns.length ? v : [g.trim(), ...Array(columns.length - 1).fill('')]; }),
      warnings: parts.slice(1 + groups.length).join('|').trim()});
  }
  return {what: colHead[0].split(/\s+/)[0], groups, columns, rows, notes: lines.slice(i).join('\n').trim()};
}

// A key pressed, by where it is on the keyboard, as a name the plug-in reads (key_names), or null.
const NAMED_CODES = {ScrollLock: 'Scroll Lock', Pause: 'Pause', NumLock: 'Num Lock', CapsLock: 'Caps Lock',
  Insert: 'Insert', Delete: 'Delete', Home: 'Home', End: 'End', PageUp: 'Page Up', PageDown: 'Page Down',
  ArrowLeft: 'Left', ArrowUp: 'Up', ArrowRight: 'Right', ArrowDown: 'Down', Space: 'Space', Enter: 'Enter',
  NumpadEnter: 'Enter', Backspace: 'Backspace', Escape: 'Esc', PrintScreen: 'Print Screen',
  NumpadMultiply: 'Numpad *', NumpadAdd: 'Numpad +', NumpadSubtract: 'Numpad Minus', NumpadDecimal: 'Numpad .',
  NumpadDivide: 'Numpad /'};
function pressedKeyName(code) {
  let m;
  if ((m = /^F(\d+)$/.exec(code)) && Number(m[1]) >= 1 && Number(m[1]) <= 24) return `F${Number(m[1])}`;
  if ((m = /^Key([A-Z])$/.exec(code))) return m[1];
  if ((m = /^Digit(\d)$/.exec(code))) return m[1];
  if ((m = /^Numpad(\d)$/.exec(code))) return `Numpad ${m[1]}`;
  return NAMED_CODES[code] || null;
}

function esc(s) {
  return String(s).replace(/[&<>"]/g, c => ({'&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;'}[c]));
}
// The shortest decimal that reads back as the same 32-bit float.
function fmt(v) {
  if (typeof v !== 'number' || !Number.isFinite(v)) return String(v);
  const f = Math.fround(v);
  for (let p = 1; p <= 9; ++p) {
    const d = Number(f.toPrecision(p));
    if (Math.fround(d) === f) return String(d);
  }
  return String(f);
}

window.addEventListener('error', ev => {
  const m = $('message');
  if (m) { m.textContent = `the page hit a fault: ${ev.message}`; m.hidden = false; }
});

const started = new Tuner();
started.begin().then(() => {
  window.krvTuner = started;
  document.body.dataset.ready = '1';
}, e => {
  $('message').textContent = `the camera code could not start: ${e && e.message || e}`;
  $('message').hidden = false;
});
