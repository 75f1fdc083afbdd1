// The bridge's pages in the browser's language: English where the browser puts English first,
// Italian otherwise; in English the pages still pair, refuse a wrong PIN and follow the phone.
import assert from 'node:assert/strict';
import {describe, it} from 'node:test';

import * as h from './harness.js';

const PAGES = {
  english: {
    lang: 'en', pcTitle: 'Quorvane · PC', phoneTitle: 'Quorvane · Phone',
    state: 'Waiting for the phone…', monitor: 'Share monitor', access: 'View only',
    pin: 'PIN in the app', paired: 'Paired', waiting: 'Phone waiting. Choose what to share.',
    pair: 'Pair phone', zoomIn: 'Zoom in',
    intro: 'Connect the phone to the PC with the USB cable and enter the PIN.',
    wrongPin: 'PIN not accepted · check the PIN in the Quorvane app on the PC and try again.',
    shareWaiting: 'Waiting for the PC to share…',
  },
  italian: {
    lang: 'it', pcTitle: 'Quorvane · PC', phoneTitle: 'Quorvane · Telefono',
    state: 'Attendo il telefono…', monitor: 'Condividi monitor', access: 'Solo visione',
    pin: 'PIN nell’app', paired: 'Abbinato', waiting: 'Telefono in attesa. Seleziona cosa condividere.',
    pair: 'Abbina telefono', zoomIn: 'Ingrandisci',
    intro: 'Collega il telefono al PC con il cavo USB e inserisci il PIN.',
    wrongPin: 'PIN non accettato · controlla il PIN nell’app Quorvane sul PC e riprova.',
    shareWaiting: 'Attendo la condivisione dal PC…',
  },
};

describe('pages in the browser’s language', () => {
  for (const [locale, texts] of [['en-US', PAGES.english], ['en-GB', PAGES.english],
                                 ['it-IT', PAGES.italian], ['fr-FR', PAGES.italian]]) {
    it(`${locale}: the PC and phone pages, a wrong PIN, pairing`, async () => {
      const core = await h.startCore();
      const browser = await h.launchBrowser({locale});
      try {
        const {pc, phone} = browser;
        await pc.goto(h.PC + '/');
        assert.equal(await pc.evaluate(() => document.documentElement.lang), texts.lang);
        assert.equal(await pc.title(), texts.pcTitle);
        assert.equal(await h.textOf(pc, '#state'), texts.state);
        assert.equal(await h.textOf(pc, '#monitor'), texts.monitor);
        assert.equal(await h.textOf(pc, '#access'), texts.access);
        await h.waitText(pc, '#pin', texts.pin);

        await phone.goto(h.PHONE + '/');
        assert.equal(await phone.title(), texts.phoneTitle);
        assert.equal(await h.textOf(phone, 'button[type=submit]'), texts.pair);
        assert.equal(await h.textOf(phone, '#status'), texts.intro);
        assert.equal(await phone.getAttribute('#plus', 'aria-label'), texts.zoomIn);
        const {pin} = await core.status();
        await phone.fill('#pin', pin === '00000000' ? '00000001' : '00000000');
        await phone.click('button[type=submit]');
        await h.waitText(phone, '#status', texts.wrongPin);

        await phone.fill('#pin', pin);
        await phone.click('button[type=submit]');
        await h.waitText(phone, '#status', texts.shareWaiting);
        await core.until((s) => s.connected === 'true', 5000, 'pairing');
        await h.waitText(pc, '#pin', texts.paired);
        await h.waitText(pc, '#state', texts.waiting);
        await pc.waitForFunction(() => !document.getElementById('monitor').disabled);
      } finally {
        await browser.browser.close().catch(() => {});
        await core.stop();
      }
    });
  }
});
