// The technician's AI client: the official MCP SDK client drives `QVCore --peer-mcp` inside the
// technician's network namespace and HOME, while this script plays the customer at the consent
// dialog on the customer's display with xdotool. Prints one "ok: …" or "FAILED: …" line per check
// and exits with the number of failed checks.
//   node mcp_flow.mjs requests    peer_check, peer_summary approved, peer_summary refused
//   node mcp_flow.mjs disconnect  peer_disconnect
//   node mcp_flow.mjs result      peer_result answers QV_EXPECT_RESULT
// Environment: QV_CORE (the QVCore program; or QV_MCP_CONFIG, an MCP client configuration file
// whose server "quorvane" names the command and its arguments), QV_NS (the technician's namespace), QV_HOME (the
// technician's HOME), QV_CUSTOMER_NS and QV_CUSTOMER_DISPLAY (the customer's namespace and display), and for the summary the customer's facts:
// QV_EXPECT_VERSION, QV_EXPECT_CPUS, QV_EXPECT_RAM, QV_EXPECT_DISK_TOTAL.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const env = process.env;
let failed = 0;
function check(name, expected, actual) {
  if (expected === actual) {
    console.log(`ok: ${name}`);
  } else {
    console.log(`FAILED: ${name}\n  expected: ${expected}\n  actual:   ${actual}`);
    failed += 1;
  }
}

function passThrough() {
  const out = {};
  for (const name of ['ASAN_OPTIONS', 'LSAN_OPTIONS', 'UBSAN_OPTIONS']) {
    if (env[name]) out[name] = env[name];
  }
  return out;
}

// The server as the client's configuration names it, or QVCore --peer-mcp.
function server() {
  if (!env.QV_MCP_CONFIG) return [env.QV_CORE, '--peer-mcp'];
  const entry = JSON.parse(readFileSync(env.QV_MCP_CONFIG, 'utf8')).mcpServers.quorvane;
  return [entry.command, ...(entry.args ?? [])];
}

async function connect() {
  const transport = new StdioClientTransport({
    command: 'ip',
    args: ['netns', 'exec', env.QV_NS, ...server()],
    env: { PATH: env.PATH, HOME: env.QV_HOME, ...passThrough() },
    stderr: 'pipe',
  });
  let stderr = '';
  transport.stderr.on('data', (chunk) => { stderr += chunk; });
  const client = new Client({ name: 'quorvane-e2e', version: '1.0.0' });
  await client.connect(transport);
  return { client, stderr: () => stderr };
}

async function call(client, name) {
  const r = await client.callTool({ name, arguments: {} });
  return { error: r.isError === true, text: r.content?.[0]?.text };
}

// peer_result until it answers something other than "PENDING".
async function outcome(client, seconds = 30) {
  const deadline = Date.now() + seconds * 1000;
  let r;
  do {
    r = await call(client, 'peer_result');
    if (r.text !== 'PENDING') return r;
    await sleep(200);
  } while (Date.now() < deadline);
  return r;
}

// xdotool inside the customer's namespace, where its display's socket is.
function onCustomer(args, timeoutMs = 20000) {
  return execFileSync('ip', ['netns', 'exec', env.QV_CUSTOMER_NS, '/usr/bin/xdotool', ...args], {
    env: { ...env, DISPLAY: env.QV_CUSTOMER_DISPLAY },
    timeout: timeoutMs,
    encoding: 'utf8',
  });
}

const DIALOG = 'Richiesta del tecnico';

// The consent dialogs visible on the customer's display.
function dialogs() {
  try {
    return onCustomer(['search', '--onlyvisible', '--name', DIALOG], 5000).split('\n').filter(Boolean);
  } catch {
    return [];  // xdotool search exits 1 when nothing matches
  }
}

// Waits for the one consent dialog on the customer's display, focuses it, types the keys and
// waits until it has gone, so that a later request never meets this dialog again.
async function answerDialog(keys, seconds = 20) {
  const deadline = Date.now() + seconds * 1000;
  while (Date.now() < deadline) {
    const ids = dialogs();
    if (ids.length === 1) {
      try {
        onCustomer(['windowfocus', '--sync', ids[0]], 5000);
        for (const k of keys) onCustomer(['key', '--delay', '50', k], 5000);
        while (Date.now() < deadline) {
          if (!dialogs().includes(ids[0])) return true;
          await sleep(100);
        }
        return false;
      } catch {
        // the window went away under us: look again
      }
    }
    await sleep(100);
  }
  try {
    const all = onCustomer(['search', '--onlyvisible', '--name', ''], 5000).split('\n').filter(Boolean);
    console.log(`  visible windows on the customer display: ${all.map((w) => `${w} "${onCustomer(['getwindowname', w], 5000).trim()}"`).join(', ')}`);
  } catch {
    console.log('  no visible window on the customer display');
  }
  return false;
}

function escapeRe(s) {
  return s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

async function requests() {
  const s = await connect();
  try {
    let r = await call(s.client, 'peer_check');
    check('peer_check is queued', 'PENDING', r.text);
    r = await outcome(s.client);
    check('peer_check outcome', 'READY macOS 1.0', r.text);
    check('peer_check outcome is no error', false, r.error);

    r = await call(s.client, 'peer_summary');
    check('peer_summary is queued', 'PENDING', r.text);
    check('peer_summary waits for the customer', 'PENDING', (await call(s.client, 'peer_result')).text);
    check('summary dialog on the customer display approved', true, await answerDialog(['Tab', 'space']));
    r = await outcome(s.client);
    // The real summary of the customer's computer, as the technician's side stores it.
    const shape = new RegExp(
      `^macOS ${escapeRe(env.QV_EXPECT_VERSION)} · ${env.QV_EXPECT_CPUS} CPU · (\\d+)\\.(\\d)% · ` +
        `RAM ${env.QV_EXPECT_RAM} MiB · disco libero (\\d+)/${env.QV_EXPECT_DISK_TOTAL} MiB · ` +
        'CUPS (attivo|su richiesta|n\\.d\\.)$',
    );
    const m = shape.exec(r.text ?? '');
    check('summary text of the customer computer', true, m !== null);
    if (!m) console.log(`  text: ${r.text}\n  shape: ${shape}`);
    if (m) {
      check('summary load within 100 %', true, Number(m[1]) * 10 + Number(m[2]) <= 1000);
      check('summary free disk within the total', true, Number(m[3]) <= Number(env.QV_EXPECT_DISK_TOTAL));
    }
    check('summary outcome is no error', false, r.error);

    r = await call(s.client, 'peer_summary');
    check('second peer_summary is queued', 'PENDING', r.text);
    check('summary dialog refused with Return', true, await answerDialog(['Return']));
    r = await outcome(s.client);
    check('refused summary', 'DENIED', r.text);
    check('refused summary is an error', true, r.error);
  } finally {
    await s.client.close();
  }
  check('no standard error from the MCP server', '', s.stderr());
}

async function disconnect() {
  const s = await connect();
  try {
    const r = await call(s.client, 'peer_disconnect');
    check('peer_disconnect', 'CLOSED', r.text);
    check('peer_disconnect is no error', false, r.error);
  } finally {
    await s.client.close();
  }
}

async function result() {
  const s = await connect();
  try {
    check('peer_result', env.QV_EXPECT_RESULT, (await call(s.client, 'peer_result')).text);
  } finally {
    await s.client.close();
  }
}

try {
  if (process.argv[2] === 'requests') await requests();
  else if (process.argv[2] === 'result') await result();
  else if (process.argv[2] === 'disconnect') await disconnect();
  else check('known step', 'requests, disconnect or result', process.argv[2]);
} catch (e) {
  check('MCP client run', 'no exception', String(e?.stack ?? e));
}
process.exit(failed);
