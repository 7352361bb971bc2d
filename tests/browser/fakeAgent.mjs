// A scripted agent for console tests: joins with a session code, holds the agent WebSocket, answers the
// staff member's requests the way the real agent does, and records every message it receives.
import WebSocket from 'ws';

export class FakeAgent {
  constructor(base, {hostname = 'may-cua-lan', installationId = 'fake-install-1'} = {}) {
    this.base = base;
    this.hostname = hostname;
    this.installationId = installationId;
    this.received = [];
    this.waiters = [];
    this.jpeg = null;  // set by the test: the image sent in every frame
    this.seq = 0;
    this.monitor = 0;
    this.sharing = false;
    this.controlGranted = false;
    this.frameTimer = null;
    this.closed = false;
  }

  deviceInfo() {
    return {platform: 'linux', os: 'Debian 12', osVersion: '12', architecture: 'x86_64', arch: 'x86_64',
      agentVersion: '0.1.0', hostname: this.hostname, app: 'support-agent-linux', launch: 'installed'};
  }

  async join(sessionCode) {
    const response = await fetch(`${this.base}/api/support/agent/join`, {
      method: 'POST',
      headers: {'Content-Type': 'application/json'},
      body: JSON.stringify({sessionCode, deviceInstallationId: this.installationId, deviceInfo: this.deviceInfo()}),
    });
    const body = await response.json();
    if (response.status !== 200) throw new Error(`join refused: ${response.status} ${JSON.stringify(body)}`);
    this.token = body.agentToken;
    return body;
  }

  connect() {
    return new Promise((resolve, reject) => {
      const ws = new WebSocket(`${this.base.replace('http', 'ws')}/api/support/agent/ws?token=${this.token}`);
      this.ws = ws;
      ws.on('open', () => {
        this.send({type: 'ready', deviceInstallationId: this.installationId, deviceInfo: this.deviceInfo()});
        this.send({type: 'ping'});
        resolve();
      });
      ws.on('error', reject);
      ws.on('close', () => {
        this.closed = true;
        this.stopFrames();
      });
      ws.on('message', (data, binary) => {
        if (binary) return;
        const message = JSON.parse(data.toString());
        this.received.push(message);
        this.react(message);
        this.waiters = this.waiters.filter((w) => !w(message));
      });
    });
  }

  send(message) {
    this.ws.send(JSON.stringify(message));
  }

  // Resolves with the first message received from now on (or already received after `since`) that
  // `match` accepts.
  next(match, {since = this.received.length, timeoutMs = 10000} = {}) {
    const earlier = this.received.slice(since).find(match);
    if (earlier) return Promise.resolve(earlier);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`the fake agent waited in vain for a message`)), timeoutMs);
      this.waiters.push((message) => {
        if (!match(message)) return false;
        clearTimeout(timer);
        resolve(message);
        return true;
      });
    });
  }

  displays() {
    return [{index: 0, width: 1920, height: 1080, primary: true}, {index: 1, width: 1280, height: 1024, primary: false}];
  }

  react(m) {
    switch (m.type) {
      case 'pong':
        setTimeout(() => !this.closed && this.send({type: 'ping', rttMs: 7}), 1000);
        break;
      case 'screenStart':
        if (this.sharing) return this.send({type: 'screenState', state: 'sharing', monitor: this.monitor, monitors: this.displays(), replay: true});
        this.monitor = Math.min(1, Math.max(0, Math.round(m.monitor ?? 0)));
        this.sharing = true;
        this.send({type: 'screenState', state: 'sharing', monitor: this.monitor, monitors: this.displays()});
        this.startFrames();
        break;
      case 'screenMonitor':
        if (!this.sharing) return;
        this.monitor = Math.min(1, Math.max(0, Math.trunc(m.monitor ?? 0)));
        this.send({type: 'screenState', state: 'sharing', monitor: this.monitor, monitors: this.displays(), monitorChanged: true});
        break;
      case 'screenStop':
        if (!this.sharing) return;
        this.sharing = false;
        this.controlGranted = false;
        this.stopFrames();
        this.send({type: 'screenState', state: 'stopped', reason: m.reason ?? 'operator'});
        break;
      case 'controlRequest':
        this.controlGranted = this.sharing;
        this.send(this.sharing ? {type: 'controlState', state: 'granted'} : {type: 'controlState', state: 'declined', by: 'system'});
        break;
      case 'controlRelease':
        this.controlGranted = false;
        this.send({type: 'controlState', state: 'revoked', by: 'operator'});
        break;
      case 'screenElements':
        if (typeof m.requestId === 'string') {
          this.send({type: 'screenElementsResult', requestId: m.requestId, error: this.sharing ? 'failed' : 'not_sharing'});
        }
        break;
      case 'rtcStart':
        this.send({type: 'rtcClosed', peer: m.peer ?? null});
        break;
      case 'prompt':
        // The customer picks the first option after a moment.
        setTimeout(() => this.send({type: 'promptAnswer', promptId: m.promptId, answerId: m.options?.[0]?.id ?? 'yes', dismissed: false}), 300);
        break;
      case 'command':
        this.send({type: 'result', commandId: m.commandId ?? 0, errorCode: 'UNSUPPORTED_OS',
          errorMessage: `Bản Ondrava cho Linux chưa làm được việc này (${m.command ?? '?'}). Việc máy in trên Linux cần nhân viên hỗ trợ trực tiếp.`,
          executedAt: new Date().toISOString(), status: 'failed', success: false});
        break;
      case 'bye':
        this.ws.close(1000);
        break;
      default:
        break;
    }
  }

  // The customer presses the stop bar's button: sharing and control end, and only the screen state says so.
  customerStops() {
    this.sharing = false;
    this.controlGranted = false;
    this.stopFrames();
    this.send({type: 'screenState', state: 'stopped', reason: 'customer', by: 'customer'});
  }

  startFrames() {
    this.stopFrames();
    this.frameTimer = setInterval(() => this.sendFrame(), 200);
    this.sendFrame();
  }

  stopFrames() {
    clearInterval(this.frameTimer);
    this.frameTimer = null;
  }

  sendFrame() {
    if (!this.jpeg || this.closed) return;
    const header = Buffer.from(JSON.stringify({h: this.jpeg.height, masked: 0, mon: this.monitor, mons: 2, p: 3,
      seq: ++this.seq, t: Date.now(), w: this.jpeg.width}));
    const length = Buffer.alloc(4);
    length.writeUInt32BE(header.length);
    this.ws.send(Buffer.concat([length, header, this.jpeg.bytes]), {binary: true});
  }

  close() {
    this.stopFrames();
    if (!this.closed) this.ws.terminate();
  }
}
