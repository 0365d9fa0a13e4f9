// Library page speed in the real web view: the home page's first render and
// the time from a keystroke in the search field to the next paint, with a
// library of 5,000 items and 300 distinct tags. A small stand-in backend on
// the interface's backend address serves that library.
//
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" node bench/library/run.mjs
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';
import { launch, cleanup, Ui, ORIGIN, ROOT } from '../../e2e/lib/harness.mjs';
import { median, signInStandInUser, startStandIn, STAND_IN_BASE } from '../lib/stand-in.mjs';

const ITEMS = Number(process.env.ITEMS ?? 5000);
const TAGS = 300;
const RUNS = Number(process.env.RUNS ?? 15);
const GOAL_RENDER_MS = 250;
const GOAL_KEY_MS = 16;

const WORDS = (
  'attention tide pool kelp forest paper river glacier protein network memory climate ocean ' +
  'quantum garden language market bridge signal energy history music desert island'
).split(' ');
const COLORS = [
  '#ABB8C3',
  '#FF6900',
  '#FCB900',
  '#7BDCB5',
  '#00D084',
  '#8ED1FC',
  '#0693E3',
  '#EB144C',
  '#F78DA7',
  '#9900EF',
];

// Deterministic, so every run measures the same library.
let seed = 42;
const rand = (n) => {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed % n;
};

function library(base) {
  const tags = Array.from({ length: TAGS }, (_, i) => ({
    label: `${WORDS[i % WORDS.length]}-${Math.floor(i / WORDS.length)}`,
    color: COLORS[i % COLORS.length],
  }));
  return Array.from({ length: ITEMS }, (_, i) => {
    const id = `item${String(i).padStart(5, '0')}`;
    const title = Array.from({ length: 3 + rand(5) }, () => WORDS[rand(WORDS.length)]).join(' ');
    const chapters = Array.from({ length: rand(4) }, (_, c) => ({
      chapter_id: `${id}-c${c}`,
      title: `Chapter ${c + 1}`,
      children: [],
      audio_url: `${base}/media/${id}/ch-${c}.mp3`,
      audio_url_status: 'complete',
      audio_preview_url: `${base}/media/${id}/ch-${c}.mp3`,
      audio_preview_url_status: 'complete',
      estimated_audio_ms: 300000,
      word_count: 800,
      size: 'm',
    }));
    return {
      title: i % 97 === 0 ? null : title,
      tags: Array.from({ length: rand(4) }, () => tags[rand(TAGS)]),
      status: 'complete',
      dateAdded: '2024-05-01',
      audioConversionID: id,
      audioConversion: {
        audioURL: `${base}/media/${id}/audio.mp3`,
        chapters: chapters.length ? { children: chapters, num_pages: 10, pdf_title: title } : null,
        conversionStatus: 'complete',
        conversionURLOriginal: `https://example.com/${id}.pdf`,
        id,
        startTime: 0,
        updated_at_ms: 1714521600000 + i,
        voice: 'AMY',
      },
      audioURL: '',
      cover_img: process.env.COVERS === '0' ? '' : `${base}/cover/${id}.png`,
      updated_at_ms: 1714521600000 + i,
      language: 'en',
    };
  });
}

async function startBackend() {
  const base = STAND_IN_BASE;
  const list = JSON.stringify({ data: library(base) });
  const cover = readFileSync(join(ROOT, 'public/icon-128.png'));
  const server = await startStandIn((path, req, res, { cors, json }) => {
    if (path === '/audio/') return (json(list), true);
    if (path.startsWith('/cover/'))
      return (res.writeHead(200, { ...cors, 'Content-Type': 'image/png' }), res.end(cover), true);
    return false;
  });
  return { server, bytes: list.length };
}

const ms = (v) => `${v.toFixed(1)} ms`;

// Resolves after the frame that shows `selector` has been painted.
const AFTER_PAINT = `
  const done = arguments[arguments.length - 1];
  const [selector, start] = arguments;
  const afterPaint = () => new Promise((r) => requestAnimationFrame(() => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => r(performance.now());
    channel.port2.postMessage(0);
  }));
  const poll = () => {
    if (document.querySelector(selector)) afterPaint().then((t) => done(t - start));
    else requestAnimationFrame(poll);
  };
  poll();`;

async function main() {
  const { server, bytes } = await startBackend();
  const app = await launch();
  const { session } = app;
  try {
    await signInStandInUser(session);

    // Cold: a fresh start of the page, from the list's arrival to its cards on screen.
    const cold = [];
    for (let i = 0; i < Math.min(RUNS, 7); i += 1) {
      await session.navigate(`${ORIGIN}/home`);
      const shown = await session.execAsync(
        AFTER_PAINT.replace('const [selector, start] = arguments;', 'const [selector] = arguments; const start = 0;'),
        ['[data-audio-id]'],
      );
      const arrived = await session.exec(
        `const e = performance.getEntriesByType('resource').filter((r) => r.name.endsWith('/audio/')).pop();
         return e ? e.responseEnd : null;`,
      );
      if (arrived !== null) cold.push(shown - arrived);
    }

    // Warm: entering the home page from the notes page with the library cached,
    // as the navigation bar does.
    const warm = [];
    for (let i = 0; i < RUNS; i += 1) {
      await session.exec('document.querySelector(\'nav a[href="/notes"]\').click()');
      await session.waitFor('return location.pathname === "/notes" && !document.querySelector("[data-audio-id]")');
      warm.push(
        await session.execAsync(
          `const start = performance.now(); document.querySelector('nav a[href="/home"]').click();` +
            AFTER_PAINT.replace('const [selector, start] = arguments;', 'const [selector] = arguments;'),
          ['[data-audio-id]'],
        ),
      );
    }
    const cards = await session.exec('return document.querySelectorAll("[data-audio-id]").length');

    // Keystrokes: real key presses through the X server into the search field.
    // From each key press to the next paint, which shows the new results.
    await session.exec(`
      window.__keyTimes = [];
      let pressed = 0;
      window.addEventListener('keydown', () => { pressed = performance.now(); }, true);
      document.querySelector('[data-testid=search]').addEventListener('input', () => {
        const start = pressed;
        requestAnimationFrame(() => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => window.__keyTimes.push(performance.now() - start);
          channel.port2.postMessage(0);
        });
      });`);
    const ui = new Ui(session);
    await ui.click('[data-testid=search]');
    for (const text of ['tide pool', 'kelp-3', 'attention paper']) {
      spawnSync('xdotool', ['type', '--delay', '120', '--', text]);
      for (let i = 0; i < text.length; i += 1) {
        spawnSync('xdotool', ['key', 'BackSpace']);
        await new Promise((r) => setTimeout(r, 120));
      }
    }
    await new Promise((r) => setTimeout(r, 500));
    const keys = await session.exec('return window.__keyTimes');

    // The web view's own floor: keystrokes after the first change nothing in
    // the grid (nothing matches), so only the field itself is redrawn.
    await session.exec('window.__keyTimes = []');
    spawnSync('xdotool', ['type', '--delay', '120', '--', 'qqqqqqqqqqqqqqqqqqqqq']);
    await new Promise((r) => setTimeout(r, 500));
    const floor = (await session.exec('return window.__keyTimes')).slice(1);

    const renderMedian = median(warm);
    const keyMedian = median(keys);
    console.log(
      `library: ${ITEMS} items, ${TAGS} tags, list answer ${(bytes / 1e6).toFixed(1)} MB, ${cards} cards drawn`,
    );
    console.log(
      `home page first render (entered with the library cached): median ${ms(renderMedian)} over ${warm.length} (goal <= ${GOAL_RENDER_MS} ms) ${renderMedian <= GOAL_RENDER_MS ? 'OK' : 'MISSED'}`,
    );
    if (cold.length)
      console.log(
        `home page after a fresh start, list arrival to cards painted: median ${ms(median(cold))} over ${cold.length}`,
      );
    console.log(
      `search keystroke to next paint: median ${ms(keyMedian)}, max ${ms(Math.max(...keys))} over ${keys.length} keys (goal <= ${GOAL_KEY_MS} ms) ${keyMedian <= GOAL_KEY_MS ? 'OK' : 'MISSED'}`,
    );
    console.log(
      `  floor of this web view (keystroke that changes no card): median ${ms(median(floor))} over ${floor.length} keys`,
    );
  } finally {
    await app.stop();
    cleanup(app.dataHome);
    server.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
