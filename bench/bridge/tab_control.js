// Tab control as a person feels it: a tap on the phone until the click lands in the shared tab,
// with the shared tab in front and behind the PC page, and the frames per second the phone sees
// for a tab. Headed Chromium on a private Xvfb shares the test page with control; the phone is a
// headless browser of its own. The baseline of the same run is one plain round trip of the phone
// page to the bridge (its /next request); with QV_TAB_BASELINE naming another QVCore (an older
// build), that program is measured in the same run as well.
//   node tab_control.js QVCORE XATOMS   — prints a Markdown section
import {performance} from 'node:perf_hooks';

import * as h from '../../tests/browser/harness.js';

const TAPS = 200;
const FPS_SECONDS = 8;
const LOST_AFTER = 1500;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.floor((sorted.length - 1) / 2)] : NaN;
};
const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))] : NaN;
};

async function measure(core) {
  process.env.QV_CORE = core;
  const desktop = await h.startDesktop(1280, 900);
  const session = await h.startCore();
  const browser = await h.launchDesktopBrowser({
    display: desktop.display,
    args: ['--auto-select-tab-capture-source-by-title=Prova touch'],
  });
  const {phone, close: closePhone} = await h.launchPhone();
  try {
    const pc = browser.context.pages()[0] ?? (await browser.context.newPage());
    await pc.goto(h.PC + '/');
    const tab = await browser.context.newPage();
    await tab.goto(h.PC + '/prova');
    // Each click's moment on the shared clock of this machine.
    await tab.evaluate(() => {
      window.clicks = [];
      document.getElementById('tap').addEventListener('click',
          () => window.clicks.push(performance.timeOrigin + performance.now()));
    });
    await phone.addInitScript(() => {
      window.lifted = [];
      // The bridge's last answer to each input (after its retries while busy).
      window.answers = [];
      const original = window.fetch.bind(window);
      window.fetch = async (path, options) => {
        const response = await original(path, options);
        if (path === '/input' && response.status !== 409) {
          window.answers.push(response.status + ' ' + (await response.clone().text()));
        }
        return response;
      };
      document.addEventListener('pointerup', () => window.lifted.push(performance.timeOrigin + performance.now()),
                                true);
    });
    await tab.bringToFront();
    await h.pairPhone(session, phone);
    await h.shareAndApprove(session, pc, '#browser', {manual: true});
    await h.waitText(phone, '#status', /^Scheda Chrome · controllo disponibile/, 20000);
    while ((await h.textOf(phone, '#mode')) !== 'Tocco') {
      await phone.click('#mode');
    }
    const frames = [];
    const roundTrips = [];
    phone.on('requestfinished', (request) => {
      if (new URL(request.url()).pathname !== '/next') {
        return;
      }
      const timing = request.timing();
      if (timing.responseEnd > 0) {
        roundTrips.push(timing.responseEnd - timing.requestStart);
      }
    });
    phone.on('response', (response) => {
      if (new URL(response.url()).pathname === '/next' &&
          (response.headers()['content-type'] || '').startsWith('image/jpeg')) {
        frames.push(performance.now());
      }
    });
    const results = {};
    for (const front of ['tab', 'pc']) {
      await (front === 'tab' ? tab : pc).bringToFront();
      await h.sleep(500);
      const from = frames.length;
      await h.sleep(FPS_SECONDS * 1000);
      const fps = (frames.length - from) / FPS_SECONDS;
      const latencies = [];
      let lost = 0;
      let told = 0;
      const why = new Map();
      for (let i = 0; i < TAPS; i += 1) {
        const before = await tab.evaluate(() => window.clicks.length);
        const liftedBefore = await phone.evaluate(() => window.lifted.length);
        const answersBefore = await phone.evaluate(() => window.answers.length);
        const point = await h.onPhone(tab, phone, '#tap');
        await phone.touchscreen.tap(point.x, point.y);
        const deadline = Date.now() + LOST_AFTER;
        let clicked = false;
        while (Date.now() < deadline) {
          if ((await tab.evaluate(() => window.clicks.length)) > before) {
            clicked = true;
            break;
          }
          await h.sleep(2);
        }
        if (clicked) {
          const at = await tab.evaluate((n) => window.clicks[n], before);
          const liftedAt = await phone.evaluate((n) => window.lifted[n], liftedBefore);
          latencies.push(at - liftedAt);
        } else {
          await h.sleep(600);
          const answer = await phone.evaluate((n) => window.answers[n] ?? 'none', answersBefore);
          if (answer === '200 ok') {
            lost += 1;  // accepted, and yet no click
          } else {
            told += 1;  // refused, and the phone said so
            why.set(answer, (why.get(answer) ?? 0) + 1);
          }
        }
        await h.sleep(40);
      }
      results[front] = {fps, median: median(latencies), p90: percentile(latencies, 0.9), lost, told,
                        why: [...why].map(([a, n]) => `${n}× ${a}`).join(', ')};
    }
    results.roundTrip = median(roundTrips);
    return results;
  } finally {
    await closePhone();
    await browser.close();
    await session.stop();
    await desktop.stop();
  }
}

const [core, xatoms] = process.argv.slice(2);
process.env.QV_XATOMS = xatoms;
const runs = [['this build', core]];
if (process.env.QV_TAB_BASELINE) {
  runs.push(['older build (QV_TAB_BASELINE)', process.env.QV_TAB_BASELINE]);
}
const rows = [];
for (const [name, program] of runs) {
  rows.push([name, await measure(program)]);
}
const ms = (v) => (Number.isFinite(v) ? v.toFixed(1) + ' ms' : '—');
const lines = [
  '',
  '### Tab control from the phone (`bench/bridge/tab_control.js`)',
  '',
  `Headed Chromium on Xvfb shares the test page with control; a second (headless) browser is the phone in`,
  `touch mode. ${TAPS} taps per case, each from the finger lifting on the phone to the click handler in the`,
  `shared tab. Lost: the bridge answered "ok" and no click came within ${LOST_AFTER} ms; refused: no click,`,
  `and the phone was told so (the bridge's answer in brackets). Frames per second the phone received over`,
  `${FPS_SECONDS} s. Baseline: the median round trip of the phone's own \`/next\` request in the same run.`,
  '',
  '| build | shared tab | tap → click, median | 90th percentile | lost | refused, phone told | ratio to one round trip | phone frames/s | goal |',
  '|---|---|---|---|---|---|---|---|---|',
];
for (const [name, r] of rows) {
  for (const front of ['tab', 'pc']) {
    const x = r[front];
    lines.push(`| ${name} | ${front === 'tab' ? 'in front' : 'behind the PC page'} | ${ms(x.median)} | ${ms(x.p90)} | ` +
               `${x.lost} of ${TAPS} | ${x.told}${x.why ? ' (' + x.why + ')' : ''} | ${(x.median / r.roundTrip).toFixed(1)} (round trip ${ms(r.roundTrip)}) | ` +
               `${x.fps.toFixed(1)} | ≤ 40 ms, none lost |`);
  }
}
console.log(lines.join('\n'));
