// The staff channel: one WebSocket to the server, authenticated with the console key, reconnecting on
// its own. Events arrive as JSON text; agents' frames as binary messages.

export class StaffChannel {
  constructor(key, {onEvent, onFrame, onStatus}) {
    this.key = key;
    this.onEvent = onEvent;
    this.onFrame = onFrame;
    this.onStatus = onStatus;
    this.nextId = 1;
    this.pending = new Map();
    this.delay = 500;
    this.connect();
  }

  connect() {
    const url = `${location.protocol === 'https:' ? 'wss' : 'ws'}://${location.host}/control/staff`;
    // A browser cannot set headers on a WebSocket; the key travels as a second subprotocol.
    const ws = new WebSocket(url, ['ondrava-staff', `ondrava-key.${this.key}`]);
    ws.binaryType = 'arraybuffer';
    this.ws = ws;
    this.onStatus('connecting');
    ws.onopen = () => {
      this.delay = 500;
      this.onStatus('open');
    };
    ws.onmessage = (message) => {
      if (typeof message.data !== 'string') return this.onFrame(message.data);
      let event;
      try {
        event = JSON.parse(message.data);
      } catch {
        return;
      }
      if (event.event === 'reply' && this.pending.has(event.id)) {
        this.pending.get(event.id)(event);
        this.pending.delete(event.id);
        return;
      }
      this.onEvent(event);
    };
    ws.onclose = () => {
      for (const resolve of this.pending.values()) resolve({status: 0, body: {error: 'connection lost'}});
      this.pending.clear();
      this.onStatus('closed');
      setTimeout(() => this.connect(), this.delay);
      this.delay = Math.min(this.delay * 2, 5000);
    };
  }

  // One control API request; resolves with {status, body}.
  call(method, path, body) {
    return new Promise((resolve) => {
      if (this.ws.readyState !== WebSocket.OPEN) return resolve({status: 0, body: {error: 'not connected'}});
      const id = this.nextId++;
      this.pending.set(id, resolve);
      this.ws.send(JSON.stringify({id, method, path, body}));
    });
  }

  // Sends one message to an agent.
  send(agentId, message) {
    return this.call('POST', `/control/agents/${agentId}/send`, {message});
  }
}
