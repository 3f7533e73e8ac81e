// The page around the program: starts `graveshift play` on the demo in the
// canvas, keeps the progress store in the browser (IndexedDB) and lets sound
// start at the first touch.
//
// The address may add, for tests and for designers:
//   ?scene=NAME      start in this scene instead of the title screen
//   ?frames=N        stop after N frames (the session record is then written)
//   ?record=1        record the session's input (Module.recordedScript() reads it)
//   ?trace=1         write the trace (Module.traceText() reads it)
'use strict';

// Where the progress store lives: an IndexedDB-backed folder of the program's
// file system, read before the start and written back after each change.
const kProgressDir = '/progress';
const kStore = kProgressDir + '/settings.db';

function startGraveshift() {
  const status = document.getElementById('status');
  const canvas = document.getElementById('canvas');
  const query = new URLSearchParams(location.search);

  const show = (text, failed) => {
    status.textContent = text;
    status.className = failed ? 'failed' : '';
    status.style.display = text ? '' : 'none';
  };

  // Writes of the progress store go back to IndexedDB one at a time; a write
  // asked for while one runs is done after it. `done` (optional) is called
  // when a write that started after the call has finished.
  let syncing = false, again = false, waiting = [];
  const state = { synced: 0, syncErrors: 0, started: false, exitCode: null, firstFrame: false, closed: false };
  let module = null;
  function syncProgress(done) {
    if (typeof done === 'function') waiting.push(done);
    if (!module) return;
    if (syncing) { again = true; return; }
    syncing = true;
    const callbacks = waiting;
    waiting = [];
    module.FS.syncfs(false, (err) => {
      syncing = false;
      if (err) { state.syncErrors++; console.warn('graveshift: the progress could not be kept:', err); }
      else state.synced++;
      for (const cb of callbacks) cb(err);
      if (again || waiting.length) { again = false; syncProgress(); }
    });
  }

  // Sound may start only after a gesture: resume the audio at the first touch,
  // click or key, and whenever the page comes back.
  function resumeAudio() {
    const sdl = module && module.SDL2;
    if (sdl && sdl.audioContext && sdl.audioContext.state !== 'running') sdl.audioContext.resume();
  }
  for (const type of ['touchstart', 'touchend', 'pointerdown', 'mousedown', 'keydown'])
    window.addEventListener(type, resumeAudio, { capture: true, passive: true });

  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') syncProgress();
    else resumeAudio();
  });
  window.addEventListener('pagehide', syncProgress);

  const args = ['play', '/games/demo', '--settings', kStore];
  if (query.get('scene')) args.push('--scene', query.get('scene'));
  if (query.get('frames')) args.push('--frames', query.get('frames'));
  if (query.get('record')) args.push('--record', '/tmp/session.json');
  if (query.get('trace')) args.push('--trace', '/tmp/session.trace.jsonl');

  const config = {
    canvas,
    print: (text) => console.log(text),
    printErr: (text) => console.warn(text),
    // The program calls this after every write to the progress store.
    syncProgress,
    // The program calls this when its first picture is on the screen.
    firstFrame: () => { state.firstFrame = true; state.firstFrameAt = performance.now(); show(''); },
    // The session is over (the test closed it, or a frame limit was reached).
    sessionEnded: (code) => { state.exitCode = code; syncProgress(() => { state.closed = true; }); },
    onExit: (code) => { state.exitCode = code; syncProgress(); },
    preRun: [(m) => {
      // Without it SDL finds no display and the program plays headless.
      m.ENV.SDL_VIDEODRIVER = 'emscripten';
      m.FS.mkdir(kProgressDir);
      m.FS.mount(m.FS.filesystems.IDBFS, {}, kProgressDir);
      m.addRunDependency('progress');
      m.FS.syncfs(true, (err) => {
        if (err) console.warn('graveshift: the kept progress could not be read:', err);
        m.removeRunDependency('progress');
      });
    }],
  };

  window.graveshift = state;
  show('Loading…');
  Graveshift(config).then((m) => {
    module = m;
    state.module = m;
    state.recordedScript = () => readText('/tmp/session.json');
    state.traceText = () => readText('/tmp/session.trace.jsonl');
    state.syncProgress = syncProgress;
    // Resolves once the store as it is now is in IndexedDB.
    state.keepProgress = () => new Promise((ok) => syncProgress(ok));
    // Questions to the running session (the tests ask them).
    state.layout = (name) => { const s = m.ccall('gs_page_spot', 'string', ['string'], [name]); return s ? JSON.parse(s) : null; };
    state.frame = () => m.ccall('gs_page_frame', 'number', [], []);
    state.setting = (key) => JSON.parse(m.ccall('gs_page_setting', 'string', ['string'], [key]));
    state.close = () => m.ccall('gs_page_close', null, [], []);
    state.started = true;
    try {
      m.callMain(args);
    } catch (e) {
      if (e !== 'unwind') throw e;
    }
  }, (err) => show('The game could not start: ' + err, true));

  function readText(path) {
    try { return module.FS.readFile(path, { encoding: 'utf8' }); } catch (e) { return null; }
  }
}
