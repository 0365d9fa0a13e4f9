// Signing in and out in the real program against the local service.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, startServer, saveScreenshot, freshDataHome, cleanup, signIn, ORIGIN, DEMO } from './lib/harness.mjs';

const PATH = 'return location.pathname + location.search';
const storedUser = async (session) =>
  session.exec('const v = localStorage.getItem("user-storage"); return v && JSON.parse(v).state.user');

async function waitForPath(session, predicate, timeout = 15000) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    last = await session.exec(PATH);
    const url = new URL(last, ORIGIN);
    if (predicate(url)) return url;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`address never matched; last ${last}`);
}

describe('signing in against the local service', () => {
  let server;
  before(async () => {
    server = await startServer();
  });
  after(async () => {
    await server?.stop();
    cleanup(server?.dataDir);
  });

  test('the demo account lands on /home and stays signed in after a restart', async () => {
    const home = freshDataHome('signin');
    try {
      const first = await launch({ dataHome: home });
      await first.session.navigate(`${ORIGIN}/`);
      const login = await waitForPath(first.session, (u) => u.pathname === '/login');
      assert.equal(login.searchParams.get('redirect'), '/home');
      saveScreenshot('login-page', await first.session.screenshot());
      await signIn(first.session);
      await waitForPath(first.session, (u) => u.pathname === '/home');
      const user = await storedUser(first.session);
      assert.equal(user.email, DEMO.email);
      assert.ok(user.token && user.userId);
      await first.closeWindow();
      await first.stop();

      const second = await launch({ dataHome: home });
      await second.session.navigate(`${ORIGIN}/`);
      await waitForPath(second.session, (u) => u.pathname === '/home');
      // Still there once the guard and the first backend reads have run: the library shows.
      await second.session.waitFor('return !!document.querySelector("[data-audio-id]")', { timeout: 20000 });
      assert.equal(new URL(await second.session.exec(PATH), ORIGIN).pathname, '/home');
      await second.stop();
    } finally {
      cleanup(home);
    }
  });

  test('a wrong password shows the failure and stores nothing', async () => {
    const app = await launch();
    try {
      await app.session.navigate(`${ORIGIN}/login`);
      await signIn(app.session, { password: 'not-the-password' });
      await app.session.waitFor('return document.body.innerText.includes("Login failed, please try again.")');
      saveScreenshot('login-failed', await app.session.screenshot());
      assert.equal(await storedUser(app.session), null);
      assert.equal(new URL(await app.session.exec(PATH), ORIGIN).pathname, '/login');
    } finally {
      await app.stop();
      cleanup(app.dataHome);
    }
  });

  test('a signed-out visit to /notes signs in and returns to /notes', async () => {
    const app = await launch();
    try {
      await app.session.navigate(`${ORIGIN}/notes?tab=1#x`);
      const login = await waitForPath(app.session, (u) => u.pathname === '/login');
      assert.equal(login.searchParams.get('redirect'), '/notes');
      await signIn(app.session);
      await waitForPath(app.session, (u) => u.pathname === '/notes');
    } finally {
      await app.stop();
      cleanup(app.dataHome);
    }
  });

  test('a token revoked on the service signs the user out without a redirect', async () => {
    const app = await launch();
    try {
      await app.session.navigate(`${ORIGIN}/login`);
      await signIn(app.session);
      await waitForPath(app.session, (u) => u.pathname === '/home');
      // Leave the page first: a home request still in flight would otherwise
      // meet the revoked token there and sign out before the visit below.
      await app.session.navigate('about:blank');
      const r = server.admin('revoke-sessions', DEMO.email);
      assert.equal(r.status, 0, r.stderr);
      await app.session.navigate(`${ORIGIN}/home`);
      const url = await waitForPath(app.session, (u) => u.pathname === '/login');
      assert.equal(url.search, '');
      assert.equal(await storedUser(app.session), null);
    } finally {
      await app.stop();
      cleanup(app.dataHome);
    }
  });
});
