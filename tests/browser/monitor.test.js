// A monitor share of a private 3840×2160 Xvfb screen with control: the phone's touches reach the
// X display through QVCore, observed by the X watcher fixture that covers the screen.
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import {after, before, describe, it} from 'node:test';

import * as h from './harness.js';

const WIDTH = 3840;
const HEIGHT = 2160;

// The X pixel that an input coordinate addresses: 0 the first and 65535 the last column (row).
const pixel = (value, size) => (value / 65535) * (size - 1);

function pointerOf(display) {
  const out = execFileSync('xdotool', ['getmouselocation', '--shell'], {env: {...process.env, DISPLAY: display}});
  const fields = Object.fromEntries(out.toString().trim().split('\n').map((line) => line.split('=')));
  return {x: Number(fields.X), y: Number(fields.Y)};
}

// Playwright reports the page's requests a little after they were made.
async function posted(bodies, count) {
  const deadline = Date.now() + 3000;
  while (bodies.length < count && Date.now() < deadline) {
    await h.sleep(20);
  }
  return bodies;
}

// Waits until nothing more has been posted for 300 ms (a move may still be on its way when a
// drag ends), at most 3 s.
async function settled(bodies) {
  const deadline = Date.now() + 3000;
  let seen = -1;
  while (bodies.length !== seen && Date.now() < deadline) {
    seen = bodies.length;
    await h.sleep(300);
  }
}

function near(actual, expected, what) {
  assert.ok(Math.abs(actual - expected) <= 1, `${what}: ${actual} is not within 1 px of ${expected}`);
}

describe('monitor share with control', () => {
  let xvfb;
  let watcher;
  let core;
  let browser;
  let pc;
  let phone;
  let inputs;
  const answers = [];

  before(async () => {
    xvfb = await h.startXvfb(WIDTH, HEIGHT);
    watcher = await h.startWatcher(xvfb.display);
    core = await h.startCore({display: xvfb.display});
    browser = await h.launchBrowser({
      display: xvfb.display,
      args: ['--auto-select-desktop-capture-source=Entire'],
      screen: {width: WIDTH, height: HEIGHT},
    });
    ({pc, phone} = browser);
    inputs = h.recordPosts(phone, '/input');
    phone.on('response', (response) => {
      if (new URL(response.url()).pathname === '/input') {
        answers.push(response.status());
      }
    });
  });

  after(async () => {
    await browser?.close();
    await core?.stop();
    await watcher?.stop();
    await xvfb?.stop();
  });

  it('sends the 4K screen at 1920×1080 once control is approved', async () => {
    await pc.goto(h.PC + '/');
    await h.pairPhone(core, phone);
    await pc.waitForFunction(() => !document.getElementById('monitor').disabled);
    await pc.check('#allow');
    await pc.click('#monitor');
    const claim = await core.until((s) => s.code !== '', 15000, 'claim');
    assert.equal(claim.kind, 'monitor');
    assert.equal(claim.mode, 'manual');
    assert.equal(await h.textOf(pc, '#access'), 'Controllo richiesto · Termina per revocare');
    await core.line('approve ' + claim.code);
    await h.waitText(pc, '#access', 'Controllo autorizzato · Termina per revocare');
    await h.waitText(phone, '#status', /^Monitor · controllo disponibile$/, 15000);
    const size = await phone.evaluate(() => {
      const image = document.getElementById('image');
      return [image.naturalWidth, image.naturalHeight];
    });
    assert.deepEqual(size, [1920, 1080]);
    assert.equal(await h.textOf(phone, '#mode'), 'Lettura');
    assert.equal(await phone.locator('#mode').isVisible(), true);
  });

  it('turns a tap on the image centre in touch mode into a click at the screen centre', async () => {
    await phone.click('#expand');
    assert.equal(await h.textOf(phone, '#expand'), 'Esci da schermo intero');
    await phone.click('#mode');
    assert.equal(await h.textOf(phone, '#mode'), 'Tocco');
    assert.equal(await h.textOf(phone, '#notice'), 'Tocca per fare clic');
    assert.equal(await phone.locator('#click').isVisible(), false, 'no Clic button in touch mode');

    const centre = await h.imagePoint(phone, 0.5, 0.5);
    inputs.length = 0;
    await phone.touchscreen.tap(centre.x, centre.y);
    const press = await watcher.lines.until((line) => line.startsWith('press '), 5000).catch((error) => {
      throw new Error(`${error.message}: sent ${JSON.stringify(inputs)}, answered ${JSON.stringify(answers)}, ` +
                      `X pointer at ${JSON.stringify(pointerOf(xvfb.display))}`);
    });
    const [, button, x, y] = press.split(' ').map(Number);
    assert.equal(button, 1);
    near(x, pixel(32768, WIDTH), 'x');
    near(y, pixel(32768, HEIGHT), 'y');
    await posted(inputs, 1);
    assert.equal(inputs.length, 1);
    assert.match(inputs[0], /^1 \d+ click 32768 32768$/);
  });

  it('moves the X pointer by dragging in mouse mode and clicks where the ring is', async () => {
    await phone.click('#mode');
    assert.equal(await h.textOf(phone, '#mode'), 'Mouse');
    assert.equal(await h.textOf(phone, '#notice'), 'Tocca o trascina, poi premi Clic');
    for (const id of ['#click', '#right', '#up', '#down', '#keyboard', '#ring']) {
      assert.equal(await phone.locator(id).isVisible(), true, `${id} in mouse mode on a monitor`);
    }
    const box = await phone.locator('#image').boundingBox();
    const from = {x: box.x + box.width * 0.5, y: box.y + box.height * 0.5};
    // A quarter of the image width to the left and a quarter of its height up.
    const to = {x: from.x - box.width * 0.25, y: from.y - box.height * 0.25};
    inputs.length = 0;
    await h.touchDrag(phone, from, to, 10);
    const cursor = await phone.evaluate(() => {
      const ring = document.getElementById('ring').getBoundingClientRect();
      const image = document.getElementById('image').getBoundingClientRect();
      return {
        x: (ring.left + ring.width / 2 - image.left) / image.width,
        y: (ring.top + ring.height / 2 - image.top) / image.height,
      };
    });
    assert.ok(Math.abs(cursor.x - 0.25) < 0.01 && Math.abs(cursor.y - 0.25) < 0.01,
              `the ring follows the finger: ${JSON.stringify(cursor)}`);
    await posted(inputs, 1);
    assert.ok(inputs.length > 0 && inputs.every((body) => / move \d+ \d+$/.test(body)),
              `moves sent: ${inputs}`);
    // Moves are never queued: whatever was sent, the last one reached the screen or was skipped
    // while another was in flight; the Clic button sends the ring's position in any case.
    await settled(inputs);
    inputs.length = 0;
    await phone.click('#click');
    const press = await watcher.lines.until((line) => line.startsWith('press '), 5000);
    const [, button, x, y] = press.split(' ').map(Number);
    assert.equal(button, 1);
    await posted(inputs, 1);
    const sent = inputs[0].split(' ');
    assert.equal(sent[2], 'click');
    near(x, pixel(Number(sent[3]), WIDTH), 'x');
    near(y, pixel(Number(sent[4]), HEIGHT), 'y');
    near(x, WIDTH * 0.25, 'x near a quarter of the screen');
    const pointer = pointerOf(xvfb.display);
    near(pointer.x, x, 'pointer x');

    await phone.click('#right');
    const right = await watcher.lines.until((line) => line.startsWith('press '), 5000);
    assert.equal(Number(right.split(' ')[1]), 3, 'Destro presses the right button');
  });

  it('puts the X pointer where the ring is when the finger lifts, also when the PC answers slowly', async () => {
    assert.equal(await h.textOf(phone, '#mode'), 'Mouse');
    // A slow round trip: most moves of a quick drag find one still in flight and are skipped.
    await phone.route('**/input', async (route) => {
      await h.sleep(150);
      await route.continue();
    });
    try {
      const box = await phone.locator('#image').boundingBox();
      const from = {x: box.x + box.width * 0.3, y: box.y + box.height * 0.3};
      const to = {x: box.x + box.width * 0.7, y: box.y + box.height * 0.6};
      inputs.length = 0;
      await h.touchDrag(phone, from, to, 12);
      const ring = await phone.evaluate(() => {
        const ring = document.getElementById('ring').getBoundingClientRect();
        const image = document.getElementById('image').getBoundingClientRect();
        return {
          x: (ring.left + ring.width / 2 - image.left) / image.width,
          y: (ring.top + ring.height / 2 - image.top) / image.height,
        };
      });
      const target = {x: pixel(Math.round(ring.x * 65535), WIDTH), y: pixel(Math.round(ring.y * 65535), HEIGHT)};
      const deadline = Date.now() + 3000;
      let pointer = pointerOf(xvfb.display);
      while ((Math.abs(pointer.x - target.x) > 2 || Math.abs(pointer.y - target.y) > 2) && Date.now() < deadline) {
        await h.sleep(50);
        pointer = pointerOf(xvfb.display);
      }
      near(pointer.x, target.x, `pointer x after the drag (sent ${inputs.join(', ')})`);
      near(pointer.y, target.y, 'pointer y after the drag');
      assert.ok(inputs.length < 12, `moves were skipped on the way: ${inputs.length}`);
    } finally {
      await phone.unroute('**/input');
    }
  });

  it('re-encodes a screen full of noise at the lower quality and keeps it flowing', async () => {
    const sizes = [];
    phone.on('response', async (response) => {
      if (response.headers()['content-type'] === 'image/jpeg') {
        sizes.push((await response.body().catch(() => Buffer.alloc(0))).length);
      }
    });
    await watcher.draw('noise');
    // Noise at 1920×1080 does not fit in 750000 bytes at quality 0.82; at 0.52 it does. The phone
    // receives exactly the bytes the PC page posted.
    const deadline = Date.now() + 10000;
    while (!sizes.some((size) => size > 300000) && Date.now() < deadline) {
      await h.sleep(100);
    }
    assert.ok(sizes.some((size) => size > 300000), `noisy frames were sent: ${sizes}`);
    const {seen} = await core.status();
    await core.until((s) => s.seen >= seen + 3, 10000, 'noisy frames confirmed');
    assert.ok(sizes.every((size) => size <= 750000), `every frame within the limit: ${sizes}`);
    assert.match(await h.textOf(pc, '#state'), /^Ultimo fotogramma confermato \d+$/);
    await watcher.draw('pattern');
  });
});
