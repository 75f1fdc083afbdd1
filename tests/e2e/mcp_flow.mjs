// The technician's AI client: the official MCP SDK client drives `QVCore --peer-mcp` inside the
// technician's network namespace and HOME, while this script plays the customer at the consent
// dialog on the customer's display with xdotool. Prints one "ok: …" or "FAILED: …" line per check
// and exits with the number of failed checks.
//   node mcp_flow.mjs requests    peer_check, peer_summary approved, peer_summary refused
//   node mcp_flow.mjs disconnect  peer_disconnect
// Environment: QV_CORE (the QVCore program), QV_NS (the technician's namespace), QV_HOME (the
// technician's HOME), QV_CUSTOMER_DISPLAY, and for the summary the customer's facts:
// QV_EXPECT_VERSION, QV_EXPECT_CPUS, QV_EXPECT_RAM, QV_EXPECT_DISK_TOTAL.
import { execFileSync } from 'node:child_process';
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

async function connect() {
  const transport = new StdioClientTransport({
    command: 'ip',
    args: ['netns', 'exec', env.QV_NS, env.QV_CORE, '--peer-mcp'],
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

function onCustomer(args, timeoutMs = 20000) {
  return execFileSync('/usr/bin/xdotool', args, {
    env: { ...env, DISPLAY: env.QV_CUSTOMER_DISPLAY },
    timeout: timeoutMs,
    encoding: 'utf8',
  });
}

// Finds the consent dialog on the customer's display, focuses it and types the keys.
function answerDialog(keys) {
  try {
    const ids = onCustomer(['search', '--sync', '--onlyvisible', '--name', 'Richiesta del computer abbinato']);
    const id = ids.split('\n')[0];
    onCustomer(['windowfocus', '--sync', id]);
    for (const k of keys) onCustomer(['key', '--delay', '50', k]);
    return true;
  } catch (e) {
    return false;
  }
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
    check('summary dialog on the customer display approved', true, answerDialog(['Tab', 'space']));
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
    check('summary dialog refused with Return', true, answerDialog(['Return']));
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

try {
  if (process.argv[2] === 'requests') await requests();
  else if (process.argv[2] === 'disconnect') await disconnect();
  else check('known step', 'requests or disconnect', process.argv[2]);
} catch (e) {
  check('MCP client run', 'no exception', String(e?.stack ?? e));
}
process.exit(failed);
