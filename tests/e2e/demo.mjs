// The session that scripts/demo.sh shows: the broker of the signed bundle,
// the stand-in app and OrvaneMCP started by the official MCP SDK client, in a
// private runtime directory. Pairing, approval, a tool call, the status read
// back, a status notification, then the app stopped. Exits non-zero when a
// step does not go as shown; everything it started is ended either way.
import { Session } from './fixture.mjs';

const step = (title) => console.log(`\n== ${title}`);
const say = (text) => console.log(`   ${text}`);
const show = (label, value) => console.log(`   ${label} ${JSON.stringify(value)}`);

function expect(condition, what) {
  if (!condition) throw new Error(`unexpected: ${what}`);
}

const session = new Session({ activation: 'self' });
let failed = false;
try {
  step('1. The broker and the stand-in app');
  await session.startBroker();
  say(`OrvaneMCPBroker is serving ${session.brokerSocket}`);
  const app = await session.startApp([]);
  say(`Orvane (the stand-in app, pid ${app.pid}) registered its endpoint with the broker`);

  step('2. An MCP client starts OrvaneMCP and initialises it');
  const client = await session.connect();
  show('initialize ->', { serverInfo: client.getServerVersion(), capabilities: client.getServerCapabilities() });
  const { tools } = await client.listTools();
  show('tools/list ->', tools.map((t) => t.name));

  step('3. Pairing: the app does not know this MCP client yet');
  const unpaired = await session.callTool('orvane_get_status');
  show('tools/call orvane_get_status ->', unpaired.structuredContent);
  expect(unpaired.structuredContent?.error?.code === 'CLIENT_UNPAIRED', 'the call before approval');
  const pairing = await app.event('pairingRequested');
  show('app event:', pairing);
  say(`approving it in the app (stdin: approve ${pairing.clientIdentifier})`);
  app.send(`approve ${pairing.clientIdentifier}`);
  show('app event:', await app.event('clientTrusted'));

  step('4. A status subscription and a tool call that changes the status');
  await client.subscribeResource({ uri: 'orvane://status' });
  say('resources/subscribe orvane://status -> {}');
  const update = session.messages.next((m) => m.method === 'notifications/resources/updated', 'status notification');
  const call = { name: 'orvane_set_session', arguments: { mode: 'display', duration: 'hours1' } };
  const changed = await session.callTool(call.name, call.arguments);
  show(`tools/call ${call.name} ${JSON.stringify(call.arguments)} ->`, {
    text: changed.content[0].text,
    isError: changed.isError,
  });
  expect(changed.isError === false, 'the call after approval');
  const status = await session.readJSON('orvane://status');
  show('resources/read orvane://status ->', status);
  expect(status.session.active === true && status.session.mode === 'display', 'the status read back');
  show('notification ->', await update);

  step('5. The app stops; the same call is answered without it');
  await session.stopApp();
  say('Orvane stopped (SIGTERM)');
  const down = await session.callTool(call.name, call.arguments);
  show(`tools/call ${call.name} ->`, down.structuredContent);
  expect(down.isError && down.structuredContent.error.code === 'APP_NOT_RUNNING', 'the call without the app');
} catch (error) {
  failed = true;
  console.error(`\ndemo: ${error.message}`);
  if (session.helperErrors) console.error(`OrvaneMCP wrote:\n${session.helperErrors}`);
} finally {
  await session.close();
  console.log('\n== OrvaneMCP, the app and the broker are stopped; the private runtime directory is removed');
}
process.exitCode = failed ? 1 : 0;
