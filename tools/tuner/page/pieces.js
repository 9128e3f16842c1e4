// ---- a lap in pieces: the page's workers each read and replay a share of it ----
//
// The lap's file is cut at line boundaries, a piece per worker; each worker (a module of its
// own) reads its piece and replays it from a warm-up of the rows before it. In lap order every
// piece is then handed what the one before it ended in (the camera's state, the figures so far):
// one whose warm-up came to that state bit for bit stands, one that did not is run again from it
// (in the module: the page never decides). So every sample is the one a single replay gives.

const PIECE_PATH = '/krv/lap/lap.csv'; // each worker's piece, under the lap's name (LAP_PATH) for its messages
const HEAD_BYTES = 4 << 20;       // where a capture's header is looked for first
const WARM_ROWS = 512;            // rows replayed before a piece's own
const LEAST_PIECE_BYTES = 1 << 20; // a smaller piece costs more in messages than it saves

// Parts of bytes, one after the other.
function joinBytes(parts) {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) { out.set(p, at); at += p.length; }
  return out;
}

// Where the lap's file `blob` is cut into at most `count` pieces of at least `least` bytes from
// `from` on: each piece's end, just after a line feed (the last at the end). Only a little
// around each cut is read here; the pieces themselves go from the file to their workers.
async function cutAtLines(blob, from, count, least) {
  const size = blob.size - from;
  const pieces = Math.max(1, Math.min(count, Math.floor(size / least)));
  const ends = [];
  let at = from;
  for (let k = 1; k < pieces; ++k) {
    let end = Math.max(at, from + Math.floor(size * k / pieces)), found = -1;
    for (let look = end; found < 0 && look < blob.size; look += 1 << 16) {
      const window = new Uint8Array(await blob.slice(look, look + (1 << 16)).arrayBuffer());
      const nl = window.indexOf(10);
      if (nl >= 0) found = look + nl + 1;
    }
    if (found < 0 || found >= blob.size) break;
    ends.push(found);
    at = found;
  }
  ends.push(blob.size);
  return ends;
}

class LapPool {
  // `links`: the workers, the page's own first. `leastPiece`: the smallest piece, in bytes.
  // `warmRows`: the rows replayed before a piece's own.
  constructor(links, leastPiece = LEAST_PIECE_BYTES, warmRows = WARM_ROWS) {
    this.links = links;
    this.leastPiece = leastPiece;
    this.warmRows = warmRows;
    this.used = [];
    this.compareRan = false;
    this.runOn = 0;     // pieces of the last run that did not join and were run again
    this.dropped = 0;   // runs given up for a newer change
  }

  // Reads the lap, a File or Blob: {ok, host, rows, keyMarks, notes, warnings} or {ok: false,
  // message}.
  async open(blob) {
    const t0 = performance.now();
    const primary = this.links[0];
    const bytesOf = (from, to) => blob.slice(from, to).arrayBuffer().then(b => new Uint8Array(b),
      e => { throw Object.assign(new Error(e && e.message || String(e)), {unreadable: true}); });
    let head;
    for (const n of [Math.min(blob.size, HEAD_BYTES), blob.size]) {
      await primary.write(PIECE_PATH, await bytesOf(0, n), true);
      head = JSON.parse((await primary.piece('lapHead', [PIECE_PATH])).value);
      if (head.ok || n === blob.size) break;
    }
    if (!head.ok) return head;
    const host = head.host.toLowerCase().charCodeAt(0);
    const ends = await cutAtLines(blob, head.bytes, this.links.length, this.leastPiece);
    const used = this.used = this.links.slice(0, ends.length);
    const begins = [head.bytes, ...ends.slice(0, -1)];
    // Each its piece at once; the line numbers of a later piece are known only once the pieces
    // before it are counted, so a piece with something to say is read again with them.
    const read = async (k, lineBase) => JSON.parse((await used[k].piece('pieceRead', [PIECE_PATH, host, lineBase])).value);
    const first = await Promise.all(used.map(async (link, k) => {
      await link.writeFrom(PIECE_PATH, blob.slice(begins[k], ends[k]));
      return read(k, k ? 1 : head.lines);
    }));
    const t1 = performance.now();
    const notes = [], keys = [], frames = [], lineBases = [];
    let lineBase = head.lines, frame = 0;
    for (let k = 0; k < used.length; ++k) {
      let r = first[k];
      if (k && (!r.ok || r.notes.length)) r = await read(k, lineBase);
      if (!r.ok) return r;
      notes.push(...r.notes);
      for (const [f, view, compare] of r.keys) keys.push(`${f + frame},${view},${compare}`);
      frames.push(frame);
      lineBases.push(lineBase);
      lineBase += r.lines;
      frame += r.rows;
    }
    // In lap order: each piece's warm-up (the rows before it), the lap's clock counted on.
    let warm = new Uint8Array(0), clock = null, last = null;
    for (let k = 0; k < used.length; ++k) {
      const setup = JSON.parse((await used[k].piece('pieceSetup', [frames[k], lineBases[k], k === used.length - 1 ? 1 : 0, keys.join(';')], warm)).value);
      if (!setup.ok) return setup;
      const c = await used[k].piece('pieceClock', [], clock);
      last = JSON.parse(c.value);
      if (!last.ok) return last;
      clock = c.bytes;
      if (k + 1 < used.length) warm = (await used[k].piece('pieceTail', [this.warmRows])).bytes;
    }
    await Promise.all(used.map(link => link.clear('/krv/lap')));
    // Where reading the lap's time went (the bench prints it): read in pieces, then counted.
    this.openTiming = {read: t1 - t0, counted: performance.now() - t1};
    this.compareRan = false;
    this.rows = last.rows;
    return {ok: true, host: head.host, rows: last.rows, keyMarks: keys.length, notes, warnings: last.warnings};
  }

  // The compared file changed: its run is made again at the next run.
  forget() {
    this.compareRan = false;
    return Promise.all(this.used.map(link => link.piece('pieceForget', [])));
  }

  // The lap with the settings `tuned` (and the compared `file`): {value, series} as a preview's
  // answer, or null when `stale()` said a newer change came before it was done.
  async run(tuned, file, compare, stale) {
    const used = this.used;
    const t0 = performance.now();
    const runs = compare && !this.compareRan ? [1, 0] : [0];
    // Every worker replays its piece at once, the settings files going along with the first ask.
    const files = [[TUNED_INI, tuned], ...(runs.length > 1 ? [[FILE_INI, file]] : [])];
    const ran = await Promise.all(used.map(link => Promise.all(runs.map((w, i) =>
      link.piece('pieceRun', [w, w ? FILE_INI : TUNED_INI], undefined, true, i ? null : files)))));
    const t1 = performance.now();
    for (const a of ran.flat()) if (!JSON.parse(a.value).ok) return {value: a.value};
    if (stale()) { this.dropped++; return null; }
    // Every piece checked at once against where the piece before it ended. Where all join, each
    // stands on the one before (the first starts where the lap does): the lap is one replay's.
    // From the first that does not, in lap order, each is run again from its predecessor's end
    // where it does not join that.
    const summaries = [], parts = [];  // in lap order, each with the piece's samples
    let runOn = 0;
    for (const w of runs) {
      const at = runs.indexOf(w);
      const ends = ran.map(a => a[at].bytes);
      const checks = await Promise.all(used.map((link, k) => link.piece('pieceJoin', [w, 0], k ? ends[k - 1] : null)));
      let k = 0;
      for (; k < used.length; ++k) {
        const r = JSON.parse(checks[k].value);
        if (!r.ok) return {value: checks[k].value};
        if (!r.joined) break;
        summaries.push(checks[k].bytes.subarray(0, r.summary));
        ends[k] = checks[k].bytes.slice(r.summary);
        parts.push({w, series: ran[k][at].series});
      }
      for (; k < used.length; ++k) {
        const a = await used[k].piece('pieceJoin', [w, 1], k ? ends[k - 1] : null, true);
        const r = JSON.parse(a.value);
        if (!r.ok) return {value: a.value};
        if (!r.joined) runOn++;
        summaries.push(a.bytes.subarray(0, r.summary));
        ends[k] = a.bytes.slice(r.summary);
        parts.push({w, series: a.series});
      }
    }
    this.runOn = runOn;
    const t2 = performance.now();
    if (stale()) { this.dropped++; return null; }
    // The file's summaries first, then the compared file's: the compare ran first.
    const order = runs.length > 1 ? [...summaries.slice(used.length), ...summaries.slice(0, used.length)] : summaries;
    const results = await used[used.length - 1].piece('pieceResults', [PIECE_PATH, compare ? 1 : 0, runs.length > 1 ? 1 : 0], joinBytes(order));
    const t3 = performance.now();
    // One buffer for the lap's samples, the file's then the compared file's, kept from run to
    // run (the compared file's part stays while it is not run again).
    const rows = this.rows, size = rows * 5 * 2;
    if (!this.series || this.series.length !== size) this.series = new Float32Array(size);
    const into = [0, rows * 5];
    for (const {w, series} of parts) { this.series.set(series, into[w]); into[w] += series.length; }
    if (runs.includes(1)) this.compareRan = true;
    // Where a run's time goes (the bench prints it): the replays done, every piece joined, the
    // samples gathered, put in place.
    this.timing = {replay: t1 - t0, joined: t2 - t0, gathered: t3 - t0, done: performance.now() - t0};
    return {value: results.value, series: this.series, comparedAgain: runs.includes(1)};
  }

  close() {
    return Promise.all(this.used.map(link => link.piece('pieceDrop', []))).catch(() => {});
  }
}

