// The customer's side of a browser test: the real ondrava binary on the test's X display, and the test
// desktop (ondrava_test_desktop) that shows windows of known colours, records what reaches them, and
// clicks, types and looks at the screen for the customer.
import {spawn} from 'node:child_process';
import {mkdirSync, mkdtempSync, rmSync, chmodSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {createInterface} from 'node:readline';

import {killOnExit, waitFor} from './browser.mjs';

// The main window's content area (below its menu bar) and where its controls sit in it.
const content = {width: 480, height: 620};
export const mainWindow = {
  title: 'Ondrava — Quellin',
  codeField: [145, 138],
  connect: [370, 138],
  getCode: [100, 183],
  status: [20, 18, 440, 24],
  statusFont: {pixelSize: 18, weight: 600},
};
// The stop bar's "Dừng" button inside the bar, and a prompt panel's rightmost button and the one to its
// left (of two short labels) inside the panel.
export const stopBar = {title: 'Ondrava', stop: [374, 20]};
export const promptPanel = {lastButton: [370, 138], nextToLast: [262, 138]};

export class TestDesktop {
  // env: the customer's environment, with the display in it.
  static async start(binary, env) {
    const child = killOnExit(spawn(binary, [], {stdio: ['pipe', 'pipe', 'inherit'], env}));
    const desktop = new TestDesktop(child);
    desktop.layout = await desktop.next(20000, 'the test desktop to show its windows');
    return desktop;
  }

  constructor(child) {
    this.child = child;
    this.lines = [];
    this.waiting = null;
    this.queue = Promise.resolve();
    child.once('exit', (code) => {
      this.failed = new Error(`the test desktop exited with ${code}`);
      this.waiting?.(null);
    });
    createInterface({input: child.stdout}).on('line', (line) => {
      if (this.waiting) {
        this.waiting(line);
      } else {
        this.lines.push(line);
      }
    });
  }

  next(timeoutMs, what) {
    if (this.lines.length) return Promise.resolve(JSON.parse(this.lines.shift()));
    if (this.failed) return Promise.reject(this.failed);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), timeoutMs);
      // A line, or null once the desktop has gone.
      this.waiting = (line) => {
        clearTimeout(timer);
        this.waiting = null;
        if (line === null) reject(this.failed);
        else resolve(JSON.parse(line));
      };
    });
  }

  // One command, answered in order.
  ask(request) {
    const answer = this.queue.then(() => {
      this.child.stdin.write(`${JSON.stringify(request)}\n`);
      return this.next(20000, `the test desktop's answer to ${request.do}`);
    });
    this.queue = answer.catch(() => {});
    return answer;
  }

  async window(title, timeoutMs = 30000) {
    const found = await waitFor(async () => {
      const answer = await this.ask({do: 'find', title});
      return answer.found ? answer.rect : null;
    }, `a window titled "${title}"`, timeoutMs);
    const [x, y, width, height] = found;
    return {x, y, width, height};
  }

  async gone(title, timeoutMs = 30000) {
    await waitFor(async () => !(await this.ask({do: 'find', title})).found, `"${title}" to go away`, timeoutMs);
  }

  click(x, y) {
    return this.ask({do: 'click', x: Math.round(x), y: Math.round(y)});
  }

  type(text) {
    return this.ask({do: 'type', text});
  }

  async shot(path) {
    const answer = await this.ask({do: 'shot', path});
    if (!answer.ok) throw new Error(`no screenshot at ${path}`);
  }

  // Pixels of the screen inside [x, y, w, h] whose red, green and blue all lie within [min, max].
  async count(rect, min, max) {
    return (await this.ask({do: 'count', rect, min, max})).count;
  }

  // Which of the candidate texts the screen shows in rect, drawn as a label of that font would draw it.
  reads(rect, font, candidates) {
    return this.ask({do: 'reads', rect, ...font, candidates});
  }

  flash() {
    return this.ask({do: 'flash'});
  }

  state() {
    return this.ask({do: 'state'});
  }

  // Ends the desktop once it has let go of the display.
  async stop() {
    if (this.child.exitCode !== null || this.child.signalCode !== null) return;
    const gone = new Promise((resolve) => this.child.once('exit', resolve));
    this.child.stdin.end();
    const timer = setTimeout(() => this.child.kill('SIGKILL'), 10000);
    await gone;
    clearTimeout(timer);
  }
}

export class OndravaApp {
  constructor(binary, display, apiBase) {
    this.binary = binary;
    this.home = mkdtempSync(join(tmpdir(), 'ondrava-home-'));
    for (const folder of ['run', 'config', 'data', 'cache']) mkdirSync(join(this.home, folder));
    chmodSync(join(this.home, 'run'), 0o700);
    const env = {...process.env};
    delete env.SESSION_MANAGER;
    delete env.WAYLAND_DISPLAY;
    this.env = {
      ...env,
      DISPLAY: display,
      QT_QPA_PLATFORM: 'xcb',
      HOME: this.home,
      XDG_RUNTIME_DIR: join(this.home, 'run'),
      XDG_CONFIG_HOME: join(this.home, 'config'),
      XDG_DATA_HOME: join(this.home, 'data'),
      XDG_CACHE_HOME: join(this.home, 'cache'),
      SUPPORT_API_BASE: apiBase,
    };
    this.processes = [];
  }

  launch(args = []) {
    const child = killOnExit(spawn(this.binary, args, {stdio: ['ignore', 'inherit', 'inherit'], env: this.env}));
    const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({code, signal})));
    this.processes.push(child);
    return {child, exited};
  }

  // Where the main window's content lies on the screen.
  async contentArea(desktop) {
    const frame = await desktop.window(mainWindow.title);
    return {x: frame.x, y: frame.y + frame.height - content.height, width: content.width, height: content.height};
  }

  async stop() {
    for (const child of this.processes) {
      if (child.exitCode !== null || child.signalCode !== null) continue;
      const gone = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
      await gone;
      clearTimeout(timer);
    }
    rmSync(this.home, {recursive: true, force: true});
  }
}
