// Notes in the real program against the local service's demo library: a note
// taken from the play bar, the read-along notes panel with its export, the
// notes page with search, share card and delete, and the home page column.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import {
  launch,
  startServer,
  saveScreenshot,
  cleanup,
  signIn,
  sleep,
  mark,
  position,
  resize,
  painted,
  ORIGIN,
  pageServiceApi,
} from './lib/harness.mjs';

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
  session.waitFor(
    'return !document.querySelector("[role=dialog]") && !document.querySelector("div[data-state].fixed.inset-0")',
    {
      timeout: 5000,
    },
  );
const bodyText = (session) => session.exec('return document.body.innerText');
const previewText = (session) =>
  session.exec('return document.querySelector("[data-testid=export-preview]")?.textContent ?? null');

/** The service with the page's token, and the notes calls these tests use. */
async function serviceApi(session, base) {
  const call = await pageServiceApi(session, base);
  const { userId } = call.user;
  call.notesOf = async (itemId) => (await call(`/notes/?audio_conversion_id=${itemId}`)).data.notes;
  call.addNote = async (note) =>
    (await call('/notes/upsert-many', { method: 'POST', body: { notes: [{ user_id: userId, ...note }] } })).data[0];
  call.deleteNote = (id) => call(`/notes/${encodeURIComponent(id)}`, { method: 'DELETE' });
  return call;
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

  before(async () => {
    server = await startServer();
    app = await launch();
    ui = await signIn(app.session, { open: true });
    await app.session.waitFor('return location.pathname === "/home"');
    api = await serviceApi(app.session, server.base);
  });
  after(async () => {
    await app?.stop();
    cleanup(app?.dataHome);
    await server?.stop();
    cleanup(server?.dataDir);
  });

  // Every test starts from a fresh load of the home page at the size it names.
  async function home(width = 1280, height = 800) {
    await resize(ui, width, height);
    await app.session.navigate(`${ORIGIN}/home`);
    await app.session.waitFor('return location.pathname === "/home" && !!document.querySelector("[data-audio-id]")', {
      timeout: 20000,
    });
  }

  /** Opens an item's read-along page from its library card; gives its id and chapter. */
  async function openItem(title) {
    const card = await app.session.waitFor(
      `const card = [...document.querySelectorAll("[data-audio-id]")].find((el) => el.textContent.includes(arguments[0]));
       return card?.dataset.audioId ?? null;`,
      { args: [title], timeout: 20000 },
    );
    await ui.click(`[data-audio-id="${card}"]`);
    await app.session.waitFor('return location.pathname.startsWith("/readalong/") && location.pathname.split("/")[3]', {
      timeout: 15000,
    });
    const [, , itemId, chapterId] = await app.session.exec('return location.pathname.split("/")');
    return { itemId, chapterId };
  }

  /** The paper item as the service lists it: its id and its first chapter's. */
  async function paper() {
    const item = (await api('/audio/')).data.find((i) => i.title === PAPER);
    assert.ok(item, 'the demo library has the paper item');
    return { itemId: item.audioConversionID, chapterId: item.audioConversion.chapters.children[0].chapter_id };
  }

  /** The read-along notes panel, open and showing each of `texts` as the user sees it. */
  async function notesPanelShows(...texts) {
    const state = await app.session.exec(
      'return document.querySelector("[data-testid=read-along-side-bar]")?.dataset.state',
    );
    if (state !== 'notes') await ui.click('button[aria-label=Notes]');
    // The panel slides open; its text is there to read once it is in view.
    await app.session.waitFor(
      `const text = document.querySelector("[data-testid=read-along-side-bar]")?.innerText ?? "";
       return arguments[0].every((t) => text.includes(t));`,
      { args: [['Add New', 'Export all notes', ...texts]], timeout: 15000 },
    );
  }

  test('the home page shows the newest notes in its "My Notes" column', async () => {
    await home();
    const { notes, cursor_id: more } = (await api('/notes/?limit=5')).data;
    assert.ok(notes.length > 0, 'the demo account has notes');
    await app.session.waitFor(
      `const ids = [...document.querySelectorAll("aside[aria-label=Notes] tr[data-note-id]")].map((r) => r.dataset.noteId);
       return ids.join() === arguments[0].join();`,
      { args: [notes.map((n) => n.id)], timeout: 20000 },
    );
    const column = await app.session.exec('return document.querySelector("aside[aria-label=Notes]").innerText');
    // The small label is set in capitals by its style.
    assert.match(column, /^my\s+notes\n/i);
    for (const note of notes) assert.ok(column.includes(note.title), `${note.title} missing`);
    // Pages of five: "Load more" only while the service has more.
    assert.equal(/Load more/.test(column), Boolean(more));
    saveScreenshot('notes-home-column-1280x800', await app.session.screenshot());
  });

  test('"Add Note" in the play bar saves the sentence being read and the notes panel shows it', async () => {
    await home();
    const { itemId, chapterId } = await openItem(PAPER);
    const { chapter_detail: details } = await api(`/audio/${itemId}/chapter/${chapterId}`);
    const before = await api.notesOf(itemId);

    await midSentence(app.session, details);
    // The seek bar's position is written once a frame, so it lags the player
    // by up to a frame: read before the press it can only be early.
    const pressedAt = (await position(app.session)) * 1000;
    await ui.click('button[aria-label="Add Note"]');

    const note = await (async () => {
      for (let i = 0; i < 100; i++) {
        const notes = await api.notesOf(itemId);
        const added = notes.find((n) => !before.some((b) => b.id === n.id));
        if (added) return added;
        await sleep(100);
      }
      throw new Error('the note never reached the service');
    })();
    // Read after a frame drawn since the note was saved, it can only be late.
    await painted(app.session);
    const releasedAt = (await position(app.session)) * 1000;
    assert.equal(note.title, PAPER);
    assert.equal(note.chapter_id, chapterId);
    assert.ok(
      note.chapter_audio_offset_ms >= pressedAt && note.chapter_audio_offset_ms <= releasedAt,
      `offset ${note.chapter_audio_offset_ms} outside ${pressedAt}..${releasedAt}`,
    );
    assert.notEqual(note.body, '');
    assert.equal(note.body, sentenceAt(details, note.chapter_audio_offset_ms));

    // The side bar switched to the notes panel by itself, and it shows the new note.
    await app.session.waitFor(
      'return document.querySelector("[data-testid=read-along-side-bar]")?.dataset.state === "notes"',
    );
    await notesPanelShows(note.body);
    assert.ok(
      await app.session.exec('return !!document.querySelector(`article[data-note-id="${arguments[0]}"]`)', [note.id]),
    );
  });

  test('the export dialog saves exactly the previewed text as notes-export.txt in the Downloads folder', async () => {
    await home();
    // The item holds this test's note alone, at a place whose paragraph is known.
    const { itemId, chapterId } = await paper();
    for (const old of await api.notesOf(itemId)) await api.deleteNote(old.id);
    const { chapter_detail: details } = await api(`/audio/${itemId}/chapter/${chapterId}`);
    const paragraphs = details.timestamps.paragraph_timestamps;
    const paragraph = Math.min(2, paragraphs.length);
    const span = paragraphs[paragraph - 1];
    const note = await api.addNote({
      audio_conversion_id: itemId,
      chapter_id: chapterId,
      chapter_audio_offset_ms: Math.round((span.start_ms + span.end_ms) / 2),
      title: PAPER,
      body: 'Rags were beaten to a pulp in the mill',
    });
    const saved = join(app.downloadDir, 'notes-export.txt');
    if (existsSync(app.downloadDir)) rmSync(app.downloadDir, { recursive: true });

    await openItem(PAPER);
    await notesPanelShows(note.body);
    await clickText(ui, 'button', 'Export all notes');
    await app.session.waitFor(
      'return (document.querySelector("[data-testid=export-preview]")?.textContent ?? "").includes(arguments[0])',
      {
        args: [note.body],
        timeout: 15000,
      },
    );
    const csv = await previewText(app.session);
    const lines = csv.split('\n');
    assert.equal(lines[0], 'Title,Body,Created At,Updated At,Timestamp,Paragraph');
    assert.equal(lines.length, 2);
    assert.match(lines[1], new RegExp(`^How Paper Is Made,${note.body},.*,\\d\\d:\\d\\d,${paragraph}$`));

    // TXT with the page, through the advanced options.
    await clickText(ui, '[role=dialog] [role=radio]', 'TXT');
    await clickText(ui, '[role=dialog] button', 'Advanced options');
    await clickText(ui, '[role=dialog] label', 'Include Page');
    await app.session.waitFor(
      'return (document.querySelector("[data-testid=export-preview]")?.textContent ?? "").includes("Page: ")',
    );
    const txt = await previewText(app.session);
    assert.equal(txt.split('\n').length, 7);
    saveScreenshot('notes-export-dialog-1280x800', await app.session.screenshot());

    await clickText(ui, '[role=dialog] button', 'Export');
    await dialogGone(app.session);
    await app.session.waitFor('return document.body.innerText.includes("Saved notes-export.txt to Downloads")', {
      timeout: 15000,
    });
    assert.equal(readFileSync(saved, 'utf8'), txt);

    // A second save keeps the first file and takes the next free name.
    await clickText(ui, 'button', 'Export all notes');
    await app.session.waitFor(
      'return (document.querySelector("[data-testid=export-preview]")?.textContent ?? "").includes("Page: ")',
    );
    assert.equal(await previewText(app.session), txt, 'the choices of the panel were kept');
    await clickText(ui, '[role=dialog] button', 'Export');
    await app.session.waitFor('return document.body.innerText.includes("Saved notes-export (1).txt to Downloads")', {
      timeout: 15000,
    });
    await dialogGone(app.session);
    assert.deepEqual(readdirSync(app.downloadDir).sort(), ['notes-export (1).txt', 'notes-export.txt']);
    assert.equal(readFileSync(join(app.downloadDir, 'notes-export (1).txt'), 'utf8'), txt);
  });

  test('the export dialog keeps its preview inside it and "Export" in view, at 800 × 600 and 1280 × 800', async () => {
    await home(800, 600);
    const { itemId, chapterId } = await paper();
    // CSV lines far wider than any window.
    await api.addNote({
      audio_conversion_id: itemId,
      chapter_id: chapterId,
      chapter_audio_offset_ms: 1000,
      title: PAPER,
      body: 'A long line '.repeat(40).trim(),
    });
    await openItem(PAPER);
    await notesPanelShows();
    await clickText(ui, 'button', 'Export all notes');
    await app.session.waitFor(
      'return (document.querySelector("[data-testid=export-preview]")?.textContent ?? "").includes("A long line A long line")',
      {
        timeout: 15000,
      },
    );
    const layout = () =>
      app.session.exec(`
        const dialog = document.querySelector("[role=dialog]").getBoundingClientRect();
        const button = [...document.querySelectorAll("[role=dialog] button")].find((b) => b.textContent.trim() === "Export").getBoundingClientRect();
        const preview = document.querySelector("[data-testid=export-preview]");
        return {
          width: innerWidth, height: innerHeight,
          dialog: [dialog.left, dialog.right],
          button: [button.left, button.right, button.top, button.bottom],
          pageScrolls: document.scrollingElement.scrollWidth > innerWidth,
          previewScrolls: preview.scrollWidth > preview.clientWidth,
        };`);
    for (const [width, height] of [
      [800, 600],
      [1280, 800],
    ]) {
      await resize(ui, width, height);
      const got = await layout();
      const where = JSON.stringify(got);
      assert.ok(got.dialog[0] >= 0 && got.dialog[1] <= width, `dialog outside the window: ${where}`);
      assert.ok(
        got.button[0] >= 0 && got.button[1] <= width && got.button[2] >= 0 && got.button[3] <= height,
        `"Export" out of view: ${where}`,
      );
      assert.equal(got.pageScrolls, false, `the window scrolls sideways: ${where}`);
      assert.equal(got.previewScrolls, true, `the preview scrolls its long lines itself: ${where}`);
      saveScreenshot(`notes-export-dialog-csv-${width}x${height}`, await app.session.screenshot());
    }
    ui.key('Escape');
    await dialogGone(app.session);
  });

  test('the notes page lists a note, searches case-sensitively, shows the share card, and deletes', async () => {
    await home();
    const { itemId, chapterId } = await paper();
    const note = await api.addNote({
      audio_conversion_id: itemId,
      chapter_id: chapterId,
      chapter_audio_offset_ms: 1500,
      title: PAPER,
      body: 'Sizing with gelatine keeps the ink from feathering.',
    });

    await ui.click('a[href="/notes"]');
    await app.session.waitFor('return location.pathname === "/notes"');
    const row = `tr[data-note-id="${note.id}"]`;
    await app.session.waitFor('return !!document.querySelector(arguments[0])', { args: [row], timeout: 15000 });
    assert.equal(await app.session.exec('return document.querySelector("main h1")?.textContent'), 'Notes');
    saveScreenshot('notes-page-1280x800', await app.session.screenshot());

    const rows = () =>
      app.session.exec('return [...document.querySelectorAll("tr[data-note-id]")].map((r) => r.dataset.noteId)');
    assert.ok((await rows()).length >= 5);

    // A word of the note, as written and in the other case.
    const word = 'gelatine';
    await ui.type('[data-testid=search]', word);
    await app.session.waitFor(
      `const rows = [...document.querySelectorAll("tr[data-note-id]")];
       return rows.length > 0 && rows.every((r) => r.textContent.includes(arguments[0]));`,
      { args: [word] },
    );
    assert.ok((await rows()).includes(note.id));
    await ui.type('[data-testid=search]', 'Gelatine');
    await app.session.waitFor('return !document.querySelector(arguments[0])', { args: [row] });
    const found = await rows();
    if (found.length === 0) assert.match(await bodyText(app.session), /No notes available/);

    await ui.click('[data-testid=search]');
    ui.key('ctrl+a', 'BackSpace');
    await app.session.waitFor('return document.querySelectorAll("tr[data-note-id]").length >= 5');

    // The share card, then back without opening the note.
    await ui.click(`${row} button[aria-label=Share]`);
    await app.session.waitFor('return !!document.querySelector("[data-testid=share-card]")');
    await app.session.waitFor('return !!document.querySelector("[data-testid=share-card] img[alt=\'\']")', {
      timeout: 10000,
    });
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
    await app.session.waitFor('return document.body.innerText.includes("Note copied to the clipboard")', {
      timeout: 5000,
    });
    assert.equal(clipboardText(), `${note.title}\n\n${note.body}`);
    assert.equal(await app.session.exec('return location.pathname'), '/notes');

    await ui.click(`${row} button[aria-label=Delete]`);
    await app.session.waitFor('return !document.querySelector(arguments[0])', { args: [row], timeout: 10000 });
    assert.ok(!(await api.notesOf(itemId)).some((n) => n.id === note.id), 'the service still lists the note');
  });
});
