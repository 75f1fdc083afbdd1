// A tab share of the test page with control, end to end: phone tap → QVCore → the PC page's next
// /frame answer → BroadcastChannel → the tab script in the shared tab.
//
// Headed Chromium on a private Xvfb with its own profile, so that the browser itself hands the
// shared tab's capture handle to the PC page and tells it when the handle changes
// ("capturehandlechange"); headless Chromium, and a separate browser context, give no handle for a
// tab captured by another tab. The phone is a headless browser of its own. A tab of another
// origin, reached through the extension, is in extension.test.js.
import assert from 'node:assert/strict';
import {after, before, describe, it} from 'node:test';

import * as h from './harness.js';

const {delivered, waitFor} = h;

describe('tab share of the test page with control', () => {
  let desktop;
  let core;
  let browser;
  let phoneBrowser;
  let pc;
  let phone;
  let tab;
  let inputs;

  async function tapOn(selector) {
    const point = await h.onPhone(tab, phone, selector);
    await phone.touchscreen.tap(point.x, point.y);
  }

  before(async () => {
    desktop = await h.startDesktop(1280, 900);
    core = await h.startCore();
    browser = await h.launchDesktopBrowser({
      display: desktop.display,
      args: ['--auto-select-tab-capture-source-by-title=Prova touch'],
    });
    pc = browser.context.pages()[0] ?? (await browser.context.newPage());
    ({phone} = phoneBrowser = await h.launchPhone());
    await pc.goto(h.PC + '/');
    tab = await browser.context.newPage();
    // Only watches: the handle the tab script registers, to compare with what the PC page gets.
    await tab.addInitScript(() => {
      const devices = navigator.mediaDevices;
      const original = devices.setCaptureHandleConfig.bind(devices);
      devices.setCaptureHandleConfig = (config) => {
        window.registeredHandle = config.handle;
        return original(config);
      };
    });
    await tab.goto(h.PC + '/prova');
    // The shared tab in front, as the user has it: a still page in a window behind the PC page
    // sometimes gave its capture no first picture for many seconds on a loaded machine.
    await tab.bringToFront();
    inputs = h.recordPosts(phone, '/input');
  });

  after(async () => {
    await phoneBrowser?.close();
    await browser?.close();
    await core?.stop();
    await desktop?.stop();
  });

  it('claims control for a tab that runs the tab script', async () => {
    await h.pairPhone(core, phone);
    await pc.waitForFunction(() => !document.getElementById('browser').disabled);
    await pc.check('#allow');
    await pc.click('#browser');
    const claim = await core.until((s) => s.code !== '', 15000, 'claim');
    assert.equal(claim.kind, 'browser');
    assert.equal(claim.mode, 'manual');
    assert.equal(await h.textOf(pc, '#access'), 'Controllo richiesto · Termina per revocare');
    await core.line('approve ' + claim.code);
    await h.waitText(pc, '#access', 'Controllo autorizzato · Termina per revocare');
    await h.waitText(phone, '#status', /^Scheda Chrome · controllo disponibile$/, 15000);
    await h.waitText(pc, '#receipts', /Scheda [1-9]\d* · Monitor 0$/);
    const captured = await pc.evaluate(() => document.getElementById('video').srcObject.getVideoTracks()[0]
                                           .getCaptureHandle());
    assert.deepEqual(captured, {handle: await tab.evaluate(() => window.registeredHandle), origin: h.PC},
                     'the browser hands over the handle the test page registered');
  });

  it('clicks the test page’s button from a tap in touch mode', async () => {
    await phone.click('#mode');
    assert.equal(await h.textOf(phone, '#mode'), 'Tocco');
    const taps = () => h.textOf(tab, '#tap');
    await delivered(() => tapOn('#tap'), async () => (await taps()) === 'Tocchi ricevuti · 1', 'the first tap');
    assert.match(inputs[inputs.length - 1], /^\d+ \d+ click \d+ \d+$/);
    // Two taps in a row: the second waits (409) until the first has left with a frame.
    const count = inputs.length;
    await tapOn('#tap');
    await delivered(() => tapOn('#tap'), async () => (await taps()) === 'Tocchi ricevuti · 3', 'two more taps');
    assert.ok(inputs.length > count + 1, 'both taps were sent');
  });

  it('types into the text area through the typing bar', async () => {
    await delivered(() => tapOn('#field'), () => tab.evaluate(() => document.activeElement.id === 'field'),
                    'the field focusing');
    await delivered(async () => {
      await phone.click('#keyboard');
      await phone.fill('#text', 'ciao 😀');
      await phone.keyboard.press('Enter');
      await waitFor(async () => !(await phone.locator('#typing').isVisible()), 3000, 'the bar closing');
    }, async () => (await tab.inputValue('#field')) === 'ciao 😀', 'the text arriving');
    await phone.click('#keyboard');
    await delivered(() => phone.click('#back'), async () => (await tab.inputValue('#field')) === 'ciao ',
                    'the emoji going');
    await phone.click('#close');
  });

  it('moves only the pointer ring when dragging in mouse mode', async () => {
    await phone.click('#mode');
    assert.equal(await h.textOf(phone, '#mode'), 'Mouse');
    assert.equal(await phone.locator('#right').isVisible(), false, 'no right click on a tab');
    // The ring's place as fractions of the image (the tab's frames may change size meanwhile).
    const ring = () => phone.evaluate(() => {
      const r = document.getElementById('ring').getBoundingClientRect();
      const i = document.getElementById('image').getBoundingClientRect();
      return {x: (r.left + r.width / 2 - i.left) / i.width, y: (r.top + r.height / 2 - i.top) / i.height,
              width: i.width, height: i.height};
    });
    const before = await ring();
    const count = inputs.length;
    const from = await h.imagePoint(phone, 0.5, 0.5);
    await h.touchDrag(phone, from, {x: from.x + 60, y: from.y + 30});
    const after = await ring();
    assert.ok(Math.abs(after.x - before.x - 60 / after.width) < 0.01 &&
                  Math.abs(after.y - before.y - 30 / after.height) < 0.01,
              `the ring moved with the finger: ${JSON.stringify([before, after])}`);
    await h.sleep(200);
    assert.equal(inputs.length, count, 'no move is sent for a tab');
  });

  it('keeps the share and its control when the shared tab loads its page again', async () => {
    const first = await tab.evaluate(() => window.registeredHandle);
    await tab.reload();
    await waitFor(async () => {
      const now = await tab.evaluate(() => window.registeredHandle);
      return !!now && now !== first;
    }, 5000, 'the new page’s handle');
    while ((await h.textOf(phone, '#mode')) !== 'Tocco') {
      await phone.click('#mode');
    }
    assert.equal(await h.textOf(phone, '#mode'), 'Tocco');
    await delivered(() => tapOn('#tap'), async () => (await h.textOf(tab, '#tap')) === 'Tocchi ricevuti · 1',
                    'a tap on the new page');
    assert.match(await h.textOf(pc, '#state'), /^Ultimo fotogramma confermato \d+$/);
    assert.match(await h.textOf(phone, '#status'), /^Scheda Chrome · controllo disponibile/);
    assert.equal((await core.status()).connected, 'true');
  });
});
