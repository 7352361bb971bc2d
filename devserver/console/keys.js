// Browser keyboard events to the agent's "controlInput" key and text actions. Keys go by position
// (KeyboardEvent.code) so that shortcuts work whatever the staff member's layout; typed characters go as
// text, which also carries IME compositions and emoji.

const named = {
  Enter: 'Enter', NumpadEnter: 'Enter', Tab: 'Tab', Space: 'Space', Backspace: 'Backspace', Escape: 'Escape',
  Delete: 'Delete', Home: 'Home', End: 'End', PageUp: 'PageUp', PageDown: 'PageDown',
  ArrowLeft: 'ArrowLeft', ArrowRight: 'ArrowRight', ArrowUp: 'ArrowUp', ArrowDown: 'ArrowDown',
};
for (let i = 1; i <= 12; ++i) named[`F${i}`] = `F${i}`;

// The agent's name for the key at this position: a named key, a letter a-z or a digit 0-9; null for any
// other key.
export function keyName(code) {
  if (named[code]) return named[code];
  let match = /^Key([A-Z])$/.exec(code);
  if (match) return match[1].toLowerCase();
  match = /^Digit([0-9])$/.exec(code);
  if (match) return match[1];
  return null;
}

// The "controlInput" message for a key press, or null when the press should arrive as text instead (or
// not at all). Meta counts as Ctrl: the agent turns Ctrl with a letter into its platform's shortcut key.
export function keyInput(event) {
  if (event.isComposing || event.keyCode === 229) return null;
  const name = keyName(event.code);
  if (!name) return null;
  const ctrl = event.ctrlKey || event.metaKey;
  const alt = event.altKey;
  if (ctrl && alt) return null;  // AltGr, or a chord the agent refuses: the character comes as text
  const character = name.length === 1;
  if (character && !ctrl && !alt) return null;  // an ordinary character: typed as text
  if (name === 'Space' && !ctrl && !alt) return null;
  return {type: 'controlInput', action: 'key', key: name, ctrl, shift: event.shiftKey, alt};
}

// Splits text into "controlInput" text actions of at most 200 user-perceived characters each, without
// line breaks or control characters (the agent drops those).
export function textInputs(text) {
  const clean = text.replace(/[\u0000-\u001f\u0085\u2028\u2029]/g, '');
  if (!clean) return [];
  const characters = typeof Intl.Segmenter === 'function'
    ? Array.from(new Intl.Segmenter(undefined, {granularity: 'grapheme'}).segment(clean), (s) => s.segment)
    : Array.from(clean);
  const out = [];
  for (let i = 0; i < characters.length; i += 200) {
    out.push({type: 'controlInput', action: 'text', text: characters.slice(i, i + 200).join('')});
  }
  return out;
}

// Wheel movement to the agent's delta: whole lines, positive scrolls up, within ±10.
export function wheelDelta(event) {
  const lines = event.deltaMode === 1 ? event.deltaY : event.deltaMode === 2 ? event.deltaY * 10 : event.deltaY / 40;
  const rounded = Math.trunc(Math.max(-10, Math.min(10, -lines)));
  return rounded === 0 ? -Math.sign(event.deltaY) : rounded;
}
