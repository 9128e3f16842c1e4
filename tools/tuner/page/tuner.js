// The tuner page. Every camera figure comes from the plug-in's own code (the module above, built
// from the DLL's sources); this script only edits the INI text, lays out sliders and draws.
'use strict';

const FILE_INI = '/krv/file.ini';    // the file as opened (or the shipped one): drawn faintly
const TUNED_INI = '/krv/tuned.ini';  // the file with the sliders' changes: what the page shows
const MAX_INI_BYTES = 1 << 20;       // far more than any settings file
const HOST_COLOUR = {A: '#1f5fbf', B: '#d9480f'};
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

// `text` with each change {section, key, value} written as the reader will find it: the first
// key of that name in the first section of that name is rewritten in place; a missing key goes
// after the last line of that section, a missing section at the end.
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
        const head = eq < 0 ? lines[i].body + '=' : lines[i].body.slice(0, eq + 1);
        lines[i].body = head + c.value;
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

// The file's text by its byte-order mark, as the reader takes it (UTF-8 and UTF-16 by their
// marks, any other file as bytes), and back in the same form.
function decodeIni(bytes) {
  const has = (...m) => m.every((b, i) => bytes[i] === b);
  if (has(0xff, 0xfe)) return {encoding: 'utf-16le', text: new TextDecoder('utf-16le').decode(bytes.subarray(2))};
  if (has(0xfe, 0xff)) return {encoding: 'utf-16be', text: new TextDecoder('utf-16be').decode(bytes.subarray(2))};
  if (has(0xef, 0xbb, 0xbf)) return {encoding: 'utf-8', text: new TextDecoder('utf-8').decode(bytes.subarray(3))};
  return {encoding: 'bytes', text: new TextDecoder('latin1').decode(bytes)};
}
function encodeIni(encoding, text) {
  if (encoding === 'utf-8') {
    const body = new TextEncoder().encode(text);
    const out = new Uint8Array(body.length + 3);
    out.set([0xef, 0xbb, 0xbf]);
    out.set(body, 3);
    return out;
  }
  if (encoding === 'utf-16le' || encoding === 'utf-16be') {
    const out = new Uint8Array(2 + 2 * text.length);
    const le = encoding === 'utf-16le';
    out.set(le ? [0xff, 0xfe] : [0xfe, 0xff]);
    for (let i = 0; i < text.length; ++i) {
      const c = text.charCodeAt(i);
      out[2 + 2 * i + (le ? 0 : 1)] = c & 0xff;
      out[2 + 2 * i + (le ? 1 : 0)] = c >> 8;
    }
    return out;
  }
  const out = new Uint8Array(text.length);
  for (let i = 0; i < text.length; ++i) out[i] = text.charCodeAt(i) & 0xff;
  return out;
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
    else { max = niceCeil(Math.max(def * 3, 1)); }
    if (def > max) max = niceCeil(def * 2);
    const step = k.kind === 'switch' ? 1 : niceStep((max - min) / 1000);
    return Object.assign({}, k, {help, unit, min, max, step, sectionRank: order.indexOf(k.section)});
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
  constructor(M) {
    this.M = M;
    this.call = {
      keys: M.cwrap('krv_keys', 'string', []),
      readIni: M.cwrap('krv_read_ini', 'string', ['string']),
      preview: M.cwrap('krv_preview', 'string', ['string', 'string']),
      forget: M.cwrap('krv_forget_compared', null, []),
      loadLap: M.cwrap('krv_load_lap', 'string', ['string', 'number']),
      lapPreview: M.cwrap('krv_lap_preview', 'string', ['string', 'string']),
      dropLap: M.cwrap('krv_drop_lap', null, []),
      dumpPreview: M.cwrap('krv_dump_preview', 'string', ['string']),
      dumpTrace: M.cwrap('krv_dump_trace', 'string', ['string', 'number', 'string']),
      dumpLap: M.cwrap('krv_dump_lap', 'string', ['string']),
      dumpIni: M.cwrap('krv_dump_ini', 'string', ['string']),
    };
    M.FS.mkdir('/krv');
    M.FS.mkdir('/krv/lap');
    this.keys = describeKeys(JSON.parse(this.call.keys()), KRV_SHIPPED_INI);
    this.fileName = 'KRV.CameraMod.ini (shipped)';
    this.handle = null;      // the player's file, where the browser lets the page write it
    this.changes = new Map(); // key index -> text written
    this.lap = null;
    this.pending = false;
    this.inputWork = 0;  // the input handlers' time since the last redraw
    this.redraws = 0;
    this.lastRedrawMs = 0;
    this.time = 0;
    this.playing = false;
    this.buildKeys();
    this.wire();
    this.setFile(new TextEncoder().encode(KRV_SHIPPED_INI.replace(/\r?\n/g, '\r\n')), this.fileName, null);
    setTimeout(() => this.warmUp(), 50);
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
    this.M.FS.writeFile('/krv/lap/warm-up.csv', text);
    const r = JSON.parse(this.call.loadLap('/krv/lap/warm-up.csv', 0));
    if (r.ok) this.call.lapPreview(TUNED_INI, '');
    this.call.dropLap();
    this.clearLapFiles();
  }

  // ---- files ----

  setFile(bytes, name, handle) {
    this.originalBytes = bytes;
    const decoded = decodeIni(bytes);
    this.encoding = decoded.encoding;
    this.originalText = decoded.text;
    this.fileName = name;
    this.handle = handle;
    this.changes.clear();
    this.M.FS.writeFile(FILE_INI, bytes);
    this.call.forget();
    this.fileGen = (this.fileGen || 0) + 1;
    this.fileValues = JSON.parse(this.call.readIni(FILE_INI)).values;
    $('view-file-caption').textContent = name;
    $('sync').disabled = false;
    this.writeTuned();
    this.showValues();
    this.requestRedraw();
  }

  tunedText() {
    const changes = [...this.changes.entries()].map(([i, value]) =>
      ({section: this.keys[i].section, key: this.keys[i].key, value}));
    return changes.length ? applyChanges(this.originalText, changes) : this.originalText;
  }
  tunedBytes() {
    return this.changes.size ? encodeIni(this.encoding, this.tunedText()) : this.originalBytes;
  }

  writeTuned() {
    this.M.FS.writeFile(TUNED_INI, this.tunedBytes());
    const read = JSON.parse(this.call.readIni(TUNED_INI));
    this.values = read.values;
    this.notes = read.notes.concat(read.problem ? [read.problem] : []);
  }

  async openIni(file, handle) {
    const bytes = new Uint8Array(await file.arrayBuffer());
    const why = notAnIni(bytes, bytes.length > MAX_INI_BYTES ? '' : decodeIni(bytes).text);
    if (why) return this.fail(`${file.name} is not a settings file: ${why}.`);
    this.clearMessage();
    this.setFile(bytes, file.name, handle);
    this.status(`opened ${file.name}`);
  }

  async openLap(file) {
    const safe = file.name.replace(/[\/\x00-\x1f]/g, '_').slice(0, 200) || 'lap.csv';
    const path = `/krv/lap/${safe}`;
    const started = performance.now();
    let bytes;
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
    } catch (e) {
      return this.fail(`${file.name} could not be read: ${e.message}`);
    }
    this.clearLapFiles();
    try {
      this.M.FS.writeFile(path, bytes);
    } catch (e) {
      return this.fail(`${file.name} is too large to open here (${bytes.length} bytes).`);
    }
    bytes = null;
    const r = JSON.parse(this.call.loadLap(path, 0));
    this.clearLapFiles();
    if (!r.ok) {
      let msg = r.message;
      if (/give --host/.test(msg)) msg = msg.replace(/: give --host a or b$/, '') + '; only a lap captured with CaptureTrace=1 names its host';
      this.lap = null;
      this.showLapMode();
      return this.fail(`${file.name} is not a lap the page can show: ${msg.split(path).join(file.name)}`);
    }
    this.clearMessage();
    this.lap = {name: file.name, host: r.host, rows: r.rows};
    this.fileGen++;
    $('host').value = r.host;
    this.time = 0;
    this.showLapMode();
    this.redrawNow();
    const ms = performance.now() - started;
    this.lastLapMs = ms;
    const told = r.notes.concat(r.warnings);
    if (told.length) this.fail(`${file.name}: ${told.join('; ')}. The lap is shown, its clock kept going forward.`);
    this.status(`lap ${file.name}: ${r.rows} frames, host ${r.host}, read and drawn in ${ms.toFixed(0)} ms`);
  }

  clearLapFiles() {
    for (const n of this.M.FS.readdir('/krv/lap')) if (n !== '.' && n !== '..') this.M.FS.unlink(`/krv/lap/${n}`);
  }

  dropLap() {
    this.lap = null;
    this.fileGen++;
    this.call.dropLap();
    this.showLapMode();
    this.requestRedraw();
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

  changed() {
    const started = performance.now();
    this.writeTuned();
    this.showValues();
    this.inputWork += performance.now() - started;
    this.requestRedraw();
    if (this.sync && this.handle) {
      clearTimeout(this.syncTimer);
      this.syncTimer = setTimeout(() => this.writeHandle(this.tunedBytes()), 100);
    }
  }

  // ---- the sliders ----

  buildKeys() {
    const box = $('keys');
    const order = this.keys.map((k, i) => i).sort((a, b) => this.keys[a].sectionRank - this.keys[b].sectionRank || a - b);
    let section = null;
    this.inputs = [];
    for (const i of order) {
      const k = this.keys[i];
      if (k.section !== section) {
        section = k.section;
        const h = document.createElement('h2');
        h.textContent = `[${section}]`;
        box.appendChild(h);
      }
      const div = document.createElement('div');
      div.className = 'key';
      div.dataset.key = `${k.section}.${k.key}`;
      const unit = k.unit ? ` <span class="unit">${esc(k.unit)}</span>` : '';
      const defText = k.kind === 'text' ? (k.default || '') : fmt(k.default);
      div.innerHTML = `<div><span class="name">${esc(k.key)}</span>${unit}</div>` +
        `<div class="help">${esc(k.help)}</div><div class="row"></div>` +
        `<div class="range">${k.kind === 'text' ? 'text, kept as written' : `${fmt(k.min)} to ${fmt(k.max)}`}; default ${esc(defText)}</div>`;
      const row = div.querySelector('.row');
      const entry = {div};
      if (k.kind === 'text') {
        const t = document.createElement('input');
        t.type = 'text';
        t.setAttribute('aria-label', k.key);
        t.addEventListener('change', () => { this.changes.set(i, t.value.replace(/[\r\n]/g, '')); this.changed(); });
        row.appendChild(t);
        entry.text = t;
      } else {
        const r = document.createElement('input');
        r.type = 'range';
        r.min = k.min; r.max = k.max; r.step = k.step;
        r.setAttribute('aria-label', `${k.key} slider`);
        const n = document.createElement('input');
        n.type = 'number';
        n.step = k.step;
        n.setAttribute('aria-label', k.key);
        r.addEventListener('input', () => this.setNumber(i, r.value));
        n.addEventListener('change', () => this.setNumber(i, n.value));
        row.append(r, n);
        entry.range = r;
        entry.number = n;
      }
      this.inputs[i] = entry;
      box.appendChild(div);
    }
  }

  setNumber(i, text) {
    text = String(text).trim();
    if (text === '' || !isFinite(Number(text))) return this.showValues();
    const fileValue = num(this.fileValues[i]);
    // Back at the file's own value: the file's line stays as it was.
    if (Math.fround(Number(text)) === fileValue) this.changes.delete(i);
    else this.changes.set(i, String(Number(text)));
    this.changed();
  }

  showValues() {
    for (let i = 0; i < this.keys.length; ++i) {
      const e = this.inputs[i];
      const v = this.values[i];
      e.div.classList.toggle('changed', this.changes.has(i));
      if (e.text) { if (document.activeElement !== e.text) e.text.value = v; continue; }
      const x = num(v);
      if (document.activeElement !== e.range) e.range.value = x;
      if (document.activeElement !== e.number) e.number.value = Number.isFinite(x) ? fmt(x) : String(v);
    }
    const warn = this.notes && this.notes.length ? ` ${this.notes.join('; ')}` : '';
    if (warn) this.status(warn.trim());
  }

  // ---- drawing ----

  requestRedraw() {
    if (this.pending) return;
    this.pending = true;
    requestAnimationFrame(() => { this.pending = false; this.redrawNow(); });
  }

  redrawNow() {
    const t0 = performance.now();
    const json = this.lap ? this.call.lapPreview(TUNED_INI, FILE_INI) : this.call.preview(TUNED_INI, FILE_INI);
    const r = JSON.parse(json);
    if (!r.ok) { this.fail(r.message); return; }
    const base = this.M._krv_series() >> 2;
    const len = this.M._krv_series_length();
    this.series = this.M.HEAPF32.slice(base, base + len);
    this.result = r;
    $('table').textContent = r.table;
    this.fillDrives();
    this.drawCharts();
    this.drawViews();
    this.redraws++;
    // The work of a change: from its input event (less the wait for the frame) to drawn.
    const end = performance.now();
    this.lastRedrawMs = end - t0 + this.inputWork;
    this.inputWork = 0;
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

  drawCharts() {
    const box = $('charts');
    const r = this.result;
    const lap = !!this.lap;
    const width = lap ? Math.max(600, box.clientWidth - 4) : 300, height = lap ? 260 : 190;
    if (box.dataset.layout !== `${lap}:${r.manoeuvres.length}:${width}`) {
      box.innerHTML = '';
      r.manoeuvres.forEach((m, i) => {
        const c = document.createElement('canvas');
        c.width = width; c.height = height;
        c.dataset.manoeuvre = i;
        c.title = m.title;
        c.addEventListener('click', ev => {
          $('drive').value = i;
          const o = this.outcome(1, i, $('host').value) || this.outcome(1, i, 'A') || this.outcome(1, i, 'B');
          if (o && o.count) {
            const span = this.series[(o.offset + (o.count - 1) * 5)];
            this.time = Math.max(0, Math.min(span, (ev.offsetX - 40) / (c.width - 48) * span));
          }
          this.drawCharts();
          this.drawViews();
        });
        box.appendChild(c);
      });
      box.dataset.layout = `${lap}:${r.manoeuvres.length}:${width}`;
    }
    [...box.children].forEach((c, i) => this.drawChart(c, i));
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
    const yRoll = v => rollTop + rollH / 2 - v / top * rollH / 2;
    const yHz = v => hzTop + hzH - (v - 0.5) / 0.5 * hzH;
    // The frame and the file's faint curves change only with the file or the scale: kept.
    const key = `${this.fileGen}:${top}:${span}:${W}x${H}`;
    if (!c.background || c.background.key !== key) {
      const bg = c.background && c.background.canvas || document.createElement('canvas');
      bg.width = W; bg.height = H;
      const g = bg.getContext('2d');
      g.clearRect(0, 0, W, H);
      g.fillStyle = '#222';
      g.font = '11px system-ui, sans-serif';
      g.fillText(this.result.manoeuvres[m].title, L, 12);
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
      this.polyline(ctx, it.o, 1, x, yRoll, W);
      this.polyline(ctx, it.o, 2, x, yHz, W);
    }
    if (Number($('drive').value) === m || this.lap) {
      ctx.strokeStyle = '#000'; ctx.lineWidth = 1;
      ctx.beginPath(); ctx.moveTo(x(this.time), rollTop); ctx.lineTo(x(this.time), hzTop + hzH); ctx.stroke();
    }
  }

  // One series of an outcome; past two samples a pixel, each pixel column as its least and
  // largest value, so a lap of a million frames draws as fast as a drive.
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
      let col = -1, lo = 0, hi = 0;
      const flush = () => { if (col >= 0) { if (pen) ctx.lineTo(col, y(lo)); else { ctx.moveTo(col, y(lo)); pen = true; } ctx.lineTo(col, y(hi)); } };
      for (let k = 0; k < n; ++k) {
        const v = s[base + k * 5 + field];
        if (!Number.isFinite(v)) continue;
        const px = Math.round(x(s[base + k * 5]));
        if (px !== col) { flush(); col = px; lo = hi = v; }
        else { if (v < lo) lo = v; if (v > hi) hi = v; }
      }
      flush();
    }
    ctx.stroke();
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
    $('reset').addEventListener('click', () => { this.changes.clear(); this.changed(); });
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
    const text = new TextDecoder('latin1').decode(head);
    if (/^(# KRV\.CameraMod capture|t,tick)/.test(text) || /\.csv$/i.test(file.name)) return this.openLap(file);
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

KrvTuner().then(M => {
  window.krvTuner = new Tuner(M);
  document.body.dataset.ready = '1';
}, e => {
  $('message').textContent = `the camera code could not start: ${e}`;
  $('message').hidden = false;
});
