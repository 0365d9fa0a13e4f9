// The account pages in the real program against the local service: the
// settings page's voices and note capture, the profile form, cancelling a
// web plan, and deleting the account with its survey.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import {
  launch,
  startServer,
  saveScreenshot,
  cleanup,
  freshDataHome,
  recordingOpener,
  signIn,
  mark,
  position,
  resize,
  still,
  until,
  Ui,
  ORIGIN,
  pageServiceApi,
} from './lib/harness.mjs';

const PAPER = 'How Paper Is Made'; // demo item with several paragraphs in its first chapter
const PASSWORD = 'account-pages-e2e';

const clickText = async (ui, css, text) => ui.click(await mark(ui.session, css, text));
const bodyText = (session) => session.exec('return document.body.innerText');
const showsText = (session, text, timeout = 15000) =>
  session.waitFor('return document.body.innerText.includes(arguments[0])', { args: [text], timeout });
const within = (span, ms) => span.start_ms <= ms && ms < span.end_ms;
const words = (sentence) => sentence.word_timestamps.map((w) => w.text).join(' ');

async function login(base, email, password) {
  return fetch(`${base}/user/login`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ email, password }),
  });
}

describe('the account pages against the local service', () => {
  let server;
  let pageServer;
  let pageUrl;
  let accounts = 0;

  before(async () => {
    server = await startServer({ args: ['--allow-private-fetch'] });
    pageServer = createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(`<!doctype html><html><head><title>Tide Tables</title></head><body>
        <h1>Tide Tables</h1><p>The sea rises twice a day along this coast.</p></body></html>`);
    });
    await new Promise((r) => pageServer.listen(0, '127.0.0.1', r));
    pageUrl = `http://127.0.0.1:${pageServer.address().port}/tides.html`;
  });
  after(async () => {
    await server?.stop();
    cleanup(server?.dataDir);
    pageServer?.close();
  });

  /** A new account of its own for one test, with the given plan; signed in through the window. */
  async function freshAccount(plan = 'none', launchOptions = {}) {
    const email = `account-${process.pid}-${++accounts}@example.com`;
    const made = await fetch(`${server.base}/user/register`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ email, password: PASSWORD }),
    });
    assert.equal(made.status, 200, await made.text());
    const set = server.admin('set-subscription', email, plan);
    assert.equal(set.status, 0, set.stderr);
    const app = await launch(launchOptions);
    const ui = await signIn(app.session, { email, password: PASSWORD, open: true });
    await app.session.waitFor('return location.pathname === "/home"', { timeout: 20000 });
    return { email, app, ui, api: await pageServiceApi(app.session, server.base) };
  }

  async function openPage(app, ui, path, ready, width = 1280, height = 800) {
    await resize(ui, width, height);
    await app.session.navigate(`${ORIGIN}${path}`);
    await app.session.waitFor(`return location.pathname === arguments[0] && (${ready})`, {
      args: [path],
      timeout: 20000,
    });
  }

  async function screenshots(app, ui, path, ready, name) {
    for (const [w, h] of [
      [800, 600],
      [1280, 800],
    ]) {
      await openPage(app, ui, path, ready, w, h);
      await still(app.session);
      saveScreenshot(`${name}-${w}x${h}`, await app.session.screenshot());
    }
  }

  // Every sample's waveform drawn: a play button does nothing before.
  const VOICES_READY =
    'document.querySelectorAll("[role=radio]").length === 5 && document.querySelectorAll("button[data-ready]").length === 5';
  // A voice's radio is named by its label element.
  const CHECKED_VOICE = `const radio = document.querySelector("[role=radio][aria-checked=true]");
    return radio && document.getElementById(radio.getAttribute("aria-labelledby"))?.textContent;`;
  /** The radio of the voice `name`, marked for a real click. */
  async function voiceRadio(session, name) {
    await session.waitFor(
      `const radio = [...document.querySelectorAll("[role=radio]")].find(
         (r) => document.getElementById(r.getAttribute("aria-labelledby"))?.textContent === arguments[0]);
       if (radio) radio.dataset.e2eVoice = arguments[0];
       return !!radio;`,
      { args: [name] },
    );
    return `[role=radio][data-e2e-voice="${name}"]`;
  }

  test('the settings page plays a voice sample and saves the chosen voice, which the next conversion uses', async () => {
    const { app, ui, api } = await freshAccount();
    try {
      await screenshots(app, ui, '/settings', VOICES_READY, 'settings');
      assert.equal((await api('/user/preferences')).voice, 'WILL');
      assert.equal(await app.session.waitFor(CHECKED_VOICE), 'Will');

      // A sample plays on its own and comes back to "play" when it ends.
      await ui.click('button[aria-label="Play Amy sample"]');
      await app.session.waitFor('return !!document.querySelector("button[aria-label=\'Pause Amy sample\']")', {
        timeout: 10000,
      });
      await app.session.waitFor('return !!document.querySelector("button[aria-label=\'Play Amy sample\']")', {
        timeout: 20000,
      });

      await ui.click(await voiceRadio(app.session, 'Dan'));
      await until(async () => (await api('/user/preferences')).voice === 'DAN', 10000, 'the voice saved');
      const conversion = await api('/audio/convert-url', { method: 'POST', body: { url: pageUrl } });
      assert.equal(conversion.audioConversion.voice, 'DAN');

      // The stored voice is the one selected on the next visit.
      await openPage(app, ui, '/settings', VOICES_READY);
      await until(async () => (await app.session.exec(CHECKED_VOICE)) === 'Dan', 10000, 'Dan selected');
    } finally {
      await app.stop();
      cleanup(app.dataHome);
    }
  });

  test('the note-capture switch decides whether "Add Note" takes the sentence or the paragraph', async () => {
    const app = await launch();
    try {
      const ui = await signIn(app.session, { open: true });
      await app.session.waitFor('return location.pathname === "/home"', { timeout: 20000 });
      const api = await pageServiceApi(app.session, server.base);
      // This test's own starting point, whatever an earlier one chose.
      await api('/user/preferences', { method: 'POST', body: { updates: { audio_note_capture: 'sentence' } } });

      await openPage(app, ui, '/settings', '!!document.querySelector("[role=switch]")');
      await showsText(app.session, 'Capture Sentence');
      await ui.click('[role=switch]');
      await showsText(app.session, 'Capture Paragraph');
      await until(
        async () => (await api('/user/preferences')).audio_note_capture === 'paragraph',
        10000,
        'note capture saved',
      );

      const item = (await api('/audio/')).data.find((i) => i.title === PAPER);
      const chapterId = item.audioConversion.chapters.children[0].chapter_id;
      const { chapter_detail: details } = await api(`/audio/${item.audioConversionID}/chapter/${chapterId}`);
      const before = (await api(`/notes/?audio_conversion_id=${item.audioConversionID}`)).data.notes;

      await openPage(app, ui, '/home', '!!document.querySelector("[data-audio-id]")');
      await ui.click(`[data-audio-id="${item.audioConversionID}"]`);
      await app.session.waitFor('return location.pathname.startsWith("/readalong/")', { timeout: 15000 });
      // Inside a paragraph, well clear of its end.
      await until(
        async () => {
          const ms = (await position(app.session)) * 1000;
          const p = details.timestamps.paragraph_timestamps.find((x) => within(x, ms));
          return p && ms > 300 && p.end_ms - ms > 1500;
        },
        20000,
        'playback inside a paragraph',
      );
      await ui.click('button[aria-label="Add Note"]');
      const note = await until(
        async () => {
          const notes = (await api(`/notes/?audio_conversion_id=${item.audioConversionID}`)).data.notes;
          return notes.find((n) => !before.some((b) => b.id === n.id));
        },
        10000,
        'the note reached the service',
      );
      const paragraph = details.timestamps.paragraph_timestamps.find((p) => within(p, note.chapter_audio_offset_ms));
      assert.ok(paragraph.sentence_timestamps.length > 1, 'the paragraph has more than one sentence');
      assert.equal(note.body, paragraph.sentence_timestamps.map(words).join(' '));
    } finally {
      await app.stop();
      cleanup(app.dataHome);
    }
  });

  test('a saved name heads the profile page and gives the menu its letters, also after a restart', async () => {
    const { email, app, ui, api } = await freshAccount();
    let again;
    try {
      await screenshots(app, ui, '/profile', '!!document.querySelector("input[name=first_name]")', 'profile');
      await ui.type('input[name=first_name]', 'Mira');
      await ui.type('input[name=last_name]', 'Stone');
      await clickText(ui, 'button', 'Save profile');
      await showsText(app.session, 'Profile saved');
      const { data: profile } = await api('/user/profile');
      assert.equal(profile.first_name, 'Mira');
      assert.equal(profile.last_name, 'Stone');

      await app.closeWindow();
      await app.stop();
      again = await launch({ dataHome: app.dataHome });
      await again.session.navigate(`${ORIGIN}/home`);
      await again.session.waitFor('return location.pathname === "/home"', { timeout: 20000 });
      // The menu's header is the avatar (the name's first two letters, not the
      // address's "AC"), the word "Listener" and the address.
      await new Ui(again.session).click('button[aria-label=Profile]');
      const menu = await again.session.waitFor(
        'const t = document.querySelector("[role=menu]")?.innerText; return t && t.includes("MI") ? t : null',
        { timeout: 15000 },
      );
      assert.ok(menu.includes(email) && menu.includes('Listener'), menu);
      await again.session.navigate(`${ORIGIN}/profile`);
      await again.session.waitFor(
        'return [...document.querySelectorAll("h1")].some((h) => h.textContent === "Mira Stone")',
        {
          timeout: 15000,
        },
      );
      assert.equal(await again.session.exec('return document.querySelector("input[name=first_name]").value'), 'Mira');
    } finally {
      await again?.stop();
      cleanup(app.dataHome);
    }
  });

  test('cancelling a web plan turns "Cancel Subscription" into the expiry banner without a reload', async () => {
    const home = freshDataHome('plan');
    const opener = recordingOpener(home);
    const { email, app, ui, api } = await freshAccount('web+apple', { dataHome: home, env: opener.env });
    try {
      await screenshots(app, ui, '/plan', 'document.body.innerText.includes("Cancel Subscription")', 'plan-both');
      const text = await bodyText(app.session);
      for (const t of ['1 year plan', '$139', '$11.58 /month', '(paid annually)', 'Your mobile plan', 'Apple Store']) {
        assert.ok(text.includes(t), t);
      }
      assert.ok(text.includes('You have a mobile subscription and a web app subscription.'));
      // The store's management page opens in the desktop's browser; the window stays.
      await clickText(ui, 'a', 'Manage Subscription');
      const opened = await until(
        () => existsSync(opener.log) && readFileSync(opener.log, 'utf8').trim(),
        10000,
        'the browser',
      );
      assert.equal(opened, 'https://apps.apple.com/account/subscriptions');
      assert.equal(await app.session.exec('return location.pathname'), '/plan');
      assert.equal(server.admin('set-subscription', email, 'web').status, 0);
      await openPage(app, ui, '/plan', 'document.body.innerText.includes("Cancel Subscription")');
      await app.session.exec('window.e2eSamePage = true');

      await clickText(ui, 'button', 'Cancel Subscription');
      await showsText(app.session, 'Why are you canceling?');
      await ui.type('[role=dialog] textarea', 'Too many podcasts already');
      await clickText(ui, '[role=dialog] button', 'Cancel subscription');
      await showsText(app.session, 'Your subscription has been canceled');
      await showsText(app.session, 'Subscription canceled');
      await still(app.session);
      saveScreenshot('plan-canceled-dialog-1280x800', await app.session.screenshot());
      await clickText(ui, '[role=dialog] button', 'Back to Home');
      await app.session.waitFor('return !document.querySelector("[role=dialog]")');

      const days = await app.session.waitFor(
        'return /Your current plan will expire (in \\d+ days|soon)\\./.exec(document.body.innerText)?.[1] ?? null',
        { timeout: 15000 },
      );
      // A cancelled plan runs to the end of the period paid for.
      const { nextPaymentDate } = await api('/money/getPaymentDetails');
      const whole = Math.floor((Date.parse(nextPaymentDate) - Date.now()) / 86400000);
      assert.ok(
        [whole - 1, whole, whole + 1].map((n) => `in ${n} days`).includes(days),
        `${days} for ${nextPaymentDate}`,
      );
      assert.equal(await app.session.exec('return window.e2eSamePage === true'), true, 'the page did not reload');
      assert.ok(!(await bodyText(app.session)).includes('Cancel Subscription'));
      assert.equal((await api('/payment/subscriptions')).stripe_subscription.status, 'canceled');
      await still(app.session);
      saveScreenshot('plan-expiry-banner-1280x800', await app.session.screenshot());
    } finally {
      await app.stop();
      cleanup(app.dataHome);
    }
  });

  test('deleting the account ends on the sign-in page, and the service keeps only the reason', async () => {
    const { email, app, ui } = await freshAccount('web');
    try {
      await openPage(app, ui, '/profile', '!!document.querySelector("input[name=first_name]")');
      await clickText(ui, 'button', 'More options');
      await clickText(ui, 'button', 'Delete my account');
      await showsText(app.session, 'This action cannot be undone.');
      await clickText(ui, '[role=dialog] button', 'Delete');
      await showsText(app.session, 'Why are you deleting your account?');
      await ui.type('[role=dialog] textarea', 'Moving to paper books');
      await still(app.session);
      saveScreenshot('profile-delete-reason-1280x800', await app.session.screenshot());
      await clickText(ui, '[role=dialog] button', 'Delete account');
      await app.session.waitFor('return location.pathname === "/login"', { timeout: 15000 });
      await showsText(app.session, 'Account deleted');

      assert.equal((await login(server.base, email, PASSWORD)).status >= 400, true, 'the account is gone');
      const survey = spawnSync(
        'sqlite3',
        [
          '-readonly',
          join(server.dataDir, 'orvantide.db'),
          'SELECT is_user_deleted, user_cancel_reason, email IS NULL FROM cancel_surveys',
        ],
        { encoding: 'utf8' },
      );
      assert.equal(survey.status, 0, survey.stderr);
      assert.ok(survey.stdout.split('\n').includes('1|Moving to paper books|1'), survey.stdout);
    } finally {
      await app.stop();
      cleanup(app.dataHome);
    }
  });
});
