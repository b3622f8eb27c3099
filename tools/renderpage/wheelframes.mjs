// Scrolls a page in headless Chromium with wheel events and prints its
// frame times: node wheelframes.mjs <page.html> <profile folder> <width>
// <height> <scale> <x> <y> <clicks> <delta>.
// Chromium is driven over its DevTools pipe (no port is opened): the page
// is shown at width × height CSS pixels at the scale, then <clicks> wheel
// events of <delta> CSS pixels are sent at (x, y), one a frame. Frames are
// not held to the display's rate. Prints one JSON object: {"frames":
// [ms, ...], "work": [ms, ...], "scrollTop": n}: the gaps between the
// page's requestAnimationFrame callbacks, and each frame's main-thread
// rendering work (rasterising, on Chromium's own threads, is not in it).
import { spawn } from 'node:child_process';
import { pathToFileURL } from 'node:url';

const [page, profile, width, height, scale, x, y, clicks, delta] = process.argv.slice(2);
if (!delta) {
  console.error('usage: wheelframes.mjs page profile width height scale x y clicks delta');
  process.exit(2);
}

const chrome = spawn(
  'chromium',
  [
    '--headless',
    '--no-sandbox',
    '--disable-gpu',
    '--disable-frame-rate-limit',
    '--disable-gpu-vsync',
    '--remote-debugging-pipe',
    `--user-data-dir=${profile}`,
    `--window-size=${width},${height}`,
    'about:blank',
  ],
  { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] },
);
chrome.on('error', (e) => fail(`chromium did not start: ${e.message}`));

function fail(why) {
  console.error(why);
  chrome.kill('SIGKILL');
  process.exit(1);
}
setTimeout(() => fail('chromium did not finish within 300 s'), 300000).unref();

// Messages are JSON texts ended by a NUL byte each way.
let nextId = 1;
const waiting = new Map();
const events = [];
let buffered = Buffer.alloc(0);
chrome.stdio[4].on('data', (chunk) => {
  buffered = Buffer.concat([buffered, chunk]);
  for (let end = buffered.indexOf(0); end >= 0; end = buffered.indexOf(0)) {
    const msg = JSON.parse(buffered.subarray(0, end).toString('utf8'));
    buffered = buffered.subarray(end + 1);
    if (msg.id && waiting.has(msg.id)) {
      const { resolve, reject } = waiting.get(msg.id);
      waiting.delete(msg.id);
      if (msg.error) reject(new Error(msg.error.message));
      else resolve(msg.result);
    } else if (msg.method) {
      events.push(msg);
    }
  }
});

function send(method, params = {}, sessionId = undefined) {
  const id = nextId++;
  const msg = { id, method, params };
  if (sessionId) msg.sessionId = sessionId;
  chrome.stdio[3].write(JSON.stringify(msg) + '\0');
  return new Promise((resolve, reject) => waiting.set(id, { resolve, reject }));
}

async function until(method, sessionId) {
  for (;;) {
    const at = events.findIndex((e) => e.method === method && e.sessionId === sessionId);
    if (at >= 0) return events.splice(at, 1)[0];
    await new Promise((r) => setTimeout(r, 10));
  }
}

try {
  const { targetId } = await send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await send('Target.attachToTarget', { targetId, flatten: true });
  const call = (method, params) => send(method, params, sessionId);
  await call('Page.enable');
  await call('Emulation.setDeviceMetricsOverride', {
    width: Number(width),
    height: Number(height),
    deviceScaleFactor: Number(scale),
    mobile: false,
  });
  await call('Page.navigate', { url: pathToFileURL(page).href });
  await until('Page.loadEventFired', sessionId);
  const evaluate = async (expression) => {
    const r = await call('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true });
    if (r.exceptionDetails) throw new Error(r.exceptionDetails.text);
    return r.result.value;
  };
  // The page starts at its end, as a chat does, and every frame's start
  // is kept from the first wheel event on, with the time from its
  // animation-frame callback to the end of its rendering step on the main
  // thread (style, layout, paint and commit: a message posted in the
  // callback is handled right after them).
  await evaluate(`(async () => {
    const list = document.getElementById('list');
    list.scrollTop = list.scrollHeight;
    window.frameStarts = [];
    window.frameWork = [];
    window.keepFrames = false;
    const after = new MessageChannel();
    let began = 0;
    after.port1.onmessage = () => { if (window.keepFrames) window.frameWork.push(performance.now() - began); };
    const tick = (t) => {
      if (window.keepFrames) {
        window.frameStarts.push(t);
        began = performance.now();
        after.port2.postMessage(0);
      }
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  })()`);
  await evaluate('window.keepFrames = true');
  const nextFrame = 'new Promise((r) => requestAnimationFrame(() => r()))';
  for (let i = 0; i < Number(clicks); i++) {
    await call('Input.dispatchMouseEvent', {
      type: 'mouseWheel',
      x: Number(x),
      y: Number(y),
      deltaX: 0,
      deltaY: Number(delta),
    });
    await evaluate(nextFrame);
  }
  const result = await evaluate(`(() => {
    window.keepFrames = false;
    const s = window.frameStarts, frames = [];
    for (let i = 1; i < s.length; i++) frames.push(s[i] - s[i - 1]);
    return { frames, work: window.frameWork, scrollTop: document.getElementById('list').scrollTop };
  })()`);
  chrome.kill('SIGKILL');
  // Written to a pipe, standard output is flushed only after the call.
  process.stdout.write(JSON.stringify(result) + '\n', () => process.exit(0));
} catch (e) {
  fail(`chromium: ${e.message}`);
}
