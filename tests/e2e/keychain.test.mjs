// The helper's keychain as MCP clients really start it: with the SDK's
// default environment (no bus address, no runtime directory) in a login
// session's layout, several helpers of one client at once on a fresh keyring,
// and without any Secret Service at all.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { closeSync, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, unlinkSync, watch, writeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { afterEach, describe, test } from 'node:test';

import { Session, bounded } from './fixture.mjs';

const KEY_SERVICE = 'com.halvik.orvane.mcp.client-key';
const PROTOCOL_VIOLATION = 'Orvane rejected an invalid local protocol response.';
const LOGIN_RUNTIME_DIRECTORY = `/run/user/${process.getuid()}`;
// Another run of this test on the same machine holds /run/user/<uid> meanwhile.
const LOCK = join(tmpdir(), `orvane-e2e-login-layout-${process.getuid()}.lock`);
const LOCK_BOUND_MS = 300_000;

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (error) {
    return error.code === 'EPERM';
  }
}

// Takes the lock file, waiting for its removal while a live process holds it.
async function lock() {
  for (;;) {
    try {
      const fd = openSync(LOCK, 'wx');
      writeSync(fd, String(process.pid));
      closeSync(fd);
      return;
    } catch (error) {
      if (error.code !== 'EEXIST') throw error;
    }
    const holder = Number(readFileSync(LOCK, 'latin1') || 0);
    if (holder && !alive(holder)) {
      rmSync(LOCK, { force: true });
      continue;
    }
    const released = new Promise((resolve) => {
      const watcher = watch(dirname(LOCK), () => {
        if (!existsSync(LOCK)) {
          watcher.close();
          resolve();
        }
      });
      if (!existsSync(LOCK)) {
        watcher.close();
        resolve();
      }
    });
    await bounded(released, 'release of the login layout by another run', LOCK_BOUND_MS);
  }
}

// A session bus listening at <directory>/bus, as a login session has it, with
// an unlocked gnome-keyring (the Secret Service) whose files are throwaway.
class KeyringBus {
  async start(directory) {
    this.home = mkdtempSync(join(tmpdir(), 'orvane-keyring-'));
    this.socket = join(directory, 'bus');
    const env = {
      ...process.env,
      XDG_DATA_HOME: join(this.home, 'data'),
      XDG_CONFIG_HOME: join(this.home, 'config'),
      XDG_RUNTIME_DIR: this.home,
    };
    for (const name of ['DBUS_SESSION_BUS_ADDRESS', 'GNOME_KEYRING_CONTROL', 'DISPLAY', 'WAYLAND_DISPLAY']) delete env[name];
    mkdirSync(env.XDG_DATA_HOME);
    mkdirSync(env.XDG_CONFIG_HOME);
    this.bus = spawn('dbus-daemon', ['--session', `--address=unix:path=${this.socket}`, '--nofork', '--print-address=1'],
      { env, stdio: ['ignore', 'pipe', 'inherit'] });
    this.exited = new Promise((resolve) => this.bus.once('close', resolve));
    const [address] = await bounded(
      new Promise((resolve, reject) => {
        createInterface({ input: this.bus.stdout }).once('line', (line) => resolve([line]));
        this.bus.once('error', reject);
      }),
      'address of the session bus');
    this.env = { ...env, DBUS_SESSION_BUS_ADDRESS: address };
    // A throwaway password on standard input creates and unlocks the login keyring.
    const unlocked = spawnSync('gnome-keyring-daemon', ['--unlock', '--components=secrets'],
      { env: this.env, input: 'orvane-test', timeout: 30_000 });
    assert.equal(unlocked.status, 0, String(unlocked.stderr));
  }

  async stop() {
    // The keyring daemons end with their bus.
    this.bus.kill('SIGTERM');
    await bounded(this.exited, 'exit of the session bus');
    rmSync(this.socket, { force: true });
    rmSync(this.home, { recursive: true, force: true });
  }
}

// The accounts of the keyring's items of the service, read over D-Bus
// without the helper's code.
function keyringAccounts(env, service) {
  const call = (...args) => {
    const result = spawnSync('gdbus', ['call', '--session', '--dest', 'org.freedesktop.secrets', ...args],
      { env, encoding: 'utf8', timeout: 30_000 });
    assert.equal(result.status, 0, result.stderr);
    return result.stdout;
  };
  const found = call('--object-path', '/org/freedesktop/secrets', '--method',
    'org.freedesktop.Secret.Service.SearchItems', `{'service': '${service}'}`);
  const items = [...found.matchAll(/'(\/org\/freedesktop\/secrets\/collection\/[^']+)'/g)].map((match) => match[1]);
  return items.map((item) => {
    const attributes = call('--object-path', item, '--method', 'org.freedesktop.DBus.Properties.Get',
      'org.freedesktop.Secret.Item', 'Attributes');
    return /'account': '([^']*)'/.exec(attributes)?.[1];
  });
}

function assertFailedWith(result, code, message, retryable) {
  assert.equal(result.isError, true, JSON.stringify(result));
  const { error } = result.structuredContent;
  assert.deepEqual({ code: error.code, message: error.message, retryable: error.retryable }, { code, message, retryable });
}

describe('the keychain under an MCP client', () => {
  let session = null;
  const cleanups = [];

  afterEach(async () => {
    if (session) {
      const helper = session.helperPid;
      await session.close();
      if (helper) assert.equal(alive(helper), false, `helper ${helper} left behind`);
      assert.deepEqual(session.clientErrors ?? [], [], 'the client saw no unexpected message');
      for (const text of [session.helperErrors, ...session.others.map((other) => other.errors)]) {
        assert.doesNotMatch(text, /Sanitizer|runtime error/);
      }
      session = null;
    }
    while (cleanups.length) await cleanups.pop()();
  });

  test('with only the SDK default environment, the helper finds the login session bus and its keyring', async (t) => {
    await lock();
    cleanups.push(() => unlinkSync(LOCK));
    // /run/user/<uid> as a login makes it; used only when no login session has it.
    if (!existsSync(LOGIN_RUNTIME_DIRECTORY)) {
      mkdirSync(LOGIN_RUNTIME_DIRECTORY, { mode: 0o700 });
      cleanups.push(() => rmSync(LOGIN_RUNTIME_DIRECTORY, { recursive: true, force: true }));
    } else if (existsSync(join(LOGIN_RUNTIME_DIRECTORY, 'bus'))) {
      t.skip(`${LOGIN_RUNTIME_DIRECTORY} belongs to a login session here: its bus and keyring stay untouched`);
      return;
    }
    const keyring = new KeyringBus();
    await keyring.start(LOGIN_RUNTIME_DIRECTORY);
    cleanups.push(() => keyring.stop());

    // The helper gets nothing beyond HOME, LOGNAME, PATH, SHELL, TERM and USER.
    session = new Session({ runtimeDirectory: LOGIN_RUNTIME_DIRECTORY, helperEnv: {} });
    await session.startBroker();
    await session.startApp();
    await session.connect();
    const environ = readFileSync(`/proc/${session.helperPid}/environ`, 'latin1').split('\0').filter(Boolean);
    assert.deepEqual(environ.map((entry) => entry.split('=')[0]).filter((name) => !/^(HOME|LOGNAME|PATH|SHELL|TERM|USER)$/.test(name)), []);

    const result = await session.callTool('orvane_get_status');
    assert.equal(result.isError, false, `${JSON.stringify(result)}\n${session.helperErrors}`);
    assert.equal(session.helperErrors, '');
  });

  // As an assistant that opens several sessions at once on first use: one
  // parent starts helpers together while the keyring has no key for it yet.
  // A few rounds, each on a keyring and an app of its own, since whether
  // helpers overlap depends on timing.
  test('helpers of one client started together on a fresh keyring all sign with the one key stored', async () => {
    for (let round = 0; round < 3; round++) {
      session = new Session();
      const keyring = new KeyringBus();
      await keyring.start(session.scratchDirectory);
      cleanups.push(() => keyring.stop());
      session.env.DBUS_SESSION_BUS_ADDRESS = keyring.env.DBUS_SESSION_BUS_ADDRESS;
      assert.deepEqual(keyringAccounts(keyring.env, KEY_SERVICE), []);
      await session.startBroker();
      await session.startApp();

      const helpers = await session.connectMore(3);
      const results = await bounded(
        Promise.all(helpers.map(({ client }) => client.callTool({ name: 'orvane_get_status', arguments: {} }))),
        'first answers');
      results.forEach((result, index) => {
        const helper = `round ${round}, helper ${index}`;
        assert.equal(result.isError, false, `${helper}: ${JSON.stringify(result)}\n${helpers[index].errors}`);
        assert.equal(helpers[index].errors, '', helper);
      });
      const accounts = keyringAccounts(keyring.env, KEY_SERVICE);
      assert.equal(accounts.length, 1, accounts.join(', '));
      assert.match(accounts[0], /^p256-signing-key\.orvane-client-[0-9a-f]{64}$/);

      await session.close();
      session = null;
      await cleanups.pop()();
    }
  });

  test('without a Secret Service, the answer is unchanged and standard error names the keychain once', async () => {
    session = new Session();
    session.env.DBUS_SESSION_BUS_ADDRESS = 'unix:path=/nonexistent/orvane-no-bus';
    await session.startBroker();
    await session.startApp();
    await session.connect();

    const result = await session.callTool('orvane_get_status');
    assertFailedWith(result, 'INTERNAL_ERROR', PROTOCOL_VIOLATION, false);
    await session.client.close();
    const lines = session.helperErrors.split('\n').filter(Boolean);
    assert.deepEqual(lines.filter((line) => line.startsWith('OrvaneMCP: keychain: ')).length, 1, session.helperErrors);
    assert.match(session.helperErrors, /^OrvaneMCP: keychain: no Secret Service answered on the session bus/m);
    assert.deepEqual(lines.filter((line) => !line.startsWith('OrvaneMCP: keychain: ')),
      [`OrvaneMCP: INTERNAL_ERROR: ${PROTOCOL_VIOLATION}`]);
  });
});
