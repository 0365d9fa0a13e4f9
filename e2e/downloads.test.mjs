// Files the page saves through <a download> links to its own blobs, in the
// real program: they land in this launch's own download folder and the page
// hears how each save ended.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync, rmSync, writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { launch, cleanup, ORIGIN, sleep, programProcess } from './lib/harness.mjs';

const FINISHED = 'orvantide://download-finished';
const FAILED = 'orvantide://download-failed';

// Collects the shell's download events in the page, from now on.
const LISTEN = `
  window.__downloadEvents = [];
  if (!window.__downloadListeners) {
    window.__downloadListeners = true;
    for (const name of arguments)
      window.__ORVANTIDE_SHELL__.event.listen(name, (e) => window.__downloadEvents.push(e));
  }`;

// Saves each [name, text, href?] through a link of its own, the way the
// interface does. Each link sits in a frame of its own: WebKit drops a
// download whose link is clicked while another link of the same frame is
// still being decided, which the interface avoids by saving in turns; here
// the saves are meant to be in the shell's hands all at once.
const SAVE = `
  for (const [name, text, href] of arguments[0]) {
    const frame = document.createElement('iframe');
    frame.hidden = true;
    document.body.appendChild(frame);
    const a = frame.contentDocument.createElement('a');
    a.href = href ?? URL.createObjectURL(new Blob([text], { type: 'text/plain' }));
    a.download = name;
    frame.contentDocument.body.appendChild(a);
    a.click();
  }`;

describe('files saved by the page', () => {
  let app;
  before(async () => {
    app = await launch();
    await app.session.navigate(`${ORIGIN}/`);
    await app.session.waitFor('return typeof window.__ORVANTIDE_SHELL__ === "object"');
  });
  after(async () => {
    await app?.stop();
    cleanup(app?.dataHome);
  });

  const listen = () => app.session.exec(LISTEN, [FINISHED, FAILED]);
  const save = (...files) => app.session.exec(SAVE, [files]);
  const events = (count) =>
    app.session.waitFor('return window.__downloadEvents.length >= arguments[0] && window.__downloadEvents', {
      args: [count],
      timeout: 15000,
    });
  const listing = () => readdirSync(app.downloadDir).sort();
  const bytes = (name) => readFileSync(join(app.downloadDir, name));

  test('a download folder that cannot be made fails the save and tells the page', async () => {
    // Something else sits where the folder belongs.
    writeFileSync(app.downloadDir, 'not a folder');
    try {
      await listen();
      await save(['z.txt', 'zzz']);
      const [e] = await events(1);
      assert.equal(e.event, FAILED);
      assert.equal(e.payload.name, 'z.txt');
      assert.match(e.payload.error, /download folder/);
      assert.ok(e.payload.error.includes(app.downloadDir), e.payload.error);
      assert.equal(readFileSync(app.downloadDir, 'utf8'), 'not a folder');
    } finally {
      rmSync(app.downloadDir, { force: true });
    }
  });

  test('the same file saved twice lands as "x.txt" and "x (1).txt" with its exact bytes', async () => {
    const first = 'Title,Body\r\n"Meeting","A, B"\n\u00fcber \u2014 \u2713\n';
    const second = 'Title: Meeting\nBody: second export\n';
    assert.equal(existsSync(app.downloadDir), false, 'made on the first save');
    await listen();
    await save(['x.txt', first]);
    await events(1);
    await save(['x.txt', second]);
    const got = await events(2);

    assert.deepEqual(got, [
      { event: FINISHED, payload: { path: join(app.downloadDir, 'x.txt'), name: 'x.txt' } },
      { event: FINISHED, payload: { path: join(app.downloadDir, 'x (1).txt'), name: 'x (1).txt' } },
    ]);
    // Nothing else: no partial or hidden working files are left.
    assert.deepEqual(listing(), ['x (1).txt', 'x.txt']);
    assert.deepEqual(bytes('x.txt'), Buffer.from(first, 'utf8'));
    assert.deepEqual(bytes('x (1).txt'), Buffer.from(second, 'utf8'));
  });

  test('quick saves of one name keep every file, and a file already there is never replaced', async () => {
    mkdirSync(app.downloadDir, { recursive: true });
    writeFileSync(join(app.downloadDir, 'y.txt'), "the user's own file");
    await listen();
    await save(['y.txt', 'one'], ['y.txt', 'two'], ['y.txt', 'three']);
    const got = await events(3);

    assert.ok(
      got.every((e) => e.event === FINISHED),
      JSON.stringify(got),
    );
    const names = got.map((e) => e.payload.name).sort();
    assert.deepEqual(names, ['y (1).txt', 'y (2).txt', 'y (3).txt']);
    for (const e of got) assert.equal(e.payload.path, join(app.downloadDir, e.payload.name));
    assert.equal(bytes('y.txt').toString(), "the user's own file");
    assert.deepEqual(names.map((n) => bytes(n).toString()).sort(), ['one', 'three', 'two']);
    assert.deepEqual(listing(), ['x (1).txt', 'x.txt', 'y (1).txt', 'y (2).txt', 'y (3).txt', 'y.txt']);
  });

  test('a download the interface did not start is refused', async () => {
    const before = listing();
    await listen();
    // A data: URL could come from any frame of the page.
    await save(['d.txt', null, 'data:text/plain,dropped']);
    const end = Date.now() + 10000;
    while (Date.now() < end && !app.stderr().includes('Refused a download')) await sleep(100);
    assert.match(app.stderr(), /Refused a download the interface did not start: data:text\/plain,dropped/);
    await sleep(500);
    assert.deepEqual(await app.session.exec('return window.__downloadEvents'), []);
    assert.deepEqual(listing(), before);
    // The interface is still in place.
    assert.equal(await app.session.exec('return location.origin'), ORIGIN);
  });
});

describe('closing the window during a save', () => {
  test('abandons the save and leaves no partial file or working folder', async () => {
    const app = await launch();
    let writer;
    try {
      await app.session.navigate(`${ORIGIN}/`);
      await app.session.waitFor('return typeof window.__ORVANTIDE_SHELL__ === "object"');
      // The web view's network process writes the file. Found before the save (looking it up
      // takes longer than a busy machine needs to write the whole file), it is held as soon
      // as the save has started, so the save is still in flight when the window closes.
      const network = programProcess(app, 'WebKitNetworkProcess');
      await app.session.exec(`
        const a = document.createElement('a');
        a.href = URL.createObjectURL(new Blob(Array.from({ length: 4 }, () => new Uint8Array(64 << 20))));
        a.download = 'big.bin';
        document.body.appendChild(a);
        a.click();`);
      // The save is under way once the shell has made its working folder.
      const end = Date.now() + 15000;
      while (Date.now() < end && !(existsSync(app.downloadDir) && readdirSync(app.downloadDir).length)) await sleep(2);
      process.kill(network, 'SIGSTOP');
      writer = network;
      assert.equal(readdirSync(app.downloadDir).length, 1, 'the save started');
      await app.closeWindow({
        closing: async () => {
          // The shell drops its working folder as the window closes.
          const end = Date.now() + 15000;
          while (Date.now() < end && readdirSync(app.downloadDir).length) await sleep(20);
          process.kill(writer, 'SIGCONT');
          writer = undefined;
        },
      });
      await app.stop();
      assert.deepEqual(readdirSync(app.downloadDir), []);
    } finally {
      if (writer) process.kill(writer, 'SIGCONT');
      cleanup(app.dataHome);
    }
  });
});
