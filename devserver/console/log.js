// The live log: every message between the server and the agents, newest at the bottom, with screen and
// control states picked out. Plain text only.

import {el, clock} from './dom.js';

const maxRows = 2000;

const point = (m) => (typeof m.x === 'number' && typeof m.y === 'number' ? ` at ${m.x.toFixed(3)}, ${m.y.toFixed(3)}` : '');
const quoted = (text) => `"${String(text).length > 80 ? `${String(text).slice(0, 80)}…` : text}"`;

// One line that a person reads at a glance for the messages a session is made of; the rest as JSON.
function summarise(type, m) {
  switch (type) {
    case 'screenState':
    case 'controlState':
      return `${m.state}${m.by ? ` by ${m.by}` : ''}${m.reason && m.reason !== m.by ? ` · ${m.reason}` : ''}` +
        (Array.isArray(m.monitors) ? ` · monitor ${m.monitor} of ${m.monitors.length}` : '') +
        (m.replay ? ' · replay' : '') + (m.monitorChanged ? ' · monitor changed' : '');
    case 'controlInput': {
      if (m.action === 'text') return `text ${quoted(m.text)}`;
      if (m.action === 'key') {
        const mods = [m.ctrl && 'Ctrl', m.alt && 'Alt', m.shift && 'Shift', m.cmd && 'Cmd'].filter(Boolean);
        return `key ${[...mods, m.key].join('+')}`;
      }
      if (m.action === 'wheel') return `wheel ${m.delta}${point(m)}`;
      return `${m.action}${m.button && m.button !== 'left' ? ` ${m.button}` : ''}${point(m)}`;
    }
    case 'screenStart':
      return `${m.viewer ?? ''} · monitor ${m.monitor ?? 0}${m.fps ? ` · ${m.fps} fps` : ''}` +
        `${m.maxWidth ? ` · ${m.maxWidth} px` : ''}${m.quality ? ` · quality ${m.quality}` : ''}`;
    case 'screenAnnotate':
      return `${m.kind} ${m.color ?? ''}${m.text ? ` ${quoted(m.text)}` : ''}${m.pulse ? ' · pulse' : ''}` +
        `${typeof m.ttl === 'number' ? ` · ttl ${m.ttl} s` : ''}`;
    case 'ready': {
      const d = m.deviceInfo ?? {};
      return [d.hostname, d.os, d.arch, d.agentVersion && `agent ${d.agentVersion}`].filter(Boolean).join(' · ');
    }
    case 'prompt':
      return `${quoted(m.text ?? '')}${Array.isArray(m.options) ? ` [${m.options.map((o) => o?.label ?? o?.id).join(' / ')}]` : ''}` +
        `${typeof m.timeoutMs === 'number' ? ` · ${Math.round(m.timeoutMs / 1000)} s` : ''}`;
    case 'promptAnswer':
      return m.dismissed ? `${m.promptId} dismissed` : `${m.promptId} answered "${m.answerId ?? ''}"`;
    default: {
      const rest = {...m};
      delete rest.type;
      return JSON.stringify(rest);
    }
  }
}

export class LiveLog {
  constructor(list, {keepAlive, only}) {
    this.list = list;
    this.keepAlive = keepAlive;
    this.only = only;
  }

  // direction 'in' (from the agent) or 'out' (to it).
  message(direction, agentId, text, truncated) {
    let type = '';
    let summary = text;
    let tone = '';
    try {
      const m = JSON.parse(text);
      if (m && typeof m === 'object' && !Array.isArray(m)) {
        type = typeof m.type === 'string' ? m.type : '';
        summary = summarise(type, m);
        if (type === 'screenState' || type === 'controlState') tone = `state ${m.state}`;
        else if (type === 'bye') tone = 'state bye';
      }
    } catch {
      type = '(text)';
    }
    if (truncated) summary += ' …';
    const body = el('span', {class: 'text'}, summary);
    // A click shows the message exactly as it went, and another the summary again.
    const row = el('li', {
      class: `${direction} ${type === 'ping' || type === 'pong' ? 'keepalive' : ''}`,
      dataset: {agent: String(agentId), type},
      title: 'Click for the whole message',
      onclick: () => {
        const open = row.classList.toggle('open');
        body.textContent = open ? text + (truncated ? ' …' : '') : summary;
      },
    },
    el('span', {class: 'time'}, clock()),
    el('span', {class: 'dir', title: direction === 'in' ? 'from the agent' : 'to the agent'}, direction === 'in' ? '←' : '→'),
    el('span', {class: 'who'}, `#${agentId}`),
    el('span', {class: `type ${tone}`}, type || '—'),
    body);
    this.add(row);
  }

  note(text, tone = '') {
    this.add(el('li', {class: `note ${tone}`}, el('span', {class: 'time'}, clock()), el('span', {class: 'text'}, text)));
  }

  add(row) {
    const stick = this.list.scrollTop + this.list.clientHeight >= this.list.scrollHeight - 24;
    row.hidden = this.hides(row);
    this.list.append(row);
    while (this.list.childElementCount > maxRows) this.list.firstElementChild.remove();
    if (stick) this.list.scrollTop = this.list.scrollHeight;
  }

  hides(row) {
    if (row.classList.contains('keepalive') && !this.keepAlive()) return true;
    const only = this.only();
    return only !== null && row.dataset.agent !== undefined && row.dataset.agent !== String(only);
  }

  refilter() {
    for (const row of this.list.children) row.hidden = this.hides(row);
    this.list.scrollTop = this.list.scrollHeight;
  }

  clear() {
    this.list.replaceChildren();
  }
}
