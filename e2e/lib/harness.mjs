// Starts the test build of the program under WebKitWebDriver with a fresh
// XDG data home, or runs it directly, and collects what it writes.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, existsSync, rmSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import net from 'node:net';
import { newSession } from './webdriver.mjs';

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const BIN = process.env.ORVANTIDE_TEST_BIN ?? join(ROOT, 'build/bin/orvantide-test');
export const ORIGIN = 'orvantide://localhost';
export const OUT = join(ROOT, 'e2e/out');
const XWIN = join(ROOT, 'e2e/tools/xwin.py');

let xvfb;
// One X server per test process unless the caller already provides one.
export function ensureDisplay() {
  if (process.env.DISPLAY) return;
  const num = 90 + (process.pid % 800);
  xvfb = spawn('Xvfb', [`:${num}`, '-screen', '0', '1280x800x24', '-nolisten', 'tcp'], { stdio: 'ignore' });
  process.env.DISPLAY = `:${num}`;
  spawnSync('sleep', ['0.5']);
  process.on('exit', () => xvfb?.kill());
}

/**
 * A stand-in desktop handler for mail and web links that records each address
 * it is given, one per line, in `log`. Launch with `env` to make it the default.
 */
export function recordingOpener(home) {
  const log = join(home, 'opened.log');
  const apps = join(home, 'applications');
  const config = join(home, 'config');
  mkdirSync(apps, { recursive: true });
  mkdirSync(config, { recursive: true });
  writeFileSync(
    join(apps, 'recorder.desktop'),
    [
      '[Desktop Entry]',
      'Type=Application',
      'Name=Recorder',
      `Exec=/bin/sh -c 'echo "$1" >> ${log}' sh %u`,
      'MimeType=x-scheme-handler/mailto;x-scheme-handler/https;x-scheme-handler/http;',
      '',
    ].join('\n'),
  );
  writeFileSync(
    join(config, 'mimeapps.list'),
    [
      '[Default Applications]',
      'x-scheme-handler/mailto=recorder.desktop',
      'x-scheme-handler/https=recorder.desktop',
      'x-scheme-handler/http=recorder.desktop',
      '',
    ].join('\n'),
  );
  return { log, env: { XDG_CONFIG_HOME: config } };
}

export function freshDataHome(label = 'e2e') {
  return mkdtempSync(join(tmpdir(), `orvantide-${label}-`));
}

export function freePort() {
  return new Promise((res, rej) => {
    const srv = net.createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => res(port));
    });
    srv.on('error', rej);
  });
}

export async function waitForPort(port, timeout = 15000) {
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    try {
      const r = await fetch(`http://127.0.0.1:${port}/status`);
      if (r.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('WebKitWebDriver did not start');
}

/**
 * Gives a launch its own download folder: GLib reads it from user-dirs.dirs
 * in the XDG config home. The folder itself is left for the program to make.
 */
function downloadDirEnv(dataHome, env) {
  const configHome = env.XDG_CONFIG_HOME ?? join(dataHome, 'xdg-config');
  const downloadDir = join(dataHome, 'Downloads');
  mkdirSync(configHome, { recursive: true });
  writeFileSync(join(configHome, 'user-dirs.dirs'), `XDG_DOWNLOAD_DIR="${downloadDir}"\n`);
  return { downloadDir, env: { XDG_CONFIG_HOME: configHome } };
}

/**
 * Launches the program through WebKitWebDriver. Returns { session, driver,
 * dataHome, downloadDir, stderr(), stop(), closeWindow() }. The program's
 * standard error reaches us through the driver's. `downloadDir` is this
 * launch's own download folder (under `dataHome`, made by the program on its
 * first download); a caller's XDG_CONFIG_HOME is kept and gets the
 * user-dirs.dirs that names it. `binary` replaces the program the driver
 * starts (a wrapper that runs it, say).
 */
export async function launch({ dataHome = freshDataHome(), env = {}, binary = BIN } = {}) {
  ensureDisplay();
  const port = await freePort();
  let err = '';
  const downloads = downloadDirEnv(dataHome, env);
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], {
    env: { ...process.env, XDG_DATA_HOME: dataHome, ...downloads.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  });
  driver.stdout.on('data', (d) => (err += d));
  driver.stderr.on('data', (d) => (err += d));
  await waitForPort(port);
  const session = await newSession(`http://127.0.0.1:${port}`, {
    alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation'] } },
  });
  session.diagnose = async () => {
    const page = await session
      .exec('return { url: location.href, text: document.body?.innerText.slice(0, 1500) ?? "" }')
      .catch((e) => ({ url: '?', text: `(page not readable: ${e.message})` }));
    const log = err.split('\n').filter(Boolean).slice(-40).join('\n');
    return `\n--- page ${page.url}\n${page.text}\n--- program log (last lines)\n${log}`;
  };
  // Closes the window as a user would and waits for the program to end;
  // `closing` runs after the close was asked for, before the wait.
  const closeWindow = async ({ timeout = 15000, closing } = {}) => {
    const id = xwin('find', 'Orvantide', 10);
    if (!id) throw new Error('no program window to close');
    const pids = spawnSync('pgrep', ['-P', String(driver.pid)], { encoding: 'utf8' })
      .stdout.split('\n')
      .filter(Boolean);
    xwin('close', id);
    await closing?.();
    const end = Date.now() + timeout;
    while (Date.now() < end && pids.some((p) => existsSync(`/proc/${p}`) && !isZombie(p))) {
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  const stop = async () => {
    await session.close();
    try {
      process.kill(-driver.pid, 'SIGTERM');
    } catch {
      // already gone
    }
    await new Promise((r) => (driver.exitCode !== null ? r() : driver.once('exit', r)));
  };
  return { session, driver, dataHome, downloadDir: downloads.downloadDir, stderr: () => err, stop, closeWindow };
}

/** The pid of the launched program's process (itself or a helper) whose command names `name`. */
export function programProcess(app, name) {
  const pid = descendantProcess(app.driver.pid, name);
  if (!pid) throw new Error(`no ${name} process under the driver`);
  return pid;
}

/** The pid of a process under `root` (or `root` itself) whose command names `name`, or null. */
export function descendantProcess(root, name) {
  const rows = spawnSync('ps', ['-e', '-o', 'pid=,ppid=,args='], { encoding: 'utf8' })
    .stdout.split('\n')
    .map((line) => line.trim().match(/^(\d+)\s+(\d+)\s+(.*)$/))
    .filter(Boolean)
    .map(([, pid, ppid, args]) => ({ pid: Number(pid), ppid: Number(ppid), args }));
  const family = new Set([root]);
  for (let grew = true; grew;) {
    grew = false;
    for (const row of rows) {
      if (!family.has(row.pid) && family.has(row.ppid)) {
        family.add(row.pid);
        grew = true;
      }
    }
  }
  const found = rows.find((row) => family.has(row.pid) && row.args.split(' ')[0].endsWith(name));
  return found ? found.pid : null;
}

function isZombie(pid) {
  try {
    return /^State:\s+Z/m.test(readFileSync(`/proc/${pid}/status`, 'utf8'));
  } catch {
    return true;
  }
}

/** Runs the program directly (no driver); resolves with its exit. */
export function runDirect(bin, { env = {}, timeout = 30000 } = {}) {
  ensureDisplay();
  const child = spawn(bin, [], { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (d) => (stdout += d));
  child.stderr.on('data', (d) => (stderr += d));
  const exited = new Promise((res) => {
    const t = setTimeout(() => child.kill('SIGKILL'), timeout);
    child.on('exit', (code, signal) => {
      clearTimeout(t);
      res({ code, signal, stdout, stderr });
    });
  });
  return { child, exited, stderr: () => stderr };
}

export function xwin(...args) {
  const r = spawnSync('/usr/bin/python3', [XWIN, ...args.map(String)], { encoding: 'utf8' });
  // Exit 1 without a word is "not found"; anything else is the helper failing.
  if (r.status !== 0 && (r.stderr.trim() || r.status !== 1))
    throw new Error(`xwin ${args.join(' ')}: ${r.stderr.trim() || r.status}`);
  if (r.status !== 0) return null;
  return r.stdout.trim();
}

export function saveScreenshot(name, png) {
  mkdirSync(OUT, { recursive: true });
  const file = join(OUT, `${name}.png`);
  writeFileSync(file, png);
  return file;
}

export function cleanup(dir) {
  if (dir && existsSync(dir)) rmSync(dir, { recursive: true, force: true });
}

export const SERVER_BIN = join(ROOT, 'build/bin/orvantide-server');
// The interface is built against the local service's default address.
export const SERVER_PORT = 8787;
export const DEMO = { email: 'demo@orvantide.local', password: 'e2e-demo-password' };

/**
 * Starts the local service with the demo library in a fresh data directory
 * (or the one given). Resolves once it answers /health.
 */
export async function startServer({ dataDir = freshDataHome('service'), args = [], env = {} } = {}) {
  let log = '';
  const child = spawn(SERVER_BIN, ['--demo', '--data', dataDir, '--port', String(SERVER_PORT), ...args], {
    env: { ...process.env, ORVANTIDE_DEMO_PASSWORD: DEMO.password, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  child.stdout.on('data', (d) => (log += d));
  child.stderr.on('data', (d) => (log += d));
  const base = `http://127.0.0.1:${SERVER_PORT}`;
  const end = Date.now() + 120000;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`service exited: ${log}`);
    // The line comes only after this child has the port, so a service of
    // someone else's that answers on it is never taken for ours.
    if (log.includes('orvantide-server listening on')) {
      try {
        if ((await fetch(`${base}/health`)).ok) break;
      } catch {
        // not accepting yet
      }
    }
    if (Date.now() > end) throw new Error(`service did not start: ${log}`);
    await new Promise((r) => setTimeout(r, 100));
  }
  const stop = async () => {
    if (child.exitCode !== null) return;
    child.kill('SIGTERM');
    await new Promise((r) => child.once('exit', r));
  };
  const admin = (...adminArgs) =>
    spawnSync(SERVER_BIN, ['--data', dataDir, 'admin', ...adminArgs], { encoding: 'utf8' });
  return { child, base, dataDir, log: () => log, stop, admin };
}

// This WebKitGTK build has no WebDriver input simulation, so clicks and
// typing go through the X server as a real user's would (xdotool / XTEST).
export class Ui {
  constructor(session) {
    this.session = session;
    this.windowId = null;
  }
  window() {
    this.windowId ??= xwin('find', 'Orvantide', 20);
    if (!this.windowId) throw new Error('program window not found');
    return this.windowId;
  }
  async center(css) {
    const r = await this.session.waitFor(
      `const el = document.querySelector(arguments[0]);
       if (!el) return null;
       el.scrollIntoView({ block: 'center' });
       const b = el.getBoundingClientRect();
       return b.width > 0 && b.height > 0 ? { x: b.left + b.width / 2, y: b.top + b.height / 2 } : null;`,
      { args: [css] },
    );
    return { x: Math.round(r.x), y: Math.round(r.y) };
  }
  async click(css) {
    const { x, y } = await this.center(css);
    spawnSync('xdotool', ['mousemove', '--window', this.window(), String(x), String(y), 'click', '1']);
    await new Promise((r) => setTimeout(r, 50));
  }
  async type(css, text) {
    await this.click(css);
    await this.session.exec('const el = document.querySelector(arguments[0]); el.focus(); el.select?.()', [css]);
    spawnSync('xdotool', ['type', '--delay', '5', '--', text]);
    // Keystrokes are queued by the X server; wait until the page has them all
    // before anything moves the focus.
    await this.session.waitFor('return document.querySelector(arguments[0])?.value === arguments[1]', {
      args: [css, text],
      timeout: 5000,
    });
  }
  key(...keys) {
    spawnSync('xdotool', ['key', ...keys]);
  }
}

/**
 * The service as the signed-in page talks to it, with the page's own token:
 * `call(path, { method, body })` answers the parsed JSON of a 200 answer and
 * throws on any other status. `user` is the page's stored user.
 */
export async function pageServiceApi(session, base) {
  const user = await session.exec('return JSON.parse(localStorage.getItem("user-storage")).state.user');
  const call = async (path, { method = 'GET', body } = {}) => {
    const answer = await fetch(`${base}${path}`, {
      method,
      headers: { Authorization: user.token, ...(body ? { 'Content-Type': 'application/json' } : {}) },
      body: body ? JSON.stringify(body) : undefined,
    });
    if (answer.status !== 200) throw new Error(`${method} ${path} answered ${answer.status}`);
    return answer.json();
  };
  call.user = user;
  return call;
}

/** Signs in through the real form; with `open` it first goes to "/login". */
export async function signIn(session, { email = DEMO.email, password = DEMO.password, open = false } = {}) {
  if (open) await session.navigate(`${ORIGIN}/login`);
  const ui = new Ui(session);
  await session.waitFor('return !!document.querySelector("input[name=password]")');
  await ui.type('input[name=email]', email);
  await ui.type('input[name=password]', password);
  await ui.click('button[type=submit]');
  return ui;
}

/** Resolves with fn()'s first truthy value, polling; throws naming `what` when `timeout` ms pass. */
export async function until(fn, timeout, what) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** Signs in through the form with the window opened and waits for the home page. */
export async function signInHome(session, timeout = 15000) {
  const ui = await signIn(session, { open: true });
  await session.waitFor('return location.pathname === "/home"', { timeout });
  return ui;
}

/** Clicks the library card whose text holds `title`, as a user starts it playing; returns its id. */
export async function playCard(session, ui, title) {
  const id = await session.waitFor(
    `const card = [...document.querySelectorAll("[data-audio-id]")].find((el) => el.textContent.includes(arguments[0]));
     return card?.dataset.audioId ?? null;`,
    { args: [title], timeout: 20000 },
  );
  await ui.click(`[data-audio-id="${id}"]`);
  return id;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** The play bar's position in seconds, as the seek bar shows it. */
export const position = (session) =>
  session.exec('return Number(document.querySelector("[data-testid=seek-bar]")?.dataset.position ?? NaN)');

// Gives the first element matching `css` whose text contains `text` an id, for a real click.
export async function mark(session, css, text) {
  const id = `e2e-${Math.random().toString(36).slice(2)}`;
  await session.waitFor(
    `const el = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes(arguments[1]));
     if (!el) return false; el.id = arguments[2]; return true;`,
    { args: [css, text, id] },
  );
  return `#${id}`;
}

/** Resizes the program's window as the window manager would and waits for the page to see it. */
export async function resize(ui, width, height) {
  spawnSync('xdotool', ['windowsize', ui.window(), String(width), String(height)]);
  await ui.session.waitFor('return innerWidth === arguments[0] && innerHeight === arguments[1]', {
    args: [width, height],
  });
  await painted(ui.session);
}

/** Resolves once the page has drawn two more frames, so a screenshot shows its current state. */
export function painted(session) {
  return session.execAsync(
    'const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(true)));',
  );
}

/**
 * Resolves once the page has come to rest for a screenshot: no transition or
 * finite animation running (spinners loop forever and are left alone), every
 * image decoded, and the scroll positions and layout unchanged across a frame.
 */
export async function still(session, timeout = 10000) {
  await session.waitFor(
    `const done = arguments[arguments.length - 1];
     const busy = () =>
       document.getAnimations().some((a) => a.playState === 'running' && a.effect?.getComputedTiming().endTime !== Infinity) ||
       [...document.images].some((i) => !i.complete);
     const shape = () => JSON.stringify([...document.querySelectorAll('*')].filter((e) => e.scrollTop || e.scrollLeft)
       .map((e) => [e.scrollTop, e.scrollLeft]).concat([[document.body.scrollHeight, document.body.scrollWidth]]));
     if (busy()) return done(false);
     const before = shape();
     requestAnimationFrame(() => requestAnimationFrame(() => done(!busy() && shape() === before)));`,
    { timeout, async: true },
  );
}

/**
 * Waits for the play bar's position to pass `beyond` seconds. A sound the web
 * view leaves stuck right after starting is restarted by the player itself
 * within a few seconds, so no help comes from here: a stall fails the test.
 */
export async function soundAdvances(session, beyond, timeout = 15000) {
  await session.waitFor(
    'return Number(document.querySelector("[data-testid=seek-bar]").dataset.position) > arguments[0]',
    { args: [beyond], timeout },
  );
}
