// The login and "my reports" pages in headless Chromium against a real center
// whose mail goes into an outbox: log in with the code read from the outbox,
// see the account's reports (a hostile title stays text), log out; then a
// handoff link from a program: another site's page can neither use it nor
// post it, and the confirmation page signs in with one click.
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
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
const proc = spawn(center, ['--addr', `127.0.0.1:${port}`, '--data', data, '--mail-outbox', outbox, '--origin', base],
  { stdio: ['ignore', 'ignore', 'inherit'] });
// Another site (localhost is not 127.0.0.1 to a browser): a page that posts
// the handoff it was given as soon as it loads.
const foreignPort = await freePort();
const foreign = createServer((req, res) => {
  const c = new URL(req.url, 'http://localhost').searchParams.get('c') || '';
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
  res.end(`<!doctype html><meta charset="utf-8"><form id="f" method="post" action="${base}/auth/handoff">` +
    `<input type="hidden" name="c" value="${c}"></form><script>document.getElementById('f').submit()</script>`);
}).listen(foreignPort, '127.0.0.1');
const api = (path, init) => fetch(base + path, init);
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

  // The program's session and a handoff link made from it.
  const json = { 'Content-Type': 'application/json' };
  await api('/api/auth/start', { method: 'POST', headers: json, body: JSON.stringify({ email: 'browser@example.com' }) });
  const clientCode = await waitCode(outbox, 2);
  const { token } = await (await api('/api/auth/verify', { method: 'POST', headers: json,
    body: JSON.stringify({ email: 'browser@example.com', code: clientCode, client: true, label: 'test' }) })).json();
  const handoffURL = async () => (await (await api('/api/auth/handoff', { method: 'POST',
    headers: { ...json, Authorization: `Bearer ${token}` }, body: '{}' })).json()).url;
  const signedIn = async () => (await browser.cookies(base)).some((c) => c.name === 'kv_session');

  // Another site posts a handoff of "its" account: refused, nobody signed in.
  const link = await handoffURL();
  const attacker = await browser.newPage();
  await attacker.goto(`http://localhost:${foreignPort}/?c=${encodeURIComponent(link.split('=')[1])}`);
  await attacker.waitForURL(`${base}/auth/handoff`).catch(() => {});
  check(!(await signedIn()), 'a handoff posted by another site signs nobody in');
  // Another site sends the browser to the link itself: the page only asks.
  await attacker.goto(base + link);
  check(!(await signedIn()), 'opening a handoff link signs nobody in');
  const ask = await attacker.locator('main').innerText();
  check(ask.includes('在这个浏览器登录？') && (await attacker.locator('#account').innerText()) === 'br***@example.com',
    `the page names the account, masked (${ask.slice(0, 60)})`);
  await attacker.close();

  // The link as the program opens it: one click signs in.
  const mine = await browser.newPage();
  await mine.goto(base + link);
  await Promise.all([mine.waitForURL(`${base}/me`), mine.click('#confirm')]);
  check(await signedIn(), 'the confirmation button signs in');
  check((await mine.locator('#email').innerText()) === 'browser@example.com', 'and lands on the account page');
} finally {
  if (browser) await browser.close();
  foreign.close();
  proc.kill('SIGTERM');
  rmSync(data, { recursive: true, force: true });
}
finish();
