// The official MCP TypeScript SDK client against the MCP server over its stdio transport.
//   QV_MCP_COMMAND  the server program
//   QV_MCP_ARGS     its arguments, blank-separated (optional)
//   QV_MCP_MODE     "offline": the program is QVCore and no session program runs (a fresh HOME);
//                   "running": the program is QVCore, and the test also runs QVCore as the session
//                   program (no peer session) in the same HOME;
//                   "double": the program is the test double whose session program answers are
//                   set through MCP_DOUBLE_ANSWERS and whose sent words are logged
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { setTimeout as sleep } from 'node:timers/promises';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { McpError, EmptyResultSchema } from '@modelcontextprotocol/sdk/types.js';

const command = process.env.QV_MCP_COMMAND;
const args = (process.env.QV_MCP_ARGS ?? '').split(' ').filter((a) => a !== '');
const mode = process.env.QV_MCP_MODE ?? 'offline';
assert.ok(command, 'QV_MCP_COMMAND names the server program');

const OFFLINE = 'Apri Quorvane sul computer locale.';

const TOOLS = [
  ['peer_check', 'Verifica il collegamento al computer abbinato. Leggi poi peer_result.', true, 'CHECK'],
  ['peer_summary', 'Richiedi anteprima e consenso sul computer abbinato. Leggi poi peer_result.', false, 'SUMMARY'],
  ['peer_power', 'Richiedi livello batteria Windows o campione CPU Mac autorizzato. Leggi poi peer_result.', false, 'POWER'],
  ['peer_print_start', 'Solo su richiesta esplicita, proponi avvio del servizio di stampa. Possibile ripresa di lavori in attesa.', false, 'PRINT'],
  ['peer_result', 'Leggi lo stato o l’ultimo esito della sessione attiva.', true, 'RESULT'],
  ['peer_disconnect', 'Chiudi la sessione. Le azioni già autorizzate possono essere in corso.', false, 'STOP'],
  ['peer_code', 'Offri un codice breve da dettare al tecnico per telefono, valido 3 minuti; segue l’invito lungo, da copiare.', false, 'CODE'],
];

// Starts the server in a fresh HOME and connects a client; gives the client, the collected
// standard error and a cleanup that closes it and removes the folder.
async function connect(extraEnv = {}, home = mkdtempSync(join(tmpdir(), 'qv-mcp-'))) {
  const transport = new StdioClientTransport({
    command,
    args,
    env: { PATH: process.env.PATH, HOME: home, ...passThroughSanitizers(), ...extraEnv },
    stderr: 'pipe',
  });
  let stderr = '';
  transport.stderr.on('data', (chunk) => { stderr += chunk; });
  const client = new Client({ name: 'quorvane-test', version: '1.0.0' });
  await client.connect(transport);
  return {
    client,
    home,
    stderr: () => stderr,
    async close() {
      await client.close();
      rmSync(home, { recursive: true, force: true });
    },
  };
}

function passThroughSanitizers() {
  const env = {};
  for (const name of ['ASAN_OPTIONS', 'LSAN_OPTIONS', 'UBSAN_OPTIONS']) {
    if (process.env[name]) env[name] = process.env[name];
  }
  return env;
}

// What does not depend on the session program runs once per server program.
const genericTest = mode === 'offline' || mode === 'double' ? test : () => {};

genericTest('initialize negotiates the latest version and names the server', async () => {
  const s = await connect();
  try {
    assert.deepEqual(s.client.getServerVersion(), { name: 'quorvane_peer', version: '1.5.0' });
    assert.deepEqual(s.client.getServerCapabilities(), { tools: { listChanged: false } });
    await s.client.ping();
  } finally {
    await s.close();
  }
  assert.equal(s.stderr(), '');
});

genericTest('lists the six tools in order with their descriptions and annotations', async () => {
  const s = await connect();
  try {
    const { tools } = await s.client.listTools();
    assert.deepEqual(
      tools,
      TOOLS.map(([name, description, readOnly]) => ({
        name,
        description,
        inputSchema: { type: 'object', properties: {}, additionalProperties: false },
        annotations: {
          readOnlyHint: readOnly,
          destructiveHint: !readOnly,
          idempotentHint: readOnly,
          openWorldHint: true,
        },
      })),
    );
  } finally {
    await s.close();
  }
  assert.equal(s.stderr(), '');
});

genericTest('protocol errors reach the client as JSON-RPC errors', async () => {
  const s = await connect();
  try {
    await assert.rejects(
      s.client.callTool({ name: 'peer_check', arguments: { force: true } }),
      (e) => e instanceof McpError && e.code === -32602,
    );
    await assert.rejects(
      s.client.callTool({ name: 'peer_view', arguments: {} }),
      (e) => e instanceof McpError && e.code === -32602,
    );
    await assert.rejects(
      s.client.request({ method: 'resources/list' }, EmptyResultSchema),
      (e) => e instanceof McpError && e.code === -32601,
    );
    await s.client.ping();  // still serving
  } finally {
    await s.close();
  }
  assert.equal(s.stderr(), '');
});

if (mode === 'offline') {
  test('with no session program running every tool asks to open Quorvane', async () => {
    const s = await connect();
    try {
      for (const [name] of TOOLS) {
        const result = await s.client.callTool({ name, arguments: {} });
        assert.deepEqual(result, { isError: true, content: [{ type: 'text', text: OFFLINE }] }, name);
      }
      // A call without arguments runs the tool the same way.
      const bare = await s.client.callTool({ name: 'peer_result' });
      assert.equal(bare.isError, true);
    } finally {
      await s.close();
    }
    assert.equal(s.stderr(), '');
  });
}

// The session program in `home`, its front-end input held open until stop().
function startSessionProgram(home) {
  const core = spawn(command, [], {
    env: { PATH: process.env.PATH, HOME: home, ...passThroughSanitizers() },
    stdio: ['pipe', 'ignore', 'pipe'],
  });
  let stderr = '';
  core.stderr.on('data', (chunk) => { stderr += chunk; });
  let ended = false;
  const exit = new Promise((resolve) => core.once('exit', () => { ended = true; resolve(); }));
  return {
    ended: () => ended,
    stderr: () => stderr,
    async stop() {
      core.stdin.end();  // the front-end goes away: the session program ends
      const late = await Promise.race([exit.then(() => false), sleep(10000, true, { ref: false })]);
      if (late) {
        core.kill('SIGKILL');
        await exit;
      }
    },
  };
}

const outcome = (r) => [r.isError, r.content[0].text];

// Calls `name` until `done` accepts its outcome or 20 seconds pass; gives the last outcome.
async function callUntil(client, name, done, check = () => {}) {
  const deadline = Date.now() + 20000;
  for (;;) {
    const result = outcome(await client.callTool({ name, arguments: {} }));
    if (done(result) || Date.now() > deadline) return result;
    check();
    await sleep(50);
  }
}

// Waits until the session program answers through its local control socket.
async function untilReachable(s, core) {
  return callUntil(s.client, 'peer_result', ([, text]) => text !== OFFLINE, () => {
    assert.ok(!core.ended(), `the session program stopped: ${core.stderr()}`);
  });
}

if (mode === 'running') {
  test('with a session program but no peer session the tools give its answers', async () => {
    const home = mkdtempSync(join(tmpdir(), 'qv-mcp-home-'));
    const core = startSessionProgram(home);
    let s;
    try {
      s = await connect({}, home);
      assert.deepEqual(await untilReachable(s, core), [false, 'IDLE']);
      const expected = [
        ['peer_check', true, 'OFFLINE'],
        ['peer_summary', true, 'OFFLINE'],
        ['peer_power', true, 'OFFLINE'],
        ['peer_print_start', true, 'OFFLINE'],
        ['peer_disconnect', false, 'CLOSED'],
        ['peer_result', false, 'IDLE'],
      ];
      for (const [name, isError, answer] of expected) {
        const result = await s.client.callTool({ name, arguments: {} });
        assert.deepEqual(outcome(result), [isError, answer], name);
      }
    } finally {
      if (s) await s.client.close();
      await core.stop();
      rmSync(home, { recursive: true, force: true });
    }
    assert.equal(s.stderr(), '');
  });
}

if (mode === 'peer') {
  test('in a peer session each request travels to the other computer and its result comes back',
    async () => {
      const home = mkdtempSync(join(tmpdir(), 'qv-mcp-home-'));
      const core = startSessionProgram(home);
      const customer = spawn(process.env.QV_SCRIPTED_PEER, [], { stdio: ['ignore', 'pipe', 'inherit'] });
      const customerLines = [];
      createInterface({ input: customer.stdout }).on('line', (line) => customerLines.push(line));
      const customerExit = new Promise((resolve) => customer.once('exit', resolve));
      const lineOf = async (predicate) => {
        const deadline = Date.now() + 20000;
        while (!customerLines.some(predicate) && Date.now() < deadline) await sleep(20);
        return customerLines.find(predicate);
      };
      let s;
      try {
        s = await connect({}, home);
        assert.deepEqual(await untilReachable(s, core), [false, 'IDLE']);

        // The technician joins the customer's invite through the one-shot local command.
        const invite = await lineOf((l) => l.startsWith('QV1-'));
        assert.ok(invite, 'the customer offers an invite');
        const join = spawn(command, ['--pair-local'], {
          env: { PATH: process.env.PATH, HOME: home, ...passThroughSanitizers() },
          stdio: ['pipe', 'pipe', 'inherit'],
        });
        let joined = '';
        join.stdout.on('data', (chunk) => { joined += chunk; });
        join.stdin.end(`JOIN ${invite}\n`);
        await new Promise((resolve) => join.once('exit', resolve));
        assert.equal(joined, 'CONNECTING\n');
        assert.equal(await lineOf((l) => l === 'CONNECTED'), 'CONNECTED');
        assert.deepEqual(
          await callUntil(s.client, 'peer_result', ([, text]) => text === 'CONNECTED'),
          [false, 'CONNECTED'],
        );

        const requests = [
          ['peer_check', [false, 'READY macOS 1.0']],
          ['peer_summary', [true, 'DENIED']],
          ['peer_power', [false, 'BATTERY 87%']],
          ['peer_print_start', [false, 'PRINT_STARTED']],
        ];
        for (const [name, result] of requests) {
          assert.deepEqual(outcome(await s.client.callTool({ name, arguments: {} })),
            [false, 'PENDING'], name);
          assert.deepEqual(
            await callUntil(s.client, 'peer_result', ([, text]) => text !== 'PENDING'), result, name);
        }

        assert.deepEqual(outcome(await s.client.callTool({ name: 'peer_disconnect', arguments: {} })),
          [false, 'CLOSED']);
        assert.equal(await lineOf((l) => l === 'CLOSED'), 'CLOSED');
        assert.deepEqual(customerLines.filter((l) => l.startsWith('ASKED ') || l.startsWith('GOT ')),
          ['ASKED CHECK', 'ASKED SUMMARY', 'ASKED POWER', 'ASKED PRINT']);
        assert.deepEqual(outcome(await s.client.callTool({ name: 'peer_result', arguments: {} })),
          [false, 'IDLE']);
      } finally {
        if (s) await s.client.close();
        customer.kill('SIGKILL');
        await customerExit;
        await core.stop();
        rmSync(home, { recursive: true, force: true });
      }
      assert.equal(s.stderr(), '');
    });
}

if (mode === 'double') {
  test('each tool sends its word and reports the answer', async () => {
    const answers = {
      CHECK: 'CONNECTED',
      SUMMARY: 'DENIED',
      POWER: 'POWER CPU Power: 1234 mW\tcampione',
      PRINT: 'BUSY',
      RESULT: 'SUMMARY Linux 12 · CPU 8 · l’esito…',
      STOP: 'CLOSED',
      CODE: 'NO_ROUTE',
    };
    const expected = {
      CHECK: false, SUMMARY: true, POWER: false, PRINT: true, RESULT: false, STOP: false, CODE: true,
    };
    const log = join(tmpdir(), `qv-mcp-log-${process.pid}`);
    rmSync(log, { force: true });
    const s = await connect({
      MCP_DOUBLE_ANSWERS: Object.entries(answers).map(([w, a]) => `${w}=${a}`).join('\n'),
      MCP_DOUBLE_LOG: log,
    });
    try {
      for (const [name, , , word] of TOOLS) {
        const result = await s.client.callTool({ name, arguments: {}, _meta: { progressToken: 5 } });
        assert.deepEqual(
          result,
          { isError: expected[word], content: [{ type: 'text', text: answers[word] }] },
          name,
        );
      }
      assert.equal(readFileSync(log, 'utf8'), TOOLS.map((t) => `${t[3]}\n`).join(''));
    } finally {
      await s.close();
      rmSync(log, { force: true });
    }
    assert.equal(s.stderr(), '');
  });

  test('an unreachable session program is reported without detail', async () => {
    const s = await connect({ MCP_DOUBLE_ANSWERS: '' });
    try {
      const result = await s.client.callTool({ name: 'peer_check', arguments: {} });
      assert.deepEqual(result, { isError: true, content: [{ type: 'text', text: OFFLINE }] });
    } finally {
      await s.close();
    }
  });
}

genericTest('the server ends when the client closes its input', async () => {
  const s = await connect();
  const exited = new Promise((resolve) => {
    s.client.transport._process.once('exit', (code, signal) => resolve({ code, signal }));
  });
  await s.close();
  assert.deepEqual(await exited, { code: 0, signal: null });
});
