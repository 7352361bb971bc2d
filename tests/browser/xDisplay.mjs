// A private Xvfb for one browser test, with monitors laid out through RandR as a desktop would have them.
import {spawn, execFile} from 'node:child_process';
import {promisify} from 'node:util';

import {killOnExit} from './browser.mjs';

const run = promisify(execFile);

// screen: "WIDTHxHEIGHTxDEPTH"; monitors: [{name, x, y, width, height, primary}], the first one
// replacing the screen's own.
export async function startXvfb(screen, monitors) {
  const child = killOnExit(spawn('Xvfb', ['-displayfd', '3', '-screen', '0', screen, '-nolisten', 'tcp', '-noreset'],
    {stdio: ['ignore', 'ignore', 'pipe', 'pipe']}));
  // Xvfb complains of every display number it finds taken on its way: only a failure to start is worth showing.
  let complaints = '';
  child.stderr.on('data', (chunk) => (complaints += chunk));
  const display = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error(`Xvfb did not report its display\n${complaints}`)), 20000);
    child.once('exit', (code) => reject(new Error(`Xvfb exited with ${code}\n${complaints}`)));
    child.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolve(`:${text.trim()}`);
      }
    });
  });
  const env = {...process.env, DISPLAY: display};
  for (const [i, m] of monitors.entries()) {
    // Millimetres at about 96 dpi.
    const geometry = `${m.width}/${Math.round(m.width / 3.78)}x${m.height}/${Math.round(m.height / 3.78)}+${m.x}+${m.y}`;
    await run('xrandr', ['--setmonitor', `${m.primary ? '*' : ''}${m.name}`, geometry, i === 0 ? 'screen' : 'none'], {env});
  }
  return {
    display,
    stop() {
      child.kill('SIGTERM');
    },
  };
}
