// The browser extension in a real browser: Debian's Chromium, headless, with
// the unpacked extension loaded. The popup page signs in against the local
// service and sends a page into the service's queue.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import {
  startServer,
  saveScreenshot,
  freshDataHome,
  cleanup,
  freePort,
  waitForPort,
  ROOT,
  DEMO,
} from './lib/harness.mjs';
import { newSession } from './lib/webdriver.mjs';

const EXTENSION = join(ROOT, 'build/extension');

/** The id Chromium gives an extension: the first 128 bits of its key's hash, written in the letters a to p. */
function extensionId(manifest) {
  const hash = createHash('sha256').update(Buffer.from(manifest.key, 'base64')).digest('hex').slice(0, 32);
  return [...hash].map((c) => String.fromCharCode(97 + parseInt(c, 16))).join('');
}

describe('browser extension in Chromium', { concurrency: false }, () => {
  let server;
  let pageServer;
  let pageUrl;
  let driver;
  let session;
  let profile;
  let popup;

  // Real typing and clicking: ChromeDriver simulates input.
  const element = async (css) => {
    const found = await session.waitFor('return document.querySelector(arguments[0])', { args: [css] });
    return Object.values(found)[0];
  };
  const type = async (css, text) => session.cmd('POST', `/element/${await element(css)}/value`, { text });
  const click = async (css) => session.cmd('POST', `/element/${await element(css)}/click`, {});
  const clickText = async (text) => {
    await session.waitFor(
      `const b = [...document.querySelectorAll('button')].find((e) => e.textContent === arguments[0]);
       if (!b) return false; b.id = 'e2e-target'; return true;`,
      { args: [text] },
    );
    await click('#e2e-target');
    await session.exec('document.getElementById("e2e-target")?.removeAttribute("id")');
  };
  const shows = (text, timeout = 10000) =>
    session.waitFor('return document.body.innerText.includes(arguments[0])', { args: [text], timeout });

  before(async () => {
    // The extension as `make extension` builds it, from the current sources.
    const built = spawnSync('bash', ['scripts/extension.sh'], { cwd: ROOT, encoding: 'utf8' });
    assert.equal(built.status, 0, built.stderr);
    const manifest = JSON.parse(readFileSync(join(EXTENSION, 'manifest.json'), 'utf8'));
    popup = `chrome-extension://${extensionId(manifest)}/index.html`;

    server = await startServer({ args: ['--allow-private-fetch'] });
    pageServer = createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(`<!doctype html><html><head><title>Harbour Lights</title></head><body>
        <h1>Harbour Lights</h1><p>The lamps along the quay come on one by one at dusk.</p></body></html>`);
    });
    await new Promise((r) => pageServer.listen(0, '127.0.0.1', r));
    pageUrl = `http://127.0.0.1:${pageServer.address().port}/harbour`;

    profile = freshDataHome('chromium');
    const port = await freePort();
    driver = spawn('chromedriver', [`--port=${port}`], { stdio: 'ignore', detached: true });
    await waitForPort(port);
    session = await newSession(`http://127.0.0.1:${port}`, {
      alwaysMatch: {
        'goog:chromeOptions': {
          binary: '/usr/bin/chromium',
          args: [
            '--headless=new',
            '--no-sandbox',
            '--disable-gpu',
            '--disable-dev-shm-usage',
            `--user-data-dir=${profile}`,
            `--disable-extensions-except=${EXTENSION}`,
            `--load-extension=${EXTENSION}`,
            '--window-size=375,600',
          ],
        },
      },
    });
    session.diagnose = async () => {
      const page = await session
        .exec('return { url: location.href, text: document.body?.innerText.slice(0, 1500) ?? "" }')
        .catch((e) => ({ url: '?', text: `(page not readable: ${e.message})` }));
      return `\n--- page ${page.url}\n${page.text}\n--- service log\n${server.log().split('\n').slice(-20).join('\n')}`;
    };
  });

  after(async () => {
    await session?.close();
    try {
      process.kill(-driver.pid, 'SIGTERM');
    } catch {
      // already gone
    }
    await server?.stop();
    cleanup(server?.dataDir);
    cleanup(profile);
    pageServer?.close();
  });

  test('the popup signs in, takes a handed-over address and sends it into the queue', async () => {
    // Headless windows have a minimum size; the popup's viewport is set instead.
    await session.cmd('POST', '/goog/cdp/execute', {
      cmd: 'Emulation.setDeviceMetricsOverride',
      params: { width: 375, height: 600, deviceScaleFactor: 1, mobile: false },
    });
    await session.navigate(popup);
    await element('input[name=password]');
    // The viewport is the popup's, whatever the window's frame takes.
    const size = await session.exec(
      'return [innerWidth, innerHeight, document.body.offsetWidth, document.body.offsetHeight]',
    );
    assert.deepEqual(size, [375, 600, 375, 600]);
    await shows('Create here');
    saveScreenshot('extension-browser-sign-in', await session.screenshot());

    await type('input[name=email]', DEMO.email);
    await type('input[name=password]', DEMO.password);
    await click('button[type=submit]');
    // "/" is the popup itself in the extension build.
    await element('[role=tablist]');
    await shows('You can save new URLs with');

    // What the keyboard command opens: the popup with the page's address in the query.
    await session.navigate(`${popup}#/?contentURL=${encodeURIComponent(pageUrl)}`);
    await session.waitFor('return document.querySelector("input[aria-label=URL]")?.value === arguments[0]', {
      args: [pageUrl],
    });
    saveScreenshot('extension-browser-add-url', await session.screenshot());
    await clickText('Convert to Audio');
    await session.waitFor('return [...document.querySelectorAll("button")].some((b) => b.textContent === "Sent")');
    saveScreenshot('extension-browser-sent', await session.screenshot());

    const token = await session.exec('return JSON.parse(localStorage.getItem("user-storage")).state.user.token');
    const history = await session.exec('return JSON.parse(localStorage.getItem("sessionConversionHistoryAtom"))');
    assert.equal(history.at(-1).conversionURLOriginal, pageUrl);
    const { processingQueue } = await (
      await fetch(`${server.base}/audio/getProcessingQueue`, { headers: { Authorization: token } })
    ).json();
    assert.ok(
      processingQueue.some((entry) => entry.id === history.at(-1).id),
      `queue: ${JSON.stringify(processingQueue)}`,
    );

    await click('button[aria-label=Settings]');
    await session.waitFor(
      'return [...document.querySelectorAll("[aria-label=History] a")].some((a) => a.textContent === arguments[0])',
      { args: [pageUrl] },
    );
    saveScreenshot('extension-browser-settings', await session.screenshot());
  });
});
