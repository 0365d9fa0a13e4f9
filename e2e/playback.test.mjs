// Playing the demo library in the real program against the local service:
// real clicks and keys through the X server, positions read from the page.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import {
  launch,
  startServer,
  saveScreenshot,
  freshDataHome,
  cleanup,
  signInHome,
  playCard,
  Ui,
  ORIGIN,
  sleep,
  position,
  soundAdvances,
  still,
} from './lib/harness.mjs';

const PAPER = 'How Paper Is Made'; // demo item: "Introduction" (~10 s), then "Pulping"

const previewText = (session) =>
  session.exec(`return {
    title: document.querySelector("[data-testid=audio-preview-title]")?.textContent ?? null,
    chapter: document.querySelector("[data-testid=audio-preview-chapter]")?.textContent ?? null,
  }`);
const playButtonLabel = (session) =>
  session.exec('return document.querySelector("[data-testid=play-pause]")?.getAttribute("aria-label")');
const storedPrefs = (session) =>
  session.exec('const v = localStorage.getItem("audio-prefs-storage"); return v && JSON.parse(v)');

async function waitForPath(session, pathname, timeout = 15000) {
  await session.waitFor('return location.pathname === arguments[0]', { args: [pathname], timeout });
}

/** Keys go to whatever has the focus; make that the page itself. */
async function focusPage(session) {
  await session.exec('document.activeElement?.blur?.()');
}

async function positionAdvances(session, by = 0.5, timeout = 20000) {
  const start = await position(session);
  try {
    await session.waitFor(
      'return Number(document.querySelector("[data-testid=seek-bar]").dataset.position) > arguments[0]',
      {
        args: [start + by],
        timeout,
      },
    );
  } catch (error) {
    // What the page showed when the sound did not move, for the failure report.
    const state = await session.exec(`return {
      path: location.pathname,
      position: document.querySelector("[data-testid=seek-bar]")?.dataset.position,
      button: document.querySelector("[data-testid=play-pause]")?.getAttribute("aria-label"),
      toasts: [...document.querySelectorAll("[data-sonner-toast]")].map((t) => t.innerText),
    }`);
    saveScreenshot('playback-stalled', await session.screenshot());
    error.message += ` (from ${start}; page: ${JSON.stringify(state)})`;
    throw error;
  }
}

describe('playback in the real program', () => {
  let server;
  before(async () => {
    server = await startServer();
  });
  after(async () => {
    await server?.stop();
    cleanup(server?.dataDir);
  });

  test('a demo item plays, pauses on Space, refuses previous on chapter one, and continues into the next chapter', async () => {
    const app = await launch();
    try {
      const ui = await signInHome(app.session);
      await playCard(app.session, ui, PAPER);

      await app.session.waitFor(
        'return document.querySelector("[data-testid=audio-preview-title]")?.textContent === arguments[0]',
        {
          args: [PAPER],
        },
      );
      assert.deepEqual(await previewText(app.session), { title: PAPER, chapter: 'Introduction' });
      await soundAdvances(app.session, (await position(app.session)) + 1);
      assert.equal(await playButtonLabel(app.session), 'Pause');
      saveScreenshot('playback-800x600', await app.session.screenshot());

      await ui.click('button[aria-label="Previous Chapter"]');
      await app.session.waitFor('return document.body.innerText.includes("No previous chapter")');
      assert.equal((await previewText(app.session)).chapter, 'Introduction');

      // Space pauses: the position holds still.
      await focusPage(app.session);
      ui.key('space');
      await app.session.waitFor(
        'return document.querySelector("[data-testid=play-pause]").getAttribute("aria-label") === "Play"',
      );
      const held = await position(app.session);
      await sleep(1200);
      assert.ok(Math.abs((await position(app.session)) - held) < 0.05, 'position moved while paused');

      // And resumes.
      ui.key('space');
      await app.session.waitFor(
        'return document.querySelector("[data-testid=play-pause]").getAttribute("aria-label") === "Pause"',
      );
      await positionAdvances(app.session, 0.3);

      // Right moves five seconds on; near the end the chapter runs out and the next one starts by itself.
      ui.key('Right');
      await app.session.waitFor(
        'return document.querySelector("[data-testid=audio-preview-chapter]")?.textContent === "Pulping"',
        {
          timeout: 20000,
        },
      );
      await app.session.waitFor(
        'return document.querySelector("[data-testid=play-pause]").getAttribute("aria-label") === "Pause"',
      );
      await positionAdvances(app.session, 0.5);
      assert.equal((await previewText(app.session)).title, PAPER);

      // A click in the middle of the seek bar jumps there (the service answers range requests),
      // and the keyboard goes back to the page.
      await ui.click('[data-testid=seek-bar]');
      await app.session.waitFor(
        'return Number(document.querySelector("[data-testid=seek-bar]").dataset.position) >= 8',
      );
      assert.equal(await app.session.exec('return !!document.activeElement?.closest("[data-testid=seek-bar]")'), false);
      await positionAdvances(app.session, 0.3);

      // The wide layout, with the speed menu open.
      spawnSync('xdotool', ['windowsize', ui.window(), '1280', '800']);
      await app.session.waitFor('return window.innerWidth === 1280');
      await ui.click('[data-testid=speed-button]');
      await app.session.waitFor('return !!document.querySelector("[data-preset]")');
      await still(app.session);
      saveScreenshot('playback-1280x800-speed-menu', await app.session.screenshot());
    } catch (error) {
      // The media side of a failure: the service's requests and the program's messages.
      console.error(
        `service log (end):\n${server.log().slice(-4000)}\nprogram log (end):\n${app.stderr().slice(-4000)}`,
      );
      throw error;
    } finally {
      await app.stop();
      cleanup(app.dataHome);
    }
  });

  test('speed and volume survive a restart', async () => {
    const home = freshDataHome('playback-prefs');
    try {
      const first = await launch({ dataHome: home });
      const ui = await signInHome(first.session);
      await ui.click('[data-testid=speed-button]');
      await ui.click('[data-preset="1.5"]');
      await first.session.waitFor(
        'return document.querySelector("[data-testid=speed-button]").textContent.includes("1.50")',
      );
      ui.key('Escape');
      await focusPage(first.session);
      ui.key('Down', 'Down', 'Down');
      await first.session.waitFor(
        'const v = localStorage.getItem("audio-prefs-storage"); return v && JSON.parse(v).state.volume < 0.75',
      );
      const saved = await storedPrefs(first.session);
      assert.equal(saved.version, 0);
      assert.equal(saved.state.playbackRate, 1.5);
      assert.ok(Math.abs(saved.state.volume - 0.7) < 1e-9, `volume ${saved.state.volume}`);
      await first.closeWindow();
      await first.stop();

      const second = await launch({ dataHome: home });
      await second.session.navigate(`${ORIGIN}/`);
      await waitForPath(second.session, '/home');
      await second.session.waitFor(
        'return document.querySelector("[data-testid=speed-button]")?.textContent.includes("1.50")',
      );
      const volume = await second.session.exec(
        'return Number(document.querySelector("[data-testid=volume-slider] [role=slider]").getAttribute("aria-valuenow"))',
      );
      assert.ok(Math.abs(volume - 0.7) < 1e-9, `volume slider at ${volume}`);
      // Nothing is loaded after a restart.
      assert.equal((await previewText(second.session)).title, 'Start by uploading a file');
      saveScreenshot('playbar-empty-800x600', await second.session.screenshot());

      // Narrow windows trade the options for one button.
      const ui2 = new Ui(second.session);
      spawnSync('xdotool', ['windowsize', ui2.window(), '700', '600']);
      await second.session.waitFor('return window.innerWidth === 700');
      await second.session.waitFor(
        'return [...document.querySelectorAll("footer button")].some((b) => b.textContent === "Options")',
      );
      assert.equal(await second.session.exec('return document.querySelector("[data-testid=speed-button]")'), null);
      saveScreenshot('playbar-700x600', await second.session.screenshot());
      await second.stop();
    } finally {
      cleanup(home);
    }
  });
});
