// Tab control as people use it, through the Quorvane extension on a tab of another origin: every
// command the bridge accepts reaches the tab (or the phone hears that it did not), every kind of
// text field takes typed text, and a new page in the shared tab keeps the share, its control and
// the pairing. Headed Chromium on a private Xvfb with the extension of the build tree; the phone is
// a separate headless browser.
import assert from 'node:assert/strict';
import {createServer} from 'node:http';
import {after, before, describe, it} from 'node:test';

import * as h from './harness.js';

const TITLE = 'Modulo di prova';

const FORM = `<!doctype html>
<html lang="it"><head><meta charset="utf-8"><title>${TITLE}</title>
<style>
  body { margin: 30px; font: 26px sans-serif; background: #f4f1e8; }
  button, input, textarea, [contenteditable], a { display: block; box-sizing: border-box; width: 60%;
    height: 70px; margin: 0 0 18px; font: inherit; }
  button { background: #2e6f95; color: white; border: 0; }
  [contenteditable] { background: white; border: 1px solid #888; }
</style></head>
<body>
<button id="buy" type="button">0</button>
<input id="mail" type="email">
<input id="amount" type="number">
<input id="secret" type="password">
<div id="notes" contenteditable="true"></div>
<a id="onward" href="/seconda">Avanti</a>
<p id="empty" style="height: 140px">Niente da scrivere qui</p>
<script>let clicks = 0; buy.onclick = () => { buy.textContent = String(++clicks); };</script>
</body></html>`;

const SECOND = `<!doctype html>
<html lang="it"><head><meta charset="utf-8"><title>${TITLE}</title>
<style>body { margin: 30px; font: 26px sans-serif; } button { width: 60%; height: 200px; font: inherit; }</style>
</head><body><button id="again" type="button">0</button>
<script>let clicks = 0; again.onclick = () => { again.textContent = String(++clicks); };</script>
</body></html>`;

function serve() {
  const server = createServer((request, response) => {
    response.setHeader('Content-Type', 'text/html; charset=utf-8');
    response.end(request.url === '/seconda' ? SECOND : FORM);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

describe('tab control as people use it', () => {
  let desktop;
  let core;
  let server;
  let browser;
  let phoneBrowser;
  let pc;
  let tab;
  let phone;

  async function pressAction() {
    await tab.bringToFront();
    const display = {DISPLAY: desktop.display};
    const found = await h.run('xdotool', ['search', '--sync', '--onlyvisible', '--name', TITLE], display);
    const window = found.trim().split('\n')[0];
    await h.run('xdotool', ['windowfocus', '--sync', window, 'key', '--clearmodifiers', 'alt+shift+q'], display);
  }

  async function tapOn(selector) {
    const point = await h.onPhone(tab, phone, selector);
    await phone.touchscreen.tap(point.x, point.y);
  }

  const answerCount = () => phone.evaluate(() => window.answers.length);

  // The answers the phone got for its inputs, from index `from` on, once none is on its way.
  async function settled(from) {
    await h.waitFor(() => phone.evaluate(() => window.inFlight === 0), 10000, 'the inputs settling');
    return phone.evaluate((from) => window.answers.slice(from), from);
  }

  async function typeText(text) {
    await phone.click('#keyboard');
    await phone.fill('#text', text);
    await phone.keyboard.press('Enter');
  }

  before(async () => {
    desktop = await h.startDesktop(1280, 1000);
    core = await h.startCore();
    server = await serve();
    browser = await h.launchDesktopBrowser({
      display: desktop.display,
      extension: true,
      args: [`--auto-select-tab-capture-source-by-title=${TITLE}`],
      viewport: {width: 1000, height: 860},
    });
    pc = browser.context.pages()[0] ?? (await browser.context.newPage());
    await pc.goto(h.PC + '/');
    tab = await browser.context.newPage();
    await tab.goto(`http://127.0.0.1:${server.address().port}/`);
    ({phone} = phoneBrowser = await h.launchPhone());
    // Counts the phone's inputs on their way, and keeps every answer the bridge gave them.
    await phone.addInitScript(() => {
      window.inFlight = 0;
      window.answers = [];
      const original = window.fetch.bind(window);
      window.fetch = async (path, options) => {
        if (path !== '/input') {
          return original(path, options);
        }
        window.inFlight += 1;
        try {
          const response = await original(path, options);
          window.answers.push({status: response.status, body: await response.clone().text()});
          return response;
        } finally {
          window.inFlight -= 1;
        }
      };
    });
  });

  after(async () => {
    await phoneBrowser?.close();
    await browser?.close();
    await core?.stop();
    await new Promise((resolve) => (server ? server.close(resolve) : resolve()));
    await desktop?.stop();
  });

  it('shares the tab with control once the extension runs on it, keeping the PC page in sight', async () => {
    await pressAction();
    assert.equal(await tab.evaluate(() => !!document.querySelector('quorvane-marker')), true,
                 'the tab shows that the phone may control it');
    assert.equal(await tab.evaluate(() => document.elementFromPoint(innerWidth - 20, innerHeight - 14)?.localName),
                 'html', 'the marker takes no taps');
    await h.pairPhone(core, phone);
    await pc.bringToFront();
    const {claim} = await h.shareAndApprove(core, pc, '#browser', {manual: true});
    assert.equal(claim.mode, 'manual');
    assert.equal(await pc.evaluate(() => document.visibilityState), 'visible',
                 'the comparison code stays in front after the tab was chosen');
    await h.waitText(phone, '#status', /^Scheda Chrome · controllo disponibile/, 15000);
    await tab.bringToFront();
    await phone.click('#mode');
    assert.equal(await h.textOf(phone, '#mode'), 'Tocco');
  });

  it('applies every tap the bridge accepted, even while the PC page’s frames come slowly', async () => {
    // Frames more than 650 ms apart, as a loaded PC gives them now and then.
    await pc.route('**/frame', async (route) => {
      await h.sleep(800);
      await route.continue().catch(() => {});  // the route may have been removed meanwhile
    });
    const from = await answerCount();
    for (let i = 0; i < 12; i += 1) {
      await tapOn('#buy');
      await h.sleep(120);
    }
    const got = await settled(from);
    await h.sleep(300);
    const accepted = got.filter((a) => a.status === 200 && a.body === 'ok').length;
    assert.ok(accepted > 0, `some taps were accepted: ${JSON.stringify(got)}`);
    assert.equal(Number(await h.textOf(tab, '#buy')), accepted,
                 `every accepted tap is a click: ${JSON.stringify(got)}`);
    await pc.unroute('**/frame');
  });

  it('types into e-mail, number, password and editable fields', async () => {
    for (const [selector, text, read] of [
      ['#mail', 'anna@esempio.it', (t) => t.inputValue('#mail')],
      ['#amount', '42', (t) => t.inputValue('#amount')],
      ['#secret', 'segreto', (t) => t.inputValue('#secret')],
      ['#notes', 'ciao è', (t) => t.evaluate(() => document.getElementById('notes').textContent)],
    ]) {
      await h.delivered(() => tapOn(selector),
                        () => tab.evaluate((s) => document.activeElement === document.querySelector(s), selector),
                        `${selector} focusing`);
      await typeText(text);
      await h.waitFor(async () => (await read(tab)) === text, 5000, `${text} in ${selector}`);
      assert.equal(await phone.locator('#typing').isVisible(), false, 'the bar closes once the text is in');
    }
  });

  it('tells the phone when typed text found no field, and keeps the text', async () => {
    let from = await answerCount();
    await tapOn('#empty');
    await settled(from);
    from = await answerCount();
    await typeText('perso?');
    const got = await settled(from);
    assert.notDeepEqual(got.at(-1), {status: 200, body: 'ok'}, 'the bridge does not answer ok');
    await h.waitText(phone, '#notice', /campo di testo/, 3000);
    assert.equal(await phone.locator('#typing').isVisible(), true, 'the bar stays open');
    assert.equal(await phone.inputValue('#text'), 'perso?', 'with its text');
    await phone.click('#close');
  });

  it('keeps control on the next page of the shared tab, and the phone paired', async () => {
    const pin = (await core.status()).pin;
    await h.delivered(() => tapOn('#onward'), async () => new URL(tab.url()).pathname === '/seconda',
                      'the link being followed');
    await tab.waitForSelector('#again');
    await h.waitText(pc, '#access', 'Controllo autorizzato · Termina per revocare', 5000);
    assert.equal(await tab.evaluate(() => !!document.querySelector('quorvane-marker')), true);
    await h.delivered(() => tapOn('#again'), async () => (await h.textOf(tab, '#again')) !== '0',
                      'a tap on the new page', 15000);
    assert.match(await h.textOf(phone, '#status'), /^Scheda Chrome · controllo disponibile/);
    const status = await core.status();
    assert.equal(status.connected, 'true');
    assert.equal(status.pin, pin, 'the PIN stays');
  });

  it('keeps the phone paired when the share ends, and only “Termina e cambia codice” changes the PIN', async () => {
    const pin = (await core.status()).pin;
    await pc.evaluate(() => document.getElementById('video').srcObject.getVideoTracks()[0].stop());
    await h.waitText(phone, '#status', 'Attendo la condivisione dal PC…', 10000);
    let status = await core.status();
    assert.equal(status.connected, 'true');
    assert.equal(status.pin, pin);
    await h.waitFor(async () => !(await pc.locator('#browser').isDisabled()), 5000, 'the share buttons');
    // The app's “Termina e cambia codice”.
    await core.line('stop');
    status = await core.until((s) => s.connected === 'false', 5000, 'the pairing ending');
    assert.notEqual(status.pin, pin);
    await h.waitFor(() => phone.locator('#pair').isVisible(), 5000, 'the phone back at the PIN form');
  });
});
