// Mouse gestures on the view to the agent's "controlInput" pointer actions. Each gesture becomes one
// action the agent understands: a click, a double click (two clicks in the double-click time), a drag
// (down, moves, up) or a press held without moving (down, then up). Moves are sent at most every 40 ms.

const dragSlop = 0.004;        // normalised distance that turns a press into a drag
const doubleClickMs = 250;     // a click waits this long for a second one
const holdMs = 350;            // a press held this long without moving goes down on the agent

export class PointerGestures {
  constructor(send) {
    this.send = send;
    this.press = null;         // {x, y, button, down: whether "down" was sent}
    this.waitingClick = null;  // {x, y, button, timer}
    this.moveTimer = null;
    this.nextMove = null;
  }

  static button(event) {
    return event.button === 2 ? 'right' : 'left';
  }

  input(action, x, y, extra = {}) {
    this.send({type: 'controlInput', action, x: round(x), y: round(y), ...extra});
  }

  move(x, y) {
    if (this.press && !this.press.down && Math.hypot(x - this.press.x, y - this.press.y) > dragSlop) {
      this.goDown();
    }
    this.nextMove = [x, y];
    if (this.moveTimer) return;
    this.flushMove();
    this.moveTimer = setInterval(() => this.flushMove(), 40);
  }

  flushMove() {
    if (!this.nextMove) {
      clearInterval(this.moveTimer);
      this.moveTimer = null;
      return;
    }
    const [x, y] = this.nextMove;
    this.nextMove = null;
    this.input('move', x, y);
  }

  down(x, y, button) {
    this.flushPendingClickUnless(x, y, button);
    this.press = {x, y, button, down: false, timer: setTimeout(() => this.goDown(), holdMs)};
  }

  goDown() {
    if (!this.press || this.press.down) return;
    clearTimeout(this.press.timer);
    this.flushPendingClickUnless(NaN, NaN, null);
    this.press.down = true;
    this.input('down', this.press.x, this.press.y, {button: this.press.button});
  }

  up(x, y, button) {
    const press = this.press;
    this.press = null;
    if (!press) return;
    clearTimeout(press.timer);
    if (press.down) {
      if (this.nextMove) this.flushMove();
      this.input('up', x, y, {button: press.button});
      return;
    }
    const waiting = this.waitingClick;
    if (waiting && waiting.button === button) {
      clearTimeout(waiting.timer);
      this.waitingClick = null;
      this.input('dblclick', waiting.x, waiting.y, {button});
      return;
    }
    this.waitingClick = {
      x: press.x, y: press.y, button,
      timer: setTimeout(() => {
        this.waitingClick = null;
        this.input('click', press.x, press.y, {button});
      }, doubleClickMs),
    };
  }

  // A click still waiting for its pair goes out at once when something else happens.
  flushPendingClickUnless(x, y, button) {
    const waiting = this.waitingClick;
    if (!waiting) return;
    if (waiting.button === button && Math.hypot(x - waiting.x, y - waiting.y) <= dragSlop * 4) return;
    clearTimeout(waiting.timer);
    this.waitingClick = null;
    this.input('click', waiting.x, waiting.y, {button: waiting.button});
  }

  // Lets go of everything (control released or the view left): a held button goes up.
  cancel(x, y) {
    if (this.press?.down) this.input('up', x ?? this.press.x, y ?? this.press.y, {button: this.press.button});
    if (this.press) clearTimeout(this.press.timer);
    this.press = null;
    this.flushPendingClickUnless(NaN, NaN, null);
  }
}

function round(v) {
  return Math.round(Math.min(1, Math.max(0, v)) * 10000) / 10000;
}
