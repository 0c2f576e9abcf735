// The login and "my reports" pages in headless Chromium against a real center
// whose mail goes into an outbox: log in with the code read from the outbox,
// see the account's reports (a hostile title stays text), log out.
import { spawn } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { check, finish, freePort, launch, stayLocal, waitUp } from './harness.mjs';

const center = process.argv[2];

async function waitCode(outbox, n) {
  for (let i = 0; i < 200; i++) {
    const files = readdirSync(outbox).filter((f) => f.endsWith('.json')).sort();  // a mail being written is a .json.tmp
    if (files.length >= n) return JSON.parse(readFileSync(join(outbox, files[n - 1]), 'utf8')).subject.slice(-6);
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`no mail ${n} in the outbox`);
}

const script = '<script>window.__pwned=1</script>';
const report = (title, pub) => ({
  schema: 'korvane/v1', source: 'cli', title: '端口深测', public: pub,
  client: { version: 'v0.12.0', os: 'linux', arch: 'amd64' }, node: { id: 'kr-01' },
  tests: [{ port: 443, proto: 'tcp', dir: 'down', observed_port: 443, reach: 'ok', mbps: 50,
    samples: [{ t_ms: 0, mbps: 50 }, { t_ms: 100, mbps: 50 }] }],
  verdict: { kind: 'ok', title, confidence: 'high' },
});

const data = mkdtempSync(join(tmpdir(), 'korvane-browser-acct-'));
const outbox = join(data, 'outbox');
const port = await freePort();
const base = `http://127.0.0.1:${port}`;
const proc = spawn(center, ['--addr', `127.0.0.1:${port}`, '--data', data, '--mail-outbox', outbox],
  { stdio: ['ignore', 'ignore', 'inherit'] });
let browser;
try {
  await waitUp(base);
  browser = await launch();
  const page = await browser.newPage();
  const errors = [];
  page.on('console', (m) => { if (m.type() === 'error' && !/\b40[14]\b/.test(m.text())) errors.push(m.text()); });
  page.on('pageerror', (e) => errors.push(String(e)));
  await stayLocal(page);

  await page.goto(`${base}/me`);
  check(new URL(page.url()).pathname === '/login', '/me sends a visitor to the login page');
  await page.fill('#email', 'Browser@Example.com');
  await page.click('#send');
  await page.waitForSelector('#step2:not([hidden])');
  check((await page.locator('#sent-to').innerText()) === 'Browser@Example.com', 'step two names the address');
  check((await page.locator('#resend').innerText()).startsWith('重新发送（'), 'the resend button counts down');
  const code = await waitCode(outbox, 1);
  await page.fill('#code', 'x' + code);  // non-digits vanish, the sixth digit submits
  await page.waitForURL(`${base}/me`);
  check((await page.locator('#email').innerText()) === 'browser@example.com', 'signed in: the address is shown');
  check((await page.locator('main').innerText()).includes('还没有归到这个账户的报告'), 'no reports yet');

  // Two reports filed under the account through its cookie, one private with a hostile title.
  const post = (r) => page.evaluate(async (body) => (await fetch('/api/reports', { method: 'POST', body })).status,
    JSON.stringify(r));
  check(await post(report('一切正常', true)) === 200, 'a public report published with the cookie');
  check(await post(report(script, false)) === 200, 'a private report published with the cookie');
  await page.reload();
  check(await page.locator('tbody tr').count() === 2, 'both reports are listed');
  const text = await page.locator('main').innerText();
  check(text.includes('共 2 份，其中私有 1 份'), 'the count names the private one');
  check(text.includes('私有 · 仅凭链接') && text.includes('公开'), 'visibility column');
  check(text.includes('<script>'), 'the hostile title shows as text');
  check(await page.evaluate(() => window.__pwned === undefined), 'no injected script ran');
  const cookies = await browser.cookies(base);
  const session = cookies.find((c) => c.name === 'kv_session');
  check(session && session.httpOnly && session.sameSite === 'Lax' && session.path === '/', 'cookie is HttpOnly, Lax, Path=/');
  check(!(await page.content()).includes(session.value), 'the session token is not in the page');

  await page.click('text=退出登录');
  await page.waitForURL(`${base}/`).catch(() => {});
  check(new URL(page.url()).pathname === '/', 'logout lands on the home page');
  check(!(await browser.cookies(base)).some((c) => c.name === 'kv_session'), 'the cookie is gone');
  const after = await page.evaluate(async () => (await fetch('/api/auth/me')).status);
  check(after === 401, 'signed out at the center');
  check(errors.length === 0, `no console errors (${errors.join(' | ')})`);
} finally {
  if (browser) await browser.close();
  proc.kill('SIGTERM');
  rmSync(data, { recursive: true, force: true });
}
finish();
