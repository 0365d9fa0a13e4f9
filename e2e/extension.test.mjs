// The extension popup inside the desktop program, against the local service:
// an address handed over in the query, sending a page into the library, the
// conversion history, and the tip that stays dismissed until log-out.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import {
  launch,
  startServer,
  saveScreenshot,
  freshDataHome,
  cleanup,
  signIn,
  Ui,
  mark,
  ORIGIN,
  DEMO,
} from './lib/harness.mjs';

const FIELD = 'input[aria-label=URL]';
const buttonShows = (session, label, timeout = 10000) =>
  session.waitFor('return [...document.querySelectorAll("button")].some((b) => b.textContent === arguments[0])', {
    args: [label],
    timeout,
  });

/** Opens the popup, signing in through its own compact form when asked. */
async function openPopup(session, query = '') {
  await session.navigate(`${ORIGIN}/web_extension${query}`);
  await session.waitFor('return !!document.querySelector("[role=tablist], input[name=password]")');
}

describe('extension popup in the desktop program', { concurrency: false }, () => {
  let server;
  let pageServer;
  let pageUrl;

  before(async () => {
    server = await startServer({ args: ['--allow-private-fetch'] });
    pageServer = createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(`<!doctype html><html><head><title>Tide Tables Explained</title></head><body>
        <h1>Tide Tables Explained</h1>
        <p>Twice a day the sea rises and falls along the harbour wall.</p>
        <p>The table tells the fisher when the boats can leave.</p></body></html>`);
    });
    await new Promise((r) => pageServer.listen(0, '127.0.0.1', r));
    pageUrl = `http://127.0.0.1:${pageServer.address().port}/tides`;
  });

  after(async () => {
    await server?.stop();
    cleanup(server?.dataDir);
    pageServer?.close();
  });

  test('an address handed over in the query is sent into the library and listed in the history', async () => {
    const app = await launch();
    const { session } = app;
    try {
      const query = `?contentURL=${encodeURIComponent(pageUrl)}`;
      await openPopup(session, query);
      // Signed out, the popup is its compact sign-in.
      assert.ok(await session.exec('return document.body.innerText.includes("Create here")'));
      const ui = await signIn(session);
      await session.waitFor('return location.pathname === "/home"');

      await openPopup(session, query);
      await session.waitFor('return document.querySelector(arguments[0])?.value === arguments[1]', {
        args: [FIELD, pageUrl],
      });
      saveScreenshot('extension-desktop-add-url', await session.screenshot());
      await ui.click(await mark(session, 'button', 'Convert to Audio'));
      await buttonShows(session, 'Sent');
      // Back to idle two seconds later.
      await buttonShows(session, 'Convert to Audio', 5000);

      await ui.click('button[aria-label=Settings]');
      await session.waitFor(
        'return [...document.querySelectorAll("[aria-label=History] a")].some((a) => a.textContent === arguments[0])',
        { args: [pageUrl] },
      );
      saveScreenshot('extension-desktop-history', await session.screenshot());

      // The service converts the page into the library.
      await session.navigate(`${ORIGIN}/home`);
      await session.waitFor(
        'return [...document.querySelectorAll("[data-audio-id] h3")].some((h) => h.textContent === "Tide Tables Explained")',
        { timeout: 90000, interval: 500 },
      );
    } finally {
      await app.stop();
      cleanup(app.dataHome);
    }
  });

  test('a dismissed tip stays dismissed after a restart and returns after log-out', async () => {
    const dataHome = freshDataHome();
    let app = await launch({ dataHome });
    try {
      await openPopup(app.session);
      await signIn(app.session);
      await app.session.waitFor('return location.pathname === "/home"');
      await openPopup(app.session);
      const ui = new Ui(app.session);
      await app.session.waitFor('return document.body.innerText.includes("You can save new URLs with")');
      await ui.click('button[aria-label="Close tip"]');
      await app.session.waitFor('return !document.body.innerText.includes("You can save new URLs with")');
      await app.stop();

      app = await launch({ dataHome });
      await openPopup(app.session);
      await app.session.waitFor('return !!document.querySelector("[role=tablist]")');
      assert.equal(
        await app.session.exec('return document.body.innerText.includes("You can save new URLs with")'),
        false,
      );

      const again = new Ui(app.session);
      await again.click('button[aria-label=Settings]');
      await again.click(await mark(app.session, 'button', 'Log out'));
      await app.session.waitFor('return !!document.querySelector("input[name=password]")');
      await signIn(app.session, DEMO);
      await app.session.waitFor('return location.pathname === "/home"');
      await openPopup(app.session);
      await app.session.waitFor('return document.body.innerText.includes("You can save new URLs with")');
    } finally {
      await app.stop();
      cleanup(dataHome);
    }
  });
});
