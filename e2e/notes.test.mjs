// Notes in the real program against the local service's demo library: a note
// taken from the play bar, the read-along notes panel with its export, the
// notes page with search, share card and delete, and the home page column.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { launch, startServer, saveScreenshot, cleanup, signIn, sleep, mark, position } from './lib/harness.mjs';

const PAPER = 'How Paper Is Made'; // demo item: "Introduction" (~10 s), then "Pulping"


// The X clipboard's text, as another program would paste it.
const CLIPBOARD_PY = `
import signal, sys
from Xlib import X, display
signal.alarm(5)
d = display.Display()
w = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
prop = d.intern_atom("ORVANTIDE_E2E")
w.convert_selection(d.intern_atom("CLIPBOARD"), d.intern_atom("UTF8_STRING"), prop, X.CurrentTime)
d.flush()
while d.next_event().type != X.SelectionNotify:
    pass
r = w.get_full_property(prop, X.AnyPropertyType)
sys.stdout.write(r.value.decode("utf-8") if r else "")
`;
const clipboardText = () => spawnSync('/usr/bin/python3', ['-c', CLIPBOARD_PY], { encoding: 'utf8' }).stdout;

const clickText = async (ui, css, text) => ui.click(await mark(ui.session, css, text));
// A closed dialog's shade fades out for 150 ms and takes clicks until it is gone.
const dialogGone = (session) =>
  session.waitFor('return !document.querySelector("[role=dialog]") && !document.querySelector("div[data-state].fixed.inset-0")', {
    timeout: 5000,
  });
const bodyText = (session) => session.exec('return document.body.innerText');
const previewText = (session) =>
  session.exec('return document.querySelector("[data-testid=export-preview]")?.textContent ?? null');

/** The service as the signed-in page talks to it, with the page's own token. */
async function serviceApi(session, base) {
  const token = await session.exec('return JSON.parse(localStorage.getItem("user-storage")).state.user.token');
  return async (path) => {
    const answer = await fetch(`${base}${path}`, { headers: { Authorization: token } });
    assert.equal(answer.status, 200, `${path} answered ${answer.status}`);
    return answer.json();
  };
}

const words = (sentence) => sentence.word_timestamps.map((w) => w.text).join(' ');
const within = (span, ms) => span.start_ms <= ms && ms < span.end_ms;

/** The sentence spoken at `ms`, or '' between sentences. */
function sentenceAt(details, ms) {
  const paragraph = details.timestamps.paragraph_timestamps.find((p) => within(p, ms));
  const sentence = paragraph?.sentence_timestamps.find((s) => within(s, ms));
  return sentence ? words(sentence) : '';
}

/** Waits until the position is inside a sentence with at least `margin` ms of it left. */
async function midSentence(session, details, margin = 600, timeout = 15000) {
  const end = Date.now() + timeout;
  while (Date.now() < end) {
    const ms = (await position(session)) * 1000;
    const paragraph = details.timestamps.paragraph_timestamps.find((p) => within(p, ms));
    const sentence = paragraph?.sentence_timestamps.find((s) => within(s, ms));
    if (sentence && ms > 300 && sentence.end_ms - ms > margin) return;
    await sleep(50);
  }
  throw new Error('never inside a sentence');
}

describe('notes in the real program', () => {
  let server;
  let app;
  let ui;
  let api;
  let item;
  let note;
  let noteChapter;

  before(async () => {
    server = await startServer();
    app = await launch();
    ui = await signIn(app.session, { open: true });
    await app.session.waitFor('return location.pathname === "/home"');
    spawnSync('xdotool', ['windowsize', ui.window(), '1280', '800']);
    await app.session.waitFor('return window.innerWidth === 1280');
    api = await serviceApi(app.session, server.base);
  });
  after(async () => {
    await app?.stop();
    cleanup(app?.dataHome);
    await server?.stop();
    cleanup(server?.dataDir);
  });

  test('the home page shows the demo notes in its "My Notes" column', async () => {
    await app.session.waitFor('return document.querySelectorAll("aside[aria-label=Notes] tr[data-note-id]").length > 0', {
      timeout: 20000,
    });
    const column = await app.session.exec('return document.querySelector("aside[aria-label=Notes]").innerText');
    // The small label is set in capitals by its style.
    assert.match(column, /^my\s+notes\n/i);
    assert.match(column, /Taking notes/);
    // Pages of five: the demo's four notes fit on one, so no "Load more".
    assert.doesNotMatch(column, /Load more/);
    await sleep(300);
    saveScreenshot('notes-home-column-1280x800', await app.session.screenshot());
  });

  test('"Add Note" in the play bar saves the sentence being read and the notes panel shows it', async () => {
    const card = await app.session.waitFor(
      `const card = [...document.querySelectorAll("[data-audio-id]")].find((el) => el.textContent.includes(arguments[0]));
       return card?.dataset.audioId ?? null;`,
      { args: [PAPER], timeout: 20000 },
    );
    await ui.click(`[data-audio-id="${card}"]`);
    await app.session.waitFor('return location.pathname.startsWith("/readalong/") && location.pathname.split("/")[3]', {
      timeout: 15000,
    });
    const [, , itemId, chapterId] = await app.session.exec('return location.pathname.split("/")');
    item = itemId;
    const { chapter_detail: details } = await api(`/audio/${itemId}/chapter/${chapterId}`);
    noteChapter = details;
    const before = (await api(`/notes/?audio_conversion_id=${itemId}`)).data.notes;

    await midSentence(app.session, details);
    const pressedAt = (await position(app.session)) * 1000;
    await ui.click('button[aria-label="Add Note"]');
    const releasedAt = (await position(app.session)) * 1000;

    note = await (async () => {
      for (let i = 0; i < 100; i++) {
        const { notes } = (await api(`/notes/?audio_conversion_id=${itemId}`)).data;
        if (notes.length > before.length) return notes[0];
        await sleep(100);
      }
      throw new Error('the note never reached the service');
    })();
    assert.equal(note.title, PAPER);
    assert.equal(note.chapter_id, chapterId);
    assert.ok(
      note.chapter_audio_offset_ms >= pressedAt && note.chapter_audio_offset_ms <= releasedAt,
      `offset ${note.chapter_audio_offset_ms} outside ${pressedAt}..${releasedAt}`,
    );
    assert.notEqual(note.body, '');
    assert.equal(note.body, sentenceAt(details, note.chapter_audio_offset_ms));

    // The side bar switched to the notes panel, which shows the new note.
    await app.session.waitFor('return !!document.querySelector(`article[data-note-id="${arguments[0]}"]`)', {
      args: [note.id],
      timeout: 15000,
    });
    const panel = await app.session.exec('return document.querySelector("[data-testid=read-along-side-bar]").innerText');
    assert.match(panel, /Add New/);
    assert.match(panel, /Export all notes/);
    assert.ok(panel.includes(note.body));
  });

  test('the export dialog saves exactly the previewed text as notes-export.txt in the Downloads folder', async () => {
    assert.ok(note, 'needs the note of the previous test');
    await clickText(ui, 'button', 'Export all notes');
    await app.session.waitFor('return (document.querySelector("[data-testid=export-preview]")?.textContent ?? "").includes(arguments[0])', {
      args: [note.body.slice(0, 20)],
      timeout: 15000,
    });
    const csv = await previewText(app.session);
    const lines = csv.split('\n');
    assert.equal(lines[0], 'Title,Body,Created At,Updated At,Timestamp,Paragraph');
    assert.equal(lines.length, 2);
    assert.match(lines[1], /^How Paper Is Made,/);
    // The paragraph holding the note's offset, both ends included, counted from 1.
    const offset = note.chapter_audio_offset_ms;
    const paragraph = noteChapter.timestamps.paragraph_timestamps.findIndex((p) => p.start_ms <= offset && offset <= p.end_ms) + 1;
    assert.ok(paragraph > 0);
    assert.match(lines[1], new RegExp(`,\\d\\d:\\d\\d,${paragraph}$`));

    // TXT with the page, through the advanced options.
    await clickText(ui, '[role=dialog] [role=radio]', 'TXT');
    await clickText(ui, '[role=dialog] button', 'Advanced options');
    await clickText(ui, '[role=dialog] label', 'Include Page');
    await app.session.waitFor('return (document.querySelector("[data-testid=export-preview]")?.textContent ?? "").includes("Page: ")');
    const txt = await previewText(app.session);
    assert.equal(txt.split('\n').length, 7);
    await sleep(300);
    saveScreenshot('notes-export-dialog-1280x800', await app.session.screenshot());

    await clickText(ui, '[role=dialog] button', 'Export');
    await dialogGone(app.session);
    const saved = join(app.downloadDir, 'notes-export.txt');
    const end = Date.now() + 15000;
    while (!existsSync(saved) && Date.now() < end) await sleep(100);
    assert.ok(existsSync(saved), `nothing in ${app.downloadDir}`);
    assert.equal(readFileSync(saved, 'utf8'), txt);
    await app.session.waitFor('return document.body.innerText.includes("Saved notes-export.txt to Downloads")', {
      timeout: 10000,
    });

    // A second save keeps the first file and takes the next free name.
    await clickText(ui, 'button', 'Export all notes');
    await app.session.waitFor('return (document.querySelector("[data-testid=export-preview]")?.textContent ?? "").includes("Page: ")');
    assert.equal(await previewText(app.session), txt, 'the choices of the panel were kept');
    await clickText(ui, '[role=dialog] button', 'Export');
    await app.session.waitFor('return document.body.innerText.includes("Saved notes-export (1).txt to Downloads")', {
      timeout: 15000,
    });
    await dialogGone(app.session);
    assert.deepEqual(readdirSync(app.downloadDir).sort(), ['notes-export (1).txt', 'notes-export.txt']);
    assert.equal(readFileSync(join(app.downloadDir, 'notes-export (1).txt'), 'utf8'), txt);
  });

  test('the notes page lists the note, searches case-sensitively, shows the share card, and deletes', async () => {
    assert.ok(note, 'needs the note of the first test');
    await ui.click('a[href="/notes"]');
    await app.session.waitFor('return location.pathname === "/notes"');
    const row = `tr[data-note-id="${note.id}"]`;
    await app.session.waitFor('return !!document.querySelector(arguments[0])', { args: [row], timeout: 15000 });
    assert.equal(await app.session.exec('return document.querySelector("main h1")?.textContent'), 'Notes');
    await sleep(300);
    saveScreenshot('notes-page-1280x800', await app.session.screenshot());

    const rows = () => app.session.exec('return [...document.querySelectorAll("tr[data-note-id]")].map((r) => r.dataset.noteId)');
    assert.ok((await rows()).length >= 5);

    // A word of the captured sentence, as written and in the other case.
    const swapCase = (w) => (w[0] === w[0].toUpperCase() ? w[0].toLowerCase() : w[0].toUpperCase()) + w.slice(1);
    const word = note.body
      .split(/\s+/)
      .find((w) => /^[A-Za-z]{4,}$/.test(w) && !`${note.title} ${note.body}`.includes(swapCase(w)));
    assert.ok(word, `no plain word in ${note.body}`);
    await ui.type('[data-testid=search]', word);
    await app.session.waitFor(
      `const rows = [...document.querySelectorAll("tr[data-note-id]")];
       return rows.length > 0 && rows.every((r) => r.textContent.includes(arguments[0]));`,
      { args: [word] },
    );
    assert.ok((await rows()).includes(note.id));
    const swapped = swapCase(word);
    await ui.type('[data-testid=search]', swapped);
    await app.session.waitFor('return !document.querySelector(arguments[0])', { args: [row] });
    const found = await rows();
    if (found.length === 0) assert.match(await bodyText(app.session), /No notes available/);

    await ui.click('[data-testid=search]');
    ui.key('ctrl+a', 'BackSpace');
    await app.session.waitFor('return document.querySelectorAll("tr[data-note-id]").length >= 5');

    // The share card, then back without opening the note.
    await ui.click(`${row} button[aria-label=Share]`);
    await app.session.waitFor('return !!document.querySelector("[data-testid=share-card]")');
    await app.session.waitFor('return !!document.querySelector("[data-testid=share-card] img[alt=\'\']")', { timeout: 10000 });
    await sleep(400);
    saveScreenshot('notes-share-card-1280x800', await app.session.screenshot());
    await clickText(ui, '[data-testid=share-card] button', 'See on notes');
    await dialogGone(app.session);
    assert.equal(await app.session.exec('return location.pathname'), '/notes');

    // This web view has no share facility: "Share" copies the note and closes the card at once.
    assert.equal(await app.session.exec('return typeof navigator.share'), 'undefined');
    await ui.click(`${row} button[aria-label=Share]`);
    await app.session.waitFor('return !!document.querySelector("[data-testid=share-card]")');
    await clickText(ui, '[data-testid=share-card] button', 'Share');
    await dialogGone(app.session);
    await app.session.waitFor('return document.body.innerText.includes("Note copied to the clipboard")', { timeout: 5000 });
    assert.equal(clipboardText(), `${note.title}\n\n${note.body}`);
    assert.equal(await app.session.exec('return location.pathname'), '/notes');

    await ui.click(`${row} button[aria-label=Delete]`);
    await app.session.waitFor('return !document.querySelector(arguments[0])', { args: [row], timeout: 10000 });
    const left = (await api(`/notes/?audio_conversion_id=${item}`)).data.notes;
    assert.ok(!left.some((n) => n.id === note.id), 'the service still lists the note');
  });
});
