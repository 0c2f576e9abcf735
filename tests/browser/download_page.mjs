// The download page of a real center in headless Chromium: every listed file
// shows its size, version and SHA-256, the manifest is not listed, a hostile
// file name stays text, and each download button fetches the listed bytes.
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { check, finish, freePort, launch, stayLocal, waitUp } from './harness.mjs';

const center = process.argv[2];

const hostile = 'korvane-"><img src=x onerror=window.__pwned=1>.zip';
const files = [
  { name: 'korvane-linux-amd64.tar.gz', size: 3 * 1048576 + 5, version: 'v0.12.20300101000000', shown: '3.0 MB', platform: 'Linux x64' },
  { name: 'korvane-gui-windows.zip', size: 2048, version: 'v0.12.20300101000001', shown: '2 KB', platform: 'Windows x64' },
  { name: hostile, size: 100, version: '', shown: '100 B', platform: '多平台' },
];
const root = mkdtempSync(join(tmpdir(), 'korvane-browser-dl-'));
const dl = join(root, 'dl');
mkdirSync(dl);
const manifest = {};
for (const f of files) {
  const bytes = Buffer.alloc(f.size, f.name.length);
  writeFileSync(join(dl, f.name), bytes);
  f.sha = createHash('sha256').update(bytes).digest('hex');
  if (f.version) manifest[f.name] = { version: f.version };
}
writeFileSync(join(dl, '.release.json'), JSON.stringify(manifest));
writeFileSync(join(dl, 'update.json'), '{"payload":"{}","sig":""}');

const port = await freePort();
const base = `http://127.0.0.1:${port}`;
const proc = spawn(center, ['--addr', `127.0.0.1:${port}`, '--data', join(root, 'data'), '--dl', dl],
  { stdio: ['ignore', 'ignore', 'inherit'] });
let browser;
try {
  await waitUp(base);
  browser = await launch();
  const page = await browser.newPage();
  const errors = [];
  let dialogs = 0;
  // The sign-in probe may meet a center without accounts; that 404 is the page's expected path.
  page.on('console', (m) => {
    if (m.type() === 'error' && !m.location().url.endsWith('/api/auth/me')) errors.push(`${m.text()} ${m.location().url}`);
  });
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('dialog', (d) => { dialogs++; d.dismiss(); });
  await stayLocal(page);
  const res = await page.goto(`${base}/download`, { waitUntil: 'load' });
  await page.waitForTimeout(200);
  check(res.status() === 200, '/download answers 200');
  check(await page.locator('.card').count() === files.length, `${files.length} cards, update.json not among them`);
  check(await page.locator('.card.primary .tag').innerText() === '推荐', 'the desktop edition is recommended');
  for (const f of files) {
    const card = page.locator('.card').filter({ has: page.locator('.name', { hasText: f.name }) });
    check(await card.count() === 1, `card for ${f.name}`);
    const meta = await card.locator('.meta').innerText();
    check(meta.includes(f.shown), `${f.name}: size ${f.shown}`);
    check(meta.includes(`SHA-256 ${f.sha}`), `${f.name}: SHA-256`);
    check(f.version ? meta.includes(`版本 ${f.version}`) : !meta.includes('版本'), `${f.name}: version "${f.version}"`);
    check((await card.locator('.plat').innerText()) === f.platform, `${f.name}: platform ${f.platform}`);
    const href = await card.locator('a.btn').getAttribute('href');
    const got = await page.evaluate(async (h) => {
      const r = await fetch(h);
      const digest = await crypto.subtle.digest('SHA-256', await r.arrayBuffer());
      return [r.status, Array.from(new Uint8Array(digest)).map((b) => b.toString(16).padStart(2, '0')).join('')];
    }, href);
    check(got[0] === 200 && got[1] === f.sha, `${f.name}: the button downloads the listed bytes`);
  }
  check(await page.evaluate(() => window.__pwned === undefined), 'no injected script ran');
  check(dialogs === 0 && await page.locator('img[src="x"]').count() === 0, 'the hostile name stays text');
  check(errors.length === 0, `no console errors (${errors.join(' | ')})`);
} finally {
  if (browser) await browser.close();
  proc.kill('SIGTERM');
  rmSync(root, { recursive: true, force: true });
}
finish();
