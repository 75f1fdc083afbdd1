// The phone page's own behaviour on a live share with control (Chromium's synthetic 1280×720
// monitor): zoom and pan, modes, the input queue and its retries, the typing bar, the expanded
// layout and the end of control. Where the bridge's answer itself is the subject, the phone's
// requests to /input are answered by the test (page.route); everything else is the real QVCore.
import assert from 'node:assert/strict';
import {after, before, describe, it} from 'node:test';

import * as h from './harness.js';

const FAKE_MEDIA = ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream'];
const NOT_CONFIRMED = 'Comando non confermato. Controlla il PC.';

// Image and stage boxes on the phone's screen.
function geometry(phone) {
  return phone.evaluate(() => {
    const box = (id) => {
      const r = document.getElementById(id).getBoundingClientRect();
      return {left: r.left, top: r.top, width: r.width, height: r.height};
    };
    return {image: box('image'), stage: box('stage')};
  });
}

async function waitFor(predicate, timeout, what) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    if (await predicate()) {
      return;
    }
    await h.sleep(20);
  }
  throw new Error(`${what} did not happen within ${timeout} ms`);
}

async function touchPinch(phone, centre, fromDistance, toDistance, steps = 6) {
  const cdp = await phone.context().newCDPSession(phone);
  const points = (d) => [{x: centre.x - d / 2, y: centre.y, id: 1}, {x: centre.x + d / 2, y: centre.y, id: 2}];
  await cdp.send('Input.dispatchTouchEvent', {type: 'touchStart', touchPoints: points(fromDistance)});
  for (let i = 1; i <= steps; i += 1) {
    const d = fromDistance + ((toDistance - fromDistance) * i) / steps;
    await cdp.send('Input.dispatchTouchEvent', {type: 'touchMove', touchPoints: points(d)});
  }
  await cdp.send('Input.dispatchTouchEvent', {type: 'touchEnd', touchPoints: []});
  await cdp.detach();
}

// Answers the phone's /input requests from the test; `answer(route, body)` decides each.
async function routeInputs(phone, answer) {
  const seen = [];
  await phone.route('**/input', async (route) => {
    const body = route.request().postData();
    seen.push({body, at: Date.now()});
    await answer(route, body, seen.length);
  });
  return seen;
}

async function setMode(phone, name) {
  for (let i = 0; i < 3 && (await h.textOf(phone, '#mode')) !== name; i += 1) {
    await phone.click('#mode');
  }
  assert.equal(await h.textOf(phone, '#mode'), name);
}

describe('phone page on a share with control', () => {
  let core;
  let browser;
  let pc;
  let phone;

  before(async () => {
    core = await h.startCore();
    browser = await h.launchBrowser({args: FAKE_MEDIA, screen: {width: 1280, height: 720}});
    ({pc, phone} = browser);
    await pc.goto(h.PC + '/');
    await h.pairPhone(core, phone);
    await h.shareAndApprove(core, pc, '#monitor', {manual: true});
    await h.waitText(phone, '#status', /^Monitor · controllo disponibile$/, 15000);
  });

  after(async () => {
    await browser?.close();
    await core?.stop();
  });

  it('clamps zoom between 100 % and 600 % and panning to the image edges', async () => {
    const fitted = (await geometry(phone)).image.width;
    for (let i = 0; i < 6; i += 1) {
      await phone.click('#plus');
    }
    assert.equal(await h.textOf(phone, '#reset'), '600%');
    let g = await geometry(phone);
    assert.ok(Math.abs(g.image.width - fitted * 6) < 0.5, `six times the fitted width: ${g.image.width}`);
    for (let i = 0; i < 7; i += 1) {
      await phone.click('#minus');
    }
    assert.equal(await h.textOf(phone, '#reset'), '100%');
    assert.ok(Math.abs((await geometry(phone)).image.width - fitted) < 0.5);

    // At 100 % the image cannot be moved at all.
    g = await geometry(phone);
    const mid = {x: g.stage.left + g.stage.width / 2, y: g.stage.top + g.stage.height / 2};
    await h.touchDrag(phone, mid, {x: mid.x + 120, y: mid.y + 90});
    assert.deepEqual((await geometry(phone)).image, g.image);

    for (let i = 0; i < 3; i += 1) {
      await phone.click('#plus');
    }
    assert.equal(await h.textOf(phone, '#reset'), '338%');
    // Far to the right and down: the image's top left corner stops at the stage's.
    for (let i = 0; i < 3; i += 1) {
      await h.touchDrag(phone, {x: g.stage.left + 20, y: g.stage.top + 20},
                        {x: g.stage.left + g.stage.width - 20, y: g.stage.top + g.stage.height - 20});
    }
    g = await geometry(phone);
    assert.ok(Math.abs(g.image.left - g.stage.left) < 0.5, `left edge ${g.image.left} ${g.stage.left}`);
    assert.ok(Math.abs(g.image.top - g.stage.top) < 0.5, `top edge ${g.image.top} ${g.stage.top}`);
    // Far to the left and up: the bottom right corner stops at the stage's.
    for (let i = 0; i < 3; i += 1) {
      await h.touchDrag(phone, {x: g.stage.left + g.stage.width - 20, y: g.stage.top + g.stage.height - 20},
                        {x: g.stage.left + 20, y: g.stage.top + 20});
    }
    g = await geometry(phone);
    assert.ok(Math.abs(g.image.left + g.image.width - (g.stage.left + g.stage.width)) < 0.5, 'right edge');
    assert.ok(Math.abs(g.image.top + g.image.height - (g.stage.top + g.stage.height)) < 0.5, 'bottom edge');

    await phone.click('#reset');
    assert.equal(await h.textOf(phone, '#reset'), '100%');
  });

  it('keeps pan and zoom while the next frame decodes', async () => {
    for (let i = 0; i < 3; i += 1) {
      await phone.click('#plus');
    }
    let g = await geometry(phone);
    await h.touchDrag(phone, {x: g.stage.left + 20, y: g.stage.top + 20},
                      {x: g.stage.left + g.stage.width - 20, y: g.stage.top + 20});
    await h.touchDrag(phone, {x: g.stage.left + 20, y: g.stage.top + 20},
                      {x: g.stage.left + g.stage.width - 20, y: g.stage.top + 20});
    g = await geometry(phone);
    assert.ok(Math.abs(g.image.left - g.stage.left) < 0.5, 'panned to the left edge');
    // A slow swap of frames, as on a busy phone: while the next frame loads the image element
    // knows no size, and the zoom lands just then.
    await phone.evaluate(() => {
      const source = Object.getOwnPropertyDescriptor(HTMLImageElement.prototype, 'src');
      const decode = HTMLImageElement.prototype.decode;
      window.swapping = false;
      Object.defineProperty(HTMLImageElement.prototype, 'src', {
        configurable: true,
        get() {
          return source.get.call(this);
        },
        set(value) {
          window.swapping = true;
          this.removeAttribute('src');
          setTimeout(() => {
            source.set.call(this, value);
            window.swapping = false;
          }, 400);
        },
      });
      HTMLImageElement.prototype.decode = async function slowDecode() {
        while (window.swapping) {
          await new Promise((resolve) => setTimeout(resolve, 20));
        }
        return decode.call(this);
      };
      window.restoreDecode = () => {
        Object.defineProperty(HTMLImageElement.prototype, 'src', source);
        HTMLImageElement.prototype.decode = decode;
      };
    });
    await phone.waitForFunction(() => window.swapping);
    await phone.click('#plus');
    await phone.waitForFunction(() => !window.swapping);
    await phone.evaluate(() => window.restoreDecode());
    g = await geometry(phone);
    // 1.5 times about the stage's centre, from the left edge: the left edge moves a quarter of
    // the stage's width further out.
    assert.ok(Math.abs(g.image.left - (g.stage.left - g.stage.width / 4)) < 0.5,
              `zoomed about the centre from where it was: ${g.image.left}`);
    await phone.click('#reset');
  });

  it('pinches around the fingers’ midpoint', async () => {
    const before = await geometry(phone);
    const centre = {x: before.image.left + before.image.width * 0.3, y: before.image.top + before.image.height * 0.5};
    const fraction = (g) => ({
      x: (centre.x - g.image.left) / g.image.width,
      y: (centre.y - g.image.top) / g.image.height,
    });
    await touchPinch(phone, centre, 60, 120);
    const after = await geometry(phone);
    assert.equal(await h.textOf(phone, '#reset'), '200%');
    assert.ok(Math.abs(fraction(after).x - fraction(before).x) < 0.005, 'the point under the fingers stays');
    assert.ok(Math.abs(fraction(after).y - fraction(before).y) < 0.005);
    await touchPinch(phone, centre, 200, 10);
    assert.equal(await h.textOf(phone, '#reset'), '100%', 'pinching in stops at 100 %');
  });

  it('cycles reading, touch and mouse modes with their notices and buttons', async () => {
    const shown = async () => {
      const ids = ['click', 'right', 'up', 'down', 'keyboard', 'ring'];
      const visible = [];
      for (const id of ids) {
        if (await phone.locator('#' + id).isVisible()) {
          visible.push(id);
        }
      }
      return visible;
    };
    assert.equal(await h.textOf(phone, '#mode'), 'Lettura');
    assert.deepEqual(await shown(), []);
    const cases = [
      ['Tocco', 'Tocca per fare clic', 'true', ['up', 'down', 'keyboard']],
      ['Mouse', 'Tocca o trascina, poi premi Clic', 'true', ['click', 'right', 'up', 'down', 'keyboard', 'ring']],
      ['Lettura', 'Sposta e ingrandisci', 'false', []],
    ];
    for (const [name, notice, pressed, buttons] of cases) {
      await phone.click('#mode');
      assert.equal(await h.textOf(phone, '#mode'), name);
      assert.equal(await h.textOf(phone, '#notice'), notice);
      assert.equal(await phone.getAttribute('#mode', 'aria-pressed'), pressed);
      assert.deepEqual(await shown(), buttons, `buttons in mode ${name}`);
    }
  });

  it('reports an input the bridge refuses', async () => {
    // Without a display QVCore cannot inject into the monitor and refuses the input.
    await setMode(phone, 'Tocco');
    const bodies = h.recordPosts(phone, '/input');
    await phone.click('#up');
    await h.waitText(phone, '#notice', NOT_CONFIRMED);
    await h.sleep(200);
    assert.equal(bodies.length, 1, 'a refusal is not retried');
    assert.match(bodies[0], /^\d+ \d+ up 32768 32768$/);
  });

  it('sends inputs strictly one after another, at most five pending, moves never queued', async () => {
    // …and the ring's final position goes out once nothing is pending any more.
    await setMode(phone, 'Mouse');
    const held = [];
    const seen = await routeInputs(phone, (route) => {
      held.push(route);
    });
    try {
      await phone.click('#click');
      await waitFor(() => held.length === 1, 3000, 'the first input');
      // A drag while an input is pending moves the ring but sends no move.
      const g = await geometry(phone);
      const from = {x: g.image.left + g.image.width / 2, y: g.image.top + g.image.height / 2};
      await h.touchDrag(phone, from, {x: from.x + 40, y: from.y + 20});
      for (let i = 0; i < 4; i += 1) {
        await phone.click('#up');
      }
      assert.notEqual(await h.textOf(phone, '#notice'), 'Attendi il PC');
      await phone.click('#down');
      assert.equal(await h.textOf(phone, '#notice'), 'Attendi il PC');
      await h.sleep(200);
      assert.equal(held.length, 1, 'only one input is in flight');
      for (let answered = 0; answered < 5; answered += 1) {
        await waitFor(() => held.length === answered + 1, 3000, `input ${answered + 1}`);
        await h.sleep(30);
        assert.equal(held.length, answered + 1, 'the next waits for the answer to the previous');
        await held[answered].fulfill({status: 200, contentType: 'text/plain', body: 'ok'});
      }
      // With the queue empty the pointer is settled where the finger lifted, by one move.
      await waitFor(() => held.length === 6, 3000, 'the settling move');
      const ring = await phone.evaluate(() => {
        const ring = document.getElementById('ring').getBoundingClientRect();
        const image = document.getElementById('image').getBoundingClientRect();
        return [(ring.left + ring.width / 2 - image.left) / image.width, (ring.top + ring.height / 2 - image.top) / image.height];
      });
      const settling = seen[5].body.split(' ');
      assert.equal(settling[2], 'move');
      assert.ok(Math.abs(Number(settling[3]) / 65535 - ring[0]) < 0.002 &&
                    Math.abs(Number(settling[4]) / 65535 - ring[1]) < 0.002,
                `the move goes to the ring: ${seen[5].body} ${ring}`);
      await held[5].fulfill({status: 200, contentType: 'text/plain', body: 'ok'});
      await h.sleep(200);
      assert.equal(held.length, 6, 'one settling move, nothing more');
      const bodies = seen.map((s) => s.body).slice(0, 5);
      assert.equal(bodies.length, 5, `the sixth was refused: ${bodies}`);
      const sequences = bodies.map((body) => Number(body.split(' ')[0]));
      sequences.forEach((value, i) => assert.equal(value, sequences[0] + i, 'sequence numbers grow by one'));
      assert.deepEqual(bodies.map((body) => body.split(' ')[2]), ['click', 'up', 'up', 'up', 'up']);
      assert.ok(!bodies.some((body) => body.includes(' move ')), 'no move was queued behind them');
    } finally {
      await phone.unroute('**/input');
    }
  });

  it('retries an input answered 409 and gives up after 550 ms', async () => {
    await setMode(phone, 'Tocco');
    let seen = await routeInputs(phone, async (route, body, count) => {
      await route.fulfill(count <= 3 ? {status: 409, contentType: 'text/plain', body: 'busy'} :
                                       {status: 200, contentType: 'text/plain', body: 'ok'});
    });
    await phone.click('#up');
    await waitFor(() => seen.length === 4, 3000, 'three retries');
    await h.sleep(100);
    assert.equal(seen.length, 4, 'accepted: no further retry');
    assert.equal(new Set(seen.map((s) => s.body)).size, 1, 'the same body each time');
    assert.notEqual(await h.textOf(phone, '#notice'), NOT_CONFIRMED);
    await phone.unroute('**/input');

    seen = await routeInputs(phone, async (route) => {
      await route.fulfill({status: 409, contentType: 'text/plain', body: 'busy'});
    });
    await phone.click('#down');
    await h.waitText(phone, '#notice', NOT_CONFIRMED, 3000);
    const span = seen[seen.length - 1].at - seen[0].at;
    assert.ok(seen.length > 3, `retried: ${seen.length}`);
    assert.ok(span >= 400 && span < 1000, `retries stop at about 550 ms: ${span} ms`);
    assert.equal(new Set(seen.map((s) => s.body)).size, 1);
    const count = seen.length;
    await h.sleep(300);
    assert.equal(seen.length, count, 'no retry after giving up');
    await phone.unroute('**/input');
  });

  it('types through the typing bar', async () => {
    await setMode(phone, 'Tocco');
    const seen = await routeInputs(phone, async (route) => {
      await route.fulfill({status: 200, contentType: 'text/plain', body: 'ok'});
    });
    try {
      await phone.click('#keyboard');
      assert.equal(await phone.locator('#typing').isVisible(), true);
      assert.equal(await phone.locator('#up').isVisible(), false, 'the buttons hide while typing');
      assert.equal(await phone.evaluate(() => document.activeElement.id), 'text');
      assert.equal(await phone.getAttribute('#text', 'placeholder'), 'Testo da inviare');
      await phone.keyboard.type('ciao 😀');
      await phone.keyboard.press('Enter');
      await waitFor(async () => !(await phone.locator('#typing').isVisible()), 3000, 'the bar closing');
      assert.match(seen[0].body, /^\d+ \d+ text ciao 😀$/);
      assert.equal(await phone.inputValue('#text'), '');

      await phone.click('#keyboard');
      await phone.fill('#text', 'resta');
      await phone.click('#back');
      await phone.click('#enter');
      await waitFor(() => seen.length === 3, 3000, 'two keys');
      assert.deepEqual(seen.slice(1).map((s) => s.body.split(' ').slice(2).join(' ')), ['key Backspace', 'key Enter']);
      assert.equal(await phone.inputValue('#text'), 'resta', 'keys leave the field alone');
      await phone.click('#close');
      assert.equal(await phone.locator('#typing').isVisible(), false);
      assert.equal(await phone.inputValue('#text'), '');
      await phone.click('#keyboard');
      await phone.click('#send');
      await h.sleep(100);
      assert.equal(seen.length, 3, 'an empty field sends nothing');
      assert.equal(await phone.locator('#typing').isVisible(), true);
      await phone.click('#close');
    } finally {
      await phone.unroute('**/input');
    }
  });

  it('expands to the whole screen and hides the buttons in reading mode', async () => {
    await setMode(phone, 'Lettura');
    await phone.click('#expand');
    assert.equal(await h.textOf(phone, '#expand'), 'Esci da schermo intero');
    assert.equal(await phone.getAttribute('#expand', 'aria-pressed'), 'true');
    assert.equal(await phone.locator('#rotate').isVisible(), true);
    assert.equal(await phone.locator('#exit').isVisible(), false);
    const g = await geometry(phone);
    assert.deepEqual([g.stage.left, g.stage.top, g.stage.width, g.stage.height], [0, 0, 390, 844]);
    await waitFor(() => phone.evaluate(() => document.getElementById('viewer').classList.contains('quiet')),
                  5000, 'the buttons hiding');
    assert.equal(await phone.locator('#mode').isVisible(), false);
    await phone.touchscreen.tap(195, 422);
    assert.equal(await phone.locator('#mode').isVisible(), true, 'a tap shows them again');
    await phone.keyboard.press('Escape');
    assert.equal(await h.textOf(phone, '#expand'), 'Schermo intero');
    assert.equal(await phone.locator('#rotate').isVisible(), false);
    assert.equal(await phone.locator('#exit').isVisible(), true);
  });

  it('leaves full screen and rotation to the phone app when it offers window.QVDisplay', async () => {
    await phone.evaluate(() => {
      window.displayCalls = [];
      window.QVDisplay = {screen: (expanded, locked) => window.displayCalls.push([expanded, locked])};
    });
    await phone.click('#expand');
    await phone.click('#rotate');
    assert.equal(await h.textOf(phone, '#rotate'), 'Auto');
    await phone.click('#rotate');
    assert.equal(await h.textOf(phone, '#rotate'), 'Orizzontale');
    await phone.click('#rotate');
    await phone.click('#expand');
    const calls = await phone.evaluate(() => window.displayCalls);
    assert.deepEqual(calls, [[true, false], [true, true], [true, false], [true, true], [false, false]]);
    assert.equal(await phone.evaluate(() => document.fullscreenElement), null, 'no browser full screen');
    assert.equal(await h.textOf(phone, '#rotate'), 'Orizzontale', 'leaving releases the lock');
    await phone.evaluate(() => {
      delete window.QVDisplay;
    });
  });

  it('falls back to reading mode when control lapses', async () => {
    await setMode(phone, 'Mouse');
    // Holding the phone's polls for 3.5 s makes its heartbeat late: the bridge withdraws control.
    let held = null;
    await phone.route('**/next', async (route) => {
      held = (async () => {
        await h.sleep(3500);
        await route.continue();
      })();
      await held;
    });
    await waitFor(() => held !== null, 3000, 'a held poll');
    await held;
    await phone.unroute('**/next');
    await h.waitText(phone, '#status', /^Monitor · solo visione$/, 10000);
    assert.equal(await h.textOf(phone, '#mode'), 'Lettura');
    assert.equal(await phone.locator('#mode').isVisible(), false);
    assert.equal(await phone.locator('#ring').isVisible(), false);
    assert.equal(await phone.locator('#click').isVisible(), false);
  });

  it('ends the pairing when the phone switches to another app', async () => {
    const leaves = h.recordPosts(phone, '/leave');
    // Playwright keeps every page visible, so the browser's hide is played here: the document
    // reports hidden and fires the event, as when the phone switches apps.
    await phone.evaluate(() => {
      Object.defineProperty(document, 'hidden', {configurable: true, get: () => true});
      Object.defineProperty(document, 'visibilityState', {configurable: true, get: () => 'hidden'});
      document.dispatchEvent(new Event('visibilitychange'));
    });
    await h.waitText(phone, '#status', 'Sessione sospesa. Abbina di nuovo.');
    assert.equal(await phone.locator('#pair').isVisible(), true);
    await core.until((s) => s.connected === 'false', 5000, 'leave');
    assert.equal(leaves.length, 1);
  });
});
