// The staff console: sessions, support codes and agents on the left, the chosen agent's screen and tools
// in the middle, and every message both ways in the live log.

import {StaffChannel} from './channel.js';
import {el, fill, copyText, clock, bytes} from './dom.js';
import {parseFrame} from './frames.js';
import {ScreenView} from './view.js';
import {LiveLog} from './log.js';

const $ = (id) => document.getElementById(id);
const key = new URLSearchParams(location.hash.slice(1)).get('key');

const state = {
  sessions: new Map(),
  agents: new Map(),
  codes: new Map(),
  selected: null,
  prompts: new Map(),  // promptId -> {agentId, text, answer}
  results: [],
  requests: [],  // screen element and media requests, newest first: {agentId, kind, key, at, answer}
};

const log = new LiveLog($('log'), {
  keepAlive: () => $('log-keepalive').checked,
  only: () => ($('log-this').checked ? state.selected : null),
});

const staffName = $('staff-name');
staffName.value = localStorage.getItem('ondrava.staffName') || 'Lan';
staffName.addEventListener('change', () => localStorage.setItem('ondrava.staffName', staffName.value));
$('viewer').value = staffName.value;
staffName.addEventListener('input', () => ($('viewer').value = staffName.value));

// Opening the address with another key (or with one at all) starts afresh.
window.addEventListener('hashchange', () => location.reload());

if (!key) {
  $('no-key').hidden = false;
} else {
  // The key stays in the fragment, which the browser never sends; it is not kept anywhere else.
  start();
}

function start() {
  const channel = new StaffChannel(key, {
    onEvent: handleEvent,
    onFrame: (buffer) => {
      const frame = parseFrame(buffer);
      if (frame && frame.agentId === state.selected) view.showFrame(frame);
    },
    onStatus: (status) => {
      const pill = $('link-state');
      pill.textContent = status === 'open' ? 'connected' : status === 'connecting' ? 'connecting…' : 'reconnecting…';
      pill.className = `pill ${status === 'open' ? 'good' : 'bad'}`;
    },
  });
  window.ondravaConsole = {state, channel};  // for people poking around in the developer tools

  const view = new ScreenView({
    screen: $('screen'),
    overlay: $('overlay'),
    typing: $('typing'),
    send: (message) => sendToAgent(message),
    onStats: showStats,
  });

  async function call(method, path, body) {
    const reply = await channel.call(method, path, body);
    if (reply.status >= 400 || reply.status === 0) {
      log.note(`${method} ${path} → ${reply.status} ${reply.body?.error ?? ''}`, 'error');
    }
    return reply;
  }

  function sendToAgent(message) {
    if (state.selected === null) return;
    return call('POST', `/control/agents/${state.selected}/send`, {message});
  }

  // ----- Events -----

  function handleEvent(event) {
    switch (event.event) {
      case 'snapshot':
        state.sessions = new Map(event.sessions.map((s) => [s.sessionId, s]));
        state.agents = new Map(event.agents.map((a) => [a.agentId, a]));
        state.codes = new Map(event.codes.map((c) => [c.id, c]));
        if (!state.agents.has(state.selected)) state.selected = null;
        log.note('connected to the server');
        break;
      case 'reset':
        knownMonitors.clear();
        state.sessions.clear();
        state.agents.clear();
        state.codes.clear();
        state.selected = null;
        view.clear();
        log.note('server restarted: everything forgotten');
        break;
      case 'session':
        state.sessions.set(event.session.sessionId, event.session);
        break;
      case 'agent': {
        const before = state.agents.get(event.agent.agentId);
        state.agents.set(event.agent.agentId, event.agent);
        if (!before) log.note(`agent #${event.agent.agentId} joined session #${event.agent.sessionId}`);
        else if (before.connected !== event.agent.connected) {
          log.note(`agent #${event.agent.agentId} ${event.agent.connected ? 'connected' : 'disconnected'}`,
                   event.agent.connected ? 'good' : 'warn');
        }
        // An agent that connects while none is shown, or while the one shown is gone, is shown at once.
        if (event.agent.connected && event.agent.agentId !== state.selected && !state.agents.get(state.selected)?.connected) {
          select(event.agent.agentId);
          return;
        }
        break;
      }
      case 'code':
        state.codes.set(event.code.id, event.code);
        break;
      case 'text':
        // Texts change only the answers and results shown; the lists stay as they are under the mouse.
        log.message('in', event.agentId, event.text, event.truncated);
        if (noteAgentText(event)) renderWork();
        return;
      case 'sent':
        log.message('out', event.agentId, event.text, event.truncated);
        return;
      default:
        return;
    }
    render();
  }

  function noteAgentText(event) {
    let message;
    try {
      message = JSON.parse(event.text);
    } catch {
      return false;
    }
    if (message?.type === 'promptAnswer' && state.prompts.has(message.promptId)) {
      state.prompts.get(message.promptId).answer = message.dismissed ? 'dismissed (closed or timed out)'
        : `answered "${message.answerId ?? ''}"`;
      return true;
    }
    if (message?.type === 'screenElementsResult' || message?.type === 'rtcClosed') {
      const [kind, key] = message.type === 'rtcClosed' ? ['media', JSON.stringify(message.peer ?? null)] : ['elements', message.requestId];
      const request = state.requests.find((r) => r.agentId === event.agentId && r.kind === kind && r.key === key);
      if (!request) return false;
      request.answer = kind === 'media' ? 'closed: the agent offers no real-time media'
        : message.error === 'not_sharing' ? 'not viewing: start viewing first'
        : `none listed (${String(message.error ?? 'no error given')})`;
      return true;
    }
    if (message?.type === 'result') {
      state.results.unshift({agentId: event.agentId, at: clock(), message});
      state.results.length = Math.min(state.results.length, 10);
      return true;
    }
    return false;
  }

  // ----- Rendering -----

  function render() {
    renderSessions();
    renderCodes();
    renderAgents();
    renderWork();
  }

  // The agents of a session as the console knows them now (a session's own list is as of its last change).
  function sessionAgents(sessionId) {
    const agents = [...state.agents.values()].filter((a) => a.sessionId === sessionId);
    const online = agents.filter((a) => a.connected).length;
    if (!agents.length) return 'no agent yet';
    return online ? `${online} agent${online > 1 ? 's' : ''} online` : `${agents.length} agent${agents.length > 1 ? 's' : ''}, offline`;
  }

  function renderSessions() {
    const items = [...state.sessions.values()].reverse().map((s) => el('li', {class: s.ended ? 'ended' : ''},
      el('div', {class: 'row between'},
        el('span', {class: 'code', title: 'Session code'}, s.code),
        el('span', {class: 'muted'}, `#${s.sessionId} · ${s.ended ? 'ended' : sessionAgents(s.sessionId)}`)),
      el('div', {class: 'link', title: s.inviteLink}, s.inviteLink),
      s.ended ? null : el('div', {class: 'row'},
        copyButton('Copy code', s.code),
        copyButton('Copy invite link', s.inviteLink),
        el('button', {class: 'quiet danger', onclick: () => call('POST', `/control/sessions/${s.sessionId}/end`, {reason: 'closed'})}, 'End'))));
    fill($('sessions'), items.length ? items : el('li', {class: 'muted'}, 'No session yet.'));
  }

  function copyButton(label, text) {
    const button = el('button', {class: 'quiet', onclick: async () => {
      const done = await copyText(text);
      button.textContent = done ? 'Copied' : 'Copy failed';
      setTimeout(() => (button.textContent = label), 1200);
    }}, label);
    return button;
  }

  function renderCodes() {
    const items = [...state.codes.values()].reverse().map((c) => el('li', {class: `status-${c.status}`},
      el('div', {class: 'row between'},
        el('span', {class: 'code'}, c.code),
        el('span', {class: `badge ${c.status}`}, c.status)),
      el('div', {class: 'muted'}, `${c.deviceLabel}${c.staffName ? ` · ${c.staffName}` : ''}${c.sessionCode ? ` · session ${c.sessionCode}` : ''}`),
      c.status === 'pending' || c.status === 'claimed' ? el('div', {class: 'row'},
        c.status === 'pending' ? el('button', {class: 'quiet', onclick: () => claim(c.code)}, 'Claim') : null,
        el('button', {class: 'quiet', onclick: () => call('POST', `/control/codes/${c.id}/decline`)}, 'Decline'),
        el('button', {class: 'quiet', onclick: () => call('POST', `/control/codes/${c.id}/expire`)}, 'Expire')) : null));
    fill($('codes'), items.length ? items : el('li', {class: 'muted'}, 'The customer\'s app shows a code; type it above.'));
  }

  function claim(code) {
    return call('POST', '/control/codes/claim', {code, staffName: staffName.value || 'Nhân viên hỗ trợ', businessName: 'Ondrava'});
  }

  function describeDevice(a) {
    const info = a.ready?.deviceInfo ?? a.deviceInfo ?? {};
    const parts = [info.hostname, info.os ?? info.platform, info.arch ?? info.architecture,
      info.agentVersion ? `agent ${info.agentVersion}` : null].filter((p) => typeof p === 'string' && p);
    return parts.length ? parts.join(' · ') : 'device not described yet';
  }

  function screenWord(a) {
    // What an agent said last stands only while it is connected.
    if (!a.connected) return ['not connected', 'idle'];
    const s = a.screenState;
    if (!s || typeof s.state !== 'string') return ['idle', 'idle'];
    const by = typeof s.by === 'string' ? ` by ${s.by}` : '';
    // "stopped by customer (customer)" says the same thing twice.
    const reason = typeof s.reason === 'string' && s.reason !== s.by ? ` (${s.reason})` : '';
    return [`${s.state}${by}${reason}`, s.state];
  }

  function controlWord(a) {
    if (!a.connected) return ['none', 'idle'];
    const s = a.controlState;
    if (!s || typeof s.state !== 'string') return ['none', 'idle'];
    // Control lives only inside a share: when the share stops, control ends with it (the server tells
    // which stop), and a share allowed again starts without it.
    if (s.state === 'ended') {
      const by = typeof s.by === 'string' ? ` by ${s.by}` : '';
      const reason = typeof s.reason === 'string' && s.reason !== s.by ? `: ${s.reason}` : '';
      return [`ended with viewing (stopped${by}${reason})`, 'ended'];
    }
    if (a.screenState?.state !== 'sharing' && s.state === 'granted') return ['ended with viewing', 'ended'];
    return [`${s.state}${typeof s.by === 'string' ? ` by ${s.by}` : ''}`, s.state];
  }

  function renderAgents() {
    const items = [...state.agents.values()].map((a) => {
      const [screen, screenClass] = screenWord(a);
      const [control, controlClass] = controlWord(a);
      return el('li', {
        class: `agent ${a.agentId === state.selected ? 'selected' : ''} ${a.connected ? 'online' : 'offline'}`,
        dataset: {agent: String(a.agentId)},
        onclick: () => select(a.agentId),
      },
      el('div', {class: 'row between'},
        el('span', {class: 'name'}, el('span', {class: 'dot'}), `#${a.agentId} ${a.ready?.deviceInfo?.hostname ?? a.deviceInfo?.hostname ?? ''}`),
        el('span', {class: 'rtt'}, a.rttMs === null || a.rttMs === undefined ? '— ms' : `${a.rttMs} ms`)),
      el('div', {class: 'muted'}, `${a.connected ? 'connected' : 'disconnected'} · session #${a.sessionId} · by ${a.joinedWith}${a.token !== 'valid' ? ` · token ${a.token}` : ''}`),
      el('div', {class: 'row'},
        el('span', {class: `state ${screenClass}`}, `screen: ${screen}`),
        el('span', {class: `state ${controlClass}`}, `control: ${control}`)));
    });
    fill($('agents'), items.length ? items : el('li', {class: 'muted'}, 'No agent has joined.'));
  }

  function select(agentId) {
    if (state.selected === agentId) return;
    state.selected = agentId;
    view.clear();
    setTool('pointer');
    $('stats').textContent = '—';
    render();
  }

  // What acts on the agent's live connection; expiring or revoking its token still works without one.
  const liveControls = '#view-bar :is(button, input, select), #tool-bar :is(button, input):not(#zoom), '
    + '#ask-form :is(button, input), #command-form :is(button, input), #bye, #bye-reason, #drop, #drop-close, '
    + '#raw-form :is(button, textarea), #ask-elements, #start-media';

  let lastMonitors = '';
  const knownMonitors = new Map();  // agentId -> the monitors it last reported
  function renderWork() {
    const a = state.agents.get(state.selected);
    $('no-agent').hidden = !!a;
    $('agent-work').hidden = !a;
    if (!a) return;
    $('agent-title').textContent = `Agent #${a.agentId} · ${describeDevice(a)}`;
    // Counts of messages and frames would be stale here between the agent's changes: the view's own line
    // under the picture says how the frames come.
    $('agent-facts').textContent = `${a.connected ? 'Connected' : 'Disconnected'} · session #${a.sessionId} · joined by ${a.joinedWith} · `
      + `${a.connections} connection(s) · token ${a.token} · RTT ${a.rttMs ?? '—'} ms`
      + `${a.frames.invalid ? ` · ${a.frames.invalid} invalid frames` : ''}`;
    const [screen, screenClass] = screenWord(a);
    const [control, controlClass] = controlWord(a);
    $('screen-state').textContent = screen;
    $('screen-state').className = `state big ${screenClass}`;
    $('control-state').textContent = control;
    $('control-state').className = `state big ${controlClass}`;
    const sharing = a.connected && a.screenState?.state === 'sharing';
    // Without a live share the picture is only what the screen was: dimmed once the agent has gone, and
    // no frame rate or byte figures for frames that no longer come.
    $('canvas-box').classList.toggle('offline', !a.connected);
    if (!sharing) $('stats').textContent = '—';
    for (const control of document.querySelectorAll(liveControls)) control.disabled = !a.connected;
    $('no-frames').hidden = sharing && Number($('screen').dataset.frames || 0) > 0;
    const asked = a.screenState?.state;
    $('no-frames').textContent = sharing ? 'Waiting for the first picture…'
      : !a.connected ? 'The agent is not connected'
      : asked === 'asking' ? 'Waiting for the customer to allow viewing…'
      : asked === 'declined' ? 'Viewing was not allowed: press Start viewing to ask again'
      : 'Not viewing: press Start viewing';

    // "asking", "stopped" and the like carry no monitor list: the last one reported stays on offer.
    if (Array.isArray(a.screenState?.monitors)) knownMonitors.set(a.agentId, a.screenState.monitors);
    const monitors = knownMonitors.get(a.agentId) ?? [];
    const signature = JSON.stringify([monitors, a.screenState?.monitor]);
    if (signature !== lastMonitors) {
      lastMonitors = signature;
      const options = monitors.length ? monitors.map((m) => el('option', {value: String(m.index)},
        `${m.index}: ${m.width}×${m.height}${m.primary ? ' (primary)' : ''}`))
        : [0, 1, 2].map((i) => el('option', {value: String(i)}, String(i)));
      // A state without a monitor (stopped, asking) keeps the one chosen, for the next start.
      const chosen = $('monitor').value;
      fill($('monitor'), options);
      $('monitor').value = typeof a.screenState?.monitor === 'number' ? String(a.screenState.monitor) : chosen;
      if ($('monitor').selectedIndex < 0) $('monitor').selectedIndex = 0;
    }
    const granted = sharing && a.controlState?.state === 'granted';
    if (!granted && view.controlling) setTool('pointer');
    $('request-control').hidden = granted;
    $('release-control').hidden = !granted;
    $('tools').querySelector('[data-tool=control]').disabled = !granted;

    fill($('prompts'), [...state.prompts.entries()].filter(([, p]) => p.agentId === a.agentId).reverse().slice(0, 6)
      .map(([id, p]) => el('li', {}, el('b', {}, p.text || '(no text)'), ' — ', el('span', {class: p.answer ? 'good' : 'muted'}, p.answer ?? `waiting (${id})`))));
    fill($('results'), state.results.filter((r) => r.agentId === a.agentId).slice(0, 4).map((r) => el('li', {},
      el('span', {class: 'muted'}, r.at), ' ',
      el('b', {}, r.message.success ? 'done' : r.message.errorCode === 'UNSUPPORTED_OS' ? 'unsupported' : `failed (${String(r.message.errorCode ?? '')})`),
      ' — ', String(r.message.errorMessage ?? ''))));
    fill($('requests'), state.requests.filter((r) => r.agentId === a.agentId).slice(0, 4).map((r) => el('li', {},
      el('span', {class: 'muted'}, r.at), ' ',
      el('b', {}, r.kind === 'media' ? 'media' : `elements ${r.key}`), ' — ',
      el('span', {class: r.answer ? '' : 'muted'}, r.answer ?? 'waiting for the answer'))));
  }

  function showStats({header, fps, bytesPerSecond}) {
    // A frame the feed still carried after the agent left or stopped sharing has no live figures to give.
    const a = state.agents.get(state.selected);
    if (!a?.connected || a.screenState?.state !== 'sharing') return;
    $('no-frames').hidden = true;
    const monitors = typeof header.mons === 'number' ? `monitor ${header.mon} of ${header.mons}` : '';
    $('stats').textContent = `${header.w}×${header.h} · ${fps.toFixed(1)} fps · ${bytes(Math.round(bytesPerSecond))}/s · `
      + `${monitors} · frame ${header.seq} · encoded in ${header.p} ms`;
  }

  // ----- Actions -----

  $('new-session').addEventListener('submit', async (e) => {
    e.preventDefault();
    const code = $('session-code').value.trim();
    const reply = await call('POST', '/control/sessions', code ? {code} : {});
    if (reply.status === 200) $('session-code').value = '';
  });
  $('claim-code').addEventListener('submit', async (e) => {
    e.preventDefault();
    const code = $('claim-input').value.replace(/\s/g, '');
    if (!code) return;
    const reply = await claim(code);
    if (reply.status === 200) $('claim-input').value = '';
  });
  $('restart').addEventListener('click', () => {
    if (confirm('Restart the server? Every session, agent and code is forgotten.')) call('POST', '/control/restart');
  });

  $('start-view').addEventListener('click', () => sendToAgent({
    type: 'screenStart',
    viewer: $('viewer').value,
    monitor: Number($('monitor').value || 0),
    fps: Number($('fps').value),
    maxWidth: Number($('max-width').value),
    quality: Number($('quality').value),
  }));
  $('monitor').addEventListener('change', () => {
    const a = state.agents.get(state.selected);
    if (a?.screenState?.state === 'sharing') sendToAgent({type: 'screenMonitor', monitor: Number($('monitor').value)});
  });
  $('apply-quality').addEventListener('click', () => sendToAgent({
    type: 'screenQuality', maxWidth: Number($('max-width').value), quality: Number($('quality').value)}));
  $('stop-view').addEventListener('click', () => sendToAgent({type: 'screenStop', reason: 'operator'}));

  function setTool(tool) {
    view.tool = tool;
    for (const b of $('tools').querySelectorAll('button')) b.classList.toggle('on', b.dataset.tool === tool);
    view.setControlling(tool === 'control');
    $('canvas-box').dataset.tool = tool;
  }
  $('tools').addEventListener('click', (e) => {
    const tool = e.target.closest('button')?.dataset.tool;
    if (tool) setTool(tool);
  });
  $('color').addEventListener('input', () => (view.color = $('color').value));
  $('pulse').addEventListener('change', () => (view.pulse = $('pulse').checked));
  $('ttl').addEventListener('input', () => (view.ttl = $('ttl').value));
  $('label-text').addEventListener('input', () => (view.labelText = $('label-text').value));
  $('clear-annotations').addEventListener('click', () => view.clearAnnotations());
  $('zoom').addEventListener('click', () => {
    const actual = $('viewer-frame').classList.toggle('actual');
    $('zoom').setAttribute('aria-pressed', String(actual));
  });
  $('request-control').addEventListener('click', () => sendToAgent({type: 'controlRequest', viewer: $('viewer').value}));
  $('release-control').addEventListener('click', () => {
    setTool('pointer');
    sendToAgent({type: 'controlRelease'});
  });

  $('ask-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const promptId = `q${Date.now().toString(36)}`;
    const options = $('ask-options').value.split(',').map((o) => o.trim()).filter(Boolean).map((o) => {
      const [id, ...label] = o.split('=');
      return {id: id.trim(), label: (label.length ? label.join('=') : id).trim()};
    });
    const text = $('ask-text').value;
    const message = {type: 'prompt', promptId, text, timeoutMs: Number($('ask-timeout').value) * 1000};
    if (options.length) message.options = options;
    state.prompts.set(promptId, {agentId: state.selected, text, answer: null});
    sendToAgent(message);
    render();
  });
  let requestCount = 0;
  function request(kind, key, message) {
    state.requests.unshift({agentId: state.selected, kind, key, at: clock(), answer: null});
    state.requests.length = Math.min(state.requests.length, 20);
    sendToAgent(message);
    renderWork();
  }
  $('ask-elements').addEventListener('click', () => {
    const requestId = `e${++requestCount}`;
    request('elements', requestId, {type: 'screenElements', requestId});
  });
  $('start-media').addEventListener('click', () => {
    const peer = {id: `m${++requestCount}`};
    request('media', JSON.stringify(peer), {type: 'rtcStart', peer});
  });
  $('command-form').addEventListener('submit', (e) => {
    e.preventDefault();
    sendToAgent({type: 'command', commandId: Math.floor(Date.now() / 1000) % 1000000, command: $('command-name').value});
  });
  $('bye').addEventListener('click', () => {
    let reason = $('bye-reason').value;
    if (reason === 'other') reason = prompt('Goodbye reason') || 'closed';
    call('POST', `/control/agents/${state.selected}/bye`, {reason});
  });
  $('drop').addEventListener('click', () => call('POST', `/control/agents/${state.selected}/drop`));
  $('drop-close').addEventListener('click', () => call('POST', `/control/agents/${state.selected}/drop`, {closeFrame: true}));
  $('expire').addEventListener('click', () => call('POST', `/control/agents/${state.selected}/expire`));
  $('revoke').addEventListener('click', () => call('POST', `/control/agents/${state.selected}/revoke`));
  $('raw-form').addEventListener('submit', (e) => {
    e.preventDefault();
    let message;
    try {
      message = JSON.parse($('raw-text').value);
    } catch {
      return log.note('the raw message is not JSON', 'error');
    }
    if (message && typeof message === 'object' && !Array.isArray(message)) sendToAgent(message);
    else call('POST', `/control/agents/${state.selected}/send`, {text: $('raw-text').value});
  });
  for (const id of ['log-keepalive', 'log-this']) $(id).addEventListener('change', () => log.refilter());
  $('log-clear').addEventListener('click', () => log.clear());

  setInterval(renderCodes, 1000);
  render();
}
