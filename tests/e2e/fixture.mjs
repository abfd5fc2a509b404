// One end-to-end session: the broker of the signed bundle (socket-activated
// or binding its socket itself), the stand-in app and OrvaneMCP as the stdio
// child of the official MCP SDK client, all in a private runtime directory.
// Waits are on events (event lines, answers, exits), each with a bound.
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, watch, existsSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

// Upper bound for anything a test waits for; reaching it fails the test.
export const WAIT_BOUND_MS = 30_000;
const SERVICE_NAME = 'com.halvik.orvane.mcp-broker';

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the tests through ctest or scripts/test.sh`);
  return value;
}

export const bundle = () => required('ORVANE_APP_BUNDLE');
const socketActivate = () => required('ORVANE_SOCKET_ACTIVATE');
export const brokerPath = () =>
  join(bundle(), 'Contents/XPCServices/OrvaneMCPBroker.xpc/Contents/MacOS/OrvaneMCPBroker');
export const appPath = () => join(bundle(), 'Contents/MacOS/Orvane');
export const helperPath = () => join(bundle(), 'Contents/Helpers/OrvaneMCP');

// Resolves with the promise's value, or rejects once the bound has passed.
export function bounded(promise, what, bound = WAIT_BOUND_MS) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`no ${what} within ${bound} ms`)), bound);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

// Values pushed by one side, taken in order by waiters that look for a match.
export class Inbox {
  #items = [];
  #waiters = [];
  all = [];

  push(item) {
    this.all.push(item);
    const waiter = this.#waiters.find((w) => w.match(item));
    if (waiter) {
      this.#waiters.splice(this.#waiters.indexOf(waiter), 1);
      waiter.resolve(item);
    } else {
      this.#items.push(item);
    }
  }

  // The first unread item that matches; earlier unread ones stay unread.
  next(match, what) {
    const index = this.#items.findIndex(match);
    if (index >= 0) return Promise.resolve(this.#items.splice(index, 1)[0]);
    let waiter;
    const arrived = new Promise((resolve) => {
      waiter = { match, resolve };
      this.#waiters.push(waiter);
    });
    return bounded(arrived, what).finally(() => {
      const at = this.#waiters.indexOf(waiter);
      if (at >= 0) this.#waiters.splice(at, 1);
    });
  }
}

// A child process whose standard output is JSON lines, and whose end is awaited.
class Child {
  constructor(name, command, args, env) {
    this.name = name;
    this.lines = new Inbox();
    this.errors = '';
    this.process = spawn(command, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
    // After its streams have closed too, so that `errors` is complete.
    this.exited = new Promise((resolve) => this.process.once('close', (code, signal) => resolve({ code, signal })));
    this.spawned = new Promise((resolve, reject) => {
      this.process.once('spawn', resolve);
      this.process.once('error', reject);
    });
    createInterface({ input: this.process.stdout }).on('line', (line) => {
      let value;
      try {
        value = JSON.parse(line);
      } catch {
        value = { unparsed: line };
      }
      this.lines.push(value);
    });
    this.process.stderr.on('data', (chunk) => (this.errors += chunk));
  }

  get pid() {
    return this.process.pid;
  }

  event(name, match = () => true) {
    return this.lines.next((e) => e.event === name && match(e), `"${name}" event from ${this.name}`);
  }

  send(line) {
    this.process.stdin.write(line + '\n');
  }

  async stop(signal = 'SIGTERM') {
    if (this.process.exitCode === null && this.process.signalCode === null) this.process.kill(signal);
    return bounded(this.exited, `exit of ${this.name}`);
  }
}

// Process ids of live processes whose environment names this runtime directory.
export function processesUsing(runtimeDirectory) {
  const marker = `XDG_RUNTIME_DIR=${runtimeDirectory}\0`;
  const found = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readFileSync(`/proc/${entry}/environ`, 'latin1').includes(marker)) {
        const stat = readFileSync(`/proc/${entry}/stat`, 'latin1');
        if (!/\) Z /.test(stat)) found.push(Number(entry));  // zombies hold nothing
      }
    } catch {
      // gone meanwhile, or not ours to read
    }
  }
  return found;
}

export class Session {
  // runtimeDirectory: one the caller owns (default: a private one, removed at
  // the end). helperEnv: what the client adds to the SDK's default
  // environment for the helper (default: everything the session has).
  constructor({ activation = 'socket', runtimeDirectory = null, helperEnv = null } = {}) {
    this.activation = activation;
    this.scratchDirectory = mkdtempSync(join(tmpdir(), 'orvane-e2e-'));
    this.runtimeDirectory = runtimeDirectory ?? this.scratchDirectory;
    this.stateDirectory = join(this.scratchDirectory, 'state');
    mkdirSync(this.stateDirectory);
    this.env = { ...process.env, XDG_RUNTIME_DIR: this.runtimeDirectory };
    // A desktop's session bus (and its Secret Service) found through the
    // user's own runtime directory stays reachable from the private one.
    const userBus = process.env.XDG_RUNTIME_DIR && join(process.env.XDG_RUNTIME_DIR, 'bus');
    if (!process.env.DBUS_SESSION_BUS_ADDRESS && userBus && existsSync(userBus)) {
      this.env.DBUS_SESSION_BUS_ADDRESS = `unix:path=${userBus}`;
    }
    for (const name of ['LISTEN_PID', 'LISTEN_FDS', 'LISTEN_FDNAMES']) delete this.env[name];
    this.helperEnv = helperEnv ?? this.env;
    this.broker = null;
    this.app = null;
    this.client = null;
    this.messages = new Inbox();  // every message the client receives, as sent
    this.children = [];  // every broker and app started, for their standard error
    this.helperErrors = '';
    this.others = [];  // the clients of connectMore()
  }

  get brokerSocket() {
    return join(this.runtimeDirectory, SERVICE_NAME);
  }

  // Socket-activated: the socket listens before the broker runs. Self-bound:
  // the broker binds it; its appearance is awaited.
  async startBroker() {
    if (this.activation === 'socket') {
      this.broker = new Child('broker', socketActivate(), [this.brokerSocket, brokerPath()], this.env);
      this.children.push(this.broker);
      await this.broker.spawned;
      return;
    }
    const appeared = new Promise((resolve) => {
      const watcher = watch(this.runtimeDirectory, () => {
        if (existsSync(this.brokerSocket)) {
          watcher.close();
          resolve();
        }
      });
    });
    this.broker = new Child('broker', brokerPath(), [], this.env);
    this.children.push(this.broker);
    await bounded(appeared, 'broker socket');
  }

  // Starts the app and waits until the broker has its endpoint.
  async startApp(flags = ['--trust-new-clients']) {
    this.app = new Child('app', appPath(), flags, { ...this.env, XDG_STATE_HOME: this.stateDirectory });
    this.children.push(this.app);
    await this.app.event('registered');
    return this.app;
  }

  async stopApp(signal = 'SIGTERM') {
    const app = this.app;
    this.app = null;
    return app.stop(signal);
  }

  // An SDK client with OrvaneMCP as its stdio child, not yet connected; the
  // helper's standard error goes to onError.
  #newClient(onError) {
    const transport = new StdioClientTransport({ command: helperPath(), args: [], env: this.helperEnv, stderr: 'pipe' });
    transport.stderr.on('data', (chunk) => onError(String(chunk)));
    return { transport, client: new Client({ name: 'orvane-e2e', version: '1.0.0' }) };
  }

  // The SDK client with OrvaneMCP as its stdio child, initialised.
  async connect() {
    ({ transport: this.transport, client: this.client } = this.#newClient((text) => (this.helperErrors += text)));
    this.clientErrors = [];
    this.client.onerror = (error) => this.clientErrors.push(String(error));
    await bounded(this.client.connect(this.transport), 'initialize answer');
    const deliver = this.transport.onmessage;
    this.transport.onmessage = (message, extra) => {
      this.messages.push(message);
      deliver(message, extra);
    };
    return this.client;
  }

  // More SDK clients of this same process, each with a helper of its own,
  // started and initialised all at once; closed with the session. Each has
  // its helper's standard error in `errors`.
  async connectMore(count) {
    const started = Array.from({ length: count }, () => {
      const other = { errors: '' };
      Object.assign(other, this.#newClient((text) => (other.errors += text)));
      this.others.push(other);
      return other;
    });
    await bounded(Promise.all(started.map(({ client, transport }) => client.connect(transport))), 'initialize answers');
    return started;
  }

  get helperPid() {
    return this.transport?.pid ?? null;
  }

  callTool(name, args = {}, options = {}) {
    return this.client.callTool({ name, arguments: args }, undefined, options);
  }

  async readText(uri) {
    const result = await this.client.readResource({ uri });
    return result.contents[0].text;
  }

  async readJSON(uri) {
    return JSON.parse(await this.readText(uri));
  }

  // Ends everything this session started, the client's helper first.
  async close() {
    if (this.client) await this.client.close();
    for (const { client } of this.others) await client.close();
    if (this.app) await this.stopApp();
    if (this.broker) await this.broker.stop();
    if (this.runtimeDirectory !== this.scratchDirectory) rmSync(this.brokerSocket, { force: true });
    rmSync(this.scratchDirectory, { recursive: true, force: true });
  }
}
