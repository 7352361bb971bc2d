// An ondrava-devserver child process on a free port; its address and console key read from the line it
// prints at start.
import {spawn} from 'node:child_process';
import {createInterface} from 'node:readline';

import {killOnExit} from './browser.mjs';

export async function startDevServer(binary, extraArgs = []) {
  const child = killOnExit(spawn(binary, ['--port', '0', '--quiet', ...extraArgs], {stdio: ['ignore', 'pipe', 'inherit']}));
  const lines = createInterface({input: child.stdout});
  const consoleUrl = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the dev server did not print its console address')), 10000);
    child.once('exit', (code) => reject(new Error(`the dev server exited with ${code}`)));
    lines.on('line', (line) => {
      const match = /^console: (http:\/\/127\.0\.0\.1:\d+\/#key=[A-Za-z0-9._~-]+)$/.exec(line);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    });
  });
  const url = new URL(consoleUrl);
  const key = url.hash.slice('#key='.length);
  const base = `http://127.0.0.1:${url.port}`;
  return {
    consoleUrl,
    key,
    base,
    port: Number(url.port),
    // The control API as a tool calls it: with the key, without an Origin.
    async api(method, path, body) {
      const response = await fetch(base + path, {
        method,
        headers: {Authorization: `Bearer ${key}`, 'Content-Type': 'application/json'},
        body: body === undefined ? undefined : JSON.stringify(body),
      });
      const text = await response.text();
      return {status: response.status, body: text ? JSON.parse(text) : null};
    },
    stop() {
      child.kill('SIGTERM');
    },
  };
}
