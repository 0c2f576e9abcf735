// What the center's browser checks share: check lines, a free port, waiting
// for the center, a headless Chromium with a fresh profile, and pages that
// never reach outside loopback.
import { mkdtempSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

export const failures = [];
export const check = (ok, what) => { if (!ok) failures.push(what); console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`); };

export function freePort() {
  return new Promise((resolve) => {
    const srv = createServer().listen(0, '127.0.0.1', () => { const { port } = srv.address(); srv.close(() => resolve(port)); });
  });
}

export async function waitUp(base) {
  for (let i = 0; i < 200; i++) {
    try { if ((await fetch(`${base}/api/web/ping`)).ok) return; } catch { /* not yet */ }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('center did not start');
}

// A fresh profile directory each run.
export function launch() {
  return chromium.launchPersistentContext(mkdtempSync(join(tmpdir(), 'korvane-chromium-')), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
  });
}

// Outside requests (the web fonts) get an empty answer.
export function stayLocal(page) {
  return page.route('**/*', (route) => {
    if (new URL(route.request().url()).hostname === '127.0.0.1') return route.continue();
    return route.fulfill({ status: 200, contentType: 'text/css', body: '' });
  });
}

export function finish() {
  if (failures.length) {
    console.error(`${failures.length} check(s) failed`);
    process.exit(1);
  }
}
