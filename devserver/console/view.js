// The live view of one agent's screen: the latest frame on a canvas, the staff member's annotations drawn
// over it as the agent shows them, and, in control mode, the mouse and keyboard sent to the agent.

import {FrameRate} from './frames.js';
import {keyInput, textInputs, wheelDelta} from './keys.js';
import {PointerGestures} from './pointer.js';

export class ScreenView {
  // `send(message)` sends one message to the agent shown; `onStats(stats)` hears of every frame drawn.
  constructor({screen, overlay, typing, send, onStats}) {
    this.screen = screen;
    this.overlay = overlay;
    this.typing = typing;
    this.send = send;
    this.onStats = onStats;
    this.rate = new FrameRate();
    this.decoding = false;
    this.nextFrame = null;
    this.tool = 'pointer';
    this.color = '#e11d48';
    this.ttl = '';
    this.pulse = false;
    this.labelText = '';
    this.controlling = false;
    this.drawing = null;
    this.shown = [];  // annotations sent, drawn until their ttl runs out: {kind, points, color, text, until}
    this.gestures = new PointerGestures((m) => this.send(m));
    this.lastHeader = null;
    this.bind();
    this.tick();
  }

  // A frame of this agent arrived; only the newest waits while one is being decoded.
  showFrame(frame) {
    this.rate.add(frame.bytes);
    if (this.decoding) {
      this.nextFrame = frame;
      return;
    }
    this.decoding = true;
    createImageBitmap(frame.jpeg).then((image) => {
      if (this.screen.width !== image.width || this.screen.height !== image.height) {
        this.screen.width = image.width;
        this.screen.height = image.height;
        this.overlay.width = image.width;
        this.overlay.height = image.height;
      }
      this.screen.getContext('2d').drawImage(image, 0, 0);
      image.close();
      this.lastHeader = frame.header;
      this.screen.dataset.frames = String(Number(this.screen.dataset.frames || 0) + 1);
      this.onStats({header: frame.header, ...this.rate.read()});
    }).catch(() => {}).finally(() => {
      this.decoding = false;
      const next = this.nextFrame;
      this.nextFrame = null;
      if (next) this.showFrame(next);
    });
  }

  clear() {
    this.screen.getContext('2d').clearRect(0, 0, this.screen.width, this.screen.height);
    this.shown = [];
    this.lastHeader = null;
    this.screen.dataset.frames = '0';
  }

  setControlling(on) {
    if (this.controlling && !on) this.gestures.cancel();
    this.controlling = on;
    this.overlay.classList.toggle('controlling', on);
    if (on) this.typing.focus({preventScroll: true});
  }

  position(event) {
    const box = this.overlay.getBoundingClientRect();
    const x = (event.clientX - box.left) / box.width;
    const y = (event.clientY - box.top) / box.height;
    return [Math.min(1, Math.max(0, x)), Math.min(1, Math.max(0, y))];
  }

  bind() {
    const o = this.overlay;
    o.addEventListener('contextmenu', (e) => e.preventDefault());
    o.addEventListener('pointerdown', (e) => {
      e.preventDefault();
      o.setPointerCapture(e.pointerId);
      const [x, y] = this.position(e);
      if (this.controlling) {
        this.typing.focus({preventScroll: true});
        return this.gestures.down(x, y, PointerGestures.button(e));
      }
      this.startDrawing(x, y);
    });
    o.addEventListener('pointermove', (e) => {
      const [x, y] = this.position(e);
      if (this.controlling) return this.gestures.move(x, y);
      if (this.drawing) this.continueDrawing(x, y);
    });
    o.addEventListener('pointerup', (e) => {
      const [x, y] = this.position(e);
      if (this.controlling) return this.gestures.up(x, y, PointerGestures.button(e));
      if (this.drawing) this.finishDrawing(x, y);
    });
    o.addEventListener('pointercancel', () => {
      this.gestures.cancel();
      this.drawing = null;
    });
    o.addEventListener('wheel', (e) => {
      if (!this.controlling) return;
      e.preventDefault();
      const [x, y] = this.position(e);
      this.send({type: 'controlInput', action: 'wheel', x, y, delta: wheelDelta(e)});
    }, {passive: false});

    const t = this.typing;
    t.addEventListener('keydown', (e) => {
      if (!this.controlling) return;
      const input = keyInput(e);
      if (input) {
        e.preventDefault();
        this.send(input);
      } else if (e.code === 'Space' && !e.isComposing && !e.ctrlKey && !e.altKey && !e.metaKey) {
        e.preventDefault();
        this.send({type: 'controlInput', action: 'key', key: 'Space', ctrl: false, shift: e.shiftKey, alt: false});
      }
    });
    t.addEventListener('input', (e) => {
      if (!this.controlling || e.isComposing) return;
      if (e.inputType === 'insertText' || e.inputType === 'insertFromPaste' || e.inputType === 'insertReplacementText') {
        for (const m of textInputs(e.data ?? t.value)) this.send(m);
      }
      t.value = '';
    });
    t.addEventListener('compositionend', (e) => {
      if (this.controlling) for (const m of textInputs(e.data || '')) this.send(m);
      t.value = '';
    });
    t.addEventListener('paste', (e) => {
      if (!this.controlling) return;
      e.preventDefault();
      for (const m of textInputs(e.clipboardData.getData('text/plain'))) this.send(m);
    });
  }

  startDrawing(x, y) {
    if (this.tool === 'pointer' || this.tool === 'label') {
      if (this.tool === 'label' && !this.labelText.trim()) return;
      return this.annotate(this.tool, [[x, y]]);
    }
    this.drawing = {kind: this.tool, points: [[x, y]]};
  }

  continueDrawing(x, y) {
    const d = this.drawing;
    if (d.kind === 'pen') {
      const [lx, ly] = d.points[d.points.length - 1];
      if (Math.hypot(x - lx, y - ly) > 0.003 && d.points.length < 400) d.points.push([x, y]);
    } else {
      d.points[1] = [x, y];
    }
  }

  finishDrawing(x, y) {
    const d = this.drawing;
    this.drawing = null;
    if (d.kind !== 'pen') d.points[1] = [x, y];
    if (d.points.length < 2) d.points.push([x, y]);
    this.annotate(d.kind, d.points);
  }

  annotate(kind, points) {
    const rounded = points.map(([x, y]) => [Math.round(x * 10000) / 10000, Math.round(y * 10000) / 10000]);
    const message = {type: 'screenAnnotate', id: `a${Date.now().toString(36)}`, kind, points: rounded, color: this.color};
    if (this.ttl !== '') message.ttl = Number(this.ttl);
    if ((kind === 'box' || kind === 'label') && this.pulse) message.pulse = true;
    if (kind === 'label') message.text = this.labelText;
    this.send(message);
    const ttl = message.ttl ?? {pointer: 3, pen: 8, arrow: 8, box: 8, label: 12}[kind];
    this.shown.push({...message, until: ttl === 0 ? Infinity : performance.now() + ttl * 1000});
  }

  clearAnnotations() {
    this.shown = [];
    this.send({type: 'screenClear'});
  }

  // Redraws the staff member's annotations (and the one being drawn) ten times a second.
  tick() {
    const now = performance.now();
    this.shown = this.shown.filter((a) => a.until > now);
    const g = this.overlay.getContext('2d');
    const w = this.overlay.width;
    const h = this.overlay.height;
    g.clearRect(0, 0, w, h);
    const all = this.drawing ? [...this.shown, {...this.drawing, color: this.color}] : this.shown;
    for (const a of all) drawAnnotation(g, a, w, h);
    setTimeout(() => this.tick(), 100);
  }
}

function drawAnnotation(g, a, w, h) {
  const pts = a.points.map(([x, y]) => [x * w, y * h]);
  const unit = Math.max(2, w / 400);
  g.strokeStyle = a.color;
  g.fillStyle = a.color;
  g.lineWidth = unit;
  g.lineJoin = g.lineCap = 'round';
  if (a.kind === 'pointer') {
    g.beginPath();
    g.arc(pts[0][0], pts[0][1], unit * 6, 0, 2 * Math.PI);
    g.stroke();
  } else if (a.kind === 'pen') {
    g.beginPath();
    pts.forEach(([x, y], i) => (i ? g.lineTo(x, y) : g.moveTo(x, y)));
    g.stroke();
  } else if (a.kind === 'arrow' && pts.length > 1) {
    const [x0, y0] = pts[0];
    const [x1, y1] = pts[pts.length - 1];
    const angle = Math.atan2(y1 - y0, x1 - x0);
    g.beginPath();
    g.moveTo(x0, y0);
    g.lineTo(x1, y1);
    for (const side of [-1, 1]) {
      g.moveTo(x1, y1);
      g.lineTo(x1 - unit * 6 * Math.cos(angle + side * 0.5), y1 - unit * 6 * Math.sin(angle + side * 0.5));
    }
    g.stroke();
  } else if (a.kind === 'box' && pts.length > 1) {
    const xs = pts.map((p) => p[0]);
    const ys = pts.map((p) => p[1]);
    g.strokeRect(Math.min(...xs), Math.min(...ys), Math.max(...xs) - Math.min(...xs), Math.max(...ys) - Math.min(...ys));
  } else if (a.kind === 'label' && a.text) {
    g.font = `${Math.round(unit * 7)}px sans-serif`;
    const width = g.measureText(a.text).width;
    g.fillRect(pts[0][0], pts[0][1], width + unit * 4, unit * 10);
    g.fillStyle = '#fff';
    g.fillText(a.text, pts[0][0] + unit * 2, pts[0][1] + unit * 7.5);
  }
}
