// Pairing, claims and frames between the real PC page and phone page through the real QVCore, with
// Chromium's synthetic 1280×720 screen as the shared monitor.
import assert from 'node:assert/strict';
import {after, before, describe, it} from 'node:test';

import * as h from './harness.js';

const FAKE_MEDIA = ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'];
const REFUSED = 'Sessione non disponibile. Controlla il codice sul PC.';

function receiptsOf(text) {
  const match = /^Immagini confermate dall’avvio · Scheda (\d+) · Monitor (\d+)$/.exec(text);
  assert.ok(match, `receipts line "${text}"`);
  return {tabs: Number(match[1]), monitors: Number(match[2])};
}

async function visible(page, selector) {
  return page.locator(selector).isVisible();
}

describe('PC page and phone page through the bridge', () => {
  let core;
  let browser;
  let pc;
  let phone;

  before(async () => {
    core = await h.startCore();
    browser = await h.launchBrowser({args: FAKE_MEDIA, screen: {width: 1280, height: 720}});
    ({pc, phone} = browser);
  });

  after(async () => {
    await browser?.close();
    await core?.stop();
  });

  it('waits for a phone, refuses a wrong PIN and pairs with the right one', async () => {
    await pc.goto(h.PC + '/');
    assert.equal(await pc.title(), 'Quorvane · PC');
    assert.equal(await h.textOf(pc, '#state'), 'Attendo il telefono…');
    await h.waitText(pc, '#pin', 'PIN nell’app');
    assert.equal(await h.textOf(pc, '#receipts'), 'Immagini confermate dall’avvio · Scheda 0 · Monitor 0');
    for (const id of ['#monitor', '#browser', '#allow']) {
      assert.equal(await pc.locator(id).isDisabled(), true, `${id} while no phone is paired`);
    }

    const {pin} = await core.status();
    await phone.goto(h.PHONE + '/');
    assert.equal(await phone.title(), 'Quorvane · Telefono');
    assert.equal(await h.textOf(phone, '#status'), 'Collega il telefono al PC con il cavo USB e inserisci il PIN.');
    assert.equal(await h.textOf(phone, 'label[for=pin]'), 'PIN mostrato nell’app Quorvane sul PC');
    const wrong = pin.slice(0, 7) + String((Number(pin[7]) + 1) % 10);
    await phone.fill('#pin', wrong);
    await phone.click('button[type=submit]');
    await h.waitText(phone, '#status', 'PIN non accettato · controlla il PIN nell’app Quorvane sul PC e riprova.');
    assert.equal(await visible(phone, '#pair'), true, 'the form is back');
    assert.equal(await phone.inputValue('#pin'), '', 'the form is empty');
    assert.equal((await core.status()).connected, 'false');

    await phone.fill('#pin', pin);
    await phone.click('button[type=submit]');
    await h.waitText(phone, '#status', 'Attendo la condivisione dal PC…');
    assert.equal(await visible(phone, '#pair'), false);
    assert.equal(await visible(phone, '#exit'), true);
    assert.equal(await visible(phone, '#expand'), true);
    assert.equal(await visible(phone, '#mode'), false);
    const paired = await core.status();
    assert.equal(paired.connected, 'true');
    assert.equal(paired.pin, pin, 'a wrong attempt does not change the PIN');

    await h.waitText(pc, '#state', 'Telefono in attesa. Seleziona cosa condividere.');
    assert.equal(await h.textOf(pc, '#pin'), 'Abbinato');
    assert.equal(await pc.locator('#monitor').isDisabled(), false);
    assert.equal(await pc.locator('#allow').isDisabled(), false);
  });

  it('shows the claim code on the PC page and in the status line, then streams frames', async () => {
    await pc.click('#monitor');
    const claim = await core.until((s) => s.code !== '', 10000, 'claim');
    assert.match(claim.code, /^\d{8}$/);
    assert.equal(claim.kind, 'monitor');
    assert.equal(claim.mode, 'view');
    await h.waitText(pc, '#state', `Confronta il codice ${claim.code} nell’app Quorvane e autorizza entro 60 secondi.`);
    assert.equal(await pc.locator('#monitor').isDisabled(), true, 'busy while the claim waits');
    assert.equal(await h.textOf(pc, '#access'), 'Solo visione');

    const wrongCode = await core.line('approve ' + claim.code + ' ');
    assert.equal(wrongCode.code, claim.code, 'a trailing space does not approve');
    const approved = await core.line('approve ' + claim.code);
    assert.equal(approved.code, '', 'the approved claim leaves the status line');

    await h.waitText(phone, '#status', /^Monitor · solo visione$/, 10000);
    // The status says what is shown, without a frame counter; the number of the frame on show is
    // an attribute.
    const frameOnShow = () => phone.evaluate(() => Number(document.getElementById('status').dataset.frame));
    const frames = await frameOnShow();
    await h.waitFor(async () => (await frameOnShow()) >= frames + 4, 10000, 'four more frames');
    assert.equal(await h.textOf(phone, '#status'), 'Monitor · solo visione');
    const size = await phone.evaluate(() => {
      const image = document.getElementById('image');
      return [image.naturalWidth, image.naturalHeight, image.hidden];
    });
    assert.deepEqual(size, [1280, 720, false], 'a 1280×720 source is sent unscaled');
    for (const id of ['#minus', '#reset', '#plus']) {
      assert.equal(await visible(phone, id), true, `${id} after the first frame`);
    }
    assert.equal(await visible(phone, '#mode'), false, 'no modes without control');

    const sharing = await core.until((s) => s.surface === 'monitor' && s.seen > 0, 5000, 'seen frames');
    await h.waitText(pc, '#state', /^Ultimo fotogramma confermato \d+$/);
    const receipts = receiptsOf(await h.waitText(pc, '#receipts', (text) => receiptsOf(text).monitors > 0));
    assert.equal(receipts.tabs, 0);
    const more = await core.until((s) => s.seen > sharing.seen, 5000, 'rising seen');
    assert.ok(more.seen > sharing.seen);
  });

  it('ends the share on both pages from the PC page’s stop button', async () => {
    const before = receiptsOf(await h.textOf(pc, '#receipts')).monitors;
    const {pin} = await core.status();
    // One status answer fetched while the share still ran arrives only after the stop: the page
    // must not take its old news for the present.
    let held = null;
    let release;
    const gate = new Promise((resolve) => {
      release = resolve;
    });
    await pc.route('**/status', async (route) => {
      if (held !== null) {
        await route.continue();
        return;
      }
      held = route.fetch();
      const response = await held;
      await gate;
      await route.fulfill({response});
    });
    while (held === null) {
      await h.sleep(20);
    }
    const stale = await (await held).text();
    assert.match(stale, /^- true monitor \d+ approved \d+ \d+$/);
    await pc.click('#stop');
    assert.equal(await h.textOf(pc, '#state'), 'Sessione terminata');
    release();
    await h.sleep(300);
    await pc.unroute('**/status');
    assert.equal(await h.textOf(pc, '#state'), 'Sessione terminata');
    assert.equal(await pc.locator('#monitor').isDisabled(), true, 'the stale answer does not re-enable sharing');
    assert.equal(await h.textOf(pc, '#access'), 'Solo visione');
    assert.equal(await pc.isChecked('#allow'), false);
    assert.equal(await pc.evaluate(() => document.getElementById('video').srcObject), null);
    await h.waitText(phone, '#status', REFUSED);
    assert.equal(await visible(phone, '#pair'), true);
    assert.equal(await visible(phone, '#image'), false);
    assert.equal(await visible(phone, '#exit'), false);
    const reset = await core.until((s) => s.connected === 'false', 5000, 'reset');
    assert.notEqual(reset.pin, pin, 'stop changes the PIN');
    assert.equal(reset.surface, '0');
    await h.sleep(1000);
    assert.ok(receiptsOf(await h.textOf(pc, '#receipts')).monitors >= before, 'receipts survive the reset');
    assert.equal(await h.textOf(pc, '#state'), 'Sessione terminata', 'no phone: the stop text stays');
  });

  it('ends the share on both pages from the front-end’s stop', async () => {
    await h.pairPhone(core, phone);
    await h.shareAndApprove(core, pc, '#monitor');
    await h.waitText(phone, '#status', /^Monitor · solo visione$/, 10000);
    const stopped = await core.line('stop');
    assert.equal(stopped.connected, 'false');
    assert.equal(stopped.surface, '0');
    await h.waitText(phone, '#status', REFUSED);
    // Whichever of the PC page's two requests meets the reset first tells it.
    await h.waitText(pc, '#state', (text) => ['Sessione terminata', 'Telefono disconnesso'].includes(text));
    assert.equal(await pc.evaluate(() => document.getElementById('video').srcObject), null);
  });

  it('offers view only for a tab without the tab script, even with control asked for', async () => {
    // The synthetic tab carries no capture handle, as a tab without the extension's script.
    await h.pairPhone(core, phone);
    await pc.waitForFunction(() => !document.getElementById('browser').disabled);
    await pc.check('#allow');
    await pc.click('#browser');
    const claim = await core.until((s) => s.code !== '', 10000, 'claim');
    assert.equal(claim.kind, 'browser');
    assert.equal(claim.mode, 'view');
    assert.equal(await h.textOf(pc, '#access'), 'Sola visione · attiva l’estensione sulla scheda e riprova');
    await core.line('approve ' + claim.code);
    await h.waitText(phone, '#status', /^Scheda Chrome · solo visione$/, 10000);
    await h.waitText(pc, '#receipts', (text) => receiptsOf(text).tabs > 0);
    await pc.click('#stop');
    await h.waitText(phone, '#status', REFUSED);
  });

  it('ends the share when a frame stays over 750000 bytes at both qualities', async () => {
    await h.pairPhone(core, phone);
    await h.shareAndApprove(core, pc, '#monitor');
    await h.waitText(phone, '#status', /^Monitor · solo visione$/, 10000);
    // Chromium's encoder keeps even pure noise at 1920×1080 below the limit at quality 0.52, so
    // the oversized results are made here: every encoding comes back 760000 bytes long.
    const qualities = await pc.evaluate(() => {
      window.encoded = [];
      const original = HTMLCanvasElement.prototype.toBlob;
      HTMLCanvasElement.prototype.toBlob = function toBlob(callback, type, quality) {
        window.encoded.push(quality);
        original.call(this, (blob) => callback(blob && new Blob([blob, new Uint8Array(760000)], {type})),
                      type, quality);
      };
      return window.encoded;
    });
    assert.deepEqual(qualities, []);
    await h.waitText(pc, '#state', 'Immagine non disponibile', 5000);
    assert.deepEqual((await pc.evaluate(() => window.encoded)).slice(0, 2), [0.82, 0.52]);
    // The share is over; the phone stays paired for the next one.
    await h.waitText(phone, '#status', 'Attendo la condivisione dal PC…');
    assert.equal(await visible(phone, '#image'), false);
    assert.equal((await core.status()).connected, 'true');
    await pc.reload();
  });

  it('keeps the message of a failed share until the user acts, while the phone stays paired', async () => {
    const cases = [
      {
        message: 'Permission denied',
        button: '#monitor',
        // The capture prompt refused, as the browser reports it.
        setup: () => pc.evaluate(() => {
          navigator.mediaDevices.getDisplayMedia = () =>
            Promise.reject(new DOMException('Permission denied', 'NotAllowedError'));
        }),
      },
      {
        message: 'Sorgente diversa da quella richiesta. Ripeti l’abbinamento.',
        button: '#browser',
        // The user picked a monitor in the prompt that asked for a tab.
        setup: () => pc.evaluate(() => {
          const devices = navigator.mediaDevices;
          const original = devices.getDisplayMedia.bind(devices);
          devices.getDisplayMedia = (options) =>
            original({...options, video: {...options.video, displaySurface: 'monitor'}, monitorTypeSurfaces: 'include'});
        }),
      },
      {
        message: 'Richiesta scaduta o revocata',
        button: '#monitor',
        // The claim lapses in the bridge, which then refuses the page's /stop for it.
        setup: () => pc.route('**/*', async (route) => {
          const request = route.request();
          const path = new URL(request.url()).pathname;
          const key = request.headers()['x-key'];
          if (path === '/status' && key) {
            const response = await route.fetch();
            await route.fulfill({response, body: (await response.text()).replace(' pending ', ' none ')});
          } else if (path === '/stop') {
            await route.fulfill({status: 403, contentType: 'text/plain', body: 'Rifiutato'});
          } else {
            await route.continue();
          }
        }),
        cleanup: async () => {
          await pc.unroute('**/*');
          await core.line('stop');
        },
      },
    ];
    for (const {message, button, setup, cleanup} of cases) {
      await pc.reload();
      if ((await core.status()).connected !== 'true') {
        await h.pairPhone(core, phone);
      }
      await h.waitText(pc, '#state', 'Telefono in attesa. Seleziona cosa condividere.');
      await setup();
      await pc.click(button);
      await h.waitText(pc, '#state', message, 5000);
      // Several status polls later the reason is still there.
      await h.sleep(2000);
      assert.equal(await h.textOf(pc, '#state'), message, `${message}: still shown`);
      assert.equal((await core.status()).connected, 'true', `${message}: the phone is still paired`);
      assert.equal(await pc.locator(button).isDisabled(), false, `${message}: a new try is offered`);
      await cleanup?.();
    }
    // The user acts: a new share replaces the message.
    await pc.reload();
    await h.pairPhone(core, phone);
    await h.waitText(pc, '#state', 'Telefono in attesa. Seleziona cosa condividere.');
    await pc.evaluate(() => {
      navigator.mediaDevices.getDisplayMedia = () => Promise.reject(new DOMException('Permission denied', 'NotAllowedError'));
    });
    await pc.click('#monitor');
    await h.waitText(pc, '#state', 'Permission denied');
    await pc.reload();
    await h.waitText(pc, '#state', 'Telefono in attesa. Seleziona cosa condividere.');
    await h.shareAndApprove(core, pc, '#monitor');
    await h.waitText(pc, '#state', /^Ultimo fotogramma confermato \d+$/, 10000);
    await pc.click('#stop');
    await h.waitText(phone, '#status', REFUSED);
  });

  it('says it waits for the phone once the phone is gone', async () => {
    // A phone that leaves while nothing is shared.
    await core.line('stop');
    await pc.reload();
    await h.pairPhone(core, phone);
    await h.waitText(pc, '#state', 'Telefono in attesa. Seleziona cosa condividere.');
    await phone.click('#exit');
    await h.waitText(pc, '#pin', 'PIN nell’app');
    await h.waitText(pc, '#state', 'Attendo il telefono…', 2000);

    // A share left behind by an earlier copy of the page ends when its frames stop; the phone
    // stays paired and waits for the next share.
    await h.pairPhone(core, phone);
    await h.shareAndApprove(core, pc, '#monitor');
    await h.waitText(pc, '#state', /^Ultimo fotogramma confermato \d+$/, 10000);
    await pc.reload();
    await h.waitText(pc, '#state', /^Ultimo fotogramma confermato \d+$/, 5000);
    await h.waitText(pc, '#state', 'Telefono in attesa. Seleziona cosa condividere.', 8000);
    assert.equal(await h.textOf(pc, '#pin'), 'Abbinato');
    await h.waitText(phone, '#status', 'Attendo la condivisione dal PC…');
    await phone.click('#exit');
    await h.waitText(pc, '#pin', 'PIN nell’app');
    await h.waitText(pc, '#state', 'Attendo il telefono…', 2000);
  });

  it('names a network failure during a share in Italian, not with the browser’s words', async () => {
    await h.pairPhone(core, phone);
    await h.waitText(pc, '#state', 'Telefono in attesa. Seleziona cosa condividere.');
    // The claim's request fails in the network layer, as with a bridge that went away.
    await pc.route('**/claim', (route) => route.abort('connectionrefused'));
    try {
      await pc.click('#monitor');
      await h.waitText(pc, '#state', 'Server non raggiungibile', 5000);
      // The status polls that follow still reach the bridge and find the phone paired: the reason stays.
      await h.sleep(1000);
      assert.equal(await h.textOf(pc, '#state'), 'Server non raggiungibile');
    } finally {
      await pc.unroute('**/claim');
      // No claim reached the bridge, so the phone is still paired: the front-end ends it.
      await core.line('stop');
      await h.waitText(phone, '#status', REFUSED);
      await pc.reload();
    }
  });

  it('tells the phone it was disconnected and the PC page that the server is gone', async () => {
    await h.pairPhone(core, phone);
    await phone.click('#exit');
    assert.equal(await h.textOf(phone, '#status'), 'Disconnesso');
    await core.until((s) => s.connected === 'false', 5000, 'leave');
    await h.waitText(pc, '#pin', 'PIN nell’app');
    await core.stop();
    core = null;
    await h.waitText(pc, '#state', 'Server non raggiungibile', 5000);
    assert.equal(await h.textOf(pc, '#pin'), 'PIN nell’app');
  });
});
