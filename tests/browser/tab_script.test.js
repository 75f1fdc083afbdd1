// The tab script on its own: the test page served by QVCore with a few extra fields, and the
// commands posted straight on the BroadcastChannel named after the tab's capture handle, as the PC
// page does; then the same script in another origin, where the browser extension's message
// listener delivers the commands (the extension's chrome.runtime is a test double here).
import assert from 'node:assert/strict';
import {after, before, beforeEach, describe, it} from 'node:test';

import * as h from './harness.js';

// Records the capture handle configuration the tab script registers.
function recordHandle() {
  window.handleConfigs = [];
  const devices = navigator.mediaDevices;
  if (devices) {
    const original = devices.setCaptureHandleConfig.bind(devices);
    devices.setCaptureHandleConfig = (config) => {
      window.handleConfigs.push(config);
      return original(config);
    };
  }
}

const FIXTURE = `
  <input id="line" type="text">
  <input id="short" type="text" maxlength="6">
  <input id="secret" type="password">
  <input id="mail" type="email">
  <input id="amount" type="number">
  <input id="marks" type="text">
  <div id="notes" contenteditable="true" style="min-height: 40px"></div>
  <input id="check" type="checkbox">
  <textarea id="fixed" readonly>fisso</textarea>
  <iframe id="frame" style="width: 300px; height: 60px"></iframe>
  <div id="list" style="height: 120px; overflow-y: auto"><div style="height: 2000px">righe</div></div>
  <div style="height: 3000px"></div>`;

describe('tab script on the test page', () => {
  let core;
  let browser;
  let tab;
  let handle;

  // Posts one command as the PC page does and lets the channel deliver it; resolves with the tab
  // script's answer (whether it applied the command), or null when none came.
  async function post(command, to = handle, type = 'qv-touch') {
    return tab.evaluate(async ({command, to, type}) => {
      const channel = new BroadcastChannel(to);
      let answer = null;
      channel.addEventListener('message', (event) => {
        answer = event.data;
      });
      channel.postMessage({type, handle: to, command});
      await new Promise((resolve) => setTimeout(resolve, 60));
      channel.close();
      return answer;
    }, {command, to, type});
  }

  const at = (verb, selector) => h.commandAt(tab, verb, selector);

  const value = (selector) => tab.inputValue(selector);

  before(async () => {
    core = await h.startCore();
    browser = await h.launchBrowser();
    tab = browser.pc;
    await tab.setViewportSize({width: 1000, height: 1500});
    await tab.context().addInitScript(recordHandle);
  });

  after(async () => {
    await browser?.close();
    await core?.stop();
  });

  beforeEach(async () => {
    await tab.goto(h.PC + '/prova');
    await tab.evaluate((fixture) => {
      document.body.insertAdjacentHTML('beforeend', fixture);
      window.inputEvents = 0;
      document.addEventListener('input', () => {
        window.inputEvents += 1;
      });
    }, FIXTURE);
    const configs = await tab.evaluate(() => window.handleConfigs);
    assert.equal(configs.length, 1);
    handle = configs[0].handle;
  });

  it('is the test page with its button, text area and a registered capture handle', async () => {
    assert.equal(await tab.title(), 'Quorvane · Prova touch');
    assert.equal(await h.textOf(tab, 'h1'), 'Prova touch');
    assert.equal(await h.textOf(tab, '#tap'), 'Tocchi ricevuti · 0');
    assert.equal(await tab.getAttribute('#field', 'placeholder'), 'Tocca qui e scrivi dal telefono');
    assert.match(handle, /^qv-[a-f0-9-]{36}$/);
    const [config] = await tab.evaluate(() => window.handleConfigs);
    assert.deepEqual(config, {handle, exposeOrigin: true, permittedOrigins: ['http://127.0.0.1:39380']});
  });

  it('clicks what lies under the command’s point', async () => {
    await post(await at('click', '#tap'));
    assert.equal(await h.textOf(tab, '#tap'), 'Tocchi ricevuti · 1');
    await post(await at('click', '#tap'));
    assert.equal(await h.textOf(tab, '#tap'), 'Tocchi ricevuti · 2');
    await post(await at('click', '#check'));
    assert.equal(await tab.isChecked('#check'), true);
  });

  it('ignores other handles, other message types and the commands it does not apply', async () => {
    const click = await at('click', '#tap');
    await post(click, 'qv-00000000-0000-4000-8000-000000000000');
    await post(click, handle, 'qv-other');
    for (const verb of ['move', 'right']) {
      await post(await at(verb, '#tap'));
    }
    await post('drag 1 2 3 4');
    assert.equal(await h.textOf(tab, '#tap'), 'Tocchi ricevuti · 0');
  });

  it('types only into the field that its own click selected', async () => {
    // Focused by the user, not by a command: no text.
    await tab.focus('#field');
    await post('text prima');
    assert.equal(await value('#field'), '');

    await post(await at('click', '#field'));
    await post('text ciao 😀');
    assert.equal(await value('#field'), 'ciao 😀');
    assert.equal(await tab.evaluate(() => document.getElementById('field').selectionStart), 'ciao 😀'.length);
    await post('key Backspace');
    assert.equal(await value('#field'), 'ciao ', 'the whole emoji goes');
    await post('key Enter');
    await post('text  a capo ');
    assert.equal(await value('#field'), 'ciao \n a capo ');
    assert.equal(await tab.evaluate(() => window.inputEvents), 4, 'one input event per change');

    // The selection is replaced, and deleted by Backspace.
    await tab.evaluate(() => document.getElementById('field').setSelectionRange(0, 4));
    await post('text CIAO');
    assert.equal(await value('#field'), 'CIAO \n a capo ');
    await tab.evaluate(() => document.getElementById('field').setSelectionRange(4, 14));
    await post('key Backspace');
    assert.equal(await value('#field'), 'CIAO');
    await post('key Escape');
    assert.equal(await value('#field'), 'CIAO', 'other keys do nothing');

    // A click elsewhere forgets the field.
    await post(await at('click', '#tap'));
    await tab.focus('#field');
    await post('text dopo');
    assert.equal(await value('#field'), 'CIAO');
  });

  it('respects the field’s kind, maximum length and read-only state', async () => {
    const cases = [
      // [field, commands, expected value]
      ['#line', ['text uno', 'key Enter', 'text  due'], 'uno due'],
      ['#short', ['text abc', 'text defg', 'text def'], 'abcdef'],
      ['#secret', ['text segreto', 'key Backspace'], 'segret'],
      ['#fixed', ['text no', 'key Backspace'], 'fisso'],
      // No selection in these: text goes on at the end, a number field keeps what it cannot take.
      ['#mail', ['text anna@', 'text esempio.it', 'key Backspace'], 'anna@esempio.i'],
      ['#amount', ['text 4', 'text 2', 'text x'], '42'],
      // Backspace takes one whole character: a letter with its combining accent, an emoji with
      // its skin tone, a flag.
      ['#marks', ['text cafe\u0301', 'key Backspace', 'text 👍🏽', 'key Backspace', 'text 🇮🇹', 'key Backspace'], 'caf'],
    ];
    for (const [field, commands, expected] of cases) {
      await post(await at('click', field));
      for (const command of commands) {
        await post(command);
      }
      assert.equal(await value(field), expected, `${field} after ${commands.join(', ')}`);
    }
  });

  it('types into an editable area at its caret', async () => {
    await post(await at('click', '#notes'));
    for (const command of ['text ciao', 'text  è', 'key Backspace', 'text e\u0301', 'key Backspace', 'text 😀']) {
      await post(command);
    }
    assert.equal(await tab.evaluate(() => document.getElementById('notes').textContent), 'ciao 😀');
    assert.ok(await tab.evaluate(() => window.inputEvents) >= 6, 'the page heard every change');
  });

  it('answers each command with whether it applied it', async () => {
    const applied = async (command) => (await post(command))?.applied;
    assert.deepEqual(await post(await at('click', '#line')),
                     {type: 'qv-applied', handle, command: await at('click', '#line'), applied: true});
    assert.equal(await applied('text sì'), true);
    assert.equal(await applied('key Tab'), false, 'a key it does not type');
    assert.equal(await applied(await at('click', '#fixed')), true);
    assert.equal(await applied('text no'), false, 'a read-only field');
    assert.equal(await applied(await at('click', '#short')), true);
    assert.equal(await applied('text abcdefg'), false, 'over the maximum length');
    assert.equal(await applied('move 1 1'), false, 'a command a tab has no use for');
    assert.equal(await post('text x', 'qv-00000000-0000-0000-0000-000000000000'), null,
                 'another handle gets no answer');
  });

  it('scrolls the nearest scrollable box, or the page', async () => {
    const scroll = () => tab.evaluate(() => [document.getElementById('list').scrollTop, Math.round(scrollY)]);
    await post(await at('down', '#list'));
    assert.deepEqual(await scroll(), [220, 0]);
    await post(await at('up', '#list'));
    assert.deepEqual(await scroll(), [0, 0]);
    await post(await at('down', '#tap'));
    assert.deepEqual(await scroll(), [0, 220]);
    await post('up 100 100');
    assert.deepEqual(await scroll(), [0, 0]);
  });

  it('does nothing inside a frame', async () => {
    await tab.evaluate(() => document.getElementById('frame').scrollIntoView());
    await tab.evaluate(() => {
      window.frameClicks = 0;
      document.getElementById('frame').addEventListener('click', () => {
        window.frameClicks += 1;
      });
    });
    await post(await at('click', '#frame'));
    assert.equal(await tab.evaluate(() => window.frameClicks), 0);
    assert.notEqual(await tab.evaluate(() => document.activeElement.id), 'frame');
  });

  it('stops when the page is left', async () => {
    const click = await at('click', '#tap');
    await tab.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pagehide', {persisted: false})));
    await post(click);
    assert.equal(await h.textOf(tab, '#tap'), 'Tocchi ricevuti · 0');
  });
});

describe('tab script injected into another origin', () => {
  let core;
  let browser;
  let page;
  let script;

  // The extension's side: the listeners the tab script registers, and delivery to them.
  function fakeExtension() {
    window.extensionListeners = [];
    window.chrome = window.chrome || {};
    window.chrome.runtime = {
      onMessage: {
        addListener: (listener) => window.extensionListeners.push(listener),
        removeListener: (listener) => {
          window.extensionListeners = window.extensionListeners.filter((l) => l !== listener);
        },
      },
    };
  }

  async function inject() {
    return page.evaluate((source) => (0, eval)(source), script);
  }

  async function deliver(handle, command) {
    await page.evaluate(({handle, command}) => {
      for (const listener of window.extensionListeners) {
        listener({type: 'qv-touch', handle, command}, {id: 'extension'}, () => {});
      }
    }, {handle, command});
  }

  before(async () => {
    core = await h.startCore();
    script = await (await fetch(h.PC + '/page.js')).text();
    browser = await h.launchBrowser();
    page = browser.pc;
    await page.context().addInitScript(fakeExtension);
    await page.context().route('http://shop.example/**', (route) => route.fulfill({
      contentType: 'text/html; charset=utf-8',
      body: '<!doctype html><title>Negozio</title><button id="buy" style="width:300px;height:120px">0</button>' +
          '<script>let n = 0; buy.onclick = () => { buy.textContent = String(++n); };</script>',
    }));
  });

  after(async () => {
    await browser?.close();
    await core?.stop();
  });

  it('listens through the extension and replaces an earlier copy of itself', async () => {
    await page.goto('http://shop.example/');
    const first = await inject();
    // No secure context here: no media devices and no randomUUID, still a well-formed handle.
    assert.match(first, /^qv-[a-f0-9]{8}-[a-f0-9]{4}-4[a-f0-9]{3}-[89ab][a-f0-9]{3}-[a-f0-9]{12}$/);
    assert.equal(await page.evaluate(() => window.extensionListeners.length), 1);
    const click = await h.commandAt(page, 'click', '#buy');
    await deliver(first, click);
    assert.equal(await h.textOf(page, '#buy'), '1');

    const second = await inject();
    assert.notEqual(second, first);
    assert.equal(await page.evaluate(() => window.extensionListeners.length), 1, 'the old listener is gone');
    assert.equal(await page.evaluate(() => typeof window.qvCleanup), 'function');
    await deliver(first, click);
    assert.equal(await h.textOf(page, '#buy'), '1', 'the old handle no longer works');
    await deliver(second, click);
    assert.equal(await h.textOf(page, '#buy'), '2');

    await page.evaluate(() => window.qvCleanup());
    assert.equal(await page.evaluate(() => window.extensionListeners.length), 0);
  });
});
