// The staff console in Chromium against the development server, with a scripted agent on the other
// side: every feature through the real messages, plain-text display of agent data, and the server's
// protections seen from a page of another origin.
// Usage: node console.test.mjs PATH/TO/ondrava-devserver
import assert from 'node:assert/strict';
import http from 'node:http';
import {join} from 'node:path';

import {artifactsDir, launchBrowser, runSteps, waitFor} from './browser.mjs';
import {startDevServer} from './devServer.mjs';
import {FakeAgent} from './fakeAgent.mjs';

const binary = process.argv[2];
if (!binary) {
  console.error('usage: node console.test.mjs PATH/TO/ondrava-devserver');
  process.exit(2);
}

const server = await startDevServer(binary);
const browser = await launchBrowser([`--host-resolver-rules=MAP rebound.test 127.0.0.1`]);
const shots = artifactsDir('console');
let page;
let agent;
let sessionCode;

// A page of another origin, as any web site the staff member has open would be.
const evil = http.createServer((request, response) => {
  response.writeHead(200, {'Content-Type': 'text/html'});
  response.end('<!doctype html><title>elsewhere</title><p>another site</p>');
});
await new Promise((resolve) => evil.listen(0, '127.0.0.1', resolve));
const evilOrigin = `http://127.0.0.1:${evil.address().port}`;

const $text = (selector) => page.locator(selector).innerText();
const sent = (type, since) => agent.next((m) => m.type === type, {since});
const screenshot = (name) => page.screenshot({path: join(shots, `${name}.png`)});

// A JPEG of a known colour, made by the browser itself.
async function makeJpeg(color, width, height) {
  const bytes = await page.evaluate(async ([c, w, h]) => {
    const canvas = new OffscreenCanvas(w, h);
    const g = canvas.getContext('2d');
    g.fillStyle = c;
    g.fillRect(0, 0, w, h);
    g.fillStyle = '#ffffff';
    g.fillRect(w / 4, h / 4, w / 2, h / 2);
    const blob = await canvas.convertToBlob({type: 'image/jpeg', quality: 0.9});
    return Array.from(new Uint8Array(await blob.arrayBuffer()));
  }, [color, width, height]);
  return {bytes: Buffer.from(bytes), width, height};
}

async function canvasPixel(x, y) {
  return page.evaluate(([px, py]) => Array.from(document.getElementById('screen').getContext('2d').getImageData(px, py, 1, 1).data), [x, y]);
}

// A point on the view, in page coordinates, at normalised (x, y).
async function onView(x, y) {
  const box = await page.locator('#overlay').boundingBox();
  return [box.x + box.width * x, box.y + box.height * y];
}

const steps = [
  ['without the key the console explains where to find it', async () => {
    page = await browser.context.newPage();
    await page.goto(`${server.base}/`);
    await page.locator('#no-key').waitFor({state: 'visible'});
    assert.match(await $text('#no-key'), /console key/);
  }],

  ['a page of another origin cannot drive the server', async () => {
    const other = await browser.context.newPage();
    await other.goto(evilOrigin);
    const outcome = await other.evaluate(async ([base, key]) => {
      const results = {};
      // A cross-site "simple" request needs no preflight: it must still change nothing.
      await fetch(`${base}/control/sessions`, {method: 'POST', mode: 'no-cors', headers: {'Content-Type': 'text/plain'}, body: '{"code":"424242"}'});
      await fetch(`${base}/api/remote/app-codes`, {method: 'POST', mode: 'no-cors', headers: {'Content-Type': 'text/plain'}, body: '{"installId":"x","deviceLabel":"evil"}'});
      // Even a page that somehow holds the key gets no CORS permission and no staff channel.
      try {
        await fetch(`${base}/control/agents`, {headers: {Authorization: `Bearer ${key}`}});
        results.read = 'allowed';
      } catch {
        results.read = 'blocked';
      }
      results.socket = await new Promise((resolve) => {
        const ws = new WebSocket(`${base.replace('http', 'ws')}/control/staff`, ['ondrava-staff', `ondrava-key.${key}`]);
        ws.onopen = () => resolve('opened');
        ws.onerror = () => resolve('refused');
      });
      return results;
    }, [server.base, server.key]);
    assert.deepEqual(outcome, {read: 'blocked', socket: 'refused'});
    const sessions = await server.api('GET', '/control/sessions');
    assert.equal(sessions.body.sessions.length, 0);
    const codes = await server.api('GET', '/control/codes');
    assert.equal(codes.body.codes.length, 0);
    // A host name that resolves to loopback (DNS rebinding) gets nothing at all.
    const rebound = await other.goto(`http://rebound.test:${server.port}/`);
    assert.equal(rebound.status(), 421);
    await other.close();
  }],

  ['the console connects and creates a session code with an invite link', async () => {
    await page.goto(server.consoleUrl);
    await page.locator('#link-state.good').waitFor();
    await page.locator('#new-session button').click();
    await page.locator('#sessions .code').waitFor();
    sessionCode = await $text('#sessions .code');
    assert.match(sessionCode, /^\d{6}$/);
    assert.match(await $text('#sessions .link'), /^quellin:\/\/redeem\?origin=.*&token=qlv_[0-9a-f]{64}$/);
    assert.equal(await page.locator('#sessions button', {hasText: 'Copy invite link'}).count(), 1);
    await page.locator('#session-code').fill('135790');
    await page.locator('#new-session button').click();
    await waitFor(async () => (await page.locator('#sessions .code').allInnerTexts()).includes('135790'), 'the chosen code');
    // The key never lands in the page's storage.
    const stored = await page.evaluate(() => JSON.stringify(localStorage) + document.cookie);
    assert.ok(!stored.includes(server.key));
  }],

  ['an agent joins and shows with its device, connection and round-trip time', async () => {
    agent = new FakeAgent(server.base, {hostname: 'may-cua-lan <img src=x onerror="window.pwned=1">'});
    agent.jpeg = await makeJpeg('#1e90ff', 320, 200);
    await agent.join(sessionCode);
    await agent.connect();
    await page.locator('#agents li.agent.online').waitFor();
    await waitFor(async () => /\d+ ms/.test(await $text('#agents .rtt')) && (await $text('#agents .rtt')) !== '— ms', 'an RTT');
    assert.match(await $text('#agents .rtt'), /^7 ms$/);
    const title = await $text('#agent-title');
    assert.ok(title.includes('may-cua-lan <img src=x onerror="window.pwned=1">'), title);
    assert.ok(title.includes('Debian 12'));
    assert.equal(await page.evaluate(() => window.pwned), undefined);
    assert.equal(await page.locator('#agents img, #agent-work img, #log img').count(), 0);
  }],

  ['viewing starts with the chosen viewer, monitor, rate, size and quality, and frames reach the canvas', async () => {
    await page.locator('#viewer').fill('Lan (Ondrava)');
    await page.locator('#fps').fill('4');
    await page.locator('#max-width').fill('1024');
    await page.locator('#quality').fill('0.7');
    const since = agent.received.length;
    await page.locator('#start-view').click();
    const start = await sent('screenStart', since);
    assert.deepEqual(start, {type: 'screenStart', viewer: 'Lan (Ondrava)', monitor: 0, fps: 4, maxWidth: 1024, quality: 0.7});
    await waitFor(async () => (await $text('#stats')).startsWith('320×200'), 'the frame statistics');
    assert.match(await $text('#stats'), /fps · [\d.]+ [KM]?B\/s · monitor 0 of 2 · frame \d+/);
    const [r, g, b] = await canvasPixel(5, 5);
    assert.ok(b > 200 && r < 90, `the canvas shows the agent's image (${r},${g},${b})`);
    assert.equal(await $text('#screen-state'), 'sharing');
    await screenshot('01-viewing');
  }],

  ['the monitor is switched from the reported list; size and quality change live', async () => {
    const options = await page.locator('#monitor option').allInnerTexts();
    assert.deepEqual(options, ['0: 1920×1080 (primary)', '1: 1280×1024']);
    let since = agent.received.length;
    await page.locator('#monitor').selectOption('1');
    assert.equal((await sent('screenMonitor', since)).monitor, 1);
    await waitFor(async () => (await $text('#stats')).includes('monitor 1 of 2'), 'frames of monitor 1');
    since = agent.received.length;
    await page.locator('#max-width').fill('800');
    await page.locator('#quality').fill('0.5');
    await page.locator('#apply-quality').click();
    assert.deepEqual(await sent('screenQuality', since), {type: 'screenQuality', maxWidth: 800, quality: 0.5});
  }],

  ['annotations of every kind, with colour, pulse and ttl, and clearing them', async () => {
    const annotations = [];
    const drag = async (tool, from, to) => {
      await page.locator(`#tools [data-tool=${tool}]`).click();
      const since = agent.received.length;
      const [x0, y0] = await onView(...from);
      const [x1, y1] = await onView(...to);
      await page.mouse.move(x0, y0);
      await page.mouse.down();
      await page.mouse.move((x0 + x1) / 2, (y0 + y1) / 2 + 15, {steps: 4});
      await page.mouse.move(x1, y1, {steps: 4});
      await page.mouse.up();
      annotations.push(await sent('screenAnnotate', since));
    };
    await page.locator('#color').evaluate((input) => {
      input.value = '#22aa55';
      input.dispatchEvent(new Event('input'));
    });
    await drag('pen', [0.1, 0.1], [0.3, 0.3]);
    await drag('arrow', [0.5, 0.5], [0.7, 0.4]);
    await page.locator('#pulse').check();
    await page.locator('#ttl').fill('0');
    await drag('box', [0.2, 0.6], [0.4, 0.8]);
    await page.locator('#label-text').fill('Bấm vào đây');
    await drag('label', [0.6, 0.7], [0.6, 0.7]);
    await page.locator('#ttl').fill('');
    await page.locator('#pulse').uncheck();
    await drag('pointer', [0.9, 0.1], [0.9, 0.1]);
    const [pen, arrow, box, label, pointer] = annotations;
    assert.equal(pen.kind, 'pen');
    assert.ok(pen.points.length >= 3 && pen.points.length <= 400);
    assert.equal(pen.color, '#22aa55');
    assert.ok(Math.abs(pen.points[0][0] - 0.1) < 0.01 && Math.abs(pen.points[0][1] - 0.1) < 0.01);
    assert.equal(arrow.kind, 'arrow');
    assert.equal(arrow.points.length, 2);
    assert.ok(Math.abs(arrow.points[1][0] - 0.7) < 0.01 && Math.abs(arrow.points[1][1] - 0.4) < 0.01);
    assert.equal(box.kind, 'box');
    assert.equal(box.pulse, true);
    assert.equal(box.ttl, 0);
    assert.deepEqual([label.kind, label.text, label.points.length, label.pulse], ['label', 'Bấm vào đây', 1, true]);
    assert.equal(pointer.kind, 'pointer');
    assert.equal(pointer.ttl, undefined);
    assert.equal(pointer.pulse, undefined);
    await screenshot('02-annotations');
    const since = agent.received.length;
    await page.locator('#clear-annotations').click();
    await sent('screenClear', since);
  }],

  ['control is requested, and mouse and keyboard drive the agent', async () => {
    assert.equal(await page.locator('#tools [data-tool=control]').isDisabled(), true);
    let since = agent.received.length;
    await page.locator('#request-control').click();
    assert.equal((await sent('controlRequest', since)).viewer, 'Lan (Ondrava)');
    await page.locator('#tools [data-tool=control]:not([disabled])').waitFor();
    assert.equal(await $text('#control-state'), 'granted');
    await page.locator('#tools [data-tool=control]').click();

    const inputs = (since) => agent.received.slice(since).filter((m) => m.type === 'controlInput');
    const settle = (since, count) => waitFor(() => inputs(since).filter((m) => m.action !== 'move').length >= count, `${count} inputs`);

    since = agent.received.length;
    await page.mouse.click(...(await onView(0.25, 0.5)));
    await settle(since, 1);
    const click = inputs(since).find((m) => m.action === 'click');
    assert.equal(click.button, 'left');
    assert.ok(Math.abs(click.x - 0.25) < 0.01 && Math.abs(click.y - 0.5) < 0.01);

    since = agent.received.length;
    await page.mouse.dblclick(...(await onView(0.4, 0.4)));
    await settle(since, 1);
    assert.deepEqual(inputs(since).filter((m) => m.action !== 'move').map((m) => m.action), ['dblclick']);

    since = agent.received.length;
    await page.mouse.click(...(await onView(0.6, 0.6)), {button: 'right'});
    await settle(since, 1);
    assert.equal(inputs(since).find((m) => m.action === 'click').button, 'right');

    since = agent.received.length;
    const [dx0, dy0] = await onView(0.1, 0.2);
    const [dx1, dy1] = await onView(0.5, 0.6);
    await page.mouse.move(dx0, dy0);
    await page.mouse.down();
    await page.mouse.move(dx1, dy1, {steps: 8});
    await page.mouse.up();
    await settle(since, 2);
    const drag = inputs(since).map((m) => m.action);
    assert.equal(drag.filter((a) => a !== 'move').join(','), 'down,up');
    assert.ok(drag.slice(drag.indexOf('down'), drag.indexOf('up')).includes('move'), `moves between down and up (${drag})`);

    since = agent.received.length;
    await page.mouse.move(...(await onView(0.5, 0.5)));
    await page.mouse.wheel(0, 300);
    await settle(since, 1);
    const wheel = inputs(since).find((m) => m.action === 'wheel');
    assert.ok(wheel.delta < 0 && wheel.delta >= -10, `scrolling down is a negative delta (${wheel.delta})`);

    since = agent.received.length;
    await page.keyboard.press('Enter');
    await page.keyboard.press('Control+c');
    await page.keyboard.press('Shift+Tab');
    await page.keyboard.press('Alt+F4');
    await page.keyboard.press('ArrowLeft');
    await settle(since, 5);
    assert.deepEqual(inputs(since).map(({key, ctrl, shift, alt}) => [key, ctrl, shift, alt]), [
      ['Enter', false, false, false], ['c', true, false, false], ['Tab', false, true, false],
      ['F4', false, false, true], ['ArrowLeft', false, false, false]]);

    since = agent.received.length;
    await page.keyboard.type('Xin');
    await page.keyboard.press('Space');
    await page.keyboard.insertText('chào 👋');
    await settle(since, 5);  // X, i, n, Space, then the inserted text
    const typed = inputs(since).map((m) => (m.action === 'text' ? m.text : m.key === 'Space' ? ' ' : `<${m.key}>`)).join('');
    assert.equal(typed, 'Xin chào 👋');

    // An input method composes, then commits one piece of text.
    since = agent.received.length;
    const cdp = await browser.context.newCDPSession(page);
    await cdp.send('Input.imeSetComposition', {text: 'ch', selectionStart: 2, selectionEnd: 2});
    await cdp.send('Input.imeSetComposition', {text: 'chà', selectionStart: 3, selectionEnd: 3});
    await cdp.send('Input.insertText', {text: 'chào'});
    await settle(since, 1);
    assert.deepEqual(inputs(since).map((m) => [m.action, m.text]), [['text', 'chào']]);
    await screenshot('03-control');

    since = agent.received.length;
    await page.locator('#release-control').click();
    await sent('controlRelease', since);
    await waitFor(async () => (await $text('#control-state')) === 'revoked by operator', 'revoked');
  }],

  ['a question with options and a time-out, and its answer', async () => {
    await page.locator('#ask-text').fill('Anh/chị có thấy cửa sổ máy in không?');
    await page.locator('#ask-options').fill('seen=Có thấy, no=Không thấy');
    await page.locator('#ask-timeout').fill('30');
    const since = agent.received.length;
    await page.locator('#ask-form button').click();
    const prompt = await sent('prompt', since);
    assert.deepEqual(prompt.options, [{id: 'seen', label: 'Có thấy'}, {id: 'no', label: 'Không thấy'}]);
    assert.equal(prompt.timeoutMs, 30000);
    assert.equal(prompt.text, 'Anh/chị có thấy cửa sổ máy in không?');
    await waitFor(async () => (await $text('#prompts')).includes('answered "seen"'), 'the answer');
  }],

  ['a command comes back unsupported', async () => {
    const since = agent.received.length;
    await page.locator('#command-form button').click();
    assert.equal((await sent('command', since)).command, 'printer.install');
    await waitFor(async () => (await $text('#results')).includes('unsupported'), 'the result');
    assert.ok((await $text('#results')).includes('(printer.install)'));
  }],

  ['the live log shows every message both ways, states at a glance, in plain text', async () => {
    agent.send({type: 'note', html: '<b id=injected>bold</b><img src=x onerror=window.pwned=2>'});
    await waitFor(async () => (await $text('#log')).includes('<b id=injected>bold</b><img src=x onerror=window.pwned=2>'), 'the agent text in the log');
    assert.equal(await page.locator('#injected, #log img').count(), 0);
    assert.equal(await page.evaluate(() => window.pwned), undefined);
    const rows = await page.locator('#log li:not([hidden])').evaluateAll((lis) => lis.map((li) => li.innerText.replace(/\s+/g, ' ')));
    assert.ok(rows.some((r) => /→ #1 screenStart/.test(r)), 'an outgoing start');
    assert.ok(rows.some((r) => /← #1 screenState sharing · monitor 0 of 2/.test(r)), 'the sharing state');
    assert.ok(rows.some((r) => /← #1 controlState granted/.test(r)), 'the control state');
    assert.ok(!rows.some((r) => / ping /.test(r)), 'keep-alive hidden by default');
    await page.locator('#log-keepalive').check();
    const all = await page.locator('#log li:not([hidden])').allInnerTexts();
    assert.ok(all.some((r) => /ping/.test(r)), 'keep-alive shown on request');
    await page.locator('#log-keepalive').uncheck();
  }],

  ['stopping the view', async () => {
    const since = agent.received.length;
    await page.locator('#stop-view').click();
    assert.equal((await sent('screenStop', since)).reason, 'operator');
    await waitFor(async () => (await $text('#screen-state')) === 'stopped (operator)', 'stopped');
    await screenshot('04-stopped');
  }],

  ['screen element and media requests are sent and their answers shown', async () => {
    let since = agent.received.length;
    await page.locator('#ask-elements').click();
    const notSharing = await sent('screenElements', since);
    assert.match(notSharing.requestId, /^e\d+$/);
    await waitFor(async () => (await $text('#requests li:first-child')).includes('not viewing: start viewing first'), 'the answer while not viewing');
    since = agent.received.length;
    await page.locator('#start-view').click();
    await waitFor(async () => (await $text('#screen-state')) === 'sharing', 'sharing');
    await page.locator('#ask-elements').click();
    const sharing = await sent('screenElements', since);
    assert.notEqual(sharing.requestId, notSharing.requestId);
    await waitFor(async () => (await $text('#requests li:first-child')).includes('none listed (failed)'), 'the answer while viewing');
    since = agent.received.length;
    await page.locator('#start-media').click();
    const media = await sent('rtcStart', since);
    assert.equal(typeof media.peer, 'object');
    await waitFor(async () => (await $text('#requests li:first-child')).includes('closed: the agent offers no real-time media'), 'the media answer');
    const rows = await page.locator('#requests li').allInnerTexts();
    assert.match(rows[1], new RegExp(`elements ${sharing.requestId} — none listed`));
    assert.match(rows[2], new RegExp(`elements ${notSharing.requestId} — not viewing`));
  }],

  ['the customer\'s stop ends control, and viewing allowed again starts without it', async () => {
    await page.locator('#request-control').click();
    await page.locator('#tools [data-tool=control]:not([disabled])').click();
    assert.equal(await $text('#control-state'), 'granted');
    agent.customerStops();
    await waitFor(async () => (await $text('#screen-state')) === 'stopped by customer', 'stopped by the customer');
    const ended = 'ended with viewing (stopped by customer)';
    // Shown in place of the control state, in the list too; the tools to type to the agent are gone.
    await waitFor(async () => (await $text('#control-state')) === ended, 'control ended');
    assert.match(await $text('#agents li.agent.selected'), new RegExp(`control: ${ended.replace(/[()]/g, '\\$&')}`));
    assert.equal(await $text('#stats'), '—');
    const controls = async () => ({
      request: await page.locator('#request-control').isVisible(),
      release: await page.locator('#release-control').isVisible(),
      tool: await page.locator('#tools [data-tool=control]').isDisabled(),
      controlling: await page.locator('#overlay.controlling').count(),
    });
    assert.deepEqual(await controls(), {request: true, release: false, tool: true, controlling: 0});
    const since = agent.received.length;
    await page.locator('#start-view').click();
    await sent('screenStart', since);
    await waitFor(async () => (await $text('#screen-state')) === 'sharing', 'sharing again');
    await waitFor(async () => /fps/.test(await $text('#stats')), 'frames again');
    assert.equal(await $text('#control-state'), ended);
    assert.deepEqual(await controls(), {request: true, release: false, tool: true, controlling: 0});
    // Keys typed now reach nobody: the console sends none.
    await page.locator('#overlay').click();
    await page.keyboard.type('lost');
    assert.equal(agent.received.slice(since).filter((m) => m.type === 'controlInput').length, 0);
    await screenshot('05-control-ended');
  }],

  ['the picture fits the window or shows at its own size', async () => {
    agent.jpeg = await makeJpeg('#1e90ff', 2400, 1500);
    await waitFor(async () => (await $text('#stats')).startsWith('2400×1500'), 'a large frame');
    const size = () => page.evaluate(() => {
      const screen = document.getElementById('screen').getBoundingClientRect();
      const scroll = document.querySelector('.canvas-scroll');
      return {width: Math.round(screen.width), height: Math.round(screen.height), scrolls: scroll.scrollWidth > scroll.clientWidth};
    });
    const fitted = await size();
    assert.ok(fitted.width < 1600 && !fitted.scrolls, JSON.stringify(fitted));
    assert.ok(Math.abs(fitted.width / fitted.height - 1.6) < 0.02, `the fitted picture keeps its shape (${JSON.stringify(fitted)})`);
    await page.locator('#zoom').click();
    assert.equal(await page.locator('#zoom').getAttribute('aria-pressed'), 'true');
    assert.deepEqual(await size(), {width: 2400, height: 1500, scrolls: true});
    // A pointer placed on the picture at its own size lands where it was put.
    await page.locator('#tools [data-tool=pointer]').click();
    const since = agent.received.length;
    await page.mouse.click(...(await onView(0.1, 0.1)));
    const pointer = await sent('screenAnnotate', since);
    assert.ok(Math.abs(pointer.points[0][0] - 0.1) < 0.002 && Math.abs(pointer.points[0][1] - 0.1) < 0.002, JSON.stringify(pointer.points));
    await screenshot('06-actual-size');
    await page.locator('#zoom').click();
    assert.deepEqual(await size(), fitted);
    agent.jpeg = await makeJpeg('#1e90ff', 320, 200);
  }],

  ['long lists scroll inside their panels and the claim field shows its whole hint', async () => {
    for (let i = 0; i < 30; i++) await server.api('POST', '/control/sessions');
    await waitFor(async () => (await page.locator('#sessions li').count()) >= 32, 'every session listed');
    const layout = await page.evaluate(() => {
      const box = (id) => document.getElementById(id).getBoundingClientRect();
      const sessions = document.getElementById('sessions');
      const claim = document.getElementById('claim-input');
      const style = getComputedStyle(claim);
      const g = document.createElement('canvas').getContext('2d');
      g.font = `${style.fontSize} ${style.fontFamily}`;
      const room = claim.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      return {viewport: innerHeight, codes: box('codes-panel').bottom, agents: box('agents').top + 40,
        sessionsScroll: sessions.scrollHeight > sessions.clientHeight, hint: g.measureText(claim.placeholder).width, room};
    });
    assert.ok(layout.sessionsScroll, 'the sessions list scrolls');
    assert.ok(layout.codes <= layout.viewport && layout.agents <= layout.viewport, `codes and agents stay in sight (${JSON.stringify(layout)})`);
    assert.ok(layout.hint <= layout.room, `the claim hint fits (${JSON.stringify(layout)})`);
    await screenshot('07-long-lists');
  }],

  ['a support code the customer reads out is claimed', async () => {
    const created = await (await fetch(`${server.base}/api/remote/app-codes`, {
      method: 'POST', headers: {'Content-Type': 'application/json'},
      body: JSON.stringify({installId: 'i-9', deviceLabel: 'may-cua-hoa · Debian 12'}),
    })).json();
    await page.locator('#codes .code', {hasText: created.code}).waitFor();
    assert.match(await $text('#codes'), /pending/);
    await page.locator('#claim-input').fill(created.code.slice(0, 3) + ' ' + created.code.slice(3));
    await page.locator('#claim-code button').click();
    await waitFor(async () => (await $text('#codes')).includes('claimed'), 'claimed');
    const state = await (await fetch(`${server.base}/api/remote/app-codes/${created.id}/state`, {
      method: 'POST', headers: {'Content-Type': 'application/json'}, body: JSON.stringify({s: created.secret}),
    })).json();
    assert.equal(state.status, 'claimed');
    assert.equal(state.staffName, 'Lan');
  }],

  ['goodbye with a reason, then drop, expire, revoke and restart', async () => {
    await page.locator('#bye-reason').selectOption('expired');
    let since = agent.received.length;
    await page.locator('#bye').click();
    assert.deepEqual(await sent('bye', since), {type: 'bye', reason: 'expired'});
    await page.locator('#agents li.agent.offline').waitFor();
    // The agent was sharing: its last picture stays, dimmed, with no live figures and no tools that act on it.
    await page.locator('#canvas-box.offline').waitFor();
    assert.equal(await $text('#stats'), '—');
    assert.equal(await $text('#no-frames'), 'The agent is not connected');
    assert.ok(await page.locator('#no-frames').isVisible());
    for (const id of ['#start-view', '#stop-view', '#request-control', '#tools [data-tool=pen]', '#clear-annotations', '#ask-elements', '#bye', '#drop']) {
      assert.ok(await page.locator(id).isDisabled(), `${id} is disabled`);
    }
    assert.ok(await page.locator('#expire').isEnabled(), 'a token still expires without a connection');
    await screenshot('08-disconnected');

    for (const [button, check] of [
      ['#drop', async (a) => a.closed],
      ['#expire', async () => (await server.api('GET', '/control/agents/1')).body.token === 'expired'],
      ['#revoke', async () => (await server.api('GET', '/control/agents/1')).body.token === 'revoked'],
    ]) {
      const fresh = new FakeAgent(server.base);
      await fresh.join(sessionCode);
      await fresh.connect();
      await page.locator('#agents li.agent.online').waitFor();
      await page.locator('#agents li.agent.online').click();
      since = fresh.received.length;
      await page.locator(button).click();
      await waitFor(() => check(fresh), button);
      fresh.close();
    }
    await screenshot('09-agents');
    page.once('dialog', (dialog) => dialog.accept());
    await page.locator('#restart').click();
    await waitFor(async () => (await page.locator('#agents li.agent').count()) === 0, 'an empty agent list');
    assert.equal((await server.api('GET', '/control/sessions')).body.sessions.length, 0);
  }],
];

const passed = await runSteps(steps, () => ({console: page}));
agent?.close();
await browser.close();
evil.close();
server.stop();
process.exit(passed ? 0 : 1);
