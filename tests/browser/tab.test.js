// A tab share of the test page with control, end to end: phone tap → QVCore → the PC page's next
// /frame answer → BroadcastChannel → the tab script in the shared tab.
//
// Chromium (headless, and headed on Xvfb alike) returns no capture handle for a tab captured by
// another tab here, so the browser's part of the handle exchange is played by a small relay in the
// PC context: the shared tab announces the configuration it registers, and the PC page's
// MediaStreamTrack.getCaptureHandle answers with it (and fires "capturehandlechange" when it
// changes). Everything the pages do with the handle is their own code.
import assert from 'node:assert/strict';
import {after, before, describe, it} from 'node:test';

import * as h from './harness.js';

const REFUSED = 'Sessione non disponibile. Controlla il codice sul PC.';

function captureHandleRelay() {
  const relay = new BroadcastChannel('test-capture-handles');
  if (location.pathname === '/prova') {
    let last = null;
    const devices = navigator.mediaDevices;
    const original = devices.setCaptureHandleConfig.bind(devices);
    devices.setCaptureHandleConfig = (config) => {
      original(config);
      last = {handle: config.handle, origin: location.origin};
      window.announcedHandle = config.handle;
      relay.postMessage(last);
    };
    relay.onmessage = (event) => {
      if (event.data === 'ask' && last) {
        relay.postMessage(last);
      }
    };
  } else if (location.pathname === '/') {
    let current = null;
    const tracks = new Set();
    relay.onmessage = (event) => {
      if (!event.data || typeof event.data !== 'object') {
        return;
      }
      const changed = current !== null && current.handle !== event.data.handle;
      current = event.data;
      if (changed) {
        for (const track of tracks) {
          track.dispatchEvent(new Event('capturehandlechange'));
        }
      }
    };
    relay.postMessage('ask');
    MediaStreamTrack.prototype.getCaptureHandle = function getCaptureHandle() {
      if (this.kind !== 'video' || this.getSettings().displaySurface !== 'browser') {
        return null;
      }
      tracks.add(this);
      // A test may make the tab appear to come from another origin (window.exposedOrigin).
      return current ? {...current, ...(window.exposedOrigin ? {origin: window.exposedOrigin} : {})} : null;
    };
  }
}

async function waitFor(predicate, timeout, what) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    if (await predicate()) {
      return;
    }
    await h.sleep(25);
  }
  throw new Error(`${what} did not happen within ${timeout} ms`);
}

// The bridge drops a parked tab input that the PC page's next frame does not collect within
// 650 ms, by design, and on a heavily loaded machine the PC page's frames can be that slow (or a
// tap take longer than a tap). An input whose effect has not shown well after that is therefore
// sent once more, at most twice; an effect that never comes fails the test.
async function delivered(send, effect, what) {
  for (let attempt = 1; attempt <= 3; attempt += 1) {
    await send();
    try {
      await waitFor(effect, 2500, what);
      return;
    } catch (error) {
      if (attempt === 3) {
        throw error;
      }
    }
  }
}

describe('tab share of the test page with control', () => {
  let core;
  let browser;
  let pc;
  let phone;
  let tab;
  let inputs;

  // Where an element of the shared tab shows on the phone's screen.
  async function onPhone(selector) {
    const [fx, fy] = await tab.evaluate((selector) => {
      const box = document.querySelector(selector).getBoundingClientRect();
      return [(box.left + box.width / 2) / innerWidth, (box.top + box.height / 2) / innerHeight];
    }, selector);
    return h.imagePoint(phone, fx, fy);
  }

  async function tapOn(selector) {
    const point = await onPhone(selector);
    await phone.touchscreen.tap(point.x, point.y);
  }

  before(async () => {
    core = await h.startCore();
    browser = await h.launchBrowser({args: ['--auto-select-tab-capture-source-by-title=Prova touch']});
    ({pc, phone} = browser);
    await pc.context().addInitScript(captureHandleRelay);
    await pc.goto(h.PC + '/');
    tab = await pc.context().newPage();
    await tab.goto(h.PC + '/prova');
    await pc.bringToFront();
    inputs = h.recordPosts(phone, '/input');
  });

  after(async () => {
    await browser?.close();
    await core?.stop();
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
    await h.waitText(phone, '#status', /^Scheda Chrome · controllo disponibile · \d+$/, 15000);
    await h.waitText(pc, '#receipts', /Scheda [1-9]\d* · Monitor 0$/);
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

  it('ends the share when the shared tab loads another document', async () => {
    await tab.reload();
    await h.waitText(pc, '#state', (text) => ['Documento cambiato', 'Scheda cambiata'].includes(text), 5000);
    await h.waitText(phone, '#status', REFUSED, 5000);
    assert.equal((await core.status()).connected, 'false');
  });

  it('hands the commands for a tab of another origin to the extension through a window message', async () => {
    await pc.evaluate(() => {
      window.exposedOrigin = 'http://shop.example';
      window.relayed = [];
      window.addEventListener('message', (event) => window.relayed.push({data: event.data, origin: event.origin}));
    });
    await h.pairPhone(core, phone);
    await h.shareAndApprove(core, pc, '#browser', {manual: true});
    await h.waitText(pc, '#access', 'Controllo autorizzato · Termina per revocare');
    await h.waitText(phone, '#status', /^Scheda Chrome · controllo disponibile · \d+$/, 15000);
    await phone.click('#mode');
    const relayed = () => pc.evaluate(() => window.relayed);
    await delivered(() => tapOn('#tap'), async () => (await relayed()).length > 0, 'the window message');
    const [message] = await relayed();
    assert.equal(message.origin, h.PC);
    assert.deepEqual(Object.keys(message.data).sort(), ['command', 'handle', 'type']);
    assert.equal(message.data.type, 'qv-touch');
    assert.equal(message.data.handle, await tab.evaluate(() => window.announcedHandle));
    assert.match(message.data.command, /^click \d+ \d+$/);
    assert.equal(await h.textOf(tab, '#tap'), 'Tocchi ricevuti · 0', 'nothing reaches the tab by the channel');
    await pc.click('#stop');
  });
});
