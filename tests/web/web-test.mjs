// The browser build's tests: headless Chromium loads build-web/ and
//   runs      plays every golden demo run (tests/golden/runs) with `graveshift
//             run` in the page and compares each trace byte for byte;
//   touch     plays from the title screen into level 1 by touch (taps on the
//             consent dialog, Play, the advertisement, Level 1; a drag on the
//             move stick and the look area; Fire), with screenshots;
//   night     starts in the graveyard (models, the lights, the moon's shadow
//             map) and looks at the picture;
//   restart   closes the browser and opens it again on the same profile: the
//             consent answer given by touch is still in the progress store;
//   replay    the session recorded in the browser replays natively
//             (build/graveshift run) to the trace the browser wrote.
//
//   node tests/web/web-test.mjs [--only NAME,...] [--out DIR]
//
// Environment: GS_CHROMIUM (default: chromium), GS_NATIVE (default:
// build/graveshift). Waits are for events the program reports (its timeline
// lines), never for a fixed time, and every wait has a limit that names what
// did not happen.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';
import puppeteer from 'puppeteer-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '../..');
const site = path.join(repo, 'build-web');
const args = process.argv.slice(2);
const only = (() => { const i = args.indexOf('--only'); return i >= 0 ? args[i + 1].split(',') : null; })();
const out = (() => { const i = args.indexOf('--out'); return path.resolve(i >= 0 ? args[i + 1] : path.join(here, 'out')); })();
const chromium = process.env.GS_CHROMIUM || '/usr/bin/chromium';
const native = path.resolve(repo, process.env.GS_NATIVE || 'build/graveshift');
// Generous limits: SwiftShader on a loaded machine is slow, and a limit only
// turns a hang into a message.
const kLoadMs = 120000, kStepMs = 90000;

fs.mkdirSync(out, { recursive: true });
let failures = 0;
const fail = (what) => { failures++; console.error(`web-test: FAIL: ${what}`); };
const note = (what) => console.log(`web-test: ${what}`);

for (const f of ['index.html', 'page.js', 'graveshift.js', 'graveshift.wasm', 'graveshift.data']) {
  if (!fs.existsSync(path.join(site, f))) {
    console.error(`web-test: ${path.join(site, f)} is missing: run make web first`);
    process.exit(2);
  }
}

// The program must stay small enough for a phone's connection.
{
  const wasm = fs.readFileSync(path.join(site, 'graveshift.wasm'));
  const packed = zlib.gzipSync(wasm, { level: 9 }).length;
  const mb = (n) => (n / 1048576).toFixed(2) + ' MB';
  if (packed > 4 * 1048576) fail(`size: graveshift.wasm is ${mb(packed)} compressed, more than 4 MB`);
  else note(`size: graveshift.wasm is ${mb(wasm.length)}, ${mb(packed)} compressed (at most 4 MB)`);
}

// --- a local server for build-web/ on a free port --------------------------------
const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm', '.data': 'application/octet-stream',
                '.json': 'application/json', '.png': 'image/png' };
const runsPage = '<!doctype html><meta charset="utf-8"><title>runs</title><script src="graveshift.js"></script>';
const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://localhost');
  if (url.pathname === '/runs.html') {
    res.writeHead(200, { 'content-type': 'text/html' });
    return res.end(runsPage);
  }
  const file = path.join(site, path.normalize(decodeURIComponent(url.pathname)).replace(/^(\.\.[/\\])+/, ''));
  if (!file.startsWith(site) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
    res.writeHead(404);
    return res.end();
  }
  res.writeHead(200, { 'content-type': types[path.extname(file)] || 'application/octet-stream', 'cache-control': 'no-store' });
  fs.createReadStream(file).pipe(res);
});
await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
const origin = `http://127.0.0.1:${server.address().port}`;

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'graveshift-chromium-'));
async function launch() {
  return puppeteer.launch({
    executablePath: chromium,
    headless: true,
    userDataDir: profile,
    args: ['--no-sandbox', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--ignore-gpu-blocklist',
           '--autoplay-policy=no-user-gesture-required', '--no-first-run', '--no-default-browser-check',
           '--window-size=1280,720'],
    defaultViewport: null,
    protocolTimeout: 600000,
  });
}

// Collects the program's output lines so that a step can wait for one.
function watch(page) {
  const lines = [];
  const waiters = [];
  page.on('console', (m) => {
    const text = m.text();
    lines.push(text);
    for (const w of [...waiters]) if (w.test(text)) { waiters.splice(waiters.indexOf(w), 1); w.ok(text); }
  });
  page.on('pageerror', (e) => lines.push('pageerror: ' + e.message));
  return {
    lines,
    // What the browser said about the program's use of WebGL (an invalid
    // call, an incomplete framebuffer): the drawing is wrong somewhere.
    glErrors: () => lines.filter((l) => /GL_INVALID|GL ERROR|\bWebGL: |\.WebGL-/.test(l)),
    wait(pattern, what, ms = kStepMs) {
      const hit = lines.find((l) => pattern.test(l));
      if (hit) return Promise.resolve(hit);
      return new Promise((ok, no) => {
        const w = { test: (t) => pattern.test(t), ok: (t) => { clearTimeout(timer); ok(t); } };
        const timer = setTimeout(() => {
          waiters.splice(waiters.indexOf(w), 1);
          no(new Error(`${what}: not seen within ${ms / 1000} s; the page's last lines:\n  ` + lines.slice(-15).join('\n  ')));
        }, ms);
        waiters.push(w);
      });
    },
  };
}

const want = (name) => !only || only.includes(name);

// --- the golden runs in the page ------------------------------------------------
async function goldenRuns(browser) {
  const runs = fs.readFileSync(path.join(repo, 'tests/golden/runs'), 'utf8').split('\n')
    .map((l) => l.replace(/#.*/, '').trim()).filter(Boolean);
  const page = await browser.newPage();
  const log = watch(page);
  await page.goto(`${origin}/runs.html`, { waitUntil: 'load', timeout: kLoadMs });
  await page.evaluate(() => { window.storeFiles = {}; });
  for (const name of runs) {
    if (name === 'fresh') {
      await page.evaluate(() => { window.storeFiles = {}; });
      continue;
    }
    // A program start of its own for every run, as on the command line; the
    // store's files go from one run to the next.
    const result = await page.evaluate(async (script) => {
      const printed = [];
      const m = await Graveshift({ print: (t) => printed.push(t), printErr: (t) => printed.push(t) });
      m.FS.mkdir('/work');
      for (const [f, bytes] of Object.entries(window.storeFiles)) m.FS.writeFile('/work/' + f, new Uint8Array(bytes));
      let code;
      try {
        code = m.callMain(['run', '/games/demo', '--script', `/games/demo/scripts/${script}.json`,
                           '--settings', '/work/store.db', '--trace', '/work/trace.jsonl']);
      } catch (e) {
        code = typeof e === 'object' && e && 'status' in e ? e.status : String(e);
      }
      window.storeFiles = {};
      for (const f of m.FS.readdir('/work')) {
        if (f.startsWith('store.db')) window.storeFiles[f] = Array.from(m.FS.readFile('/work/' + f));
      }
      let trace = null;
      try { trace = m.FS.readFile('/work/trace.jsonl', { encoding: 'utf8' }); } catch (e) { /* none */ }
      return { code, trace, printed: printed.slice(-20) };
    }, name);
    const golden = fs.readFileSync(path.join(repo, `tests/golden/${name}.trace.jsonl`), 'utf8');
    fs.writeFileSync(path.join(out, `${name}.trace.jsonl`), result.trace ?? '');
    if (result.code !== 0) {
      fail(`runs: ${name} exited with ${result.code}:\n  ${result.printed.join('\n  ')}`);
    } else if (result.trace !== golden) {
      const a = golden.split('\n'), b = (result.trace ?? '').split('\n');
      const i = a.findIndex((l, k) => l !== b[k]);
      fail(`runs: the browser's trace of ${name} differs from tests/golden/${name}.trace.jsonl at line ${i + 1}` +
           ` (kept in ${path.join(out, name + '.trace.jsonl')}):\n  golden:  ${(a[i] || '').slice(0, 300)}\n  browser: ${(b[i] || '').slice(0, 300)}`);
    } else {
      note(`runs: ${name}: the same trace as the golden file (${golden.split('\n').length - 1} lines)`);
    }
  }
  if (log.lines.some((l) => l.startsWith('pageerror'))) fail('runs: the page reported errors:\n  ' + log.lines.filter((l) => l.startsWith('pageerror')).join('\n  '));
  await page.close();
}

// --- the touch session ----------------------------------------------------------
// Where the program draws a named button or overlay action, in CSS pixels of
// the page (the program reports its layout for this).
async function spot(page, name) {
  const box = await page.evaluate((n) => window.graveshift.layout(n), name);
  if (!box) throw new Error(`touch: "${name}" is not on the screen`);
  return { x: box.x + box.w / 2, y: box.y + box.h / 2 };
}

// Waits until the program draws `name` (a dialog opens a frame after its event).
async function waitSpot(page, name) {
  await page.waitForFunction((n) => window.graveshift.layout(n) !== null, { timeout: kStepMs }, name)
    .catch(() => { throw new Error(`touch: "${name}" did not come on the screen`); });
}

async function tap(page, name) {
  const p = await spot(page, name);
  await page.touchscreen.tap(p.x, p.y);
  return p;
}

async function drag(client, from, to, steps = 8) {
  const point = (p) => [{ x: p.x, y: p.y, id: 7, radiusX: 4, radiusY: 4, force: 1 }];
  await client.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: point(from) });
  for (let i = 1; i <= steps; i++) {
    const p = { x: from.x + (to.x - from.x) * i / steps, y: from.y + (to.y - from.y) * i / steps };
    await client.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: point(p) });
    await new Promise((ok) => setTimeout(ok, 30));
  }
  await client.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
}

async function shot(page, name) {
  const file = path.join(out, `${name}.png`);
  const png = await page.screenshot({ encoding: 'base64' });
  fs.writeFileSync(file, Buffer.from(png, 'base64'));
  // A picture with something in it: the colours of an 8x8 sample of the page's picture.
  const colours = await page.evaluate(async (data) => {
    const img = new Image();
    img.src = 'data:image/png;base64,' + data;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width;
    c.height = img.height;
    const g = c.getContext('2d', { willReadFrequently: true });
    g.drawImage(img, 0, 0);
    const seen = new Set();
    for (let i = 0; i < 64; i++) {
      const px = g.getImageData(Math.floor(img.width * ((i % 8) + 0.5) / 8), Math.floor(img.height * (Math.floor(i / 8) + 0.5) / 8), 1, 1).data;
      seen.add(`${px[0] >> 3},${px[1] >> 3},${px[2] >> 3}`);
    }
    return seen.size;
  }, png);
  note(`touch: screenshot ${file} (${colours} colours in an 8x8 sample)`);
  return { file, colours };
}

// A finger on `p` for `frames` of the game's frames (a tap that the game sees).
async function press(page, client, p, frames = 6) {
  const point = [{ x: p.x, y: p.y, id: 9, radiusX: 4, radiusY: 4, force: 1 }];
  const f0 = await page.evaluate(() => window.graveshift.frame());
  await client.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: point });
  await page.waitForFunction((f, n) => window.graveshift.frame() >= f + n, { timeout: kStepMs }, f0, frames);
  await client.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
}

async function touchSession(browser) {
  const page = await browser.newPage();
  await page.setViewport({ width: 844, height: 390, deviceScaleFactor: 2, isMobile: true, hasTouch: true, isLandscape: true });
  const log = watch(page);
  const client = await page.createCDPSession();
  const t0 = Date.now();
  await page.goto(`${origin}/index.html?record=1&trace=1`, { waitUntil: 'load', timeout: kLoadMs });
  await page.waitForFunction(() => window.graveshift && window.graveshift.firstFrame, { timeout: kLoadMs });
  const firstPicture = await page.evaluate(() => window.graveshift.firstFrameAt);
  note(`touch: the first picture ${Math.round(firstPicture)} ms after the page started (${((Date.now() - t0) / 1000).toFixed(1)} s with the browser's start)`);
  const size = await page.evaluate(() => { const c = document.getElementById('canvas'); return [c.width, c.height, devicePixelRatio]; });
  if (size[0] !== 844 * 2 || size[1] !== 390 * 2) fail(`touch: the canvas is ${size[0]}x${size[1]}, not the screen at pixel ratio 2 (1688x780)`);
  const title = await shot(page, '1-title');
  if (title.colours < 2) fail('touch: the title screen is one colour');

  await log.wait(/consent_show/, 'the consent dialog');
  await tap(page, 'consent:Close');
  await log.wait(/store policy = 1/, 'the consent answer written to the progress store');
  await tap(page, 'play');
  await log.wait(/scene "levelselect" loaded/, 'the level-select screen after Play');
  await log.wait(/ad_show/, 'the advertisement after Play');
  await waitSpot(page, 'ad:Watched');
  await shot(page, '2-advertisement');
  await tap(page, 'ad:Watched');
  await log.wait(/ad_finished/, 'the advertisement closing');
  await waitSpot(page, 'level1Button');
  await shot(page, '3-level-select');
  await tap(page, 'level1Button');
  await log.wait(/scene "level1" loaded/, 'level 1');
  // The fade-in, then a walk forward on the stick, a look to the right, a shot.
  await page.waitForFunction(() => window.graveshift.frame() > 0, { timeout: kStepMs });
  const startFrame = await page.evaluate(() => window.graveshift.frame());
  await page.waitForFunction((f) => window.graveshift.frame() > f + 100, { timeout: kStepMs }, startFrame);
  const stick = await spot(page, 'touch:stick');
  await drag(client, stick, { x: stick.x, y: stick.y - 60 });
  const look = await spot(page, 'touch:look');
  await drag(client, look, { x: look.x + 80, y: look.y });
  await press(page, client, await spot(page, 'touch:fire'));
  await press(page, client, await spot(page, 'touch:use'));
  const level = await shot(page, '4-level1');
  if (level.colours < 3) fail('touch: level 1 shows fewer than three colours');
  await page.evaluate(() => window.graveshift.close());
  await page.waitForFunction(() => window.graveshift.closed, { timeout: kStepMs });
  const recorded = await page.evaluate(() => window.graveshift.recordedScript());
  const trace = await page.evaluate(() => window.graveshift.traceText());
  // The session's end wrote the store back (closed is set after that); one
  // more write shows the page's own call works too.
  await page.evaluate(() => window.graveshift.keepProgress());
  if (await page.evaluate(() => window.graveshift.syncErrors) > 0) fail('touch: the progress store could not be written to IndexedDB');
  fs.writeFileSync(path.join(out, 'session.json'), recorded || '');
  fs.writeFileSync(path.join(out, 'session.trace.jsonl'), trace || '');
  if (!recorded) fail('touch: the session was not recorded');
  else {
    // The touch controls reached the input layer: the recorded input holds
    // the stick, the look area and the two buttons.
    const steps = JSON.parse(recorded).steps || [];
    const has = (what, test) => { if (!steps.some(test)) fail(`touch: the recorded input has no ${what}`); };
    has('walk from the move stick', (st) => st.do === 'axis' && st.name === 'Vertical' && st.value > 0);
    has('look from the look area', (st) => st.do === 'look' && st.x > 0);
    has('Fire held', (st) => st.do === 'hold' && st.button === 'Fire');
    has('Use held', (st) => st.do === 'hold' && st.button === 'Use');
    has('tap on Level 1', (st) => st.do === 'click' && st.entity === 'level1Button');
  }
  if (!trace || !/"level1"/.test(trace)) fail('touch: the session\'s trace does not reach level 1');
  if (log.glErrors().length) fail('touch: the browser reported WebGL errors:\n  ' + log.glErrors().slice(0, 10).join('\n  '));
  note('touch: from the title screen into level 1 by touch');
  await page.close();
  return { recorded, trace };
}

// --- the graveyard at night ----------------------------------------------------
// The most the window draws: skinned and textured models, point lights, and
// the moon's shadow map (a depth texture read through a shadow sampler).
async function night(browser) {
  const page = await browser.newPage();
  await page.setViewport({ width: 844, height: 390, deviceScaleFactor: 1, isMobile: true, hasTouch: true, isLandscape: true });
  const log = watch(page);
  await page.goto(`${origin}/index.html?scene=graveyard`, { waitUntil: 'load', timeout: kLoadMs });
  await page.waitForFunction(() => window.graveshift && window.graveshift.firstFrame, { timeout: kLoadMs });
  await log.wait(/scene "graveyard" loaded/, 'the graveyard');
  // The level fades in from black first.
  await log.wait(/fade switched off/, 'the graveyard\'s fade-in ending');
  const f0 = await page.evaluate(() => window.graveshift.frame());
  await page.waitForFunction((f) => window.graveshift.frame() > f + 20, { timeout: kStepMs }, f0);
  const picture = await shot(page, '6-graveyard');
  const failed = failures;
  if (picture.colours < 6) fail(`night: the graveyard shows ${picture.colours} colours in the sample, fewer than six`);
  if (log.glErrors().length) fail('night: the browser reported WebGL errors:\n  ' + log.glErrors().slice(0, 10).join('\n  '));
  if (log.lines.some((l) => l.startsWith('pageerror'))) fail('night: the page reported errors:\n  ' + log.lines.filter((l) => l.startsWith('pageerror')).join('\n  '));
  if (failures === failed) note('night: the graveyard drawn with its models, lights and shadows');
  await page.evaluate(() => window.graveshift.close());
  await page.waitForFunction(() => window.graveshift.closed, { timeout: kStepMs });
  await page.close();
}

// --- progress across a restart --------------------------------------------------
async function restart() {
  const browser = await launch();
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 390, height: 844, deviceScaleFactor: 3, isMobile: true, hasTouch: true });
    const log = watch(page);
    await page.goto(`${origin}/index.html`, { waitUntil: 'load', timeout: kLoadMs });
    await page.waitForFunction(() => window.graveshift && window.graveshift.firstFrame, { timeout: kLoadMs });
    const policy = await page.evaluate(() => window.graveshift.setting('policy'));
    if (policy !== 1) fail(`restart: the consent answer is not kept across a browser restart (policy is ${policy})`);
    else note('restart: the consent answer given by touch is kept across a browser restart');
    const size = await page.evaluate(() => { const c = document.getElementById('canvas'); return [c.width, c.height]; });
    if (size[0] !== 390 * 3 || size[1] !== 844 * 3) fail(`restart: in portrait the canvas is ${size[0]}x${size[1]}, not 1170x2532`);
    await shot(page, '5-portrait-after-restart');
    void log;
  } finally {
    await browser.close();
  }
}

// --- the browser's session replayed natively ------------------------------------
function replay(session) {
  if (!fs.existsSync(native)) return fail(`replay: ${native} is missing: build the native program (make build)`);
  const script = path.join(out, 'session.json');
  const trace = path.join(out, 'session.native.trace.jsonl');
  const r = spawnSync(native, ['run', path.join(repo, 'games/demo'), '--script', script, '--settings', ':memory:', '--trace', trace],
                      { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  if (r.status !== 0) return fail(`replay: the native run of the browser's session failed (${r.status}):\n${r.stdout}${r.stderr}`);
  const nativeTrace = fs.readFileSync(trace, 'utf8');
  if (nativeTrace !== session.trace) {
    const a = session.trace.split('\n'), b = nativeTrace.split('\n');
    const i = a.findIndex((l, k) => l !== b[k]);
    return fail(`replay: the native replay differs from the browser's trace at line ${i + 1}:\n  browser: ${(a[i] || '').slice(0, 300)}\n  native:  ${(b[i] || '').slice(0, 300)}`);
  }
  note(`replay: the browser's session replays natively to the same trace (${a_lines(nativeTrace)} lines)`);
}
const a_lines = (t) => t.split('\n').length - 1;

try {
  let browser = await launch();
  try {
    if (want('runs')) await goldenRuns(browser);
    let session = null;
    if (want('touch') || want('restart') || want('replay')) session = await touchSession(browser);
    if (want('night')) await night(browser);
    await browser.close();
    browser = null;
    if (want('restart')) await restart();
    if (want('replay') && session && session.recorded) replay(session);
  } finally {
    if (browser) await browser.close();
  }
} catch (e) {
  fail(e.stack || String(e));
} finally {
  server.close();
  fs.rmSync(profile, { recursive: true, force: true });
}
if (failures) {
  console.error(`web-test: ${failures} failure(s); screenshots and traces are in ${out}`);
  process.exit(1);
}
note(`all passed; screenshots and traces are in ${out}`);
