// Read-along page speed in the real web view, with a chapter of 20,000 words:
//  - marking: script time per display frame spent moving the paragraph,
//    sentence and word marks while the audio really plays;
//  - chapter shown: from the chapter's details reaching the pane to the first
//    paint that shows its words (the text up to the spoken paragraph and a few
//    screens beyond); beside it, until the whole chapter's text is drawn.
// A small stand-in backend on the interface's backend address serves one item
// whose chapters all carry the big text, and a silent WAV file as long as the
// chapter (generated on the fly, with range requests for seeking).
//
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" node bench/readalong/run.mjs
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launch, cleanup, ORIGIN, ROOT } from '../../e2e/lib/harness.mjs';
import { median, quantile, signInStandInUser, startStandIn, STAND_IN_BASE } from '../lib/stand-in.mjs';

const WORDS = Number(process.env.WORDS ?? 20000);
const CHAPTERS = Number(process.env.CHAPTERS ?? 7);
const SEGMENT_MS = Number(process.env.SEGMENT_MS ?? 4000);
const GOAL_MEDIAN_MS = 1;
const GOAL_P95_MS = 2;
const GOAL_SHOWN_MS = 300;

const WORD_MS = 250;
const PARAGRAPH_GAP_MS = 400;
const VOCABULARY = (
  'the tide pool kelp forest paper river glacier protein network memory climate ocean quantum ' +
  'garden language market bridge signal energy history music desert island of and a in to'
).split(' ');

// Deterministic, so every run measures the same chapter.
let seed = 7;
const rand = (n) => {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed % n;
};

/** Paragraphs of 60-140 words in sentences of 6-24 words, back to back, a pause between paragraphs. */
function bigChapter(id, base) {
  seed = 7;
  const paragraphs = [];
  const images = [];
  let t = 0;
  let w = 0;
  while (w < WORDS) {
    const sentences = [];
    const paragraphWords = Math.min(60 + rand(80), WORDS - w);
    let left = paragraphWords;
    while (left > 0) {
      const count = Math.min(6 + rand(18), left);
      const words = [];
      for (let i = 0; i < count; i += 1) {
        let text = VOCABULARY[rand(VOCABULARY.length)];
        if (i === 0) text = text[0].toUpperCase() + text.slice(1);
        if (i === count - 1) text += '.';
        words.push({ start_ms: t, end_ms: t + WORD_MS, text, page: 1 + Math.floor(w / 400) });
        if (w % 997 === 500)
          images.push({ type: 'formula', url: `${base}/img/formula.png`, width: 48, height: 20, word_index: w });
        if (w % 2999 === 1500)
          images.push({ type: 'figure', url: `${base}/img/figure.png`, width: 128, height: 128, word_index: w });
        t += WORD_MS;
        w += 1;
      }
      sentences.push({ start_ms: words[0].start_ms, end_ms: t, word_timestamps: words });
      left -= count;
    }
    paragraphs.push({ start_ms: sentences[0].start_ms, end_ms: t, sentence_timestamps: sentences });
    t += PARAGRAPH_GAP_MS;
  }
  const text = paragraphs
    .map((p) => p.sentence_timestamps.map((s) => s.word_timestamps.map((x) => x.text).join(' ')).join(' '))
    .join('\n\n');
  return {
    details: {
      id,
      text,
      is_preview: false,
      updated_at_ms: 1,
      images,
      timestamps: { start_ms: 0, end_ms: t, paragraph_timestamps: paragraphs },
    },
    durationMs: t,
    paragraphs: paragraphs.length,
  };
}

// A silent 8 kHz 8-bit mono WAV of the chapter's length; bytes are made up per request.
const RATE = 8000;
function wavHeader(dataBytes) {
  const h = Buffer.alloc(44);
  h.write('RIFF', 0);
  h.writeUInt32LE(36 + dataBytes, 4);
  h.write('WAVEfmt ', 8);
  h.writeUInt32LE(16, 16);
  h.writeUInt16LE(1, 20);
  h.writeUInt16LE(1, 22);
  h.writeUInt32LE(RATE, 24);
  h.writeUInt32LE(RATE, 28);
  h.writeUInt16LE(1, 32);
  h.writeUInt16LE(8, 34);
  h.write('data', 36);
  h.writeUInt32LE(dataBytes, 40);
  return h;
}

function serveWav(req, res, cors, durationMs) {
  const dataBytes = Math.ceil((durationMs / 1000) * RATE);
  const header = wavHeader(dataBytes);
  const total = header.length + dataBytes;
  let start = 0;
  let end = total - 1;
  const range = /bytes=(\d*)-(\d*)/.exec(req.headers.range ?? '');
  if (range) {
    if (range[1]) start = Number(range[1]);
    if (range[2]) end = Math.min(Number(range[2]), total - 1);
  }
  res.writeHead(range ? 206 : 200, {
    ...cors,
    'Content-Type': 'audio/wav',
    'Accept-Ranges': 'bytes',
    'Content-Length': end - start + 1,
    ...(range ? { 'Content-Range': `bytes ${start}-${end}/${total}` } : {}),
  });
  if (req.method === 'HEAD') return res.end();
  const silence = Buffer.alloc(64 * 1024, 0x80);
  let at = start;
  const pump = () => {
    while (at <= end) {
      let chunk;
      if (at < header.length) chunk = header.subarray(at, Math.min(header.length, end + 1));
      else chunk = silence.subarray(0, Math.min(silence.length, end + 1 - at));
      at += chunk.length;
      if (!res.write(chunk)) return res.once('drain', pump);
    }
    res.end();
  };
  res.on('close', () => (at = end + 1));
  pump();
}

async function startBackend() {
  const base = STAND_IN_BASE;
  const chapterIds = Array.from({ length: CHAPTERS }, (_, i) => `big${i + 1}`);
  const built = bigChapter('big', base);
  const answers = new Map(chapterIds.map((id) => [id, JSON.stringify({ chapter_detail: { ...built.details, id } })]));
  const item = {
    title: 'A very long read',
    tags: [],
    status: 'complete',
    dateAdded: '2024-05-01',
    audioConversionID: 'bench',
    audioConversion: {
      audioURL: `${base}/media/bench.wav`,
      chapters: {
        children: chapterIds.map((id, i) => ({
          chapter_id: id,
          title: `Section ${i + 1} of the long read`,
          children: [],
          audio_url: `${base}/media/${id}.wav`,
          audio_url_status: 'complete',
          audio_preview_url: `${base}/media/${id}.wav`,
          audio_preview_url_status: 'complete',
          estimated_audio_ms: built.durationMs,
          word_count: WORDS,
          size: 'l',
        })),
        num_pages: 50,
        pdf_title: 'A very long read',
      },
      conversionStatus: 'complete',
      conversionURLOriginal: 'https://example.com/long.pdf',
      id: 'bench',
      startTime: 0,
      updated_at_ms: 1714521600000,
      voice: 'AMY',
    },
    audioURL: '',
    cover_img: `${base}/img/figure.png`,
    updated_at_ms: 1714521600000,
    language: 'en',
  };
  const png = readFileSync(join(ROOT, 'public/icon-128.png'));
  const server = await startStandIn((path, req, res, { cors, json }) => {
    if (path.startsWith('/media/')) return (serveWav(req, res, cors, built.durationMs), true);
    if (path.startsWith('/img/'))
      return (res.writeHead(200, { ...cors, 'Content-Type': 'image/png' }), res.end(png), true);
    const chapter = /^\/audio\/bench\/chapter\/([^/]+)$/.exec(path);
    if (chapter && answers.has(chapter[1])) return (json(answers.get(chapter[1])), true);
    if (path === '/audio/bench') return (json(JSON.stringify({ data: item })), true);
    if (path === '/audio/') return (json(JSON.stringify({ data: [item] })), true);
    return false;
  });
  return {
    server,
    bytes: answers.get('big1').length,
    durationMs: built.durationMs,
    paragraphs: built.paragraphs,
    images: built.details.images.length,
  };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const ms = (v) => `${v.toFixed(3)} ms`;

/** Waits for the probe's next "shown" and returns the chapter's figures. */
async function chapterShown(session, chapterId) {
  return session.waitFor(
    `const p = globalThis.__ORVANTIDE_PROBE__;
     if (p.shownAt === undefined || p.detailsAt === undefined || p.completeAt === undefined) return null;
     if (!location.pathname.endsWith('/' + arguments[0])) return null;
     const words = (document.querySelector('[data-testid=read-along-text]')?.textContent.match(/ /g) ?? []).length;
     const entry = performance.getEntriesByType('resource').filter((r) => r.name.endsWith('/chapter/' + arguments[0])).pop();
     return { shown: p.shownAt - p.detailsAt, complete: p.completeAt - p.detailsAt, fromResponse: entry ? p.shownAt - entry.responseEnd : null, words };`,
    { args: [chapterId], timeout: 60000, interval: 50 },
  );
}

const position = (session) =>
  session.exec('return Number(document.querySelector("[data-testid=seek-bar]")?.dataset.position ?? NaN)');
const TEXT = 'document.querySelector("[data-testid=read-along-text]")';
const activeWord = (session) =>
  session.exec(`return Number(${TEXT}.querySelector("[data-index][data-active]")?.dataset.index ?? -1)`);

async function main() {
  const backend = await startBackend();
  const app = await launch();
  const { session } = app;
  try {
    await signInStandInUser(session);
    await session.navigate(`${ORIGIN}/home`);
    await session.waitFor('return !!document.querySelector("[data-testid=play-pause]")', { timeout: 30000 });

    // The probe exists from here on; an in-app navigation keeps it.
    await session.exec(`globalThis.__ORVANTIDE_PROBE__ = { marking: [] };
      history.pushState(null, '', '/readalong/bench/big1');
      dispatchEvent(new PopStateEvent('popstate'));`);

    // Chapter shown: the first through the address (loaded paused), the rest by the next-chapter button.
    const shown = [];
    for (let i = 1; i <= CHAPTERS; i += 1) {
      const id = `big${i}`;
      const figures = await chapterShown(session, id);
      if (figures.words !== WORDS) throw new Error(`chapter ${id} shows ${figures.words} words`);
      shown.push(figures);
      if (i < CHAPTERS) {
        await sleep(300);
        await session.exec(`const p = globalThis.__ORVANTIDE_PROBE__; p.shownAt = undefined; p.detailsAt = undefined; p.completeAt = undefined;
          document.querySelector('[data-testid=next-chapter]').click();`);
      }
    }

    // Marking while the last chapter plays: from its start, from the middle, near its end.
    await session.waitFor(
      'return document.querySelector("[data-testid=play-pause]")?.getAttribute("aria-label") === "Pause"',
      { timeout: 20000 },
    );
    const segments = [];
    for (const share of [null, 0.5, 0.99]) {
      let at = 0;
      if (share !== null) {
        // As a user would: scroll there and click a word in view, which seeks to it.
        await session.exec(
          'const p = document.querySelector("[data-testid=read-along-pane]"); p.scrollTop = (p.scrollHeight - p.clientHeight) * arguments[0]',
          [share],
        );
        at = await session.waitFor(
          `const pane = document.querySelector("[data-testid=read-along-pane]").getBoundingClientRect();
           const word = [...${TEXT}.querySelectorAll("[data-index]")].find((w) => {
             const box = w.getBoundingClientRect();
             return box.top > pane.top + 40 && box.bottom < pane.bottom - 40;
           });
           if (!word) return null;
           word.click();
           return Number(word.dataset.index);`,
          { timeout: 10000 },
        );
        await session.waitFor(
          `return Number(${TEXT}.querySelector("[data-index][data-active]")?.dataset.index ?? -1) >= arguments[0]`,
          {
            args: [at],
            timeout: 10000,
          },
        );
      }
      await sleep(300);
      const fromPos = await position(session);
      const fromWord = await activeWord(session);
      await session.exec('globalThis.__ORVANTIDE_PROBE__.marking = []');
      await sleep(SEGMENT_MS);
      const frames = await session.exec(
        'const m = globalThis.__ORVANTIDE_PROBE__.marking; globalThis.__ORVANTIDE_PROBE__.marking = []; return m',
      );
      const toPos = await position(session);
      const toWord = await activeWord(session);
      segments.push({ at, frames, played: toPos - fromPos, words: toWord - fromWord });
    }
    await session.exec('document.querySelector("[data-testid=play-pause]").click()');

    const frames = segments.flatMap((s) => s.frames);
    // The web view's clock ticks coarsely; a frame's work shorter than a tick reads 0 or one tick.
    const tick = await session.exec(`let a = performance.now(), b = a, least = Infinity;
      for (let i = 0; i < 5; i += 1) { while ((b = performance.now()) === a); least = Math.min(least, b - a); a = b; }
      return least;`);
    const shownTimes = shown.map((s) => s.shown);
    const responseTimes = shown.map((s) => s.fromResponse).filter((v) => v !== null);
    const markMedian = median(frames);
    const markP95 = quantile(frames, 0.95);
    const shownMedian = median(shownTimes);
    console.log(
      `read-along: ${WORDS} words in ${backend.paragraphs} paragraphs, ${backend.images} images, ` +
        `details answer ${(backend.bytes / 1e6).toFixed(1)} MB, audio ${(backend.durationMs / 60000).toFixed(0)} min`,
    );
    for (const s of segments) {
      console.log(
        `  playing from word ${s.at}: ${s.frames.length} frames, ${s.played.toFixed(2)} s played, mark moved ${s.words} words`,
      );
    }
    if (segments.some((s) => !(s.played > 0.5 && s.words > 0)))
      console.log('  WARNING: playback did not advance in every segment');
    console.log(
      `marking per frame while playing: median ${ms(markMedian)}, p95 ${ms(markP95)}, mean ${ms(frames.reduce((a, b) => a + b, 0) / frames.length)}, ` +
        `max ${ms(Math.max(...frames))} over ${frames.length} frames, clock tick ${ms(tick)} ` +
        `(goal median <= ${GOAL_MEDIAN_MS} ms, p95 <= ${GOAL_P95_MS} ms) ${markMedian <= GOAL_MEDIAN_MS && markP95 <= GOAL_P95_MS ? 'OK' : 'MISSED'}`,
    );
    console.log(
      `chapter shown after its details arrive: median ${ms(shownMedian)} over ${shownTimes.length} (${shownTimes.map((v) => v.toFixed(0)).join(', ')}) ` +
        `(goal <= ${GOAL_SHOWN_MS} ms) ${shownMedian <= GOAL_SHOWN_MS ? 'OK' : 'MISSED'}`,
    );
    if (responseTimes.length)
      console.log(`  from the answer's last byte (with JSON parsing): median ${ms(median(responseTimes))}`);
    const completeTimes = shown.map((s) => s.complete);
    console.log(
      `  whole chapter's text drawn: median ${ms(median(completeTimes))} (${completeTimes.map((v) => v.toFixed(0)).join(', ')})`,
    );
  } finally {
    await app.stop();
    cleanup(app.dataHome);
    backend.server.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
