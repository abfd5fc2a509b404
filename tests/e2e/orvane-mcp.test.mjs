// OrvaneMCP as an MCP client that this project did not write sees it: the
// official SDK client starts the signed helper over stdio, against the real
// broker (socket-activated, then self-bound) and the stand-in app.
import assert from 'node:assert/strict';
import { basename } from 'node:path';
import { afterEach, beforeEach, describe, test } from 'node:test';

import { Session, bounded, processesUsing } from './fixture.mjs';

const TOOLS = [
  'orvane_get_status',
  'orvane_set_session',
  'orvane_stop_session',
  'orvane_set_battery_threshold',
  'orvane_set_launch_at_login',
  'orvane_set_language',
];
const RESOURCES = ['orvane://status', 'orvane://capabilities', 'orvane://activity'];
const UPDATED = 'notifications/resources/updated';

function assertSucceeded(result) {
  assert.equal(result.isError, false, JSON.stringify(result));
  assert.equal(result.content.length, 1);
  assert.deepEqual(result.content[0], { type: 'text', text: result.structuredContent.displayText });
  return result.structuredContent.status;
}

function assertFailedWith(result, code, retryable) {
  assert.equal(result.isError, true, JSON.stringify(result));
  const { error } = result.structuredContent;
  assert.deepEqual({ code: error.code, retryable: error.retryable }, { code, retryable });
  assert.deepEqual(result.content, [{ type: 'text', text: error.message }]);
}

for (const activation of ['socket', 'self']) {
  describe(`OrvaneMCP with the broker ${activation === 'socket' ? 'socket-activated' : 'binding its own socket'}`, () => {
    let session;

    beforeEach(async () => {
      session = new Session({ activation });
      await session.startBroker();
    });

    // Closing the client ends the helper; nothing started for the session
    // outlives it, and the client saw no stray answer.
    afterEach(async () => {
      const started = [session.broker.pid, session.app?.pid].filter(Boolean).sort();
      const helper = session.helperPid;
      await session.client?.close();
      session.client = null;
      assert.deepEqual(processesUsing(session.runtimeDirectory).sort(), started, `helper ${helper} left behind`);
      const errors = session.clientErrors ?? [];
      const directory = session.runtimeDirectory;
      await session.close();
      assert.deepEqual(processesUsing(directory), []);
      assert.deepEqual(errors, [], 'the client saw no unexpected message');
      // Sanitizer builds report on standard error.
      for (const text of [session.helperErrors, ...session.children.map((c) => c.errors)]) {
        assert.doesNotMatch(text, /Sanitizer|runtime error/);
      }
    });

    test('initialize names the server and tools/list the six tools', async () => {
      const client = await session.connect();
      assert.equal(client.getServerVersion().name, 'OrvaneMCP');
      assert.equal(client.getServerVersion().title, 'Orvane');
      assert.deepEqual(client.getServerCapabilities(), {
        resources: { listChanged: false, subscribe: true },
        tools: { listChanged: false },
      });
      const { tools } = await client.listTools();
      assert.deepEqual(tools.map((t) => t.name), TOOLS);
      assert.deepEqual((await client.listResources()).resources.map((r) => r.uri), RESOURCES);
    });

    test('each tool changes the app status and the status read shows it', async () => {
      const calls = [
        ['orvane_set_session', { mode: 'display', duration: 'hours4' }, (s) => [s.session.mode, s.session.active], ['display', true]],
        ['orvane_stop_session', { requestId: 'stop-1' }, (s) => s.session, { active: false }],
        ['orvane_set_battery_threshold', { percent: 25 }, (s) => s.batteryThreshold, 25],
        ['orvane_set_launch_at_login', { enabled: true }, (s) => s.launchAtLogin, true],
        ['orvane_set_language', { language: 'ja' }, (s) => s.language, 'ja'],
        ['orvane_get_status', {}, (s) => [s.language, s.batteryThreshold], ['ja', 25]],
      ];
      const app = await session.startApp();
      await session.connect();
      for (const [name, args, member, expected] of calls) {
        const status = assertSucceeded(await session.callTool(name, args));
        assert.deepEqual(member(status), expected, name);
        if (name !== 'orvane_get_status') {
          assert.deepEqual((await app.event('statusChanged')).status, status, name);
        }
        assert.deepEqual(await session.readJSON('orvane://status'), status, name);
      }
    });

    test('the three resources read, capabilities with the app up and down', async () => {
      await session.startApp();
      await session.connect();
      const capabilities = await session.readJSON('orvane://capabilities');
      assert.deepEqual(
        { ...capabilities, protocolVersion: undefined },
        { schemaVersion: 1, protocolVersion: undefined, appAvailable: true, statusSubscriptions: true, tools: TOOLS, resources: RESOURCES },
      );
      assert.equal(typeof capabilities.protocolVersion, 'string');
      assert.equal((await session.readJSON('orvane://status')).language, 'system');
      assertSucceeded(await session.callTool('orvane_set_language', { language: 'de' }));
      const activity = await session.readJSON('orvane://activity');
      assert.deepEqual(activity.entries.map((e) => e.action), ['orvane_set_language']);

      await session.stopApp();
      // The broker frees the app's slot when it sees the app's connection end.
      let available = true;
      await bounded(
        (async () => {
          while (available) available = (await session.readJSON('orvane://capabilities')).appAvailable;
        })(),
        'capabilities without the app',
      );
      const down = await session.readJSON('orvane://status');
      assert.deepEqual(
        { code: down.error.code, retryable: down.error.retryable, schemaVersion: down.schemaVersion },
        { code: 'APP_NOT_RUNNING', retryable: true, schemaVersion: 1 },
      );
    });

    test('a subscription brings one update per status change and none after unsubscribe', async () => {
      const app = await session.startApp();
      const client = await session.connect();
      await client.subscribeResource({ uri: 'orvane://status' });
      const changes = [
        ['orvane_set_language', { language: 'fr' }],
        ['orvane_set_battery_threshold', { percent: 15 }],
        ['orvane_set_launch_at_login', { enabled: true }],
      ];
      for (const [name, args] of changes) {
        assertSucceeded(await session.callTool(name, args));
        await app.event('statusChanged');
        const update = await session.messages.next((m) => m.method === UPDATED, `update after ${name}`);
        assert.deepEqual(update.params, { uri: 'orvane://status' });
      }
      assertSucceeded(await session.callTool('orvane_get_status'));  // changes nothing

      await client.unsubscribeResource({ uri: 'orvane://status' });
      await app.event('cancelReceived', (e) => e.ended === 'subscription');
      assertSucceeded(await session.callTool('orvane_set_language', { language: 'es' }));
      await app.event('statusChanged');
      await client.ping();
      assert.equal(session.messages.all.filter((m) => m.method === UPDATED).length, changes.length);
    });

    test('APP_NOT_RUNNING before the app starts and after it is killed, then success without a new helper', async () => {
      await session.connect();
      const helper = session.helperPid;
      assertFailedWith(await session.callTool('orvane_get_status'), 'APP_NOT_RUNNING', true);
      await session.startApp();
      assertSucceeded(await session.callTool('orvane_get_status'));

      const killed = await session.stopApp('SIGKILL');
      assert.equal(killed.signal, 'SIGKILL');
      assertFailedWith(await session.callTool('orvane_set_language', { language: 'ko' }), 'APP_NOT_RUNNING', true);
      await session.startApp();
      assert.equal(assertSucceeded(await session.callTool('orvane_set_language', { language: 'ko' })).language, 'ko');
      assert.equal(session.helperPid, helper);
    });

    test('CLIENT_UNPAIRED until the app approves the client, then success', async () => {
      const app = await session.startApp([]);
      await session.connect();
      assertFailedWith(await session.callTool('orvane_get_status'), 'CLIENT_UNPAIRED', false);
      const pairing = await app.event('pairingRequested');
      assert.match(pairing.clientIdentifier, /^orvane-client-[0-9a-f]{64}$/);
      assert.equal(pairing.displayName, basename(process.execPath));
      assertFailedWith(await session.callTool('orvane_get_status'), 'CLIENT_UNPAIRED', false);

      app.send(`approve ${pairing.clientIdentifier}`);
      await app.event('clientTrusted', (e) => e.clientIdentifier === pairing.clientIdentifier);
      assertSucceeded(await session.callTool('orvane_get_status'));
    });

    test('a slow call cancelled by the client gets no answer and the app receives cancel:', async () => {
      const app = await session.startApp(['--trust-new-clients', '--no-reply', 'perform']);
      await session.connect();
      const abort = new AbortController();
      const call = session.callTool('orvane_set_language', { language: 'de' }, { signal: abort.signal });
      const held = await app.event('replyHeld');
      abort.abort();
      await assert.rejects(call);
      const cancel = await app.event('cancelReceived', (e) => e.identifier === held.identifier);
      assert.equal(cancel.ended, 'reply');
      // Answers after the cancellation come in order; none is for the cancelled call.
      await session.client.ping();
      await session.client.listTools();
      assert.deepEqual(session.clientErrors, []);
    });
  });
}
