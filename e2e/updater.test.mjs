// The self-updater of the test build end to end: releases come from a local
// HTTPS server whose CA is made for the run, archives are signed with the
// minisign tool, and the dialogs are answered through the X server.
//
// The check starts with the program, before the page can listen for its
// events, so the release server holds every TLS handshake (in its SNI
// callback) until the test has installed its listeners and opens the gate.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import {
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  statSync,
  watch,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import https from 'node:https';
import tls from 'node:tls';
import { randomBytes } from 'node:crypto';
import { launch, programProcess, until, xwin, cleanup, ORIGIN, ROOT, BIN, OUT } from './lib/harness.mjs';

const RUNNING_VERSION = JSON.parse(readFileSync(join(ROOT, 'package.json'), 'utf8')).version;
const ENTRY = 'Orvantide_0.2.0_x86_64.AppImage';
const ASK_INSTALL = 'A new version of Orvantide App is available! ';
const ASK_RESTART = 'Ready to Restart';
const MAIN_WINDOW = 'Orvantide';
const WORK_PREFIX = 'orvantide-update-';
const STATUS = 'orvantide://update-status';
const PROGRESS = 'orvantide://update-download-progress';

// Whatever started the tests must not make every launch an AppImage run.
delete process.env.APPIMAGE;
delete process.env.APPDIR;

function run(cmd, args, options = {}) {
  const r = spawnSync(cmd, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'], ...options });
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(' ')}: ${r.stderr || r.error || r.status}`);
  return r.stdout;
}

const EC_KEY = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];

function makeCa(dir, name) {
  const ca = { key: join(dir, `${name}.key`), pem: join(dir, `${name}.pem`) };
  run('openssl', [
    'req', '-x509', ...EC_KEY, '-keyout', ca.key, '-out', ca.pem, '-days', '2', '-subj', `/CN=${name}`,
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign',
  ]); // prettier-ignore
  return ca;
}

function makeServerCert(dir, ca) {
  const cert = { key: join(dir, 'server.key'), pem: join(dir, 'server.pem') };
  const csr = join(dir, 'server.csr');
  const ext = join(dir, 'server.ext');
  writeFileSync(
    ext,
    'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n',
  );
  run('openssl', ['req', '-new', ...EC_KEY, '-keyout', cert.key, '-out', csr, '-subj', '/CN=localhost']);
  run('openssl', [
    'x509', '-req', '-in', csr, '-CA', ca.pem, '-CAkey', ca.key, '-set_serial', '1', '-days', '2',
    '-extfile', ext, '-out', cert.pem,
  ]); // prettier-ignore
  return cert;
}

function makeSigningKey(dir, name) {
  const key = { pub: join(dir, `${name}.pub`), sec: join(dir, `${name}.key`) };
  run('minisign', ['-G', '-p', key.pub, '-s', key.sec, '-W']);
  key.pubBase64 = readFileSync(key.pub).toString('base64');
  return key;
}

// The signature file's text, with the trusted comment the release script
// writes; `comment: null` keeps the minisign tool's own, which names the file.
function sign(file, key, { legacy = false, comment = 'Orvantide 0.2.0 linux-x86_64' } = {}) {
  const out = `${file}.${legacy ? 'legacy' : 'prehashed'}.${key.pub.split('/').pop()}.minisig`;
  const commentArgs = comment === null ? [] : ['-t', comment];
  run('minisign', ['-S', ...(legacy ? ['-l'] : []), '-s', key.sec, '-m', file, '-x', out, ...commentArgs]);
  return readFileSync(out, 'utf8');
}

const base64 = (text) => Buffer.from(text).toString('base64');

// The stand-in AppImages are shell scripts; the new one records how it was
// started, with which session bus, and which main windows were showing then.
// Its padding does not compress, so the archive arrives in several chunks.
const OLD_APPIMAGE = Buffer.from('#!/bin/sh\n# Orvantide 0.1.4\nexit 0\n');
const NEW_APPIMAGE = Buffer.from(
  [
    '#!/bin/sh',
    '# Orvantide 0.2.0',
    `xdotool search --onlyvisible --name '^Orvantide$' > "$ORVANTIDE_E2E_RAN.windows"`,
    `printf '%s' "$DBUS_SESSION_BUS_ADDRESS" > "$ORVANTIDE_E2E_RAN.bus"`,
    `printf '%s\\n' "$0" "$@" > "$ORVANTIDE_E2E_RAN"`,
    'exit 0',
    `# ${randomBytes(48 * 1024).toString('base64')}`,
    '',
  ].join('\n'),
);

// A gzip tar made by the tar tool; `path`s are stored as given ("../" too).
function tarball(dir, name, members) {
  const stage = join(dir, `${name}.d`, 'in');
  mkdirSync(stage, { recursive: true });
  for (const m of members) {
    const file = join(stage, m.path);
    writeFileSync(file, m.content);
    chmodSync(file, m.mode);
  }
  const out = join(dir, name);
  run('tar', ['-czPf', out, '-C', stage, '--owner=0', '--group=0', ...members.map((m) => m.path)]);
  return out;
}

/**
 * The release server: `/latest.json` answers the scenario's manifest,
 * `/files/NAME` a fixture file, `/hop/N/NAME` redirects N times before it,
 * `/slow/NAME` trickles it, `/endless` sends random bytes without a length
 * until the client lets go. Handshakes wait in `held` until `open()`.
 */
async function startReleaseServer(cert) {
  const s = { files: new Map(), manifest: null, requests: [], connections: 0, gateOpen: false, held: [], slow: [] };
  const answer = (req, res) => {
    const path = new URL(req.url, 'https://localhost').pathname;
    s.requests.push({ path, headers: req.headers });
    const [, kind, a, b] = path.split('/');
    if (kind === 'endless') {
      const sent = (s.endless = { closed: false });
      res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
      const more = () => {
        while (!sent.closed) {
          if (!res.write(randomBytes(64 * 1024))) return res.once('drain', more);
        }
      };
      res.on('close', () => (sent.closed = true));
      return more();
    }
    const file = s.files.get(kind === 'hop' ? b : a);
    if (kind === 'latest.json') {
      if (s.manifest.status === 204) return res.writeHead(204).end();
      return res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(s.manifest.body));
    }
    if (kind === 'hop') {
      const n = Number(a);
      return res.writeHead(302, { Location: n > 1 ? `/hop/${n - 1}/${b}` : `/files/${b}` }).end();
    }
    if (!file) return res.writeHead(404).end();
    res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': file.length });
    if (kind === 'files') return res.end(file);
    // 256 bytes every 100 ms: minutes for the whole file.
    const sent = { path, bytes: 0, closedEarly: false };
    s.slow.push(sent);
    const timer = setInterval(() => {
      const piece = file.subarray(sent.bytes, sent.bytes + 256);
      sent.bytes += piece.length;
      if (sent.bytes >= file.length) {
        clearInterval(timer);
        res.end(piece);
      } else res.write(piece);
    }, 100);
    res.on('close', () => {
      clearInterval(timer);
      sent.closedEarly = sent.bytes < file.length;
    });
  };
  // The handshake waits in the SNI callback while the gate is shut.
  const keyPair = { key: readFileSync(cert.key), cert: readFileSync(cert.pem) };
  const context = tls.createSecureContext(keyPair);
  const hold = (_name, done) => (s.gateOpen ? done(null, context) : s.held.push(() => done(null, context)));
  const tlsServer = https.createServer({ ...keyPair, SNICallback: hold }, answer);
  tlsServer.on('connection', (socket) => {
    s.connections += 1;
    socket.on('error', () => {});
  });
  tlsServer.on('tlsClientError', () => {});
  await new Promise((res) => tlsServer.listen(0, '127.0.0.1', res));
  return {
    // A host name, so the client sends SNI.
    url: `https://localhost:${tlsServer.address().port}`,
    state: s,
    reset(manifest) {
      Object.assign(s, { manifest, requests: [], connections: 0, gateOpen: false, held: [], slow: [], endless: null });
    },
    open() {
      s.gateOpen = true;
      for (const go of s.held.splice(0)) go();
    },
    close() {
      tlsServer.closeAllConnections();
      tlsServer.close();
    },
  };
}

const LISTEN = `
  const log = (window.__updateEvents = []);
  for (const name of arguments[0]) window.__ORVANTIDE_SHELL__.event.listen(name, (e) => log.push(e));`;

function isGone(pid) {
  try {
    return /^State:\s+Z/m.test(readFileSync(`/proc/${pid}/status`, 'utf8'));
  } catch {
    return true;
  }
}

describe('self-updater against a local release server', () => {
  let root;
  let server;
  let wrapper;
  let certs;
  let keys;
  let fixtures;

  before(async () => {
    root = mkdtempSync(join(tmpdir(), 'orvantide-updater-e2e-'));
    const dir = (name) => {
      const d = join(root, name);
      mkdirSync(d, { recursive: true });
      return d;
    };
    const ca = makeCa(dir('tls'), 'Updater Test CA');
    certs = { ca: ca.pem, otherCa: makeCa(dir('tls'), 'Unrelated CA').pem, server: makeServerCert(dir('tls'), ca) };
    certs.emptyDir = dir('no-certs');
    keys = { release: makeSigningKey(dir('keys'), 'release'), other: makeSigningKey(dir('keys'), 'other') };

    const files = dir('files');
    const good = tarball(files, 'good.tar.gz', [
      { path: 'README.txt', content: 'Orvantide 0.2.0\n', mode: 0o644 },
      { path: ENTRY, content: NEW_APPIMAGE, mode: 0o700 },
      { path: 'Later.AppImage', content: '#!/bin/sh\n# not the first AppImage\n', mode: 0o755 },
    ]);
    const noEntry = tarball(files, 'no-entry.tar.gz', [
      { path: 'README.txt', content: 'no program here\n', mode: 0o644 },
      { path: 'Orvantide_0.2.0_x86_64.appimage', content: NEW_APPIMAGE, mode: 0o755 },
    ]);
    const parent = tarball(files, 'parent.tar.gz', [{ path: `../${ENTRY}`, content: NEW_APPIMAGE, mode: 0o755 }]);
    // Cut well past the reader's first 64 KiB block: the new file has been
    // begun when the stream runs out, so the backup must come back over it.
    const big = readFileSync(
      tarball(files, 'big.tgz', [
        { path: ENTRY, content: `#!/bin/sh\n# ${randomBytes(768 * 1024).toString('base64')}\n`, mode: 0o755 },
      ]),
    );
    const truncated = join(files, 'truncated.tar.gz');
    writeFileSync(truncated, big.subarray(0, Math.floor(big.length * 0.6)));
    const endsAtOnce = tarball(files, 'ends-at-once.tar.gz', [
      { path: ENTRY, content: '#!/bin/sh\nexit 3\n', mode: 0o755 },
    ]);
    // A release that really is older, signed with the right key by the
    // minisign tool, whose comment names the file and so its version.
    const older = tarball(files, 'Orvantide_0.1.3_x86_64.AppImage.tar.gz', [
      { path: 'Orvantide_0.1.3_x86_64.AppImage', content: '#!/bin/sh\n# Orvantide 0.1.3\nexit 0\n', mode: 0o755 },
    ]);
    const goodBytes = readFileSync(good);
    const tampered = Buffer.from(goodBytes);
    tampered[Math.floor(tampered.length / 2)] ^= 0x01;
    writeFileSync(join(files, 'tampered.tar.gz'), tampered);

    const prehashed = sign(good, keys.release);
    fixtures = {
      good: goodBytes,
      sig: {
        prehashed: base64(prehashed),
        legacy: base64(sign(good, keys.release, { legacy: true })),
        otherKey: base64(sign(good, keys.other)),
        alteredComment: base64(prehashed.replace(/^trusted comment: .*$/m, 'trusted comment: Orvantide 9.9.9')),
        noEntry: base64(sign(noEntry, keys.release)),
        parent: base64(sign(parent, keys.release)),
        truncated: base64(sign(truncated, keys.release)),
        endsAtOnce: base64(sign(endsAtOnce, keys.release)),
        older: base64(sign(older, keys.release, { comment: null })),
      },
    };

    server = await startReleaseServer(certs.server);
    for (const name of readdirSync(files).filter((n) => n.endsWith('.tar.gz')))
      server.state.files.set(name, readFileSync(join(files, name)));

    // Runs the program and keeps its exit status.
    wrapper = join(root, 'run-program.sh');
    writeFileSync(wrapper, '#!/bin/sh\n"$ORVANTIDE_E2E_BIN" "$@"\necho $? > "$ORVANTIDE_E2E_EXIT"\n');
    chmodSync(wrapper, 0o755);
  });

  after(() => {
    server?.close();
    cleanup(root);
  });

  const manifest = (url, signature, version = '0.2.0') => ({
    status: 200,
    body: {
      version,
      notes: 'Faster start-up and a fresh icon.',
      pub_date: '2026-01-15T10:00:00Z',
      platforms: {
        'darwin-aarch64': { url: `${server.url}/files/other-platform.tar.gz`, signature: 'not for us' },
        'linux-x86_64': { url: `${server.url}${url}`, signature },
      },
    },
  });

  // Starts the program for `r` and has the page listen before the gate opens.
  async function launchListening(r, { appimage, env }) {
    r.app = await launch({
      dataHome: join(r.dir, 'data'),
      binary: wrapper,
      env: {
        ORVANTIDE_E2E_BIN: BIN,
        ORVANTIDE_E2E_EXIT: r.exit,
        ORVANTIDE_E2E_RAN: r.ran,
        ORVANTIDE_TEST_UPDATE_ENDPOINT: `${server.url}/latest.json`,
        ORVANTIDE_TEST_UPDATER_PUBKEY: keys.release.pubBase64,
        SSL_CERT_FILE: certs.ca,
        SSL_CERT_DIR: certs.emptyDir,
        TMPDIR: r.tmp,
        XDG_CACHE_HOME: r.cache,
        ...(appimage ? { APPIMAGE: r.target } : {}),
        ...env,
      },
    });
    r.session = r.app.session;
    await r.session.navigate(`${ORIGIN}/`);
    await r.session.waitFor('return document.getElementById("app")?.childElementCount > 0');
    await r.session.exec(LISTEN, [[STATUS, PROGRESS]]);
    r.pid = programProcess(r.app, 'orvantide-test');
    r.args = readFileSync(`/proc/${r.pid}/cmdline`, 'utf8').split('\0').slice(1, -1);
    server.open();
  }

  /**
   * Launches the program as an AppImage run of a fresh copy of the old file
   * (unless `appimage` is false) against `release`, with the page listening
   * for the updater's events before the server lets the check through.
   */
  async function start(release, { appimage = true, env = {}, tmp } = {}) {
    const dir = mkdtempSync(join(root, 'run-'));
    const r = {
      dir,
      appDir: join(dir, 'app'),
      cache: join(dir, 'cache'),
      tmp: tmp ?? join(dir, 'tmp'),
      ran: join(dir, 'ran.args'),
      exit: join(dir, 'exit.status'),
      workDirs: [],
    };
    r.target = join(r.appDir, 'Orvantide.AppImage');
    for (const d of [r.appDir, r.cache, r.tmp, join(dir, 'data')]) mkdirSync(d, { recursive: true });
    writeFileSync(r.target, OLD_APPIMAGE);
    chmodSync(r.target, 0o755);
    // Work directories come and go within the install; the watch sees where.
    r.watchers = [r.tmp, r.cache, r.appDir].map((d) =>
      watch(d, (_, name) => {
        if (name?.startsWith(WORK_PREFIX) && !r.workDirs.includes(join(d, name))) r.workDirs.push(join(d, name));
      }),
    );
    server.reset(release);
    try {
      await launchListening(r, { appimage, env });
    } catch (e) {
      for (const w of r.watchers) w.close();
      await r.app?.stop();
      throw e;
    }

    r.events = () => r.session.exec('return window.__updateEvents');
    r.statuses = async () => (await r.events()).filter((e) => e.event === STATUS).map((e) => e.payload);
    // Resolves with the status payloads once one of `ends` has arrived.
    r.until = async (...ends) => {
      await r.session.waitFor(
        'return window.__updateEvents.some((e) => e.event === arguments[0] && arguments[1].includes(e.payload.status))',
        { args: [STATUS, ends], timeout: 30000 },
      );
      return r.statuses();
    };
    r.answer = async (title, key, { screenshot } = {}) => {
      // Short looks: a long blocking one would stall the release server too.
      const id = await until(() => xwin('find', title, 0.2), 30000, `dialog "${title}"`).catch(async (e) => {
        const served = server.state.requests.map((q) => q.path);
        throw new Error(`${e.message}; statuses ${JSON.stringify(await r.statuses())}, served ${served}`);
      });
      if (screenshot) {
        mkdirSync(OUT, { recursive: true });
        run('import', ['-window', 'root', join(OUT, `${screenshot}.png`)]);
      }
      run('xdotool', ['windowfocus', '--sync', id]);
      run('xdotool', ['key', key]);
      await until(() => !xwin('find', title, 0.1), 10000, `dialog "${title}" to close`);
    };
    r.running = () => !isGone(r.pid) && Boolean(xwin('find', MAIN_WINDOW, 5));
    r.finish = async () => {
      for (const w of r.watchers) w.close();
      await r.app.stop();
      await until(() => isGone(r.pid), 15000, 'the program to end');
    };
    return r;
  }

  const leftovers = (r) =>
    [r.tmp, r.cache, r.appDir].flatMap((d) => readdirSync(d).filter((n) => n.startsWith(WORK_PREFIX)));

  function assertUntouched(r) {
    assert.deepEqual(readFileSync(r.target), OLD_APPIMAGE, 'the AppImage changed');
    assert.equal(statSync(r.target).mode & 0o7777, 0o755);
    assert.deepEqual(readdirSync(r.appDir), ['Orvantide.AppImage']);
    assert.deepEqual(leftovers(r), []);
  }

  test('a run without APPIMAGE sends no request at all', async () => {
    const r = await start(manifest('/files/good.tar.gz', fixtures.sig.prehashed), { appimage: false });
    try {
      assert.ok(r.running());
      // The check would start before the window opens; once the program has
      // ended, nothing can still be on its way.
      await r.app.closeWindow();
      assert.equal(readFileSync(r.exit, 'utf8').trim(), '0');
      assert.equal(server.state.connections, 0);
      assertUntouched(r);
    } finally {
      await r.finish();
    }
  });

  for (const { name, release } of [
    { name: 'a 204 answer', release: { status: 204 } },
    { name: `a release of the running version ${RUNNING_VERSION}`, release: 'same' },
  ]) {
    test(`${name} is up to date: no dialog, nothing downloaded`, async () => {
      const r = await start(
        release === 'same' ? manifest('/files/good.tar.gz', fixtures.sig.prehashed, RUNNING_VERSION) : release,
      );
      try {
        assert.deepEqual(await r.until('UPTODATE', 'ERROR'), [{ status: 'UPTODATE' }]);
        assert.equal(xwin('find', ASK_INSTALL, 0.5), null);
        assert.deepEqual(
          server.state.requests.map((q) => [q.path, q.headers.accept]),
          [['/latest.json', 'application/json']],
        );
        assert.ok(r.running());
        assertUntouched(r);
      } finally {
        await r.finish();
      }
    });
  }

  test('a newer release (written "v0.2.0") declined at the first question changes nothing', async () => {
    const r = await start(manifest('/files/good.tar.gz', fixtures.sig.prehashed, 'v0.2.0'));
    try {
      await r.answer(ASK_INSTALL, 'Escape', { screenshot: 'update-install-dialog' });
      assert.ok(r.running());
      assert.deepEqual(await r.statuses(), []);
    } finally {
      await r.finish();
    }
    assert.deepEqual(
      server.state.requests.map((q) => q.path),
      ['/latest.json'],
    );
    assertUntouched(r);
  });

  // The legacy run with a restart takes exactly 5 redirects: the most allowed.
  for (const { signature, restart, url } of [
    { signature: 'prehashed', restart: true, url: '/files/good.tar.gz' },
    { signature: 'prehashed', restart: false, url: '/files/good.tar.gz' },
    { signature: 'legacy', restart: true, url: '/hop/5/good.tar.gz' },
    { signature: 'legacy', restart: false, url: '/files/good.tar.gz' },
  ]) {
    test(`a ${signature} signed release installs; restart answered ${restart ? 'yes' : 'no'}`, async () => {
      const r = await start(manifest(url, fixtures.sig[signature]));
      try {
        await r.answer(ASK_INSTALL, 'Return');
        assert.deepEqual(await r.until('DONE', 'ERROR'), [{ status: 'DOWNLOADED' }, { status: 'DONE' }]);

        const progress = (await r.events()).filter((e) => e.event === PROGRESS).map((e) => e.payload);
        assert.equal(
          progress.reduce((sum, p) => sum + p.chunkLength, 0),
          fixtures.good.length,
        );
        assert.ok(progress.every((p) => p.contentLength === fixtures.good.length));
        const download = server.state.requests.find((q) => q.path === '/files/good.tar.gz');
        assert.equal(download.headers.accept, 'application/octet-stream');
        assert.equal(download.headers['user-agent'], 'orvantide-updater');

        // The first AppImage entry, with the old file's bits (not the entry's 0700).
        assert.deepEqual(readFileSync(r.target), NEW_APPIMAGE);
        assert.equal(statSync(r.target).mode & 0o7777, 0o755);
        assert.deepEqual(readdirSync(r.appDir), ['Orvantide.AppImage']);
        assert.equal(r.workDirs.length, 1);
        assert.ok(r.workDirs[0].startsWith(`${r.tmp}/`), r.workDirs[0]);
        assert.deepEqual(leftovers(r), []);

        if (restart) {
          await r.answer(ASK_RESTART, 'Return');
          await until(() => existsSync(r.exit), 15000, 'the old program to end');
          assert.equal(readFileSync(r.exit, 'utf8').trim(), '0');
          assert.deepEqual(readFileSync(r.ran, 'utf8').split('\n').slice(0, -1), [r.target, ...r.args]);
          // The old copy had stepped aside: its window closed, and the new
          // version has the session bus the old one was given.
          assert.equal(readFileSync(`${r.ran}.windows`, 'utf8'), '');
          assert.equal(readFileSync(`${r.ran}.bus`, 'utf8'), process.env.DBUS_SESSION_BUS_ADDRESS ?? '');
        } else {
          await r.answer(ASK_RESTART, 'Escape');
          assert.ok(r.running());
          assert.equal(existsSync(r.ran), false);
        }
      } finally {
        await r.finish();
      }
    });
  }

  const failures = [
    {
      name: 'a server certificate from another CA',
      env: () => ({ SSL_CERT_FILE: certs.otherCa }),
      asks: false,
      downloaded: false,
      error: /^Could not fetch a valid release JSON from the remote$/,
    },
    {
      name: 'a download answered 404',
      url: '/files/missing.tar.gz',
      downloaded: false,
      error: /^Network error: .*status: 404 Not Found$/,
    },
    {
      name: 'more than 5 redirects',
      url: '/hop/6/good.tar.gz',
      downloaded: false,
      error: /^Network error: .*redirect/i,
    },
    { name: 'a signature by another key', sig: 'otherKey', error: /^Verify signature error: .*made with key/ },
    { name: 'a tampered archive', url: '/files/tampered.tar.gz', error: /^Verify signature error: .*does not match/ },
    { name: 'an altered trusted comment', sig: 'alteredComment', error: /^Verify signature error: .*trusted comment/ },
    { name: 'a signature that is not base64', sigText: '%%% not base64 %%%', error: /^Signature decoding error: / },
    {
      name: 'a signature that is base64 of non-UTF-8 bytes',
      sigText: Buffer.from([0xff, 0xfe, 0xc3, 0x28, 0x0a]).toString('base64'),
      error: /^The signature could not be decoded/,
    },
    {
      name: 'an archive without an AppImage entry',
      url: '/files/no-entry.tar.gz',
      sig: 'noEntry',
      error: /^Extraction error: the archive holds no AppImage$/,
    },
    {
      name: 'an AppImage entry under "../"',
      url: '/files/parent.tar.gz',
      sig: 'parent',
      error: /^Extraction error: cannot extract path with parent dir component$/,
    },
    {
      name: 'an older release, signed with the right key, offered as newer',
      url: '/files/Orvantide_0.1.3_x86_64.AppImage.tar.gz',
      sig: 'older',
      error: /^Verify signature error: the archive is signed as release 0\.1\.3, not 0\.2\.0$/,
    },
    {
      name: 'a body without end',
      url: '/endless',
      env: () => ({ ORVANTIDE_TEST_UPDATE_ARCHIVE_LIMIT: String(1 << 20) }),
      downloaded: false,
      error: /^Network error: the response is larger than the limit of 1048576 bytes$/,
    },
    {
      name: 'a truncated gzip stream',
      url: '/files/truncated.tar.gz',
      sig: 'truncated',
      error: /^Extraction error: damaged archive: truncated gzip input$/,
    },
  ];

  for (const c of failures) {
    test(`${c.name}: an ERROR status, and the AppImage stays as it was`, async () => {
      const signature = c.sigText ?? fixtures.sig[c.sig ?? 'prehashed'];
      const r = await start(manifest(c.url ?? '/files/good.tar.gz', signature), { env: c.env?.() });
      try {
        if (c.asks !== false) await r.answer(ASK_INSTALL, 'Return');
        const statuses = await r.until('ERROR', 'DONE');
        assert.equal(statuses.at(-1).status, 'ERROR', JSON.stringify(statuses));
        assert.match(statuses.at(-1).error, c.error);
        assert.deepEqual(
          statuses.slice(0, -1).map((s) => s.status),
          c.downloaded === false ? [] : ['DOWNLOADED'],
        );
        assert.equal(xwin('find', ASK_RESTART, 0.2), null);
        assert.ok(r.running());
        assertUntouched(r);
        if (c.url?.startsWith('/hop/'))
          assert.ok(!server.state.requests.some((q) => q.path.startsWith('/files/')), 'followed the 6th redirect');
        if (c.url === '/endless')
          await until(() => server.state.endless.closed, 10000, 'the endless body to be dropped');
      } finally {
        await r.finish();
      }
    });
  }

  test('a new version that ends at once is reported, and the old one comes back with its page', async () => {
    const r = await start(manifest('/files/ends-at-once.tar.gz', fixtures.sig.endsAtOnce));
    try {
      await r.answer(ASK_INSTALL, 'Return');
      assert.deepEqual(
        (await r.until('DONE', 'ERROR')).map((s) => s.status),
        ['DOWNLOADED', 'DONE'],
      );
      await r.answer(ASK_RESTART, 'Return');
      // The page was stopped for the hand-over and is loaded afresh, so the
      // failure (also sent as an ERROR status) shows only in the dialog.
      await r.answer('Could Not Restart', 'Return');
      await r.session.waitFor('return document.getElementById("app")?.childElementCount > 0');
      assert.ok(r.running());
      assert.equal(readFileSync(r.target, 'utf8'), '#!/bin/sh\nexit 3\n');
    } finally {
      await r.finish();
    }
  });

  test('a system temporary directory on another file system gives way to the cache directory', async (t) => {
    const mountPoint = mkdtempSync(join(root, 'tmpfs-'));
    const mounted = spawnSync('mount', ['-t', 'tmpfs', '-o', 'size=32m,mode=1777', 'tmpfs', mountPoint], {
      encoding: 'utf8',
    });
    if (mounted.status !== 0) {
      t.skip(`cannot mount a tmpfs on this machine: ${mounted.stderr.trim()}`);
      return;
    }
    try {
      assert.notEqual(statSync(mountPoint).dev, statSync(root).dev);
      const r = await start(manifest('/files/good.tar.gz', fixtures.sig.prehashed), { tmp: mountPoint });
      try {
        await r.answer(ASK_INSTALL, 'Return');
        assert.deepEqual(await r.until('DONE', 'ERROR'), [{ status: 'DOWNLOADED' }, { status: 'DONE' }]);
        assert.deepEqual(readFileSync(r.target), NEW_APPIMAGE);
        // Tried in the temporary directory, discarded, then made in the cache.
        assert.deepEqual(
          r.workDirs.map((d) => d.slice(0, d.lastIndexOf('/'))),
          [mountPoint, r.cache],
        );
        assert.deepEqual(leftovers(r), []);
        await r.answer(ASK_RESTART, 'Escape');
        assert.ok(r.running());
      } finally {
        await r.finish();
      }
    } finally {
      const unmounted = spawnSync('umount', [mountPoint]);
      if (unmounted.status !== 0) spawnSync('umount', ['-l', mountPoint]);
    }
  });

  test('closing the window mid-download abandons the update and leaves nothing behind', async () => {
    const r = await start(manifest('/slow/good.tar.gz', fixtures.sig.prehashed));
    try {
      await r.answer(ASK_INSTALL, 'Return');
      await r.session.waitFor('return window.__updateEvents.filter((e) => e.event === arguments[0]).length >= 2', {
        args: [PROGRESS],
        timeout: 30000,
      });
      assert.deepEqual(await r.statuses(), []);
      await r.app.closeWindow();
      assert.equal(readFileSync(r.exit, 'utf8').trim(), '0');
      const [slow] = server.state.slow;
      await until(() => slow.closedEarly, 10000, 'the download to be dropped');
      // The part received went to a private work file, gone with the update.
      assertUntouched(r);
      assert.equal(r.workDirs.length, 1);
    } finally {
      await r.finish();
    }
  });
});
