// Screen frames as the staff channel delivers them: the agent's id (4 bytes, big-endian), then the
// agent's frame: header length N (4 bytes, big-endian, 1 to 4096), N bytes of JSON header, then the JPEG.

export function parseFrame(buffer) {
  if (buffer.byteLength < 8) return null;
  const view = new DataView(buffer);
  const agentId = view.getUint32(0);
  const headerLength = view.getUint32(4);
  if (headerLength === 0 || headerLength > 4096 || 8 + headerLength >= buffer.byteLength) return null;
  let header;
  try {
    header = JSON.parse(new TextDecoder('utf-8', {fatal: true}).decode(new Uint8Array(buffer, 8, headerLength)));
  } catch {
    return null;
  }
  if (header === null || typeof header !== 'object' || Array.isArray(header)) return null;
  const jpeg = new Blob([new Uint8Array(buffer, 8 + headerLength)], {type: 'image/jpeg'});
  return {agentId, header, jpeg, bytes: buffer.byteLength - 4};
}

// Frames per second and bytes per second over the last few seconds.
export class FrameRate {
  constructor(windowMs = 3000) {
    this.windowMs = windowMs;
    this.samples = [];
  }
  add(bytes, now = performance.now()) {
    this.samples.push([now, bytes]);
    this.trim(now);
  }
  trim(now) {
    while (this.samples.length && now - this.samples[0][0] > this.windowMs) this.samples.shift();
  }
  read(now = performance.now()) {
    this.trim(now);
    const seconds = this.windowMs / 1000;
    const total = this.samples.reduce((sum, [, b]) => sum + b, 0);
    return {fps: this.samples.length / seconds, bytesPerSecond: total / seconds};
  }
}
