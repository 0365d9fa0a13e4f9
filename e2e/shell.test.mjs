// The real program under Xvfb, driven through WebKitWebDriver.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, writeFileSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import {
  launch,
  runDirect,
  descendantProcess,
  until,
  xwin,
  saveScreenshot,
  freshDataHome,
  cleanup,
  ORIGIN,
  ROOT,
  recordingOpener,
} from './lib/harness.mjs';

const RELEASE_BIN = join(ROOT, 'build/bin/orvantide');
const fallbackLines = (text, name) => text.split('\n').filter((l) => l.includes(`${name} not found`));

// The body through fetch() and the type the page sees through an iframe
// (fetch() over a custom scheme exposes no headers).
const FETCH = `
  const [path, done] = arguments;
  fetch(path).then(async (r) => {
    const buf = new Uint8Array(await r.arrayBuffer());
    const f = document.createElement('iframe');
    f.style.display = 'none';
    f.onload = () => {
      const type = f.contentDocument?.contentType ?? null;
      f.remove();
      done({ ok: r.ok, type, size: buf.length, head: new TextDecoder().decode(buf.slice(0, 64)) });
    };
    f.src = path;
    document.body.appendChild(f);
  }, (e) => done({ error: String(e) }));`;

describe('embedded interface served over the private scheme', () => {
  let app;
  before(async () => {
    app = await launch();
    await app.session.navigate(`${ORIGIN}/`);
    await app.session.waitFor('return document.getElementById("app")?.childElementCount > 0');
  });
  after(async () => {
    await app?.stop();
    cleanup(app?.dataHome);
  });

  test('the bare origin and "/" serve the booted entry page', async () => {
    for (const url of [ORIGIN, `${ORIGIN}/`]) {
      await app.session.navigate(url);
      await app.session.waitFor('return document.getElementById("app")?.childElementCount > 0');
      assert.equal(await app.session.title(), 'Orvantide App');
    }
    saveScreenshot('entry-page', await app.session.screenshot());
  });

  test('the bridge object exists before the first page script', async () => {
    const env = await app.session.exec('return document.documentElement.dataset.env');
    assert.equal(env, 'production-desktop');
    assert.equal(await app.session.exec('return typeof window.__ORVANTIDE_SHELL__'), 'object');
  });

  test('served types follow the bytes and the name', async () => {
    const mainSrc = await app.session.exec('return document.querySelector("script[type=module]").getAttribute("src")');
    const cases = [
      { path: '/favicon.ico?v=2', type: 'image/png' },
      { path: '/robots.txt', type: 'text/plain' },
      { path: '/robots%2Etxt', type: 'text/plain', same: '/robots.txt' }, // decoded before lookup
      { path: '/manifest.json', type: 'application/json' },
      { path: '/sitemap.xml', type: 'text/xml' },
      { path: mainSrc, type: 'text/javascript' },
      { path: `${mainSrc}.map`, type: 'text/html', head: /^\{"version":3/ },
      { path: '/assets/missing-0000.js', type: 'text/html', head: /^<!doctype html>/i },
    ];
    for (const c of cases) {
      const r = await app.session.execAsync(FETCH, [c.path]);
      assert.equal(r.ok, true, `${c.path}: ${JSON.stringify(r)}`);
      assert.equal(r.type, c.type, c.path);
      if (c.head) assert.match(r.head, c.head, c.path);
      if (c.same) {
        const other = await app.session.execAsync(FETCH, [c.same]);
        assert.equal(r.size, other.size);
        assert.equal(r.head, other.head);
      }
    }
  });

  test('a reload at a route path serves the entry page after one warning line', async () => {
    for (const [path, name] of [
      ['/home', 'home'],
      ['/readalong/a1/c1', 'readalong/a1/c1'],
    ]) {
      const before = fallbackLines(app.stderr(), name).length;
      await app.session.navigate(`${ORIGIN}${path}`);
      await app.session.waitFor('return document.getElementById("app")?.childElementCount > 0');
      assert.equal(await app.session.title(), 'Orvantide App');
      // give stderr a moment to arrive through the driver
      await new Promise((r) => setTimeout(r, 300));
      assert.equal(fallbackLines(app.stderr(), name).length - before, 1, app.stderr());
    }
  });
});

describe('window and storage', () => {
  test('the window is "Orvantide" at 800 x 600', async () => {
    const app = await launch();
    try {
      await app.session.navigate(`${ORIGIN}/`);
      const id = xwin('find', 'Orvantide', 20);
      assert.ok(id, 'window titled "Orvantide" not found');
      const [title, w, h] = xwin('info', id).split('\t');
      assert.equal(title, 'Orvantide');
      assert.equal(Number(w), 800);
      assert.equal(Number(h), 600);
    } finally {
      await app.stop();
      cleanup(app.dataHome);
    }
  });

  test('the data directory is made on first start and local storage survives a restart', async () => {
    const home = freshDataHome('storage');
    const dataDir = join(home, 'com.orvantide.app');
    try {
      assert.equal(existsSync(dataDir), false);
      const first = await launch({ dataHome: home });
      await first.session.navigate(`${ORIGIN}/`);
      assert.equal(existsSync(dataDir), true);
      assert.equal(await first.session.exec('return localStorage.getItem("e2e-probe")'), null);
      await first.session.exec('localStorage.setItem("e2e-probe", "kept")');
      // Closed right after the write, as a user might.
      await first.closeWindow();
      await first.stop();

      const second = await launch({ dataHome: home });
      await second.session.navigate(`${ORIGIN}/`);
      const value = await second.session.exec('return localStorage.getItem("e2e-probe")');
      await second.stop();
      assert.equal(value, 'kept');
    } finally {
      cleanup(home);
    }
  });
});

describe('process exit', () => {
  test('closing the window ends the program with status 0', async () => {
    const home = freshDataHome('close');
    try {
      const run = runDirect(RELEASE_BIN, { env: { XDG_DATA_HOME: home } });
      const id = xwin('find', 'Orvantide', 20);
      assert.ok(id, `no window; stderr: ${run.stderr()}`);
      // Close once the page has a web process, as a user closing a loaded window would.
      await until(() => descendantProcess(run.child.pid, 'WebKitWebProcess'), 20000, 'a web process');
      xwin('close', id);
      const { code, signal } = await run.exited;
      assert.equal(signal, null);
      assert.equal(code, 0);
    } finally {
      cleanup(home);
    }
  });

  test('a data directory that cannot be made ends with 101 and one line', async () => {
    const home = freshDataHome('blocked');
    try {
      const file = join(home, 'not-a-dir');
      writeFileSync(file, 'x');
      const run = runDirect(RELEASE_BIN, { env: { XDG_DATA_HOME: join(file, 'sub') } });
      const { code, stderr } = await run.exited;
      assert.equal(code, 101);
      const lines = stderr.split('\n').filter(Boolean);
      assert.equal(lines.length, 1, stderr);
      assert.match(lines[0], /^Running the application failed: .+/);
    } finally {
      cleanup(home);
    }
  });
});

describe('addresses outside the interface', () => {
  test('mail and web links open on the desktop and the window keeps the interface', async () => {
    const home = freshDataHome('links');
    const { log, env } = recordingOpener(home);
    const app = await launch({ dataHome: home, env });
    try {
      await app.session.navigate(`${ORIGIN}/`);
      await app.session.waitFor('return document.getElementById("app")?.childElementCount > 0');
      const start = await app.session.url();
      const windowId = xwin('find', 'Orvantide', 10);
      const links = [
        ['mailto:support@example.com', ''],
        ['https://example.com/terms', ''],
        ['https://example.com/new-window', '_blank'],
      ];
      for (const [href, target] of links) {
        await app.session.exec(
          `
          const a = document.createElement('a');
          a.href = arguments[0]; a.target = arguments[1]; a.id = 'out-link'; a.textContent = 'out';
          a.style.cssText = 'position:fixed;left:0;top:0;width:300px;height:200px;z-index:2147483647;display:block;background:#fff';
          document.body.appendChild(a);`,
          [href, target],
        );
        // A real click, so the link counts as the user's own gesture.
        spawnSync('xdotool', ['mousemove', '--window', windowId, '100', '100', 'click', '1']);
        await new Promise((r) => setTimeout(r, 300));
        await app.session.exec('document.getElementById("out-link")?.remove()');
      }
      const end = Date.now() + 5000;
      let opened = [];
      while (Date.now() < end && opened.length < links.length) {
        opened = existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : [];
        await new Promise((r) => setTimeout(r, 100));
      }
      assert.deepEqual(opened.sort(), links.map(([h]) => h).sort());
      assert.equal(await app.session.url(), start);
      assert.equal(await app.session.title(), 'Orvantide App');
    } finally {
      await app.stop();
      cleanup(home);
    }
  });

  test('the privacy and terms routes open the marketing site and the window keeps the page it showed', async () => {
    // The address the interface was built with.
    const site = readFileSync(join(ROOT, '.env'), 'utf8').match(/^APP_MARKETING_SITE_URL=(.*)$/m)[1];
    const home = freshDataHome('legal');
    const { log, env } = recordingOpener(home);
    const app = await launch({ dataHome: home, env });
    try {
      await app.session.navigate(`${ORIGIN}/login`);
      await app.session.waitFor('return !!document.querySelector("input[name=password]")');
      for (const path of ['/privacy', '/terms']) {
        // A navigation of the interface's own router, as a link of its own would make.
        await app.session.exec(
          `history.pushState(history.state, '', arguments[0]); dispatchEvent(new PopStateEvent('popstate'));`,
          [path],
        );
        const opened = () => (existsSync(log) ? readFileSync(log, 'utf8') : '');
        await app.session.waitFor('return location.pathname === "/login"', { timeout: 10000 });
        const end = Date.now() + 15000;
        while (Date.now() < end && !opened().includes(`${site}${path}`)) await new Promise((r) => setTimeout(r, 100));
        assert.ok(opened().includes(`${site}${path}`), opened());
        assert.equal(await app.session.exec('return location.href'), `${ORIGIN}/login`);
        assert.ok(
          await app.session.exec('return !!document.querySelector("input[name=password]")'),
          'the sign-in page stays',
        );
      }
    } finally {
      await app.stop();
      cleanup(home);
    }
  });
});
