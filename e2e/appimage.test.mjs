// The AppImage made from the release program starts it and shows its window,
// mounted through FUSE and unpacked, and leaves nothing behind when closed.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { accessSync, constants, existsSync, mkdirSync, readFileSync, readlinkSync } from 'node:fs';
import { join } from 'node:path';
import {
  runDirect,
  descendantProcess,
  until,
  xwin,
  freshDataHome,
  cleanup,
  ROOT,
  OUT,
  ensureDisplay,
} from './lib/harness.mjs';

const RUNTIME = join(ROOT, 'build/bin/orvantide-appimage-runtime');
const RELEASE_BIN = join(ROOT, 'build/bin/orvantide');

// Why the mounted case cannot run here, or null when FUSE is usable.
function fuseMissing() {
  try {
    accessSync('/dev/fuse', constants.R_OK | constants.W_OK);
  } catch {
    return 'no usable /dev/fuse on this machine';
  }
  const root = process.getuid?.() === 0;
  if (!root && spawnSync('sh', ['-c', 'command -v fusermount3'], { encoding: 'utf8' }).status !== 0)
    return 'fusermount3 is missing, so a user cannot mount';
  return null;
}

function environOf(pid) {
  return Object.fromEntries(
    readFileSync(`/proc/${pid}/environ`, 'utf8')
      .split('\0')
      .filter(Boolean)
      .map((kv) => [kv.slice(0, kv.indexOf('=')), kv.slice(kv.indexOf('=') + 1)]),
  );
}

// Saves the window to `file` and tells whether it shows more than one colour.
function drawn(id, file) {
  mkdirSync(OUT, { recursive: true });
  if (spawnSync('import', ['-window', id, file]).status !== 0) return false;
  const r = spawnSync('identify', ['-format', '%[fx:standard_deviation]', file], { encoding: 'utf8' });
  return r.status === 0 && Number(r.stdout) > 0;
}

describe('AppImage', () => {
  let work;
  let appimage;
  before(() => {
    assert.ok(existsSync(RUNTIME), `${RUNTIME} is missing: build first (make build)`);
    work = freshDataHome('appimage');
    appimage = join(work, 'Orvantide_e2e_x86_64.AppImage');
    const made = spawnSync(
      'bash',
      [join(ROOT, 'packaging/appimage/make-appimage.sh'), RUNTIME, RELEASE_BIN, appimage],
      {
        encoding: 'utf8',
      },
    );
    assert.equal(made.status, 0, made.stderr);
  });
  after(() => cleanup(work));

  const modes = [
    { name: 'mounted', env: {}, fstype: 'fuse.appimage', skip: fuseMissing() },
    { name: 'unpacked', env: { APPIMAGE_EXTRACT_AND_RUN: '1' }, fstype: null, skip: null },
  ];
  for (const mode of modes) {
    test(
      `${mode.name}: the program shows its window and closing it ends with 0, leaving nothing`,
      {
        skip: mode.skip ? `mounted run skipped: ${mode.skip}` : false,
      },
      async () => {
        ensureDisplay();
        const home = freshDataHome(`appimage-${mode.name}`);
        try {
          const run = runDirect(appimage, { env: { XDG_DATA_HOME: home, ...mode.env }, timeout: 60000 });
          const id = xwin('find', 'Orvantide', 30);
          assert.ok(id, `no window; stderr: ${run.stderr()}`);
          const [title, w, h] = xwin('info', id).split('\t');
          assert.deepEqual([title, Number(w), Number(h)], ['Orvantide', 800, 600]);

          const program = descendantProcess(run.child.pid, '/usr/bin/orvantide');
          assert.ok(program, 'the program is not running under the AppImage');
          const env = environOf(program);
          const exe = readlinkSync(`/proc/${program}/exe`);
          assert.equal(env.APPIMAGE, appimage);
          assert.equal(env.ARGV0, appimage);
          assert.match(env.APPDIR, /\/\.mount_Orvant[^/]{6}$/);
          assert.equal(exe, `${env.APPDIR}/usr/bin/orvantide`);
          const mounts = readFileSync('/proc/self/mountinfo', 'utf8');
          const line = mounts.split('\n').find((l) => l.split(' ')[4] === env.APPDIR);
          if (mode.fstype) assert.match(line ?? '', new RegExp(` - ${mode.fstype.replace('.', '\\.')} `));
          else assert.equal(line, undefined, 'an unpacked run mounts nothing');

          await until(() => descendantProcess(run.child.pid, 'WebKitWebProcess'), 30000, 'a web process');
          // The interface has drawn: the window is no longer one flat colour.
          const shot = join(OUT, `appimage-${mode.name}.png`);
          await until(() => drawn(id, shot), 30000, 'the interface to be drawn');
          xwin('close', id);
          const { code, signal } = await run.exited;
          assert.equal(signal, null);
          assert.equal(code, 0);
          assert.equal(existsSync(env.APPDIR), false, `${env.APPDIR} left behind`);
          assert.ok(!readFileSync('/proc/self/mountinfo', 'utf8').includes(env.APPDIR), 'still mounted');
        } finally {
          cleanup(home);
        }
      },
    );
  }

  test("a failed start comes back with the program's status and line", () => {
    const home = freshDataHome('appimage-fail');
    try {
      // A data home under a plain file cannot be made: the program ends with 101.
      const file = join(home, 'not-a-dir');
      spawnSync('touch', [file]);
      const r = spawnSync(appimage, [], {
        env: { ...process.env, XDG_DATA_HOME: join(file, 'sub'), APPIMAGE_EXTRACT_AND_RUN: '1' },
        encoding: 'utf8',
        timeout: 60000,
      });
      assert.equal(r.status, 101, r.stderr);
      assert.match(r.stderr, /^Running the application failed: .+/m);
    } finally {
      cleanup(home);
    }
  });
});
