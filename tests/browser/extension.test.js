// Tab control of a tab of another origin through the Quorvane extension, end to end and with
// nothing played by the test: headed Chromium on a private Xvfb with the extension of the build
// tree loaded, its toolbar action (through the action's keyboard shortcut, as a user would press
// it) injecting the tab script, the browser's own capture-handle exchange between the shared tab
// and the PC page, and the extension relaying the PC page's window messages to the tab. The phone
// is a separate headless browser, as a real phone is another device.
import assert from 'node:assert/strict';
import {createServer} from 'node:http';
import {after, before, describe, it} from 'node:test';

import * as h from './harness.js';

const SHOP_TITLE = 'Negozio di prova';

const SHOP = `<!doctype html>
<html lang="it"><head><meta charset="utf-8"><title>${SHOP_TITLE}</title>
<style>
  body { margin: 40px; font: 28px sans-serif; background: #f4f1e8; }
  button, textarea { display: block; box-sizing: border-box; width: 70%; margin: 0 0 30px; font: inherit; }
  button { height: 160px; background: #2e6f95; color: white; border: 0; border-radius: 16px; }
  textarea { height: 220px; }
</style></head>
<body>
<button id="buy" type="button">0</button>
<textarea id="note"></textarea>
<script>let clicks = 0; buy.onclick = () => { buy.textContent = String(++clicks); };</script>
</body></html>`;

const OTHER = '<!doctype html><html lang="it"><head><meta charset="utf-8"><title>Altra origine</title></head>' +
    '<body><p>Un’altra origine</p></body></html>';

function serve(body) {
  const server = createServer((request, response) => {
    response.setHeader('Content-Type', 'text/html; charset=utf-8');
    response.end(body);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

describe('tab control of another origin through the extension', () => {
  let desktop;
  let core;
  let shopServer;
  let otherServer;
  let shopOrigin;
  let browser;
  let phoneBrowser;
  let pc;
  let shop;
  let phone;
  let handle;

  // The toolbar action's shortcut, pressed in the browser window while it shows `page`.
  async function pressAction(page = shop, title = SHOP_TITLE) {
    await page.bringToFront();
    const display = {DISPLAY: desktop.display};
    const found = await h.run('xdotool', ['search', '--sync', '--onlyvisible', '--name', title], display);
    const window = found.trim().split('\n')[0];
    await h.run('xdotool', ['windowfocus', '--sync', window, 'key', '--clearmodifiers', 'alt+shift+q'], display);
  }

  async function activeTab() {
    const [{id}] = await browser.extension.evaluate(() => chrome.tabs.query({active: true, lastFocusedWindow: true}));
    return id;
  }

  // The extension sees no titles or addresses (it has no "tabs" permission): the shop's tab is
  // the active one of its window right after it opened.
  let shopTab;

  async function badge(tabId = shopTab) {
    return browser.extension.evaluate(async (tabId) => [await chrome.action.getBadgeText({tabId}),
                                                        await chrome.action.getTitle({tabId})], tabId);
  }

  async function capturedHandle() {
    return pc.evaluate(() => {
      const track = document.getElementById('video').srcObject?.getVideoTracks()[0];
      return track ? track.getCaptureHandle() : null;
    });
  }

  const clicks = () => h.textOf(shop, '#buy');

  // Posts a message from `page`'s own window as the PC page does for a tab of another origin.
  async function postFrom(page, message) {
    await page.evaluate((message) => window.postMessage(message, '*'), message);
  }

  async function share() {
    await h.pairPhone(core, phone);
    const {claim} = await h.shareAndApprove(core, pc, '#browser', {manual: true});
    assert.equal(claim.kind, 'browser');
    assert.equal(claim.mode, 'manual', 'the tab’s capture handle allows control');
    await h.waitText(pc, '#access', 'Controllo autorizzato · Termina per revocare');
    await h.waitText(phone, '#status', /^Scheda Chrome · controllo disponibile$/, 15000);
    const captured = await capturedHandle();
    assert.equal(captured.origin, shopOrigin, 'the handle exposes the shop’s origin');
    assert.match(captured.handle, /^qv-[a-f0-9-]{36}$/);
    return captured.handle;
  }

  before(async () => {
    desktop = await h.startDesktop(1280, 900);
    core = await h.startCore();
    shopServer = await serve(SHOP);
    otherServer = await serve(OTHER);
    shopOrigin = `http://127.0.0.1:${shopServer.address().port}`;
    browser = await h.launchDesktopBrowser({
      display: desktop.display,
      extension: true,
      args: [`--auto-select-tab-capture-source-by-title=${SHOP_TITLE}`],
    });
    pc = browser.context.pages()[0] ?? (await browser.context.newPage());
    await pc.goto(h.PC + '/');
    shop = await browser.context.newPage();
    await shop.goto(shopOrigin + '/');
    await shop.bringToFront();
    shopTab = await activeTab();
    ({phone} = phoneBrowser = await h.launchPhone());
  });

  after(async () => {
    await phoneBrowser?.close();
    await browser?.close();
    await core?.stop();
    await new Promise((resolve) => (shopServer ? shopServer.close(resolve) : resolve()));
    await new Promise((resolve) => (otherServer ? otherServer.close(resolve) : resolve()));
    await desktop?.stop();
  });

  it('enables control on the tab from the toolbar action and shares it with its real capture handle', async () => {
    assert.deepEqual(await badge(), ['', 'Quorvane · attiva il controllo su questa scheda']);
    await pressAction();
    await h.waitFor(async () => (await badge())[0] === '✓', 5000, 'the action’s badge');
    assert.deepEqual(await badge(), ['✓', 'Quorvane · controllo attivo su questa scheda']);
    handle = await share();
  });

  it('clicks the tab’s button from a tap in touch mode, through the PC page’s window message', async () => {
    await pc.evaluate(() => {
      window.relayed = [];
      window.addEventListener('message', (event) => window.relayed.push({data: event.data, origin: event.origin}));
    });
    await phone.click('#mode');
    assert.equal(await h.textOf(phone, '#mode'), 'Tocco');
    await h.delivered(async () => {
      const point = await h.onPhone(shop, phone, '#buy');
      await phone.touchscreen.tap(point.x, point.y);
    }, async () => (await clicks()) === '1', 'the click on the shop’s button');
    const [message] = await pc.evaluate(() => window.relayed);
    assert.equal(message.origin, h.PC);
    assert.deepEqual(Object.keys(message.data).sort(), ['command', 'handle', 'type']);
    assert.equal(message.data.type, 'qv-touch');
    assert.equal(message.data.handle, handle);
    assert.match(message.data.command, /^click \d+ \d+$/);
  });

  it('types the typing bar’s text into the text area, and Backspace takes a whole emoji', async () => {
    await h.delivered(async () => {
      const point = await h.onPhone(shop, phone, '#note');
      await phone.touchscreen.tap(point.x, point.y);
    }, () => shop.evaluate(() => document.activeElement.id === 'note'), 'the text area focusing');
    await h.delivered(async () => {
      await phone.click('#keyboard');
      await phone.fill('#text', 'ciao 😀');
      await phone.keyboard.press('Enter');
      await h.waitFor(async () => !(await phone.locator('#typing').isVisible()), 3000, 'the bar closing');
    }, async () => (await shop.inputValue('#note')) === 'ciao 😀', 'the text arriving');
    await phone.click('#keyboard');
    await h.delivered(() => phone.click('#back'), async () => (await shop.inputValue('#note')) === 'ciao ',
                      'the emoji going');
    await phone.click('#close');
    assert.equal(await shop.inputValue('#note'), 'ciao ', 'Backspace took the emoji and nothing more');
  });

  it('lets no page but the PC page reach the shared tab', async () => {
    const click = await h.commandAt(shop, 'click', '#buy');
    const message = {type: 'qv-touch', handle, command: click};
    const other = await browser.context.newPage();
    await other.goto(`http://127.0.0.1:${otherServer.address().port}/`);
    const prova = await browser.context.newPage();
    await prova.goto(h.PC + '/prova');
    const before = await clicks();
    // Another origin, the bridge's own test page (same origin, not the PC page) and the shared
    // tab's own document: their window messages reach no extension code, and no page can message
    // the extension directly.
    for (const page of [other, prova, shop]) {
      await postFrom(page, message);
      assert.equal(await page.evaluate(() => typeof globalThis.chrome?.runtime?.sendMessage), 'undefined',
                   `${page.url()} has no way to message the extension`);
    }
    await h.sleep(600);
    assert.equal(await clicks(), before, 'nothing reached the shared tab');
    // The same message from the PC page does arrive: the path is open, just not to them.
    await postFrom(pc, message);
    await h.waitFor(async () => Number(await clicks()) === Number(before) + 1, 3000, 'the PC page’s message');
    // So does the PC page opened with a fragment in its address: still the PC page.
    const marked = await browser.context.newPage();
    await marked.goto(h.PC + '/#scheda');
    await postFrom(marked, message);
    await h.waitFor(async () => Number(await clicks()) === Number(before) + 2, 3000, 'the message of /#scheda');
    await marked.close();
    // The extension passes on only the message shape the PC page sends.
    await postFrom(pc, {...message, extra: true});
    await postFrom(pc, {...message, type: 'qv-other'});
    await postFrom(pc, JSON.stringify(message));
    await h.sleep(600);
    assert.equal(Number(await clicks()), Number(before) + 2, 'other shapes are dropped');
    await other.close();
    await prova.close();
  });

  it('replaces the earlier copy of the tab script when the action is used again', async () => {
    const first = handle;
    await pressAction();
    // The new copy registers a new handle: the browser tells the PC page, which goes on with it.
    await h.waitFor(async () => (await capturedHandle())?.handle !== first, 5000, 'the new handle');
    handle = (await capturedHandle()).handle;
    assert.match(handle, /^qv-[a-f0-9-]{36}$/);
    assert.match(await h.textOf(pc, '#state'), /^Ultimo fotogramma confermato \d+$/);
    const click = await h.commandAt(shop, 'click', '#buy');
    const before = Number(await clicks());
    // The earlier copy ran its clean-up: its handle no longer clicks anything.
    await postFrom(pc, {type: 'qv-touch', handle: first, command: click});
    await h.sleep(600);
    assert.equal(Number(await clicks()), before, 'the earlier copy is quiet');
    await postFrom(pc, {type: 'qv-touch', handle, command: click});
    await h.waitFor(async () => Number(await clicks()) === before + 1, 3000, 'the new copy’s click');
    await h.sleep(300);
    assert.equal(Number(await clicks()), before + 1, 'one click, not one per copy');
  });

  it('says so on a page the browser keeps for itself, and offers control again after a new page loads', async () => {
    const page = await browser.context.newPage();
    await page.goto('chrome://version');
    await pressAction(page, await page.title());
    const tabId = await activeTab();
    assert.notEqual(tabId, shopTab);
    await h.waitFor(async () => (await badge(tabId))[0] === '!', 5000, 'the refusal badge');
    assert.deepEqual(await badge(tabId), ['!', 'Quorvane · questa scheda non si può controllare']);
    await page.goto(`http://127.0.0.1:${otherServer.address().port}/`);
    await h.waitFor(async () => (await badge(tabId))[0] === '', 5000, 'the badge going');
    assert.deepEqual(await badge(tabId), ['', 'Quorvane · attiva il controllo su questa scheda']);
    assert.deepEqual(await badge(), ['✓', 'Quorvane · controllo attivo su questa scheda'], 'the shop keeps its own');
    await page.close();
  });

  it('ends the share when the shared tab is closed', async () => {
    await shop.close();
    await h.waitText(pc, '#state', (text) => ['Sessione terminata', 'Sorgente interrotta'].includes(text), 5000);
    // The phone stays paired for the next share.
    await h.waitText(phone, '#status', 'Attendo la condivisione dal PC…', 5000);
    assert.equal((await core.status()).connected, 'true');
    assert.equal(await pc.evaluate(() => document.getElementById('video').srcObject), null);
  });
});

describe('the extension in the browser’s language', () => {
  const cases = [
    {locale: 'it-IT', title: 'Quorvane · attiva il controllo su questa scheda'},
    {locale: 'en-US', title: 'Quorvane · turn on control of this tab'},
    {locale: 'fr-FR', title: 'Quorvane · attiva il controllo su questa scheda'},
  ];
  for (const {locale, title} of cases) {
    it(`${locale}: the toolbar action’s title`, async () => {
      const desktop = await h.startDesktop(800, 600);
      const browser = await h.launchDesktopBrowser({display: desktop.display, extension: true, locale});
      try {
        const page = browser.context.pages()[0] ?? (await browser.context.newPage());
        await page.goto('about:blank');
        assert.equal(await browser.extension.evaluate(() => chrome.action.getTitle({})), title);
      } finally {
        await browser.close();
        await desktop.stop();
      }
    });
  }
});
