// ---- the worker link: the module in its worker, a promise per request ----

// A failure of the module: said once by the page, then the handler that met it stops.
class ModuleDown extends Error {}

// The worker's script: the module's text (inlined in the page, not run there) and the worker's
// own (worker.js, joined in at build time), from a Blob URL, since the page opens from file://.
let workerUrl = null;
function workerScript() {
  if (!workerUrl) {
    const module = document.getElementById('krv-module').textContent;
    workerUrl = URL.createObjectURL(new Blob([module, '\n;\n', KRV_WORKER_SOURCE], {type: 'text/javascript'}));
  }
  return workerUrl;
}

class ModuleLink {
  // `onFailed(message, outOfMemory)` once, when the module stops; every request then fails.
  constructor(onFailed) {
    this.onFailed = onFailed;
    this.onWorking = () => {};  // told true at a job's start, false when none is left
    this.next = 1;
    this.waiting = new Map();  // id -> {resolve, reject}
    this.working = 0;          // jobs the worker has begun and not ended
    this.down = null;
    this.worker = new Worker(workerScript());
    this.started = new Promise((resolve, reject) => { this.ready = resolve; this.notReady = reject; });
    this.worker.onmessage = ev => this.received(ev.data);
    // A worker that dies outside a job (its script refused, the browser ends it) says so here.
    this.worker.onerror = ev => { ev.preventDefault(); this.stop(`it failed (${ev.message || 'the worker ended'})`, false); };
  }

  received({type, data}) {
    if (type === 'ready') return this.ready();
    if (type === 'working') {
      this.working += data.state === 'start' ? 1 : -1;
      return this.onWorking(this.working > 0);
    }
    if (type === 'failed') {
      const what = data.outOfMemory ? `it ran out of memory (${mib(MODULE_MEMORY)}, all it may have)` : `it failed (${data.message})`;
      return this.stop(what, data.outOfMemory);
    }
    const w = this.waiting.get(data.id);
    if (!w) return;
    this.waiting.delete(data.id);
    if (type === 'result') w.resolve(data);
    else w.reject(Object.assign(new Error(data.message), {unreadable: !!data.unreadable}));
    if (this.retired && !this.waiting.size) this.worker.terminate();
  }

  // No more requests; the worker (and its memory) ends once those it has are answered.
  retire() {
    this.retired = true;
    this.down = 'the module was replaced';
    if (!this.waiting.size) this.worker.terminate();
  }

  stop(what, outOfMemory) {
    if (this.down) return;
    this.down = what;
    this.worker.terminate();
    this.working = 0;
    this.notReady(new ModuleDown(what));
    for (const w of this.waiting.values()) w.reject(new ModuleDown(what));
    this.waiting.clear();
    this.onFailed(what, outOfMemory);
  }

  // One request: resolves with the worker's answer ({value, series}), rejects with ModuleDown
  // when the module stops, with an Error when the job is refused.
  ask(type, data, transfer = []) {
    if (this.down) return Promise.reject(new ModuleDown(this.down));
    const id = this.next++;
    return new Promise((resolve, reject) => {
      this.waiting.set(id, {resolve, reject});
      this.worker.postMessage({type, data: {...data, id}}, transfer);
    });
  }

  // A step of a lap in pieces: `input` bytes (copied) to the entry, `files` ([path, bytes]...)
  // written first; answered {value, bytes, series}.
  piece(entry, args, input, series = false, files = null) {
    const data = {entry, args, series};
    if (files) data.files = files;
    if (input !== undefined) data.input = input ? input.slice() : new Uint8Array(0);
    return this.ask('piece', data, data.input ? [data.input.buffer] : []);
  }
  call(entry, ...args) { return this.ask('call', {entry, args}).then(a => a.value); }
  preview(entry, ...args) { return this.ask('preview', {entry, args}); }
  // A copy of the bytes goes; with `give`, their buffer itself (the caller's view is empty after).
  write(path, bytes, give = false) {
    const b = give ? bytes : bytes.slice();
    return this.ask('write', {path, bytes: b}, [b.buffer]);
  }
  // A part of a file (a Blob), read by the worker itself.
  writeFrom(path, blob) { return this.ask('write', {path, blob}); }
  clear(dir) { return this.ask('clear', {dir}); }
  take(leave) { return this.ask('take', {leave}); }
  memory() { return this.ask('memory', {}).then(a => a.value); }
  get busy() { return this.working > 0 || this.waiting.size > 0; }
}
