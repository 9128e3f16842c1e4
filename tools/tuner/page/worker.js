// The tuner's worker: the plug-in's code (the module, KrvTuner, put before this text in the
// worker's one script) runs here, never on the page's thread. One job at a time, in the order
// asked. Every message is {type, data}.
//
// The page asks:
//   {type: 'call', data: {id: 7, entry: 'readIni', args: ['/krv/tuned.ini']}}
//       one of ENTRIES below; answered with its value (text, or nothing).
//   {type: 'preview', data: {id: 8, entry: 'preview', args: ['/krv/tuned.ini', '/krv/file.ini']}}
//       the drives; answered with the JSON text and its samples (a Float32Array,
//       transferred).
//   {type: 'write', data: {id: 9, path: '/krv/lap/lap.csv', bytes: Uint8Array}}
//       a file put in the module's file system (the bytes' buffer transferred, not copied);
//       with `blob` (a File or a slice of one) in place of `bytes`, read from it here.
//   {type: 'clear', data: {id: 10, dir: '/krv/lap'}}   every file in the folder removed.
//   {type: 'piece', data: {id: 13, entry: 'pieceJoin', args: [0], input: Uint8Array, series: true}}
//       a step of a lap in pieces (PIECES below), `files: [[path, bytes], ...]` (when given)
//       written first: `input` (when given) goes to the entry as its
//       first two arguments (where in the module's memory, how many bytes); answered with the
//       text, the bytes the entry handed out (Uint8Array) and with `series` its samples.
//   {type: 'memory', data: {id: 12}}   answered with the module's memory in bytes, as value.
//   {type: 'take', data: {id: 11, leave: 1048576}}
//       the module's memory held but for about `leave` bytes (as by a long session): for tests
//       of the page's answer to a module out of memory.
//
// The worker answers:
//   {type: 'ready', data: {}}                                   the module started
//   {type: 'working', data: {id: 7, state: 'start'}}            before every job
//   {type: 'working', data: {id: 7, state: 'end'}}              after every job, done or not
//   {type: 'result', data: {id: 7, value: '{"values":...}'}}    a job done
//   {type: 'result', data: {id: 8, value: '{"ok":true,...}', series: Float32Array}}
//   {type: 'error', data: {id: 9, message: 'ENOSPC ...'}}       a job refused; the module works on
//   {type: 'failed', data: {id: 8, message: 'Aborted(OOM)', outOfMemory: true}}
//       the module stopped (an abort, a trap, its memory run out): it does no more; the page
//       ends this worker and starts another.
'use strict';

const ENTRIES = {
  keys: ['krv_keys', 'string', []],
  keyName: ['krv_key_name', 'string', ['string']],
  readIni: ['krv_read_ini', 'string', ['string']],
  preview: ['krv_preview', 'string', ['string', 'string']],
  forget: ['krv_forget_compared', null, []],
  dumpPreview: ['krv_dump_preview', 'string', ['string']],
  dumpTrace: ['krv_dump_trace', 'string', ['string', 'number', 'string']],
  dumpIni: ['krv_dump_ini', 'string', ['string']],
};
// With their input's place and length first where they take one.
const PIECES = {
  lapHead: ['krv_lap_head', 'string', ['string']],
  pieceRead: ['krv_piece_read', 'string', ['string', 'number', 'number']],
  pieceTail: ['krv_piece_tail', 'number', ['number']],
  pieceSetup: ['krv_piece_setup', 'string', ['number', 'number', 'number', 'number', 'number', 'string']],
  pieceClock: ['krv_piece_clock', 'string', ['number', 'number']],
  pieceRun: ['krv_piece_run', 'string', ['number', 'string']],
  pieceJoin: ['krv_piece_join', 'string', ['number', 'number', 'number', 'number']],
  pieceResults: ['krv_piece_results', 'string', ['number', 'number', 'string', 'number', 'number']],
  pieceForget: ['krv_piece_forget', null, []],
  pieceDrop: ['krv_piece_drop', null, []],
};
const MODULE_MEMORY = 2048 * 1048576;  // the module's cap (its link's MAXIMUM_MEMORY)

const log = [];  // what the module prints to its error stream: an abort says why there
let M = null;
let call = null;
const piece = {};
let stopped = false;
const queue = [];

function outOfMemory(e) {
  const full = M && M.HEAPU8 && M.HEAPU8.length > MODULE_MEMORY - 64 * 1048576;
  return !!full || /Aborted\(OOM\)|out of memory|Cannot enlarge memory/i.test(`${e && e.message} ${log.join(' ')}`);
}

function job(type, d) {
  if (type === 'call' || type === 'preview') {
    if (!call[d.entry]) throw Object.assign(new Error(`no entry ${d.entry}`), {refused: true});
    const value = call[d.entry](...d.args);
    if (type === 'call') return [{id: d.id, value}];
    const base = M._krv_series() >> 2;
    const series = M.HEAPF32.slice(base, base + M._krv_series_length());
    return [{id: d.id, value, series}, [series.buffer]];
  }
  if (type === 'piece') {
    if (!piece[d.entry]) throw Object.assign(new Error(`no entry ${d.entry}`), {refused: true});
    for (const [path, bytes] of d.files || []) M.FS.writeFile(path, bytes);
    let at = 0;
    const n = d.input ? d.input.length : 0;
    if (n) {
      at = M._malloc(n);
      if (!at) throw new Error('Aborted(OOM): no room for a piece');
      M.HEAPU8.set(d.input, at);
    }
    let value;
    try {
      value = piece[d.entry](...(d.input !== undefined ? [at, n] : []), ...d.args);
    } finally {
      if (at) M._free(at);
    }
    const from = M._krv_bytes();
    const bytes = M.HEAPU8.slice(from, from + M._krv_bytes_length());
    const transfer = [bytes.buffer];
    let series = null;
    if (d.series) {
      const base = M._krv_series() >> 2;
      series = M.HEAPF32.slice(base, base + M._krv_series_length());
      transfer.push(series.buffer);
    }
    return [{id: d.id, value, bytes, series}, transfer];
  }
  if (type === 'write') {
    // A part of the player's file is read here, beside the other workers reading theirs. The
    // bytes are the job's own (handed over, or read): the file keeps them as they are.
    let bytes = d.bytes;
    if (d.blob) {
      try {
        bytes = new Uint8Array(new FileReaderSync().readAsArrayBuffer(d.blob));
      } catch (e) {
        throw Object.assign(new Error(String(e && e.message || e)), {refused: true, unreadable: true});
      }
    }
    M.FS.writeFile(d.path, bytes, {canOwn: true});
    return [{id: d.id}];
  }
  if (type === 'clear') {
    for (const n of M.FS.readdir(d.dir)) if (n !== '.' && n !== '..') M.FS.unlink(`${d.dir}/${n}`);
    return [{id: d.id}];
  }
  if (type === 'memory') return [{id: d.id, value: M.HEAPU8.length}];
  if (type === 'take') {
    let last = 0;
    for (let size = 256 << 20; size >= d.leave; size >>= 1) while ((last = M._malloc(size)) || 0) take.last = last;
    if (take.last) M._free(take.last);
    return [{id: d.id}];
  }
  throw Object.assign(new Error(`no job ${type}`), {refused: true});
}
const take = {last: 0};

// The module's own failures (an abort, a trap) stop it; a file-system call's error (no room for a
// file, a missing folder) or a job it does not know leaves it working.
const isModuleFailure = e => e instanceof WebAssembly.RuntimeError || /Aborted|out of memory/i.test(String(e && e.message)) ||
  !(e && (e.name === 'ErrnoError' || e.refused));

function run(msg) {
  const {type, data} = msg;
  postMessage({type: 'working', data: {id: data.id, state: 'start'}});
  try {
    if (stopped) throw Object.assign(new Error('the module has stopped'), {stoppedAlready: true});
    const [answer, transfer] = job(type, data);
    postMessage({type: 'result', data: answer}, transfer || []);
  } catch (e) {
    const message = String(e && e.message || e).slice(0, 300);
    if (e && (e.stoppedAlready || isModuleFailure(e))) {
      const oom = !e.stoppedAlready && outOfMemory(e);
      stopped = true;
      postMessage({type: 'failed', data: {id: data.id, message, outOfMemory: oom}});
    } else {
      postMessage({type: 'error', data: {id: data.id, message, unreadable: !!(e && e.unreadable)}});
    }
  } finally {
    postMessage({type: 'working', data: {id: data.id, state: 'end'}});
  }
}

onmessage = ev => {
  if (M) run(ev.data);
  else queue.push(ev.data);
};

KrvTuner({
  print: () => {},
  printErr: t => { log.push(String(t)); if (log.length > 20) log.shift(); },
}).then(m => {
  M = m;
  call = {};
  for (const [name, [entry, ret, args]] of Object.entries(ENTRIES)) call[name] = M.cwrap(entry, ret, args);
  for (const [name, [entry, ret, args]] of Object.entries(PIECES)) piece[name] = M.cwrap(entry, ret, args);
  M.FS.mkdir('/krv');
  M.FS.mkdir('/krv/lap');
  postMessage({type: 'ready', data: {}});
  while (queue.length) run(queue.shift());
}, e => {
  stopped = true;
  postMessage({type: 'failed', data: {id: 0, message: `the module could not start: ${e && e.message || e}`, outOfMemory: false}});
});
