// The read-along page in the real program against the local service's demo
// library: words marked as the audio advances, clicking a word, following the
// spoken paragraph, text size, the chapters panel and the route-driven load.
// Real clicks, keys and wheel turns through the X server.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import {
  launch,
  startServer,
  saveScreenshot,
  cleanup,
  signIn,
  ORIGIN,
  DEMO,
  sleep,
  position,
  resize,
  soundAdvances,
  still,
} from './lib/harness.mjs';

const GUIDE = 'A Field Guide to Tide Pools'; // chapter based, nested outline

const TEXT = '[data-testid=read-along-text]';
const activeWord = (session) =>
  session.exec(
    'return Number(document.querySelector(arguments[0] + " [data-index][data-active]")?.dataset.index ?? -1)',
    [TEXT],
  );
const playLabel = (session) =>
  session.exec('return document.querySelector("[data-testid=play-pause]")?.getAttribute("aria-label")');
// The spoken paragraph's top meets the pane's top, less 0.25 rem, or the
// pane is scrolled as far as it goes.
const AT_TOP = `const pane = document.querySelector("[data-testid=read-along-pane]");
  const p = document.querySelector(arguments[0] + " [data-paragraph][data-active]");
  if (!p) return false;
  const atEnd = Math.abs(pane.scrollTop - (pane.scrollHeight - pane.clientHeight)) <= 1;
  return Math.abs(p.getBoundingClientRect().top - pane.getBoundingClientRect().top - 4) <= 2 || (atEnd && pane.scrollTop > 0);`;
const heading = (session) => session.exec('return document.querySelector("main h1")?.textContent ?? null');

/** Turns the mouse wheel over the text pane, as a user scrolls. */
async function wheel(session, ui, down, turns) {
  const box = await session.exec(
    'const b = document.querySelector("[data-testid=read-along-pane]").getBoundingClientRect(); return { x: b.left + b.width / 2, y: b.top + b.height / 2 }',
  );
  spawnSync('xdotool', ['mousemove', '--window', ui.window(), String(Math.round(box.x)), String(Math.round(box.y))]);
  for (let i = 0; i < turns; i += 1) spawnSync('xdotool', ['click', down ? '5' : '4']);
  await still(session);
}

describe('read-along in the real program', () => {
  let server;
  let api;
  let guide;

  before(async () => {
    server = await startServer();
    const login = await (
      await fetch(`${server.base}/user/login`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(DEMO),
      })
    ).json();
    api = async (path) =>
      (await fetch(`${server.base}${path}`, { headers: { Authorization: login.Authorization } })).json();
    guide = (await api('/audio/')).data.find((item) => item.title === GUIDE);
    assert.ok(guide, 'demo guide missing');
  });
  after(async () => {
    await server?.stop();
    cleanup(server?.dataDir);
  });

  const chapters = () => {
    const out = [];
    const walk = (list) => list.forEach((c) => (out.push(c), walk(c.children)));
    walk(guide.audioConversion.chapters.children);
    return out;
  };
  const wordsOf = async (chapterId) => {
    const details = (await api(`/audio/${guide.audioConversionID}/chapter/${chapterId}`)).chapter_detail;
    return details.timestamps.paragraph_timestamps.flatMap((p) =>
      p.sentence_timestamps.flatMap((s) => s.word_timestamps),
    );
  };

  async function openGuide(app) {
    const ui = await signIn(app.session, { open: true });
    await app.session.waitFor('return location.pathname === "/home"', { timeout: 15000 });
    await resize(ui, 800, 600);
    await ui.click(`[data-audio-id="${guide.audioConversionID}"] h3`);
    const first = chapters()[0];
    await app.session.waitFor('return location.pathname === arguments[0]', {
      args: [`/readalong/${guide.audioConversionID}/${first.chapter_id}`],
      timeout: 15000,
    });
    await app.session.waitFor('return !!document.querySelector(arguments[0] + " [data-paragraph]")', {
      args: [TEXT],
      timeout: 15000,
    });
    return ui;
  }

  test('the spoken word is marked as the audio plays; a click on a word moves there, paused or playing', async () => {
    const app = await launch();
    try {
      const ui = await openGuide(app);
      const { session } = app;
      const intro = chapters()[0];
      const words = await wordsOf(intro.chapter_id);
      assert.equal(await heading(session), intro.title);
      assert.equal(
        await session.exec('return document.querySelector(arguments[0]).textContent', [TEXT]),
        words.map((w) => `${w.text} `).join(''),
      );

      // The mark moves along with the audio, and agrees with the position.
      await session.waitFor(
        'return document.querySelector("[data-testid=play-pause]").getAttribute("aria-label") === "Pause"',
        {
          timeout: 15000,
        },
      );
      await soundAdvances(session, 0.3);
      const seen = new Set();
      const end = Date.now() + 4000;
      while (Date.now() < end) {
        const [index, at] = await session.exec(
          `const w = document.querySelector(arguments[0] + " [data-index][data-active]");
           return [Number(w?.dataset.index ?? -1), Number(document.querySelector("[data-testid=seek-bar]").dataset.position)];`,
          [TEXT],
        );
        if (index >= 0) {
          seen.add(index);
          // The seek bar reads the position a frame apart from the mark; allow a word either side.
          const spoken = words.findIndex((w) => w.start_ms <= at * 1000 && at * 1000 < w.end_ms);
          if (spoken >= 0) assert.ok(Math.abs(spoken - index) <= 1, `marked ${index}, spoken ${spoken} at ${at}`);
        }
        await sleep(150);
      }
      assert.ok(seen.size >= 4, `the mark visited ${[...seen]}`);
      assert.ok(Math.max(...seen) > Math.min(...seen));
      saveScreenshot('readalong-playing-800x600', await session.screenshot());

      // Paused, a click on a word of the second paragraph moves there and stays paused.
      await ui.click('[data-testid=play-pause]');
      await session.waitFor(
        'return document.querySelector("[data-testid=play-pause]").getAttribute("aria-label") === "Play"',
      );
      const paragraphs = await session.exec(
        'return document.querySelectorAll(arguments[0] + " [data-paragraph]").length',
        [TEXT],
      );
      assert.ok(paragraphs >= 2, 'the introduction has two paragraphs');
      const target = await session.waitFor(
        `const p = document.querySelectorAll(arguments[0] + " [data-paragraph]")[1];
         const w = p.querySelectorAll("[data-index]")[5];
         return w ? Number(w.dataset.index) : null;`,
        { args: [TEXT] },
      );
      await ui.click(`${TEXT} [data-index="${target}"]`);
      await session.waitFor(
        'return Number(document.querySelector(arguments[0] + " [data-index][data-active]")?.dataset.index) === arguments[1]',
        {
          args: [TEXT, target],
        },
      );
      assert.ok(
        Math.abs((await position(session)) - words[target].start_ms / 1000) < 0.02,
        'position is the word start',
      );
      assert.equal(await playLabel(session), 'Play');
      assert.equal(
        await session.exec(
          'return document.querySelector(arguments[0] + " [data-paragraph][data-active]")?.dataset.paragraph',
          [TEXT],
        ),
        '1',
      );
      await sleep(800);
      assert.equal(await activeWord(session), target, 'the mark stays while paused');
      saveScreenshot('readalong-paused-clicked-800x600', await session.screenshot());

      // Playing, a click moves back to the first word and playback goes on.
      await ui.click('[data-testid=play-pause]');
      await session.waitFor(
        'return document.querySelector("[data-testid=play-pause]").getAttribute("aria-label") === "Pause"',
      );
      await ui.click(`${TEXT} [data-index="0"]`);
      await session.waitFor('return Number(document.querySelector("[data-testid=seek-bar]").dataset.position) < 1');
      await session.waitFor(
        'return Number(document.querySelector(arguments[0] + " [data-index][data-active]")?.dataset.index) >= 2',
        {
          args: [TEXT],
        },
      );
      assert.equal(await playLabel(session), 'Pause');
    } finally {
      await app.stop();
      cleanup(app.dataHome);
    }
  });

  test('following the spoken paragraph, jump to current, text size and the chapters panel', async () => {
    const app = await launch();
    try {
      const ui = await openGuide(app);
      const { session } = app;
      // Pause only once the card's autoplay has started, or the press would start it instead.
      await session.waitFor(
        'return document.querySelector("[data-testid=play-pause]").getAttribute("aria-label") === "Pause"',
        {
          timeout: 20000,
        },
      );
      await ui.click('[data-testid=play-pause]');
      await session.waitFor(
        'return document.querySelector("[data-testid=play-pause]").getAttribute("aria-label") === "Play"',
      );

      // The spoken paragraph (the first, at position 0) is at the top of the pane.
      await session.waitFor(AT_TOP, { args: [TEXT], timeout: 5000 });
      const paneTop = () => session.exec('return document.querySelector("[data-testid=read-along-pane]").scrollTop');

      // Large text makes the introduction taller than the pane at 800 x 600.
      await ui.click('[role=radio][aria-label="Large text"]');
      await session.waitFor('return getComputedStyle(document.querySelector(arguments[0])).fontSize === "18px"', {
        args: [TEXT],
      });
      assert.equal(
        await session.exec('return JSON.parse(localStorage.getItem("audio-prefs-storage")).state.fontSize'),
        'large',
      );
      await session.waitFor(AT_TOP, { args: [TEXT], timeout: 5000 }).catch(() => {});

      // Scrolling it wholly out of view offers "Jump to current", and the pane stays where the user put it.
      assert.equal(
        await session.exec('return document.querySelector("[data-testid=jump-to-current]").dataset.state'),
        'hidden',
      );
      await wheel(session, ui, true, 20);
      await session.waitFor('return document.querySelector("[data-testid=jump-to-current]").dataset.state === "shown"');
      const kept = await paneTop();
      await sleep(500);
      assert.equal(await paneTop(), kept);
      saveScreenshot('readalong-jump-to-current-800x600', await session.screenshot());
      await ui.click('[data-testid=jump-to-current]');
      await session.waitFor(AT_TOP, { args: [TEXT], timeout: 5000 });
      assert.ok((await paneTop()) < kept);
      await session.waitFor(
        'return document.querySelector("[data-testid=jump-to-current]").dataset.state === "hidden"',
      );

      // A click in the second paragraph makes it current and brings it to the top.
      const target = await session.waitFor(
        'const w = document.querySelectorAll(arguments[0] + " [data-paragraph]")[1].querySelectorAll("[data-index]")[2]; return w ? Number(w.dataset.index) : null',
        { args: [TEXT] },
      );
      const before = await paneTop();
      await ui.click(`${TEXT} [data-index="${target}"]`);
      await session.waitFor(
        'return document.querySelector(arguments[0] + " [data-paragraph][data-active]")?.dataset.paragraph === "1"',
        { args: [TEXT] },
      );
      await session.waitFor(AT_TOP, { args: [TEXT], timeout: 5000 });
      assert.ok((await paneTop()) > before);
      saveScreenshot('readalong-large-text-800x600', await session.screenshot());

      // The chapters panel: every chapter, flat, with durations.
      const all = chapters();
      await ui.click('[data-testid=chapters-toggle]');
      await still(session);
      saveScreenshot('readalong-chapters-800x600', await session.screenshot());
      await resize(ui, 1280, 800);
      await session.waitFor(
        'const bar = document.querySelector("[data-testid=read-along-side-bar]"); return bar.dataset.state === "chapters" && Math.abs(bar.getBoundingClientRect().width - 364) < 1',
        {
          timeout: 5000,
        },
      );
      const rows = await session.exec(
        'return [...document.querySelectorAll("[data-testid=read-along-side-bar] [data-chapter-id]")].map((b) => b.innerText.split("\\n"))',
      );
      assert.equal(rows.length, all.length);
      rows.forEach((row, i) => {
        assert.equal(row[0], `Chapter ${i + 1}`);
        assert.match(row[1], /^\d\d:\d\d$/);
        assert.equal(row[2], all[i].title);
      });
      await ui.click('[role=radio][aria-label="Medium text"]');
      await sleep(400);
      saveScreenshot('readalong-chapters-1280x800', await session.screenshot());

      // Pressing the last chapter plays it; the address follows without a new history entry.
      const last = all.at(-1);
      await ui.click(`[data-testid=read-along-side-bar] [data-chapter-id="${last.chapter_id}"]`);
      await session.waitFor('return location.pathname === arguments[0]', {
        args: [`/readalong/${guide.audioConversionID}/${last.chapter_id}`],
      });
      await session.waitFor('return document.querySelector("main h1")?.textContent === arguments[0]', {
        args: [last.title],
      });
      await session.waitFor(
        'return document.querySelector("[data-testid=play-pause]").getAttribute("aria-label") === "Pause"',
        { timeout: 15000 },
      );
      assert.equal(await session.exec('return !!document.querySelector("[data-testid=next-chapter]")'), false);
      await session.exec('history.back()');
      await session.waitFor('return location.pathname === "/home"');
    } finally {
      await app.stop();
      cleanup(app.dataHome);
    }
  });

  test('a read-along address opened with the player empty loads its item paused, at the first chapter when its own is unknown', async () => {
    const app = await launch();
    try {
      const ui = await signIn(app.session, { open: true });
      await app.session.waitFor('return location.pathname === "/home"', { timeout: 15000 });
      await resize(ui, 1280, 800);
      const { session } = app;
      const first = chapters()[0];
      await session.navigate(`${ORIGIN}/readalong/${guide.audioConversionID}/no-such-chapter`);
      await session.waitFor('return location.pathname === arguments[0]', {
        args: [`/readalong/${guide.audioConversionID}/${first.chapter_id}`],
        timeout: 15000,
      });
      await session.waitFor('return !!document.querySelector(arguments[0] + " [data-paragraph]")', {
        args: [TEXT],
        timeout: 15000,
      });
      assert.equal(await heading(session), first.title);
      await session.waitFor(
        'return document.querySelector("[data-testid=audio-preview-title]")?.textContent === arguments[0]',
        { args: [GUIDE] },
      );
      await sleep(1000);
      assert.equal(await playLabel(session), 'Play');
      assert.equal(await position(session), 0);
      assert.equal(await activeWord(session), 0, 'the first word is marked at position 0');
      await session.waitFor(AT_TOP, { args: [TEXT], timeout: 5000 });
      saveScreenshot('readalong-route-load-1280x800', await session.screenshot());

      // A deleted item's address: toast and back to the library.
      await session.navigate(`${ORIGIN}/readalong/gone-item/c1`);
      await session.waitFor('return location.pathname === "/home"', { timeout: 15000 });
      // The backend's reason for the failure is what the toast says.
      await session.waitFor(
        'return [...document.querySelectorAll("[data-sonner-toast]")].some((t) => t.innerText.includes("Audio item not found."))',
      );
    } finally {
      await app.stop();
      cleanup(app.dataHome);
    }
  });
});
