// The program as a desktop citizen: media controls on the session bus
// (driven with playerctl and gdbus) and one running copy per data directory.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync, symlinkSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  launch,
  runDirect,
  startServer,
  freshDataHome,
  cleanup,
  signInHome,
  playCard,
  until,
  position,
  soundAdvances,
  mark,
  resize,
  still,
  saveScreenshot,
  descendantProcess,
  programProcess,
  BIN,
  ROOT,
} from './lib/harness.mjs';

const PAPER = 'How Paper Is Made'; // demo item: "Introduction" (~10 s), then "Pulping"

function playerctl(...args) {
  const r = spawnSync('playerctl', ['-p', 'orvantide', ...args], { encoding: 'utf8' });
  return r.status === 0 ? r.stdout.trim() : null;
}

/** Every media player on the session bus, as playerctl names them. */
const players = () => spawnSync('playerctl', ['-l'], { encoding: 'utf8' }).stdout.split('\n').filter(Boolean);

function mprisName() {
  const name = players().find((n) => n.startsWith('orvantide'));
  return name ? `org.mpris.MediaPlayer2.${name}` : null;
}

function gdbus(name, ...args) {
  const path = name === BUS ? '/org/freedesktop/DBus' : '/org/mpris/MediaPlayer2';
  const r = spawnSync('gdbus', ['call', '--session', '--dest', name, '--object-path', path, ...args], {
    encoding: 'utf8',
  });
  if (r.status !== 0) throw new Error(`gdbus ${args.join(' ')}: ${r.stderr}`);
  return r.stdout.trim();
}

const BUS = 'org.freedesktop.DBus';

/** The name by which other starts reach the program with process id `pid`, or null. */
function copyName(pid) {
  const names = gdbus(BUS, '--method', `${BUS}.ListNames`).match(/'com\.orvantide\.app\.[^']+'/g) ?? [];
  return (
    names
      .map((quoted) => quoted.slice(1, -1))
      .find((name) => gdbus(BUS, '--method', `${BUS}.GetConnectionUnixProcessID`, name) === `(uint32 ${pid},)`) ?? null
  );
}

/** Whether the process has ended (a zombie has, too). */
function gone(pid) {
  try {
    return /^State:\s+Z/m.test(readFileSync(`/proc/${pid}/status`, 'utf8'));
  } catch {
    return true;
  }
}

const hasOwner = (name) => gdbus(BUS, '--method', `${BUS}.NameHasOwner`, name) === '(true,)';

/** X ids of the program's mapped windows; only those of process `pid` when given. */
function visibleWindows(pid) {
  const only = pid ? ['--all', '--pid', String(pid)] : [];
  const r = spawnSync('xdotool', ['search', ...only, '--onlyvisible', '--name', '^Orvantide'], { encoding: 'utf8' });
  return r.stdout.split('\n').filter(Boolean);
}

const chapterShown = (session) =>
  session.exec('return document.querySelector("[data-testid=audio-preview-chapter]")?.textContent ?? null');

// One service for the whole file; each test signs in on a fresh data home.
let server;
before(async () => {
  server = await startServer();
});
after(async () => {
  await server?.stop();
  cleanup(server?.dataDir);
});

describe('media controls on the session bus', () => {
  test('playerctl sees and drives the player as the play bar does', async () => {
    const cacheHome = freshDataHome('cache');
    const app = await launch({ env: { XDG_CACHE_HOME: cacheHome } });
    try {
      const ui = await signInHome(app.session);
      assert.equal(await until(() => playerctl('status'), 10000, 'the player on the bus'), 'Stopped');

      await playCard(app.session, ui, PAPER);
      await until(() => playerctl('status') === 'Playing', 15000, 'Playing on the bus');
      await until(() => Number(playerctl('metadata', 'mpris:length')) > 0, 15000, 'a length on the bus');
      // The desktop finds the program's name and icon through its desktop file.
      const entry = gdbus(
        mprisName(),
        '--method',
        'org.freedesktop.DBus.Properties.Get',
        'org.mpris.MediaPlayer2',
        'DesktopEntry',
      );
      assert.equal(entry, "(<'com.orvantide.app'>,)");
      assert.ok(existsSync(join(ROOT, 'packaging/linux/com.orvantide.app.desktop')));
      assert.equal(playerctl('metadata', 'xesam:title'), 'Introduction');
      assert.equal(playerctl('metadata', 'xesam:album'), PAPER);
      // The cover reaches the desktop as a file in the user's cache folder.
      const art = await until(
        () => playerctl('metadata', 'mpris:artUrl')?.startsWith('file://') && playerctl('metadata', 'mpris:artUrl'),
        15000,
        'a cover file on the bus',
      );
      const cover = readFileSync(fileURLToPath(art));
      assert.deepEqual([...cover.subarray(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
      assert.ok(fileURLToPath(art).startsWith(`${cacheHome}/`), art);

      playerctl('play-pause');
      await app.session.waitFor('return document.querySelector("[data-testid=play-pause]").ariaLabel === "Play"');
      await until(() => playerctl('status') === 'Paused', 5000, 'Paused on the bus');

      playerctl('position', '4');
      await until(() => Math.abs(Number(playerctl('position')) - 4) < 0.3, 5000, 'the position after a seek');
      assert.ok(Math.abs((await position(app.session)) - 4) < 0.3);

      playerctl('previous');
      await app.session.waitFor('return document.body.innerText.includes("No previous chapter")');

      gdbus(
        mprisName(),
        '--method',
        'org.freedesktop.DBus.Properties.Set',
        'org.mpris.MediaPlayer2.Player',
        'Rate',
        '<1.5>',
      );
      await app.session.waitFor(
        'return document.querySelector("[data-testid=speed-button]")?.textContent.includes("1.50")',
      );
      playerctl('volume', '0.3');
      await app.session.waitFor(
        'return JSON.parse(localStorage.getItem("audio-prefs-storage") ?? "{}").state?.volume === 0.3',
      );

      // Stop: back at the start, and Stopped rather than Paused.
      playerctl('stop');
      await until(() => playerctl('status') === 'Stopped', 5000, 'Stopped on the bus');
      await until(async () => (await position(app.session)) < 0.3, 5000, 'the play bar back at the start');
      playerctl('play');
      await until(() => playerctl('status') === 'Playing', 5000, 'Playing after the stop');

      playerctl('next');
      await app.session.waitFor(
        `return document.querySelector("[data-testid=audio-preview-chapter]")?.textContent === "Pulping"`,
      );
      await until(() => playerctl('metadata', 'xesam:title') === 'Pulping', 5000, 'the new chapter on the bus');
      // The new chapter's bar may not have its first reading yet.
      const { from } = await app.session.waitFor(
        `const seconds = Number(document.querySelector("[data-testid=seek-bar]")?.dataset.position);
         return Number.isFinite(seconds) ? { from: seconds } : null;`,
      );
      await soundAdvances(app.session, from + 0.5);
      assert.equal(await chapterShown(app.session), 'Pulping');
      // While a chapter plays, the player on the bus is ours alone: WebKit's
      // own media session has none.
      const listed = players();
      assert.equal(listed.length, 1, listed.join(', '));
      assert.match(listed[0], /^orvantide\./);

      // Raise brings back a window that was taken off the screen.
      const [win] = visibleWindows();
      spawnSync('xdotool', ['windowunmap', win]);
      await until(() => visibleWindows().length === 0, 5000, 'the window unmapped');
      gdbus(mprisName(), '--method', 'org.mpris.MediaPlayer2.Raise');
      await until(() => visibleWindows().length === 1, 5000, 'the window presented');
    } catch (error) {
      const alive = descendantProcess(app.driver.pid, 'orvantide-test') !== null;
      console.error(`program ${alive ? 'still running' : 'gone'}; its log (end):\n${app.stderr().slice(-4000)}`);
      throw error;
    } finally {
      await app.stop();
      cleanup(app.dataHome);
      cleanup(cacheHome);
    }
  });
});

describe('sleep timer', () => {
  // The test build offers a timer of a few seconds; the fade itself is
  // covered with fake timers in the interface's own tests.
  test('a running timer counts down in the play bar and pauses playback when it runs out', async () => {
    const app = await launch({ env: { ORVANTIDE_TEST_SLEEP_TIMER_SECONDS: '8' } });
    try {
      const ui = await signInHome(app.session);
      await playCard(app.session, ui, PAPER);
      await app.session.waitFor('return document.querySelector("[data-testid=play-pause]")?.ariaLabel === "Pause"', {
        timeout: 20000,
      });
      await soundAdvances(app.session, 0.3);

      await ui.click('[data-testid=sleep-timer]');
      await ui.click(await mark(app.session, '[role=menuitemradio]', '8 seconds'));
      await app.session.waitFor(
        'return /^Sleep timer, 00:0[1-8] left$/.test(document.querySelector("[data-testid=sleep-timer]").ariaLabel)',
      );
      // At 800 px the running timer keeps to an icon, so the chapter's length stays clear of the options.
      const overlap = await app.session.exec(
        `const length = document.querySelector("[data-testid=seek-duration]").getBoundingClientRect();
         return length.right > document.querySelector("[data-testid=speed-button]").getBoundingClientRect().left;`,
      );
      assert.equal(overlap, false);
      await resize(ui, 1280, 800);
      await app.session.waitFor('return !!document.querySelector("[data-testid=sleep-timer-left]")?.offsetParent');
      await still(app.session);
      saveScreenshot('playbar-sleep-timer-1280x800', await app.session.screenshot());

      await app.session.waitFor('return document.querySelector("[data-testid=play-pause]").ariaLabel === "Play"', {
        timeout: 20000,
      });
      assert.equal(
        await app.session.exec('return document.querySelector("[data-testid=sleep-timer]").ariaLabel'),
        'Sleep timer',
      );
      assert.equal(await until(() => playerctl('status'), 5000, 'the player on the bus'), 'Paused');
      // Stopped by the timer, not by the chapter's end (about ten seconds in).
      assert.ok((await position(app.session)) < 9.5);
    } catch (error) {
      console.error(`program log (end):\n${app.stderr().slice(-4000)}`);
      throw error;
    } finally {
      await app.stop();
      cleanup(app.dataHome);
    }
  });
});

describe('one running copy per data directory', () => {
  test('a second start presents the running window and ends; another data home is a copy of its own', async () => {
    const app = await launch();
    const other = freshDataHome('other');
    let third;
    try {
      await until(() => visibleWindows().length === 1, 15000, 'the first window');
      const [win] = visibleWindows();
      spawnSync('xdotool', ['windowunmap', win]);
      await until(() => visibleWindows().length === 0, 5000, 'the window unmapped');

      // The same folder spelt another way is the same copy.
      const link = join(other, 'same-home');
      symlinkSync(app.dataHome, link);
      const second = runDirect(BIN, { env: { XDG_DATA_HOME: `${link}/` }, timeout: 15000 });
      const { code, signal } = await second.exited;
      assert.deepEqual({ code, signal }, { code: 0, signal: null });
      await until(() => visibleWindows().length === 1, 5000, 'the first window presented');

      third = runDirect(BIN, { env: { XDG_DATA_HOME: join(other, 'home') }, timeout: 60000 });
      await until(() => visibleWindows().length === 2, 20000, 'a second window for the other data home');
      assert.equal(third.child.exitCode, null);
    } finally {
      third?.child.kill('SIGTERM');
      await third?.exited;
      await app.stop();
      cleanup(app.dataHome);
      cleanup(other);
    }
  });

  test('a closing copy keeps its name until its storage is written and its window gone; Raise shows nothing, and a start waits for it', async () => {
    const app = await launch();
    let later;
    try {
      await until(() => visibleWindows().length === 1, 15000, 'the window');
      const pid = programProcess(app, 'orvantide-test');
      const name = await until(() => copyName(pid), 10000, "the copy's name on the bus");
      const player = await until(() => mprisName(), 10000, 'the player on the bus');
      const seen = { heldWhileWriting: null, shownAgain: false };
      await app.closeWindow({
        closing: async () => {
          later = runDirect(BIN, { env: { XDG_DATA_HOME: app.dataHome }, timeout: 60000 });
          await until(() => visibleWindows(pid).length === 0, 5000, 'the window hidden');
          // The page is gone but its storage is still being written.
          seen.heldWhileWriting = hasOwner(name);
          gdbus(player, '--method', 'org.mpris.MediaPlayer2.Raise');
          const end = Date.now() + 15000;
          while (Date.now() < end && !gone(pid)) {
            if (visibleWindows(pid).length > 0) seen.shownAgain = true;
            await new Promise((r) => setTimeout(r, 50));
          }
        },
      });
      assert.deepEqual(seen, { heldWhileWriting: true, shownAgain: false });
      // The start made during the close became the copy once the old one was gone.
      await until(() => copyName(later.child.pid) === name, 20000, 'the later start as the copy');
      await until(() => visibleWindows(later.child.pid).length === 1, 20000, "the later start's window");
    } finally {
      later?.child.kill('SIGTERM');
      await later?.exited;
      await app.stop();
      cleanup(app.dataHome);
    }
  });
});
