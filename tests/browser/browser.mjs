// Debian's Chromium driven by Playwright: headless, a fresh empty profile, nothing fetched from the
// network on its own.
import {chromium} from 'playwright-core';
import {mkdtempSync, mkdirSync, rmSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';

// Child processes still running when the test ends, however it ends, are killed with it.
const children = new Set();
process.on('exit', () => {
  for (const child of children) {
    if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
  }
});
export function killOnExit(child) {
  children.add(child);
  child.once('exit', () => children.delete(child));
  return child;
}

export const chromiumPath = process.env.ONDRAVA_CHROMIUM || '/usr/bin/chromium';

export async function launchBrowser(extraArgs = []) {
  const profile = mkdtempSync(join(tmpdir(), 'ondrava-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    viewport: {width: 1600, height: 1000},
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync', ...extraArgs],
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, {recursive: true, force: true});
    },
  };
}

export function artifactsDir(name) {
  const base = process.env.ONDRAVA_ARTIFACTS || process.env.ONDRAVA_DEFAULT_ARTIFACTS || join(process.cwd(), 'artifacts');
  const dir = join(base, name);
  mkdirSync(dir, {recursive: true});
  return dir;
}

// Runs named steps in order; the first failure ends the run with a screenshot of each open page.
export async function runSteps(steps, pages) {
  let current = '';
  try {
    for (const [name, fn] of steps) {
      current = name;
      const started = Date.now();
      await fn();
      console.log(`ok   ${name} (${Date.now() - started} ms)`);
    }
    return true;
  } catch (error) {
    console.error(`FAIL ${current}\n${error.stack || error}`);
    for (const [label, page] of Object.entries(pages())) {
      try {
        await page.screenshot({path: join(artifactsDir('failures'), `${label}.png`)});
      } catch {
        // the page may be gone with the failure
      }
    }
    return false;
  }
}

// Polls `check` until it gives a truthy value; fails after the deadline with `what`.
export async function waitFor(check, what, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}
