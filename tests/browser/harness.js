// Shared pieces of the browser tests: the real QVCore driven through its front-end lines, a private
// Xvfb, the X input watcher fixture and Chromium through playwright-core. Every process started here
// is stopped by its own PID.
import {execFile, spawn} from 'node:child_process';
import {mkdtempSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {createInterface} from 'node:readline';
import {chromium} from 'playwright-core';

export const PC = 'http://127.0.0.1:39380';
export const PHONE = 'http://127.0.0.1:39381';

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function required(name) {
  const value = process.env[name];
  if (!value) {
    throw new Error(`${name} is not set (the CTest entry sets it)`);
  }
  return value;
}

// Lines of a child's stream, awaited one by one with a time-out.
class Lines {
  constructor(stream) {
    this.queue = [];
    this.waiters = [];
    this.closed = false;
    const reader = createInterface({input: stream});
    reader.on('line', (line) => {
      const waiter = this.waiters.shift();
      if (waiter) {
        waiter.resolve(line);
      } else {
        this.queue.push(line);
      }
    });
    reader.on('close', () => {
      this.closed = true;
      for (const waiter of this.waiters.splice(0)) {
        waiter.reject(new Error('stream closed'));
      }
    });
  }

  next(timeout = 5000) {
    if (this.queue.length) {
      return Promise.resolve(this.queue.shift());
    }
    if (this.closed) {
      return Promise.reject(new Error('stream closed'));
    }
    return new Promise((resolve, reject) => {
      const waiter = {resolve, reject};
      const timer = setTimeout(() => {
        this.waiters.splice(this.waiters.indexOf(waiter), 1);
        reject(new Error(`no line within ${timeout} ms`));
      }, timeout);
      waiter.resolve = (line) => {
        clearTimeout(timer);
        resolve(line);
      };
      waiter.reject = (error) => {
        clearTimeout(timer);
        reject(error);
      };
      this.waiters.push(waiter);
    });
  }

  async until(predicate, timeout = 5000) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const line = await this.next(Math.max(1, deadline - Date.now()));
      if (predicate(line)) {
        return line;
      }
    }
  }
}

function exited(child, timeout) {
  if (child.exitCode !== null || child.signalCode !== null) {
    return Promise.resolve(true);
  }
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), timeout);
    child.once('exit', () => {
      clearTimeout(timer);
      resolve(true);
    });
  });
}

async function stopChild(child, timeout = 3000) {
  if (!(await exited(child, timeout))) {
    try {
      process.kill(child.pid, 'SIGKILL');
    } catch (error) {
      // Already gone.
    }
    await exited(child, 2000);
  }
}

// The bridge status field of a status line: "PIN CONNECTED SURFACE SEEN CLAIM".
export function bridgeStatus(line) {
  const [bridge] = line.split('\t');
  const [pin, connected, surface, seen, code = '', kind = '', mode = ''] = bridge.split(' ');
  return {pin, connected, surface, seen: Number(seen), code, kind, mode, line};
}

// QVCore in its default mode with a temporary HOME; `line` writes one front-end line and returns
// the status line printed for it. Stopped by closing its standard input.
export async function startCore({display} = {}) {
  const home = mkdtempSync(join(tmpdir(), 'qv-browser-'));
  const env = {...process.env, HOME: home};
  delete env.DISPLAY;
  if (display) {
    env.DISPLAY = display;
  }
  const child = spawn(required('QV_CORE'), [], {
    env,
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  let errors = '';
  child.stderr.on('data', (chunk) => {
    errors += chunk;
  });
  const lines = new Lines(child.stdout);
  const core = {
    child,
    async line(text) {
      child.stdin.write(text + '\n');
      try {
        return bridgeStatus(await lines.next(5000));
      } catch (error) {
        throw new Error(`QVCore gave no status line for "${text}": ${error.message} ${errors}`);
      }
    },
    status() {
      return core.line('');
    },
    // Refreshes the status line until `predicate` holds for it.
    async until(predicate, timeout = 10000, what = 'status') {
      const deadline = Date.now() + timeout;
      let last;
      while (Date.now() < deadline) {
        last = await core.status();
        if (predicate(last)) {
          return last;
        }
        await sleep(100);
      }
      throw new Error(`${what} never came; last status line: ${last && last.line}`);
    },
    async stop() {
      child.stdin.end();
      await stopChild(child);
      rmSync(home, {recursive: true, force: true});
    },
  };
  await core.status();
  return core;
}

// A private Xvfb; the display number comes back through -displayfd.
export async function startXvfb(width, height) {
  const child = spawn('Xvfb', ['-displayfd', '3', '-noreset', '-nolisten', 'tcp', '-screen', '0',
                               `${width}x${height}x24`],
                      {stdio: ['ignore', 'ignore', 'ignore', 'pipe']});
  const number = await new Lines(child.stdio[3]).next(10000);
  return {
    display: `:${number.trim()}`,
    async stop() {
      child.kill('SIGTERM');
      await stopChild(child);
    },
  };
}

// The atoms a window manager would have interned. Headed Chromium's capture code looks some of them
// up without creating them and dies with BadAtom on a bare Xvfb; interned first, a tab captured by
// another tab gives its real capture handle.
const WINDOW_MANAGER_ATOMS = ['WM_STATE', '_ICC_PROFILE', '_NET_WM_STATE', '_NET_WM_STATE_HIDDEN',
                              '_NET_WM_WINDOW_TYPE', '_NET_WM_WINDOW_TYPE_NORMAL', '_NET_ACTIVE_WINDOW',
                              '_NET_CLIENT_LIST', '_NET_CLIENT_LIST_STACKING', '_NET_FRAME_EXTENTS',
                              '_NET_WM_NAME', '_NET_WM_PID', '_MOTIF_WM_HINTS', 'UTF8_STRING'];

export function run(program, args, env = {}) {
  return new Promise((resolve, reject) => {
    execFile(program, args, {env: {...process.env, ...env}, timeout: 10000}, (error, stdout, stderr) => {
      if (error) {
        reject(new Error(`${program} ${args.join(' ')}: ${error.message} ${stderr}`));
      } else {
        resolve(stdout);
      }
    });
  });
}

// A private Xvfb for headed Chromium, with the window manager's atoms in place.
export async function startDesktop(width, height) {
  const xvfb = await startXvfb(width, height);
  try {
    await run(required('QV_XATOMS'), WINDOW_MANAGER_ATOMS, {DISPLAY: xvfb.display});
  } catch (error) {
    await xvfb.stop();
    throw error;
  }
  return xvfb;
}

// The fixture that covers the X screen and reports button presses.
export async function startWatcher(display) {
  const child = spawn(required('QV_XWATCH'), [], {
    env: {...process.env, DISPLAY: display},
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const lines = new Lines(child.stdout);
  const ready = await lines.until((line) => line.startsWith('ready '), 10000);
  const [, width, height] = ready.split(' ').map(Number);
  return {
    width,
    height,
    lines,
    async draw(picture) {
      child.stdin.write(picture + '\n');
      await lines.until((line) => line === `drawn ${picture}`, 10000);
    },
    async stop() {
      child.stdin.end();
      await stopChild(child);
    },
  };
}

const BASE_ARGS = [
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--disable-features=Translate,MediaRouter,OptimizationHints',
];

// Chromium from Debian (Playwright gives it a fresh temporary profile), with a PC context and a
// phone context: touch emulation on a phone-sized screen.
// `locale` is the browser's language: the pages' texts follow it (Italian unless it is English).
export async function launchBrowser({args = [], display, headless = true, screen, locale = 'it-IT'} = {}) {
  const env = {...process.env};
  if (display) {
    env.DISPLAY = display;
  } else {
    delete env.DISPLAY;
  }
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    // Chromium's sandbox cannot run as root; everyone else keeps it.
    chromiumSandbox: process.getuid() !== 0,
    headless,
    args: [...BASE_ARGS, ...args],
    env,
  });
  // The PC context reports the screen it runs on (headless Chromium sizes a monitor capture to it).
  const pcContext = await browser.newContext({viewport: {width: 1000, height: 800}, locale, ...(screen ? {screen} : {})});
  const phoneContext = await browser.newContext({
    locale,
    viewport: {width: 390, height: 844},
    deviceScaleFactor: 3,
    isMobile: true,
    hasTouch: true,
  });
  return {
    browser,
    pc: await pcContext.newPage(),
    phone: await phoneContext.newPage(),
    async close() {
      await browser.close().catch(() => {});
    },
  };
}

// Headed Chromium on `display` in a fresh persistent profile: the browser's own profile, where a
// tab captured by another tab hands over its capture handle (in the separate contexts that
// launchBrowser makes, getCaptureHandle stays null) and where extensions load. With `extension`
// the Quorvane extension of the build tree is loaded and `extension` is its service worker.
export async function launchDesktopBrowser({display, args = [], extension = false,
                                            viewport = {width: 1000, height: 700}, locale = 'it-IT'}) {
  const profile = mkdtempSync(join(tmpdir(), 'qv-profile-'));
  const folder = extension ? required('QV_EXTENSION') : '';
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: '/usr/bin/chromium',
      chromiumSandbox: process.getuid() !== 0,
      headless: false,
      args: [...BASE_ARGS,
             ...(extension ? [`--disable-extensions-except=${folder}`, `--load-extension=${folder}`] : []),
             ...args],
      // Chromium takes its own language, which an extension follows, from the environment;
      // `locale` is what pages see.
      env: {...process.env, DISPLAY: display, LANG: `${locale.replace('-', '_')}.UTF-8`,
            LANGUAGE: locale.replace('-', '_')},
      viewport,
      locale,
    });
  } catch (error) {
    rmSync(profile, {recursive: true, force: true});
    throw error;
  }
  const worker = !extension ? null :
      context.serviceWorkers()[0] ?? await context.waitForEvent('serviceworker', {timeout: 15000});
  return {
    context,
    extension: worker,
    async close() {
      await context.close().catch(() => {});
      rmSync(profile, {recursive: true, force: true});
    },
  };
}

// A phone on its own (headless) browser, as the real phone is another device.
export async function launchPhone({locale = 'it-IT'} = {}) {
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    chromiumSandbox: process.getuid() !== 0,
    headless: true,
    args: BASE_ARGS,
    env: Object.fromEntries(Object.entries(process.env).filter(([name]) => name !== 'DISPLAY')),
  });
  const context = await browser.newContext({
    locale,
    viewport: {width: 390, height: 844},
    deviceScaleFactor: 3,
    isMobile: true,
    hasTouch: true,
  });
  return {
    phone: await context.newPage(),
    async close() {
      await browser.close().catch(() => {});
    },
  };
}

// Collects the bodies the page posts to `path`.
export function recordPosts(page, path) {
  const bodies = [];
  page.on('request', (request) => {
    if (request.method() === 'POST' && new URL(request.url()).pathname === path) {
      bodies.push(request.postData());
    }
  });
  return bodies;
}

export async function textOf(page, selector) {
  return (await page.locator(selector).textContent()) ?? '';
}

// Waits until the element's text satisfies `predicate` (a string means equality).
export async function waitText(page, selector, predicate, timeout = 10000) {
  const test = typeof predicate === 'string' ? (text) => text === predicate :
      predicate instanceof RegExp                ? (text) => predicate.test(text) :
                                                   predicate;
  const deadline = Date.now() + timeout;
  let text = '';
  while (Date.now() < deadline) {
    text = await textOf(page, selector);
    if (test(text)) {
      return text;
    }
    await sleep(50);
  }
  throw new Error(`${selector} kept the text "${text}", expected ${predicate}`);
}

// Pairs the phone page with the PIN of the status line.
export async function pairPhone(core, phone) {
  const {pin} = await core.status();
  await phone.goto(PHONE + '/');
  await phone.fill('#pin', pin);
  await phone.click('button[type=submit]');
  await waitText(phone, '#status', 'Attendo la condivisione dal PC…');
  await core.until((s) => s.connected === 'true', 5000, 'pairing');
}

// Starts a share from the PC page and approves its claim through the front-end line.
export async function shareAndApprove(core, pc, button, {manual = false} = {}) {
  await pc.waitForFunction(() => !document.getElementById('monitor').disabled);
  if (manual) {
    await pc.check('#allow');
  }
  await pc.click(button);
  const claim = await core.until((s) => s.code !== '', 15000, 'claim');
  await waitText(pc, '#state', `Confronta il codice ${claim.code} nell’app Quorvane e autorizza entro 60 secondi.`);
  const approved = await core.line('approve ' + claim.code);
  return {claim, approved};
}

// Where the centre of `fraction` of the phone's image lies on the phone's screen.
export async function imagePoint(phone, fx, fy) {
  const box = await phone.locator('#image').boundingBox();
  return {x: box.x + fx * box.width, y: box.y + fy * box.height};
}

// A touch drag through CDP: finger down at `from`, `steps` moves to `to`, finger up.
export async function touchDrag(phone, from, to, steps = 8) {
  const cdp = await phone.context().newCDPSession(phone);
  const point = (p) => [{x: p.x, y: p.y, id: 1}];
  await cdp.send('Input.dispatchTouchEvent', {type: 'touchStart', touchPoints: point(from)});
  for (let i = 1; i <= steps; i += 1) {
    const at = {x: from.x + ((to.x - from.x) * i) / steps, y: from.y + ((to.y - from.y) * i) / steps};
    await cdp.send('Input.dispatchTouchEvent', {type: 'touchMove', touchPoints: point(at)});
  }
  await cdp.send('Input.dispatchTouchEvent', {type: 'touchEnd', touchPoints: []});
  await cdp.detach();
}

export async function waitFor(predicate, timeout, what) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    if (await predicate()) {
      return;
    }
    await sleep(25);
  }
  throw new Error(`${what} did not happen within ${timeout} ms`);
}

// The bridge drops a parked tab input that the PC page's next frame does not collect within
// 650 ms, by design, and on a heavily loaded machine the PC page's frames can be that slow (or a
// tap take longer than a tap). An input whose effect has not shown well after that is therefore
// sent once more, at most twice; an effect that never comes fails the test.
export async function delivered(send, effect, what) {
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

// Where the centre of an element of the shared tab shows on the phone's screen.
export async function onPhone(tab, phone, selector) {
  const [fx, fy] = await tab.evaluate((selector) => {
    const box = document.querySelector(selector).getBoundingClientRect();
    return [(box.left + box.width / 2) / innerWidth, (box.top + box.height / 2) / innerHeight];
  }, selector);
  return imagePoint(phone, fx, fy);
}

// "VERB X Y" aimed at the centre of an element, in the 0…65535 coordinates of its viewport.
export async function commandAt(page, verb, selector) {
  const [x, y] = await page.evaluate((selector) => {
    const box = document.querySelector(selector).getBoundingClientRect();
    const cx = box.left + box.width / 2;
    const cy = box.top + box.height / 2;
    return [Math.round((cx / (innerWidth - 1)) * 65535), Math.round((cy / (innerHeight - 1)) * 65535)];
  }, selector);
  return `${verb} ${x} ${y}`;
}
