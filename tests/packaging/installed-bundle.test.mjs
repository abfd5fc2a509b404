// The bundle as `cmake --install` left it at a prefix other than the
// configured one (ORVANE_INSTALL_PREFIX, see WithInstalledBuild.cmake), run
// while the build tree's development CA and its own bundle are out of sight
// (orvane-with-hidden-directory): the units and the debug files name the
// prefix it went to, no installed file names the build tree, and a tool call
// goes through the installed broker, app and helper; last, the uninstall steps
// of packaging/README.md remove it. The prefix holds a space, a % and a
// ${...}, and was given to the install relative to its working directory.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { before, test } from 'node:test';
import { pathToFileURL } from 'node:url';

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run this test through ctest`);
  return value;
}

const buildDirectory = required('ORVANE_BUILD_DIR');
const hidden = required('ORVANE_HIDDEN_DIRECTORIES').split(':');
const { Session } = await import(pathToFileURL(required('ORVANE_E2E_FIXTURE')));

const BROKER = 'Contents/XPCServices/OrvaneMCPBroker.xpc/Contents/MacOS/OrvaneMCPBroker';
const EXECUTABLES = ['Contents/MacOS/Orvane', 'Contents/Helpers/OrvaneMCP', 'Contents/Helpers/OrvaneMCPLink.so', BROKER];
const UNITS = 'lib/systemd/user';
const SERVICE = 'com.halvik.orvane.mcp-broker.service';

const prefix = required('ORVANE_INSTALL_PREFIX');
const bundle = join(prefix, 'lib/orvane/Orvane.app');

function filesBelow(directory) {
  return readdirSync(directory, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile())
    .map((entry) => join(entry.path ?? entry.parentPath, entry.name));
}

before(() => {
  for (const directory of hidden) {
    assert.deepEqual(readdirSync(directory), [], `${directory} is hidden from this test`);
  }
  for (const executable of EXECUTABLES) assert.ok(existsSync(join(bundle, executable)), `${executable} installed`);
});

test('the service unit starts the broker installed at this prefix', () => {
  const unit = readFileSync(join(prefix, UNITS, SERVICE), 'utf8');
  const execStart = unit.split('\n').filter((line) => line.startsWith('ExecStart='));
  // In double quotes, so that systemd keeps the space in it, and each % doubled,
  // since systemd reads % as the start of a specifier.
  assert.deepEqual(execStart, [`ExecStart="${join(bundle, BROKER).replaceAll('%', '%%')}"`]);
  assert.ok(statSync(join(bundle, BROKER)).mode & 0o100, 'the broker is executable');
  assert.ok(existsSync(join(prefix, UNITS, 'com.halvik.orvane.mcp-broker.socket')));
});

const systemdAnalyze = spawnSync('systemd-analyze', ['--version']).error
  ? 'systemd-analyze is not installed; the unit\'s text is checked above'
  : false;

test("systemd reads the service unit's ExecStart as an executable file", { skip: systemdAnalyze }, () => {
  // A user manager of its own for the check needs a runtime directory.
  const runtime = mkdtempSync(join(tmpdir(), 'orvane-runtime-'));
  try {
    const verified = spawnSync('systemd-analyze', ['verify', '--user', join(prefix, UNITS, SERVICE)], {
      env: { ...process.env, XDG_RUNTIME_DIR: runtime },
      encoding: 'utf8',
    });
    assert.equal(verified.status, 0, `systemd-analyze verify: ${verified.stdout}${verified.stderr}`);
  } finally {
    rmSync(runtime, { recursive: true, force: true });
  }
});

test("each executable's debug file lies where a debugger looks under this prefix", () => {
  for (const executable of EXECUTABLES) {
    const installed = join(bundle, executable);
    const debug = join(prefix, 'lib/debug', `${installed}.debug`);
    assert.ok(statSync(debug).size > 0, `${debug} for ${executable}`);
  }
  assert.deepEqual(filesBelow(bundle).filter((file) => file.includes('/.debug/')), [], 'no debug file in the bundle');
});

// A sanitizer build's executables name their source files, generated ones in
// the build tree included; the tool call below still shows that they need
// nothing there.
const instrumented = process.env.ORVANE_INSTRUMENTED_BUILD === '1'
  ? 'a sanitizer build names its source files; a shipped build is not instrumented'
  : false;

test('no installed file outside the debug files names the build tree', { skip: instrumented }, () => {
  const debugFiles = join(prefix, 'lib/debug');
  const needle = Buffer.from(buildDirectory);
  const naming = filesBelow(prefix)
    .filter((file) => !file.startsWith(debugFiles + '/'))
    .filter((file) => readFileSync(file).includes(needle))
    .map((file) => relative(prefix, file));
  assert.deepEqual(naming, []);
});

test('a tool call goes through the installed broker, app and helper', async () => {
  process.env.ORVANE_APP_BUNDLE = bundle;
  const session = new Session({ activation: 'self' });
  try {
    await session.startBroker();
    const app = await session.startApp();
    await session.connect();
    const result = await session.callTool('orvane_set_language', { language: 'de' });
    assert.equal(result.isError, false, JSON.stringify(result));
    assert.equal(result.structuredContent.status.language, 'de');
    assert.equal((await app.event('statusChanged')).status.language, 'de');
  } finally {
    await session.close();
  }
  for (const text of [session.helperErrors, ...session.children.map((c) => c.errors)]) {
    assert.doesNotMatch(text, /Sanitizer|runtime error/);
  }
});

// Last, since it removes the install: packaging/README.md's uninstall steps,
// less systemctl and sudo, leave only the prefix's lib folder, which a prefix
// such as /usr/local has anyway.
test('the uninstall steps of packaging/README.md remove what the install made', () => {
  const readme = readFileSync(join(required('ORVANE_SOURCE_DIR'), 'packaging/README.md'), 'utf8');
  const uninstalling = readme.slice(readme.indexOf('### Uninstalling'));
  const steps = uninstalling.match(/```sh\n([^`]*)```/)[1]
    .replaceAll('\\\n', ' ')
    .split('\n')
    .filter((line) => line && !line.startsWith('systemctl '))
    .map((line) => line.replaceAll('sudo ', ''));
  const uninstalled = spawnSync('bash', ['-euc', steps.join('\n')], {
    env: { ...process.env, P: prefix },
    encoding: 'utf8',
  });
  assert.equal(uninstalled.status, 0, `${steps.join('\n')}\n${uninstalled.stderr}`);
  assert.deepEqual(readdirSync(prefix, { recursive: true }), ['lib']);
});
