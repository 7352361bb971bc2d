// The live log: every message between the server and the agents, newest at the bottom, with screen and
// control states picked out. Plain text only.

import {el, clock} from './dom.js';

const maxRows = 2000;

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
        const rest = {...m};
        delete rest.type;
        summary = JSON.stringify(rest);
        if (type === 'screenState' || type === 'controlState') {
          tone = `state ${m.state}`;
          summary = `${m.state}${m.by ? ` by ${m.by}` : ''}${m.reason ? ` · ${m.reason}` : ''}` +
            (Array.isArray(m.monitors) ? ` · monitor ${m.monitor} of ${m.monitors.length}` : '') +
            (m.replay ? ' · replay' : '') + (m.monitorChanged ? ' · monitor changed' : '');
        } else if (type === 'bye') {
          tone = 'state bye';
        }
      }
    } catch {
      type = '(text)';
    }
    if (truncated) summary += ' …';
    const row = el('li', {
      class: `${direction} ${type === 'ping' || type === 'pong' ? 'keepalive' : ''}`,
      dataset: {agent: String(agentId), type},
    },
    el('span', {class: 'time'}, clock()),
    el('span', {class: 'dir', title: direction === 'in' ? 'from the agent' : 'to the agent'}, direction === 'in' ? '←' : '→'),
    el('span', {class: 'who'}, `#${agentId}`),
    el('span', {class: `type ${tone}`}, type || '—'),
    el('span', {class: 'text'}, summary));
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
