// The whole typical support session end to end: the staff console in Chromium, the development server,
// and the real ondrava binary on a private two-monitor Xvfb with a test desktop of known colours. Each
// step is done from the console or by the customer's hand on the X display, and checked on both sides.
// Usage: node session.test.mjs PATH/TO/ondrava PATH/TO/ondrava-devserver PATH/TO/ondrava_test_desktop
import assert from 'node:assert/strict';
import {readFileSync, rmSync} from 'node:fs';
import {join} from 'node:path';

import {mainWindow, OndravaApp, promptPanel, stopBar, TestDesktop} from './agentDesktop.mjs';
import {artifactsDir, launchBrowser, runSteps, waitFor} from './browser.mjs';
import {startDevServer} from './devServer.mjs';
import {startXvfb} from './xDisplay.mjs';

const [ondravaBinary, serverBinary, desktopBinary] = process.argv.slice(2);
if (!desktopBinary) {
  console.error('usage: node session.test.mjs PATH/TO/ondrava PATH/TO/ondrava-devserver PATH/TO/ondrava_test_desktop');
  process.exit(2);
}

// The customer's two monitors, numbered as the agent orders them: the primary first.
const monitors = [
  {name: 'LEFT', x: 0, y: 0, width: 1280, height: 720, primary: true},
  {name: 'RIGHT', x: 1280, y: 0, width: 1024, height: 768},
];
const slow = 30000;  // for what waits on the agent's capture and the X server on a loaded machine
const shots = artifactsDir('session');

const x = await startXvfb('2304x768x24', monitors);
const server = await startDevServer(serverBinary);
const app = new OndravaApp(ondravaBinary, x.display, server.base);
const desktop = await TestDesktop.start(desktopBinary, app.env);
// Headless: the console needs no display of its own, and nothing of it may show on the customer's.
const browser = await launchBrowser();
let page;
let composer;
let sessionCode;
let agentId;
let shotCount = 0;

const $text = (selector) => page.locator(selector).innerText();
const hex = (colour) => [1, 3, 5].map((i) => parseInt(colour.slice(i, i + 2), 16));
const near = (pixel, colour, tolerance = 40) => hex(colour).every((c, i) => Math.abs(pixel[i] - c) <= tolerance);
const agentInfo = async () => (await server.api('GET', `/control/agents/${agentId}`)).body;
const sentByAgent = async (type) => {
  const reply = await server.api('GET', `/control/agents/${agentId}/messages?type=${type}`);
  return reply.body.messages.map((m) => JSON.parse(m.text));
};

// The canvas's pixels at points of the viewed monitor, given in that monitor's own coordinates.
async function canvasPixels(monitor, points) {
  return page.evaluate(([m, pts]) => {
    const canvas = document.getElementById('screen');
    const g = canvas.getContext('2d');
    return pts.map(([px, py]) => Array.from(g.getImageData(Math.round(px * canvas.width / m.width),
      Math.round(py * canvas.height / m.height), 1, 1).data));
  }, [monitor, points]);
}

// Waits until a frame drawn after `after` frames shows each point in its colour.
async function canvasShows(monitor, expected, after, what) {
  await waitFor(async () => {
    const frames = Number(await page.locator('#screen').getAttribute('data-frames'));
    if (frames <= after) return false;
    const pixels = await canvasPixels(monitor, expected.map(([px, py]) => [px, py]));
    return pixels.every((p, i) => near(p, expected[i][2]));
  }, what, slow);
}

// What the console offers for control: request or release, and whether the Control tool is off.
const controlEnded = 'ended with viewing (stopped by customer)';
const controlTools = async () => ({
  request: await page.locator('#request-control').isVisible(),
  release: await page.locator('#release-control').isVisible(),
  tool: await page.locator('#tools [data-tool=control]').isDisabled(),
});

const framesDrawn = async () => Number(await page.locator('#screen').getAttribute('data-frames'));

// A point on the console's view, in page coordinates, of a point on the viewed monitor.
async function onView(monitor, px, py) {
  const box = await page.locator('#overlay').boundingBox();
  return [box.x + box.width * (px + 0.5) / monitor.width, box.y + box.height * (py + 0.5) / monitor.height];
}

// The console and the customer's display at this step, side by side in one picture.
// A prompt panel takes no press in its first moment and draws its buttons disabled meanwhile: wait until
// their labels are drawn dark.
async function promptReady(panel) {
  await waitFor(async () => (await desktop.count([panel.x + 20, panel.y + 122, 380, 32], [0, 0, 0], [90, 90, 90])) > 40,
    'the panel\'s buttons taking presses');
}

async function sideBySide(name) {
  const number = String(++shotCount).padStart(2, '0');
  const consoleShot = await page.screenshot({path: join(shots, `${number}-${name}-console.png`)});
  const displayPath = join(shots, `.display-${number}.png`);
  await desktop.shot(displayPath);
  const displayShot = readFileSync(displayPath);
  rmSync(displayPath);
  composer ??= await browser.context.newPage();
  await composer.setViewportSize({width: 3060, height: 400});
  await composer.setContent(`<!doctype html><meta charset="utf-8">
    <style>body{margin:0;background:#262b36;font:16px sans-serif;color:#e6e9ef;display:flex;gap:16px;padding:12px;align-items:flex-start}
    figure{margin:0} figcaption{padding:0 0 6px} img{display:block;border:1px solid #475066}</style>
    <figure><figcaption>Staff console</figcaption><img style="width:1600px" src="data:image/png;base64,${consoleShot.toString('base64')}"></figure>
    <figure><figcaption>Customer's display: two monitors, 2304×768, shown at 60%</figcaption><img style="width:1382px" src="data:image/png;base64,${displayShot.toString('base64')}"></figure>`);
  await composer.screenshot({path: join(shots, `${number}-${name}.png`), fullPage: true});
  // A page in the background is drawn rarely, and its input waits for drawing: the console comes back to front.
  await page.bringToFront();
}

const colours = desktop.layout.quadrants;
const [cx, cy, cw, ch] = desktop.layout.colours;
// The centre of each quadrant of the colour window, on the first monitor, with its colour.
const quadrants = [[cx + cw / 4, cy + ch / 4, colours[0]], [cx + 3 * cw / 4, cy + ch / 4, colours[1]],
  [cx + cw / 4, cy + 3 * ch / 4, colours[2]], [cx + 3 * cw / 4, cy + 3 * ch / 4, colours[3]]];
const [fx, fy, fw, fh] = desktop.layout.field;
const right = monitors[1];
const field = {x: fx - right.x + fw / 2, y: fy - right.y + fh / 2};
const [px, py, pw, ph] = desktop.layout.patch;

const steps = [
  ['the console makes a code, the customer types it into the agent window and connects', async () => {
    page = await browser.context.newPage();
    await page.goto(server.consoleUrl);
    await page.locator('#link-state.good').waitFor();
    app.launch();
    const content = await app.contentArea(desktop);
    await page.locator('#new-session button').click();
    await page.locator('#sessions .code').waitFor();
    sessionCode = await $text('#sessions .code');
    await desktop.click(content.x + mainWindow.codeField[0], content.y + mainWindow.codeField[1]);
    await desktop.type(sessionCode);
    await desktop.click(content.x + mainWindow.connect[0], content.y + mainWindow.connect[1]);
    await page.locator('#agents li.agent.online').waitFor({timeout: slow});
    agentId = Number(await page.locator('#agents li.agent.online').getAttribute('data-agent'));
    await waitFor(async () => (await agentInfo()).ready !== null, 'the agent to say ready', slow);
    await waitFor(async () => /· by code/.test(await $text('#agents li.agent.online')), 'joined by code');
    await waitFor(async () => !(await $text('#agent-title')).includes('not described'), 'the device description');
    const reads = await desktop.reads([content.x + mainWindow.status[0], content.y + mainWindow.status[1], mainWindow.status[2], mainWindow.status[3]],
      mainWindow.statusFont, ['Chưa kết nối', 'Đang kết nối…', 'Đang trong phiên hỗ trợ', 'Đã kết thúc']);
    assert.equal(reads.best, 'Đang trong phiên hỗ trợ', JSON.stringify(reads));
    await sideBySide('connected');
  }],

  ['viewing starts without a question and the canvas shows the test window in its colours', async () => {
    await page.locator('#fps').fill('5');
    await page.locator('#max-width').fill('1280');
    await page.locator('#quality').fill('0.8');
    await page.locator('#start-view').click();
    await waitFor(async () => (await $text('#screen-state')) === 'sharing', 'sharing', slow);
    await canvasShows(monitors[0], quadrants, 0, 'the four colours on the canvas');
    assert.deepEqual((await sentByAgent('screenState')).map((s) => s.state), ['sharing'], 'no question first');
    // A first frame that comes before the console hears "sharing" gives no figures; the next one does.
    await waitFor(async () => /^1280×720 · .* · monitor 0 of 2 · /.test(await $text('#stats')), 'the figures under the picture', slow);
    await desktop.window(stopBar.title);
    await sideBySide('viewing');
  }],

  ['the staff member switches to the second monitor', async () => {
    const before = await framesDrawn();
    await page.locator('#monitor').selectOption('1');
    await waitFor(async () => (await $text('#stats')).includes('monitor 1 of 2'), 'frames of monitor 1', slow);
    const background = desktop.layout.typingBackground;
    await canvasShows(right, [[60, 700, background], [field.x, field.y, '#ffffff'], [px - right.x + pw / 2, py - right.y + ph / 2, desktop.layout.patchColours[0]]],
      before, 'the second monitor on the canvas');
    assert.match(await $text('#stats'), /^1024×768 /);
    const bar = await desktop.window(stopBar.title);
    assert.ok(bar.x >= right.x, `the stop bar moved to the second monitor (${JSON.stringify(bar)})`);
    await sideBySide('monitor-switched');
  }],

  ['an annotation drawn in the console shows on the customer\'s display and never in the frames', async () => {
    await page.locator('#tools [data-tool=box]').click();
    await page.locator('#color').evaluate((input) => {
      input.value = '#ff00ff';
      input.dispatchEvent(new Event('input'));
    });
    await page.locator('#ttl').fill('60');
    // A box around the text field.
    const from = [fx - right.x - 40, fy - right.y - 40];
    const to = [fx - right.x + fw + 40, fy - right.y + fh + 40];
    await page.mouse.move(...(await onView(right, ...from)));
    await page.mouse.down();
    await page.mouse.move(...(await onView(right, ...to)), {steps: 6});
    await page.mouse.up();
    // Magenta drawn a quarter transparent over the teal desktop.
    const magenta = [[150, 0, 150], [255, 110, 255]];
    const leftEdge = [right.x + from[0] - 8, right.y + from[1] + 20, 16, to[1] - from[1] - 40];
    await waitFor(async () => (await desktop.count(leftEdge, ...magenta)) > 100, 'the box on the display', slow);
    await sideBySide('annotation');
    // A change under the box brings a new frame; it shows the change and no ink.
    const before = await framesDrawn();
    const {colour} = await desktop.flash();
    await canvasShows(right, [[px - right.x + pw / 2, py - right.y + ph / 2, colour]], before, 'a frame after the annotation');
    const inked = await page.evaluate(([lo, hi]) => {
      const canvas = document.getElementById('screen');
      const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
      let count = 0;
      for (let i = 0; i < data.length; i += 4) {
        if ([0, 1, 2].every((c) => data[i + c] >= lo[c] && data[i + c] <= hi[c])) count++;
      }
      return count;
    }, magenta);
    assert.equal(inked, 0, 'the annotation reached the frames');
    await page.locator('#clear-annotations').click();
    await waitFor(async () => (await desktop.count(leftEdge, ...magenta)) === 0, 'the box cleared from the display', slow);
  }],

  ['control is granted; a click and typed text land in the test window', async () => {
    await page.locator('#request-control').click();
    await waitFor(async () => (await $text('#control-state')) === 'granted', 'control granted', slow);
    await page.locator('#tools [data-tool=control]:not([disabled])').click();
    await page.mouse.click(...(await onView(right, field.x, field.y)));
    const landed = await waitFor(async () => {
      const {presses} = await desktop.state();
      return presses.find(([x, y]) => x >= fx && x < fx + fw && y >= fy && y < fy + fh);
    }, 'the click in the text field', slow);
    assert.equal(landed[2], 1, 'the left button');
    await waitFor(async () => {
      const now = await desktop.state();
      return now.focused && now.keyboard === 'Test typing';
    }, 'the test window to take the keyboard', slow);
    // The agent types only while it is not itself the application in front, and it learns that it no
    // longer is a moment after the keyboard has gone: a key that changes no text tells when it has.
    await waitFor(async () => {
      await page.keyboard.press('ArrowRight');
      return waitFor(async () => (await desktop.state()).keyPresses > 0, 'a key', 1000).catch(() => false);
    }, 'the agent to type into the test window', slow);
    await page.keyboard.type('Xin');
    await page.keyboard.press('Space');
    await page.keyboard.insertText('chào 👋');
    await waitFor(async () => (await desktop.state()).text === 'Xin chào 👋', 'the typed text in the field', slow).catch(async (error) => {
      throw new Error(`${error.message}: ${JSON.stringify(await desktop.state())}`);
    });
    // The picture of this step shows the text in the console's view too.
    const typed = await framesDrawn();
    await waitFor(async () => (await framesDrawn()) > typed + 1, 'a frame with the text', slow);
    await sideBySide('control');
    await page.locator('#release-control').click();
    await waitFor(async () => (await $text('#control-state')).startsWith('revoked'), 'control released', slow);
  }],

  ['a question is answered on the agent\'s panel and the answer shows in the console', async () => {
    await page.locator('#ask-text').fill('Anh/chị có thấy ô chữ trên màn hình thứ hai không?');
    // The answer wanted is the last option: the panel's rightmost button.
    await page.locator('#ask-options').fill('no=Không thấy, seen=Có thấy');
    await page.locator('#ask-timeout').fill('60');
    await page.locator('#ask-form button').click();
    const panel = await desktop.window('Nhân viên hỗ trợ hỏi', slow);
    await waitFor(async () => (await $text('#prompts')).includes('waiting'), 'the question listed');
    await promptReady(panel);
    await sideBySide('question');
    await desktop.click(panel.x + promptPanel.lastButton[0], panel.y + promptPanel.lastButton[1]);
    await waitFor(async () => (await $text('#prompts')).includes('answered "seen"'), 'the answer in the console', slow);
  }],

  ['the customer presses Dừng while the staff member holds control: both end, and the next start asks first', async () => {
    await page.locator('#request-control').click();
    await waitFor(async () => (await $text('#control-state')) === 'granted', 'control granted again', slow);
    const bar = await desktop.window(stopBar.title);
    await desktop.click(bar.x + stopBar.stop[0], bar.y + stopBar.stop[1]);
    await waitFor(async () => (await $text('#screen-state')) === 'stopped by customer', 'stopped by the customer', slow);
    await waitFor(async () => (await $text('#control-state')) === controlEnded, 'control ended with viewing');
    assert.deepEqual(await controlTools(), {request: true, release: false, tool: true});
    await desktop.gone(stopBar.title);
    await page.locator('#start-view').click();
    await waitFor(async () => (await $text('#screen-state')) === 'asking', 'the question to the customer', slow);
    const consent = await sentByAgent('screenState');
    assert.deepEqual(consent.map((s) => s.state), ['sharing', 'sharing', 'stopped', 'asking']);
    const question = await desktop.window('Xem lại màn hình', slow);
    await promptReady(question);
    await sideBySide('asking-again');
    // "Không", the rightmost button: the staff member reads that the customer said no.
    await desktop.click(question.x + promptPanel.lastButton[0], question.y + promptPanel.lastButton[1]);
    await waitFor(async () => (await $text('#screen-state')) === 'declined by customer', 'declined by the customer', slow);
    await desktop.gone('Xem lại màn hình');
  }],

  ['the customer allows viewing again: the share starts without control until the staff member asks', async () => {
    const before = await framesDrawn();
    await page.locator('#start-view').click();
    await waitFor(async () => (await $text('#screen-state')) === 'asking', 'the question again', slow);
    const question = await desktop.window('Xem lại màn hình', slow);
    await promptReady(question);
    // "Cho xem lại", left of "Không".
    await desktop.click(question.x + promptPanel.nextToLast[0], question.y + promptPanel.nextToLast[1]);
    await waitFor(async () => (await $text('#screen-state')) === 'sharing', 'sharing again', slow);
    await canvasShows(right, [[field.x, field.y, '#ffffff']], before, 'the second monitor again');
    // No control message comes with a renewed share: the console must not show the old grant.
    assert.equal(await $text('#control-state'), controlEnded);
    assert.deepEqual(await controlTools(), {request: true, release: false, tool: true});
    assert.deepEqual((await sentByAgent('controlState')).map((c) => c.state), ['granted', 'revoked', 'granted']);
    await sideBySide('allowed-again');
    await page.locator('#request-control').click();
    await waitFor(async () => (await $text('#control-state')) === 'granted', 'control granted in the new share', slow);
    assert.deepEqual(await controlTools(), {request: false, release: true, tool: false});
  }],

  ['goodbye while viewing: the agent window reads "Đã kết thúc" and the console dims the last picture', async () => {
    await page.locator('#bye-reason').selectOption('closed');
    await page.locator('#bye').click();
    await page.locator(`#agents li.agent.offline[data-agent="${agentId}"]`).waitFor({timeout: slow});
    await page.locator('#canvas-box.offline').waitFor();
    assert.ok(await page.locator('#no-frames').isVisible(), 'the view says the agent is gone');
    assert.equal(await $text('#no-frames'), 'The agent is not connected');
    assert.equal(await $text('#stats'), '—');
    assert.equal(await $text('#control-state'), 'none');
    for (const id of ['#start-view', '#request-control', '#tools [data-tool=pen]', '#bye']) {
      assert.ok(await page.locator(id).isDisabled(), `${id} is disabled`);
    }
    const content = await app.contentArea(desktop);
    const status = [content.x + mainWindow.status[0], content.y + mainWindow.status[1], mainWindow.status[2], mainWindow.status[3]];
    await waitFor(async () => (await desktop.reads(status, mainWindow.statusFont, ['Đang trong phiên hỗ trợ', 'Đã kết thúc', 'Đang kết nối lại…'])).best === 'Đã kết thúc',
      'the window to read "Đã kết thúc"', slow);
    await sideBySide('ended');
  }],

  ['the customer asks for a support code; the console sees it, claims it, and the agent joins', async () => {
    const content = await app.contentArea(desktop);
    await desktop.click(content.x + mainWindow.getCode[0], content.y + mainWindow.getCode[1]);
    await page.locator('#codes .badge.pending').waitFor({timeout: slow});
    const code = (await $text('#codes li:first-child .code')).trim();
    assert.match(code, /^\d{6}$/);
    await sideBySide('support-code');
    await page.locator('#claim-input').fill(code);
    await page.locator('#claim-code button').click();
    await waitFor(async () => (await $text('#codes li:first-child')).includes('answered'), 'the code answered', slow);
    const joined = page.locator('#agents li.agent.online');
    await joined.waitFor({timeout: slow});
    assert.match(await joined.innerText(), /by code/);
    agentId = Number(await joined.getAttribute('data-agent'));
    await joined.click();
    await page.locator('#bye').click();
    await page.locator(`#agents li.agent.offline[data-agent="${agentId}"]`).waitFor({timeout: slow});
  }],

  ['an invite link from the console opens on the agent\'s side and joins', async () => {
    await page.locator('#new-session button').click();
    await waitFor(async () => (await page.locator('#sessions li:not(.ended) .link').count()) > 0, 'a live session');
    const link = await page.locator('#sessions li:not(.ended) .link').first().innerText();
    const second = app.launch([link]);
    assert.equal((await second.exited).code, 0, 'the second launch hands the link over and ends');
    const joined = page.locator('#agents li.agent.online');
    await joined.waitFor({timeout: slow});
    assert.match(await joined.innerText(), /by invite/);
    await joined.click();
    await sideBySide('invite');
  }],
];

const passed = await runSteps(steps, () => ({console: page}));
if (!passed) await desktop.shot(join(artifactsDir('failures'), 'display.png')).catch(() => {});
await browser.close();
await app.stop();
await desktop.stop();
server.stop();
x.stop();
process.exit(passed ? 0 : 1);
