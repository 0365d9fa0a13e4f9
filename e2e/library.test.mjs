// The library in the real program against the local service: the demo
// library, filter and search, starting an item, the item dialogs, adding
// documents by upload, by link and by mail, and signing out.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import {
  launch,
  startServer,
  still,
  saveScreenshot,
  freshDataHome,
  cleanup,
  runDirect,
  xwin,
  signIn,
  ORIGIN,
  DEMO,
  BIN,
  sleep,
  mark,
  resize,
  recordingOpener,
} from './lib/harness.mjs';

const MAIL_IN = 'add@orvantide.com';

// A one-page PDF with a few lines of text, offsets computed.
function tinyPdf(lines) {
  const esc = (s) => s.replace(/[\\()]/g, (c) => `\\${c}`);
  const content = ['BT', '/F1 14 Tf', '72 720 Td', '18 TL', ...lines.map((l) => `(${esc(l)}) Tj T*`), 'ET'].join('\n');
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>',
    `<< /Length ${Buffer.byteLength(content)} >>\nstream\n${content}\nendstream`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  let out = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(Buffer.byteLength(out));
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = Buffer.byteLength(out);
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) out += `${String(o).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out);
}

// The page's query cache, found through the component tree from any element
// inside the providers: the interface keeps no global handle to it.
const QUERY_KEYS = `
  const el = document.querySelector(arguments[0]);
  if (!el) return null;
  const key = Object.keys(el).find((k) => k.startsWith('__reactFiber$'));
  for (let f = el[key]; f; f = f.return) {
    const c = f.memoizedProps && f.memoizedProps.client;
    if (c && typeof c.getQueryCache === 'function') return c.getQueryCache().getAll().map((q) => q.queryKey[0]);
  }
  return null;`;

const cardTitles = (session) =>
  session.exec('return [...document.querySelectorAll("[data-audio-id] h3")].map((h) => h.textContent)');

const processingCards = (session) =>
  session.exec(`return [...document.querySelectorAll('[data-processing-id]')].map((c) => ({
    status: c.dataset.status, text: c.innerText.split('\\n').filter(Boolean),
    spinner: !!c.querySelector('[role=status]'), error: !!c.querySelector('[aria-label=Error]') }))`);

async function clickText(ui, css, text) {
  await ui.click(await mark(ui.session, css, text));
}

async function signInLibrary(app) {
  const ui = await signIn(app.session, { open: true });
  await app.session.waitFor('return document.querySelectorAll("[data-audio-id]").length > 0', { timeout: 20000 });
  return ui;
}

describe('the library against the local service', () => {
  let server;
  let api;
  let pageServer;
  let pageUrl;

  before(async () => {
    server = await startServer({ args: ['--allow-private-fetch'] });
    // The service's own view of the library, to compare with what the window shows.
    const login = await (
      await fetch(`${server.base}/user/login`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(DEMO),
      })
    ).json();
    api = async (path) =>
      (await fetch(`${server.base}${path}`, { headers: { Authorization: login.Authorization } })).json();

    pageServer = createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(`<!doctype html><html><head><title>Rock Pools at Dawn</title></head><body>
        <h1>Rock Pools at Dawn</h1>
        <p>At first light the tide draws back and the pools are still.</p>
        <p>Anemones open slowly while the gulls wait on the rocks.</p></body></html>`);
    });
    await new Promise((r) => pageServer.listen(0, '127.0.0.1', r));
    pageUrl = `http://127.0.0.1:${pageServer.address().port}/rock-pools.html`;
  });

  after(async () => {
    await server?.stop();
    cleanup(server?.dataDir);
    pageServer?.close();
  });

  test('the demo library shows its cards, processing entries and tags; filter and search narrow it', async () => {
    const app = await launch();
    try {
      const ui = await signInLibrary(app);
      const { data: items } = await api('/audio/');
      await app.session.waitFor('return document.querySelectorAll("[data-processing-id]").length === 2');
      assert.deepEqual(
        await cardTitles(app.session),
        items.map((i) => i.title),
      );

      const processing = await processingCards(app.session);
      const working = processing.find((p) => p.status === 'completedExtraction');
      const failed = processing.find((p) => p.status === 'Error');
      assert.deepEqual(working.text, ['Notes on Attention', 'Generating Audio']);
      assert.ok(working.spinner && !working.error);
      assert.deepEqual(failed.text, ['Quarterly report', 'An error occurred']);
      assert.ok(failed.error && !failed.spinner);

      saveScreenshot('library-home-800x600', await app.session.screenshot());
      await resize(ui, 1280, 800);
      await still(app.session); // the navigation bar's width transition, then the covers
      saveScreenshot('library-home-1280x800', await app.session.screenshot());
      // Every card shows its tags in saved order, drawn and not squeezed away.
      const badges = await app.session.exec(`return [...document.querySelectorAll('[data-audio-id]')].map((card) =>
        [...card.querySelectorAll('[data-tag-label]')].map((b) => b.getBoundingClientRect().height > 0 && b.dataset.tagLabel))`);
      assert.deepEqual(
        badges,
        items.map((i) => i.tags.map((t) => t.label)),
      );

      // The tag filter menu: every distinct tag with its count.
      const counts = new Map();
      for (const item of items)
        for (const t of item.tags) {
          const k = `${t.label}|${t.color}`;
          counts.set(k, (counts.get(k) ?? 0) + 1);
        }
      await ui.click('[data-testid=tag-filter]');
      const entries = await app.session.waitFor(`const rows = [...document.querySelectorAll('[data-filter-tag]')];
        return rows.length && rows.map((r) => r.dataset.filterTag + '|' + r.dataset.filterColor + '=' + r.innerText.trim().split('\\n').pop());`);
      assert.deepEqual(
        entries,
        [...counts].map(([k, n]) => `${k}=${n}`),
      );
      saveScreenshot('library-tag-menu', await app.session.screenshot());

      const [label, color] = [...counts.keys()][0].split('|');
      await ui.click(`[data-filter-tag="${label}"][data-filter-color="${color}"]`);
      const tagged = items
        .filter((i) => i.tags.some((t) => t.label === label && t.color === color))
        .map((i) => i.title);
      await app.session.waitFor(
        'return JSON.stringify([...document.querySelectorAll("[data-audio-id] h3")].map((h) => h.textContent)) === arguments[0]',
        { args: [JSON.stringify(tagged)] },
      );
      ui.key('Escape');
      assert.match(
        await app.session.exec('return document.querySelector("[data-testid=tag-filter]").innerText'),
        new RegExp(`Filter:\\s*${label}`),
      );
      // Its remove button clears the filter again.
      await ui.click(`[data-testid=tag-filter] button[aria-label="Remove ${label}"]`);
      await app.session.waitFor(
        'return document.querySelector("[data-testid=tag-filter]").innerText.includes("All tags")',
      );
      assert.equal((await cardTitles(app.session)).length, items.length);

      // Search by part of a title, in another case; processing cards stay.
      const target = items[1].title;
      await ui.type('[data-testid=search]', target.slice(0, 8).toUpperCase());
      await app.session.waitFor('return document.querySelectorAll("[data-audio-id]").length === 1');
      assert.deepEqual(await cardTitles(app.session), [target]);
      assert.equal((await processingCards(app.session)).length, 2);
      await ui.type('[data-testid=search]', 'no such words anywhere');
      await app.session.waitFor('return document.querySelectorAll("[data-audio-id]").length === 0');
      assert.equal(await app.session.exec('return document.body.innerText.includes("No audio items found")'), false);
    } finally {
      await app.stop();
      cleanup(app.dataHome);
    }
  });

  test('a click on a card loads the item and opens its read-along address', async () => {
    const app = await launch();
    try {
      const ui = await signInLibrary(app);
      const { data: items } = await api('/audio/');
      const item = items.find((i) => i.audioConversion.chapters?.children?.length);
      const first = item.audioConversion.chapters.children[0].chapter_id;
      await ui.click(`[data-audio-id="${item.audioConversionID}"] h3`);
      await app.session.waitFor('return location.pathname === arguments[0]', {
        args: [`/readalong/${item.audioConversionID}/${first}`],
      });
      // The play bar shows the loaded item.
      await app.session.waitFor('return document.body.innerText.includes(arguments[0])', { args: [item.title] });
    } finally {
      await app.stop();
      cleanup(app.dataHome);
    }
  });

  test('rename, tags and delete from a card menu show at once and survive a reload', async () => {
    const app = await launch();
    try {
      const ui = await signInLibrary(app);
      const { data: items } = await api('/audio/');
      const [renamed, tagged, deleted] = items.map((i) => i.audioConversionID);
      const card = (id) => `[data-audio-id="${id}"]`;

      // Rename.
      await ui.click(`${card(renamed)} button[aria-label=Options]`);
      await clickText(ui, '[role=menuitem]', 'Rename');
      await ui.type('[role=dialog] input[name=title]', 'Shore Notes, Revised');
      saveScreenshot('library-rename-dialog', await app.session.screenshot());
      await ui.click('[role=dialog] button[type=submit]');
      await app.session.waitFor('return !document.querySelector("[role=dialog]")');
      await app.session.waitFor(
        `return document.querySelector('${card(renamed)} h3')?.textContent === 'Shore Notes, Revised'`,
      );
      await app.session.waitFor('return document.body.innerText.includes("Update title successful")');

      // Tags: take one off, add a new one through the form.
      const before = items[1].tags;
      await ui.click(`${card(tagged)} button[aria-label=Options]`);
      await clickText(ui, '[role=menuitem]', 'Add tags');
      await app.session.waitFor('return !!document.querySelector("[data-testid=saved-tags]")');
      if (before.length) await ui.click(`[data-testid=saved-tags] button[aria-label="Remove ${before[0].label}"]`);
      await ui.click('[role=dialog] button[type=submit]'); // "Add new tag" with an empty label
      await app.session.waitFor(
        'return document.body.innerText.includes("String must contain at least 1 character(s)")',
      );
      await ui.type('[role=dialog] input[placeholder=Label]', 'e2e-listening');
      await ui.click('[role=dialog] button[aria-label="#FCB900"]');
      await ui.click('[role=dialog] button[type=submit]');
      await app.session.waitFor(
        'return !!document.querySelector("[data-testid=saved-tags] [data-tag-label=e2e-listening]")',
      );
      saveScreenshot('library-tags-dialog', await app.session.screenshot());
      await clickText(ui, '[role=dialog] button', 'Save');
      await app.session.waitFor('return !document.querySelector("[role=dialog]")');
      const expectedTags = [...before.slice(1).map((t) => t.label), 'e2e-listening'];
      const shownTags = `return [...document.querySelectorAll('${card(tagged)} [data-tag-label]')].map((b) => b.dataset.tagLabel)`;
      assert.deepEqual(await app.session.exec(shownTags), expectedTags);

      // Delete, once the toasts no longer cover the cards.
      await app.session.waitFor('return !document.querySelector("[data-sonner-toast]")', { timeout: 15000 });
      await ui.click(`${card(deleted)} button[aria-label=Options]`);
      await clickText(ui, '[role=menuitem]', 'Delete');
      await clickText(ui, '[role=dialog] button', 'Delete');
      await app.session.waitFor(`return !document.querySelector('${card(deleted)}')`);

      // After a reload the service's state is what shows.
      await app.session.navigate(`${ORIGIN}/home`);
      await app.session.waitFor(`return !!document.querySelector('${card(renamed)}')`, { timeout: 15000 });
      assert.equal(
        await app.session.exec(`return document.querySelector('${card(renamed)} h3').textContent`),
        'Shore Notes, Revised',
      );
      assert.deepEqual(await app.session.exec(shownTags), expectedTags);
      assert.equal(await app.session.exec(`return !!document.querySelector('${card(deleted)}')`), false);
      const { data: after } = await api('/audio/');
      assert.equal(after.find((i) => i.audioConversionID === tagged).tags.at(-1).color, '#FCB900');
      assert.ok(!after.some((i) => i.audioConversionID === deleted));
    } finally {
      await app.stop();
      cleanup(app.dataHome);
    }
  });

  test('a PDF chosen in the upload dialog uploads, shows as processing, then joins the library', async () => {
    const dir = freshDataHome('pdf');
    const file = join(dir, 'kelp-forests.pdf');
    writeFileSync(file, tinyPdf(['Kelp forests grow along cold coasts.', 'Otters rest among the fronds.']));
    const app = await launch();
    try {
      const ui = await signInLibrary(app);
      await ui.click('button[aria-label="Add content"]');
      await clickText(ui, '[role=menuitem]', 'Upload a file');
      const input = await app.session.find('input[data-upload-input="upload_file_dialog"]');
      // In automation mode WebKit answers the file chooser itself, from the file set here.
      await app.session.cmd('POST', `/element/${Object.values(input)[0]}/value`, { text: file });
      await app.session.waitFor(
        'return document.querySelector("[data-upload-status=done]")?.innerText.includes("Upload Complete")',
        { timeout: 20000 },
      );
      const row = await app.session.exec(
        'return document.querySelector("[data-file-name=\'kelp-forests.pdf\']").innerText',
      );
      assert.match(row, /kelp-forests\.pdf/);
      assert.match(row, /B - Upload Complete/);
      assert.equal(
        await app.session.exec('return document.querySelector("[data-file-label]").dataset.fileLabel'),
        'PDF',
      );
      await app.session.waitFor('return document.body.innerText.includes("Added 1 file to your library")');
      await app.session.waitFor(
        'return document.body.innerText.includes("After uploading, it takes minutes to convert to audio.")',
      );
      saveScreenshot('library-upload-dialog', await app.session.screenshot());
      ui.key('Escape');

      // The queue is refetched at once, so the entry normally shows as processing without
      // waiting for a poll; a two-line PDF may be converted before that refetch, and then it
      // only appears with the library's next poll.
      await app.session.waitFor(
        `return [...document.querySelectorAll("[data-processing-id]")].some((c) => c.innerText.includes("kelp-forests")) ||
           [...document.querySelectorAll("[data-audio-id] h3")].some((h) => h.textContent === "kelp-forests")`,
        { timeout: 40000 },
      );
      // Converted: it moves to the library at the next polls.
      await app.session.waitFor(
        'return [...document.querySelectorAll("[data-audio-id] h3")].some((h) => h.textContent === "kelp-forests")',
        { timeout: 90000, interval: 500 },
      );
      await app.session.waitFor(
        'return ![...document.querySelectorAll("[data-processing-id]")].some((c) => c.innerText.includes("kelp-forests"))',
        { timeout: 60000, interval: 500 },
      );
    } finally {
      await app.stop();
      cleanup(app.dataHome);
      cleanup(dir);
    }
  });

  test('the desktop file chooser of the collapsed upload button uploads a PDF', async () => {
    // WebKit answers file choosers itself while a WebDriver session controls
    // the window, so this runs the program as a user would, signed in by a
    // first, driven run with the same data home.
    const home = freshDataHome('chooser');
    const file = join(home, 'sea-glass.pdf');
    writeFileSync(file, tinyPdf(['Sea glass is tumbled smooth by waves.']));
    let direct;
    try {
      const app = await launch({ dataHome: home });
      const ui = await signInLibrary(app);
      const at = await ui.center('[data-dropzone="nav_side_bar_collapsed_dropzone"]');
      await app.closeWindow();
      await app.stop();

      direct = runDirect(BIN, { env: { XDG_DATA_HOME: home }, timeout: 120000 });
      const win = xwin('find', 'Orvantide', 20);
      assert.ok(win, 'program window');
      // Signed in from the stored session: wait until the home page has drawn.
      const end = Date.now() + 20000;
      let chooser = null;
      while (!chooser && Date.now() < end) {
        await sleep(1000);
        spawnSync('xdotool', ['mousemove', '--window', win, String(at.x), String(at.y), 'click', '1']);
        chooser = xwin('find', 'Select Files', 2);
      }
      assert.ok(chooser, 'the file chooser opened');
      spawnSync('xdotool', ['key', 'ctrl+l']);
      await sleep(300);
      spawnSync('xdotool', ['type', '--delay', '10', file]);
      await sleep(300);
      spawnSync('xdotool', ['key', 'Return']);
      const until = Date.now() + 30000;
      let entry;
      while (!entry && Date.now() < until) {
        await sleep(500);
        entry = (await api('/audio/getProcessingQueue')).processingQueue.find((e) => e.title === 'sea-glass');
      }
      assert.ok(entry, 'the service received the file and started its conversion');
    } finally {
      direct?.child.kill();
      await direct?.exited;
      cleanup(home);
    }
  });

  test('a link to a page on loopback converts; a link without a scheme is refused', async () => {
    const app = await launch();
    try {
      const ui = await signInLibrary(app);
      await ui.click('button[aria-label="Add content"]');
      await clickText(ui, '[role=menuitem]', 'Link to web page or PDF');
      await ui.type('[role=dialog] input[name=url]', 'www.example.com');
      await ui.click('[role=dialog] button[type=submit]');
      await app.session.waitFor('return document.querySelector("[role=dialog]")?.innerText.includes("Invalid url")');
      await ui.type('[role=dialog] input[name=url]', pageUrl);
      await app.session.waitFor('return !document.querySelector("[role=dialog]").innerText.includes("Invalid url")');
      saveScreenshot('library-link-dialog', await app.session.screenshot());
      await ui.click('[role=dialog] button[type=submit]');
      await app.session.waitFor('return document.body.innerText.includes(arguments[0])', {
        args: [`Added ${pageUrl} to your library`],
      });
      await app.session.waitFor('return !document.querySelector("[role=dialog]")');
      const history = await app.session.exec('return JSON.parse(localStorage.getItem("sessionConversionHistoryAtom"))');
      assert.equal(history.at(-1).conversionURLOriginal, pageUrl);
      await app.session.waitFor(
        'return [...document.querySelectorAll("[data-audio-id] h3")].some((h) => h.textContent === "Rock Pools at Dawn")',
        { timeout: 90000, interval: 500 },
      );
    } finally {
      await app.stop();
      cleanup(app.dataHome);
    }
  });

  test('the forward-e-mail dialog shows the mail-in address and copies it', async () => {
    const app = await launch();
    try {
      const ui = await signInLibrary(app);
      await ui.click('button[aria-label="Add content"]');
      await clickText(ui, '[role=menuitem]', 'Forward an email');
      await app.session.waitFor('return document.querySelector("#forward-email-address")?.value === arguments[0]', {
        args: [MAIL_IN],
      });
      await ui.click('[role=dialog] button[aria-label=Copy]');
      await app.session.waitFor(
        'return [...document.querySelectorAll("[role=tooltip]")].some((t) => t.textContent === "Copied!")',
      );
      saveScreenshot('library-forward-email', await app.session.screenshot());
      // The tooltip goes after a second.
      await app.session.waitFor(
        'return ![...document.querySelectorAll("[role=tooltip]")].some((t) => t.textContent === "Copied!")',
        { timeout: 4000 },
      );
      ui.key('Escape');
      await app.session.waitFor('return !document.querySelector("[role=dialog]")');

      // The system clipboard holds the address: paste it into the link field.
      await ui.click('button[aria-label="Add content"]');
      await clickText(ui, '[role=menuitem]', 'Link to web page or PDF');
      await ui.click('[role=dialog] input[name=url]');
      ui.key('ctrl+v');
      await app.session.waitFor(
        'return document.querySelector("[role=dialog] input[name=url]").value === arguments[0]',
        { args: [MAIL_IN] },
      );
    } finally {
      await app.stop();
      cleanup(app.dataHome);
    }
  });

  test('the help button opens a new mail to support in the desktop mail program', async () => {
    const home = freshDataHome('mail');
    const { log, env } = recordingOpener(home);
    const app = await launch({ dataHome: home, env });
    try {
      const ui = await signInLibrary(app);
      const start = await app.session.url();
      await ui.click('button[aria-label=Support]');
      const end = Date.now() + 5000;
      while (Date.now() < end && !existsSync(log)) await sleep(100);
      assert.equal(readFileSync(log, 'utf8').trim(), 'mailto:support@orvantide.com');
      assert.equal(await app.session.url(), start);
    } finally {
      await app.stop();
      cleanup(home);
    }
  });

  test('"Log out" empties the stored user and the query cache', async () => {
    const app = await launch();
    try {
      const ui = await signInLibrary(app);
      assert.ok((await app.session.exec(QUERY_KEYS, ['[data-audio-id]'])).includes('listAudioItemsReq'));
      await ui.click('button[aria-label=Profile]');
      const menu = await app.session.waitFor('return document.querySelector("[role=menu]")?.innerText');
      for (const entry of ['Listener', DEMO.email, 'Profile', '⌘K', 'Plan', '⌘P', 'Settings', '⌘S', 'Log out', '⌥⇧Q']) {
        assert.ok(menu.includes(entry), entry);
      }
      await clickText(ui, '[role=menuitem]', 'Log out');
      await app.session.waitFor(
        'return location.pathname === "/login" && !!document.querySelector("input[name=email]")',
      );
      const stored = await app.session.exec('return JSON.parse(localStorage.getItem("user-storage"))');
      assert.equal(stored?.state?.user ?? null, null);
      assert.deepEqual(await app.session.exec(QUERY_KEYS, ['input[name=email]']), []);
      assert.deepEqual(
        await app.session.exec('return JSON.parse(localStorage.getItem("sessionConversionHistoryAtom"))'),
        [],
      );
    } finally {
      await app.stop();
      cleanup(app.dataHome);
    }
  });
});
