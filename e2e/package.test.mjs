// `scripts/package.sh` on the built programs, with a throwaway signing key:
// the Debian packages, the AppImage's release archive, its signature and
// latest.json are what installers and the updater expect.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, symlinkSync, writeFileSync, existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { freshDataHome, cleanup, ROOT } from './lib/harness.mjs';

const VERSION = JSON.parse(readFileSync(join(ROOT, 'package.json'), 'utf8')).version;
const DEB_VERSION = VERSION.replaceAll('-', '~');
const DOWNLOAD = 'https://downloads.test/desktop';

function run(cmd, args, opts = {}) {
  const r = spawnSync(cmd, args, { encoding: 'utf8', maxBuffer: 64 << 20, ...opts });
  assert.equal(r.status, 0, `${cmd} ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}

// A build folder holding the real programs and a cache that names `pub` as
// the key the program is built with.
function fakeBuild(dir, pubText) {
  mkdirSync(join(dir, 'bin'), { recursive: true });
  for (const bin of ['orvantide', 'orvantide-server', 'orvantide-appimage-runtime'])
    symlinkSync(join(ROOT, 'build/bin', bin), join(dir, 'bin', bin));
  writeFileSync(
    join(dir, 'CMakeCache.txt'),
    `ORVANTIDE_WEB_HOST:STRING=https://www.orvantide.com\n` +
      `ORVANTIDE_UPDATER_PUBKEY:STRING=${Buffer.from(pubText).toString('base64')}\n`,
  );
}

function packageRun(build, key) {
  return spawnSync('bash', [join(ROOT, 'scripts/package.sh')], {
    cwd: ROOT,
    encoding: 'utf8',
    env: {
      ...process.env,
      ORVANTIDE_BUILD_DIR: build,
      ORVANTIDE_SIGNING_KEY: key,
      ORVANTIDE_SIGNING_PASSWORD: '',
      ORVANTIDE_DOWNLOAD_URL: `${DOWNLOAD}/`,
      ORVANTIDE_RELEASE_NOTES: 'Faster start\nand "quoted" notes',
    },
  });
}

describe('make package', () => {
  let work;
  let out;
  let pub;
  let packaged;
  before(() => {
    work = freshDataHome('package');
    // Unencrypted keys (-W), one the program trusts and one it does not.
    for (const name of ['release', 'other'])
      run('minisign', ['-G', '-W', '-p', join(work, `${name}.pub`), '-s', join(work, `${name}.key`)]);
    pub = join(work, 'release.pub');
    fakeBuild(join(work, 'build'), readFileSync(pub, 'utf8'));
    packaged = packageRun(join(work, 'build'), join(work, 'release.key'));
    out = join(work, 'build/package');
  });
  after(() => cleanup(work));

  test('produces every artefact under its release name', () => {
    assert.equal(packaged.status, 0, packaged.stdout + packaged.stderr);
    assert.deepEqual(readdirSync(out).sort(), [
      `Orvantide_${VERSION}_x86_64.AppImage`,
      `Orvantide_${VERSION}_x86_64.AppImage.tar.gz`,
      `Orvantide_${VERSION}_x86_64.AppImage.tar.gz.minisig`,
      'latest.json',
      `orvantide-server_${DEB_VERSION}_amd64.deb`,
      `orvantide_${DEB_VERSION}_amd64.deb`,
    ]);
  });

  test('the desktop package installs the program, its entry, icons and metadata', () => {
    const deb = join(out, `orvantide_${DEB_VERSION}_amd64.deb`);
    const field = (name) => run('dpkg-deb', ['-f', deb, name]).trim();
    assert.equal(field('Package'), 'orvantide');
    assert.equal(field('Version'), DEB_VERSION);
    assert.match(field('Depends'), /libwebkit2gtk-4\.0-37 \(>= [^)]+\)/);
    assert.match(field('Depends'), /libgtk-3-0 /);
    for (const pkg of ['fonts-noto-color-emoji', 'gstreamer1.0-plugins-base', 'gstreamer1.0-plugins-good'])
      assert.ok(field('Recommends').split(/,\s*/).includes(pkg), `Recommends ${pkg}`);

    const root = join(work, 'deb');
    run('dpkg-deb', ['-x', deb, root]);
    const listing = run('dpkg-deb', ['-c', deb]);
    assert.match(listing, /^-rwxr-xr-x root\/root .* \.\/usr\/bin\/orvantide$/m);
    for (const file of [
      'usr/share/applications/com.orvantide.app.desktop',
      'usr/share/metainfo/com.orvantide.app.metainfo.xml',
      'usr/share/doc/orvantide/copyright',
      'usr/share/doc/orvantide/changelog.gz',
      'usr/share/man/man1/orvantide.1.gz',
    ])
      assert.ok(existsSync(join(root, file)), file);
    // Each icon sits in the folder of its own pixel size.
    for (const size of ['32x32', '128x128', '256x256']) {
      const icon = join(root, `usr/share/icons/hicolor/${size}/apps/com.orvantide.app.png`);
      assert.equal(run('identify', ['-format', '%wx%h', icon]), size);
    }
    const metainfo = readFileSync(join(root, 'usr/share/metainfo/com.orvantide.app.metainfo.xml'), 'utf8');
    assert.match(metainfo, new RegExp(`<release version="${VERSION}" date="\\d{4}-\\d\\d-\\d\\d"/>`));
    const changelog = run('sh', ['-c', `zcat '${join(root, 'usr/share/doc/orvantide/changelog.gz')}'`]);
    assert.match(changelog, new RegExp(`^orvantide \\(${DEB_VERSION}\\) `));
  });

  test('the service is a package of its own', () => {
    const deb = join(out, `orvantide-server_${DEB_VERSION}_amd64.deb`);
    assert.match(run('dpkg-deb', ['-f', deb, 'Depends']), /libespeak-ng1/);
    assert.match(run('dpkg-deb', ['-c', deb]), /^-rwxr-xr-x root\/root .* \.\/usr\/bin\/orvantide-server$/m);
    assert.doesNotMatch(run('dpkg-deb', ['-c', deb]), /usr\/bin\/orvantide$/m);
  });

  test('the archive holds the AppImage alone, signed, and latest.json points at it', () => {
    const appimage = `Orvantide_${VERSION}_x86_64.AppImage`;
    const archive = join(out, `${appimage}.tar.gz`);
    assert.equal(run('tar', ['-tzf', archive]), `${appimage}\n`);
    const head = readFileSync(join(out, appimage)).subarray(0, 11);
    assert.deepEqual([...head.subarray(0, 4)], [0x7f, 0x45, 0x4c, 0x46]);
    assert.deepEqual([...head.subarray(8, 11)], [0x41, 0x49, 0x02]);

    run('minisign', ['-V', '-q', '-p', pub, '-m', archive]);
    const sig = readFileSync(`${archive}.minisig`, 'utf8');
    const manifest = JSON.parse(readFileSync(join(out, 'latest.json'), 'utf8'));
    assert.deepEqual(Object.keys(manifest).sort(), ['notes', 'platforms', 'pub_date', 'version']);
    assert.equal(manifest.version, VERSION);
    assert.equal(manifest.notes, 'Faster start\nand "quoted" notes');
    assert.match(manifest.pub_date, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
    assert.ok(!Number.isNaN(Date.parse(manifest.pub_date)));
    assert.deepEqual(Object.keys(manifest.platforms), ['linux-x86_64']);
    const entry = manifest.platforms['linux-x86_64'];
    assert.equal(entry.url, `${DOWNLOAD}/${appimage}.tar.gz`);
    // The whole signature file, four lines with their newlines, in base64.
    assert.equal(Buffer.from(entry.signature, 'base64').toString('utf8'), sig);
    assert.equal(sig.split('\n').length, 5);
  });

  test('a key that does not match the built-in public key stops before any work', () => {
    const build = join(work, 'build-other');
    fakeBuild(build, readFileSync(pub, 'utf8'));
    const r = packageRun(build, join(work, 'other.key'));
    assert.notEqual(r.status, 0);
    assert.match(r.stderr, /does not match ORVANTIDE_UPDATER_PUBKEY/);
    assert.equal(existsSync(join(build, 'package')), false);
  });
});
