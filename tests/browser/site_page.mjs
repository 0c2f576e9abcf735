// The center's home page in headless Chromium against a real center and a
// real node whose HTTPS web front carries a certificate of the test's own CA,
// trusted through Chromium's SPKI pin list. Runs inside a network namespace of
// its own (site_run.sh): the node takes port 80, and nftables drops one port.
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { request as httpRequest } from 'node:http';
import { createServer as createNetServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const [center, korvaned] = process.argv.slice(2);
const failures = [];
const check = (ok, what) => { if (!ok) failures.push(what); console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`); };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const TOKEN = 'site-token';
const DONE = '完成 · 3 项已测，6 项浏览器测不了';

function freePort() {
  return new Promise((resolve) => {
    const srv = createNetServer().listen(0, '127.0.0.1', () => { const { port } = srv.address(); srv.close(() => resolve(port)); });
  });
}

async function until(what, fn, ms = 30000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    try { const v = await fn(); if (v) return v; } catch { /* not yet */ }
    await sleep(100);
  }
  throw new Error(`timed out waiting for ${what}`);
}

// A CA and a wildcard leaf for *.korvane.test, made for this run.
function makeCerts(dir) {
  const sh = (cmd) => execFileSync('bash', ['-c', cmd], { cwd: dir }).toString();
  sh("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem -days 2 " +
     "-subj '/CN=korvane site test CA' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>/dev/null");
  sh("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout leaf.key -out leaf.csr -subj '/CN=*.korvane.test' 2>/dev/null");
  sh("printf 'subjectAltName=DNS:*.korvane.test\\nextendedKeyUsage=serverAuth\\n' > leaf.ext");
  sh('openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out leaf.pem -days 2 -extfile leaf.ext 2>/dev/null');
  sh('cat leaf.pem ca.pem > chain.pem');
  const spki = (f) => sh(`openssl x509 -in ${f} -pubkey -noout | openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64`).trim();
  return { chain: join(dir, 'chain.pem'), key: join(dir, 'leaf.key'), pins: [spki('leaf.pem'), spki('ca.pem')] };
}

const procs = [];
function start(argv, env = {}) {
  const p = spawn(argv[0], argv.slice(1), { stdio: ['ignore', 'ignore', 'inherit'], env: { ...process.env, ...env } });
  procs.push(p);
  return p;
}

// Holds the node's lease for another group: a download that runs `ms`.
function holdLease(port, ms) {
  return new Promise((resolve, reject) => {
    const req = httpRequest({ host: '127.0.0.1', port, path: `/kv/down?ms=${ms}&t=00000000000000ab`,
      headers: { 'X-Korvane-Client': 'site-test' } }, (res) => { res.resume(); resolve(res.statusCode); });
    req.on('error', reject);
    req.end();
  });
}

const work = mkdtempSync(join(tmpdir(), 'korvane-site-'));
const shots = mkdtempSync(join(tmpdir(), 'korvane-shots-'));
const certs = makeCerts(work);
const [centerPort, webPort, dropPort, foreignPort] = await Promise.all([freePort(), freePort(), freePort(), freePort()]);
const base = `http://127.0.0.1:${centerPort}`;
const api = async (path, init) => fetch(base + path, init);
const register = (node) => api('/api/nodes/register', { method: 'POST', headers: { 'X-Korvane-Token': TOKEN }, body: JSON.stringify(node) });
const reportJSON = async (href) => (await fetch(href.replace(/$/, '.json'))).json();

execFileSync('nft', ['-f', '-'], { input: `table inet ksite {\n chain drop_in {\n  type filter hook input priority 0;\n  tcp dport ${dropPort} drop\n }\n}\n` });
const foreign = createServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
  res.end(`<!doctype html><meta charset="utf-8"><script>
window.got = [];
window.addEventListener('message', (ev) => window.got.push(ev.data));
opener.postMessage({ type: 'korvane80-ready' }, '*');
opener.postMessage({ type: 'korvane80-publish', tests: [{ port: 80, proto: 'tcp', dir: 'probe', reach: 'ok', rtt_ms: 1 }] }, '*');
</script>`);
}).listen(foreignPort, '127.0.0.1');

let browser;
try {
  start([center, '--addr', `127.0.0.1:${centerPort}`, '--data', join(work, 'data'), '--token', TOKEN,
    '--node-cert', certs.chain, '--node-key', certs.key]);
  await until('the center', async () => (await api('/api/web/ping')).ok);
  browser = await chromium.launchPersistentContext(join(work, 'profile'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 1280, height: 900 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run', '--host-resolver-rules=MAP *.korvane.test 127.0.0.1',
      `--ignore-certificate-errors-spki-list=${certs.pins.join(',')}`],
  });
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  // Every request the page's own policy blocks, whatever the page makes of it.
  await page.addInitScript(() => document.addEventListener('securitypolicyviolation',
    (e) => (window.blocked = window.blocked || []).push(e.blockedURI)));
  const phase = () => page.locator('#phase').innerText();

  // No node yet.
  await page.goto(base + '/');
  await page.locator('#node-label', { hasText: '（暂时没有可用于网页测速的节点）' }).waitFor({ timeout: 10000 });
  check(await page.locator('#start-https').isDisabled() && await page.locator('#start-80').isDisabled(),
    'without a web-ready node both start buttons are disabled');

  // A real node on the web port and 80, a hostile one reserving 80, one behind a dropped port.
  start([korvaned, '--id', 'kr-01', '--name', '首尔', '--bind', '127.0.0.1', '--ports', `${webPort},80`, '--iperf3', '',
    '--center', base, '--token', TOKEN, '--web-host', 'n1.korvane.test', '--web-port', String(webPort)],
  { KORVANE_TEST_TEST_GRACE_MS: '300' });
  await until('the node web-ready', async () => (await (await api('/api/nodes')).json()).some((n) => n.id === 'kr-01' && n.web_ready));
  const hostile = '<img src=x onerror="window.pwned=1">';
  const fake = { mode: 'range', ports: '443', web_ready: true, max_mbps: 100 };
  check((await register({ ...fake, id: 'kr-09', name: hostile, host: '127.0.0.9', reserved: '22, 80', web_host: 'n9.korvane.test', web_port: 443 })).ok,
    'a node with a hostile name registers');
  check((await register({ ...fake, id: 'kr-10', name: '丢包', host: '127.0.0.10', reserved: '22', web_host: 'n2.korvane.test', web_port: dropPort })).ok,
    'a node behind a dropped port registers');

  await page.goto(base + '/');
  await page.locator('#node-label', { hasText: '首尔（kr-01）' }).waitFor({ timeout: 10000 });
  await page.locator('#limit-cards .card').nth(5).waitFor();
  check(await page.locator('#limit-cards .card').count() === 6 && await page.locator('#limit-count').innerText() === '6', 'six limitation cards');
  check(await page.locator('#egress').innerText() === '127.0.0.1', 'the egress line shows the address');
  check(await page.locator('#chip-https').innerText() === `HTTPS/${webPort} 下行 + 上行`, 'the HTTPS chip names the port');
  check((await page.locator('#cap-note').innerText()).length === 0, 'no rate cap note for an uncapped node');
  check(await page.locator('#node-select option').count() === 3, 'the selector lists the three nodes');
  check(!(await page.locator('#start-https').isDisabled()) && !(await page.locator('#start-80').isDisabled()), 'both start buttons are enabled');
  const csp = (await api('/')).headers.get('content-security-policy') || '';
  check(csp.includes(`https://n1.korvane.test:${webPort}`) && csp.includes("script-src 'self'"), 'the policy admits the node web front');

  await page.selectOption('#node-select', 'kr-09');
  check(await page.locator('#node-label').innerText() === `${hostile}（kr-09）`, 'a hostile node name is shown as text');
  check(await page.locator('img[src="x"]').count() === 0 && !(await page.evaluate(() => window.pwned)), 'the hostile name adds no element');
  check(await page.locator('#chip-80.off').count() === 1 && await page.locator('#start-80').isDisabled(), 'a node reserving 80 has no HTTP/80 test');
  check((await page.locator('#cost-note').innerText()) === '每项约 20 秒 · 下行最多 ≈ 125 MB', 'the cost note counts the cap');

  await page.selectOption('#node-select', 'kr-01');
  await page.screenshot({ path: join(shots, 'home-desktop-before.png'), fullPage: true });
  await page.setViewportSize({ width: 390, height: 844 });
  await page.screenshot({ path: join(shots, 'home-phone-before.png'), fullPage: true });
  await page.setViewportSize({ width: 1280, height: 900 });

  // The HTTPS test end to end.
  await page.click('#start-https');
  await page.locator('#phase', { hasText: DONE }).waitFor({ timeout: 90000 });
  check(await phase() === DONE, 'the phase reads the finished text');
  check(await page.locator('#chart polyline').count() === 1 && await page.locator('#chart circle').count() === 1, 'the chart shows the curve and its dot');
  check((await page.locator('#chart-alt').innerText()).startsWith('吞吐曲线：'), 'the chart has a text alternative');
  check((await page.locator('#log li', { hasText: '浏览器不支持' }).count()) === 6, 'one log line per limitation');
  await page.screenshot({ path: join(shots, 'home-desktop-after.png') });
  await page.setViewportSize({ width: 390, height: 844 });
  await page.screenshot({ path: join(shots, 'home-phone-after.png') });
  await page.setViewportSize({ width: 1280, height: 900 });
  const pingTimes = await page.evaluate(() => performance.getEntriesByType('resource')
    .filter((e) => e.name.includes('/kv/ping')).map((e) => e.duration).sort((a, b) => a - b));

  await page.click('#publish');
  const link = page.locator('#publish-result a');
  await link.waitFor({ timeout: 10000 });
  const href = await link.getAttribute('href');
  check(new RegExp(`^${base}/r/[0-9A-F]{6}$`).test(href), `the report link is shown (${href})`);
  check((await page.locator('#publish-result').innerText()).includes('\u3000未登录，不会出现在「我的报告」'), 'not signed in, the note says so');
  const r = await reportJSON(href);
  const [probe, down, up] = r.tests || [];
  check(r.source === 'web' && r.title === `浏览器基线检测 (HTTPS/${webPort} · 首尔)` && r.client?.version === 'web', 'title, source and client version');
  check((r.tests || []).map((t) => t.dir).join(',') === 'probe,down,up', 'three records: probe, down, up');
  check((r.tests || []).every((t) => t.port === webPort && t.proto === 'tcp' && t.reach === 'ok' && t.observed_port === webPort),
    'each record is the web port over tcp with the port the node reported');
  check(pingTimes.length === 10 && Math.abs(probe.rtt_ms - pingTimes[5]) <= 0.01,
    `the round trip is the middle of the sorted times (${probe?.rtt_ms} in ${pingTimes.map((t) => t.toFixed(1)).join(' ')})`);
  for (const [t, win] of [[down, 10000], [up, 8000]]) {
    const s = t?.samples || [];
    check(t.streams === 1 && t.bytes > 0 && t.dur_ms > 0 && t.dur_ms <= win, `${t.dir}: one stream, bytes and a duration within ${win} ms`);
    check(Math.abs(t.mbps - Math.round(t.bytes * 8 / t.dur_ms / 10) / 100) <= 0.01, `${t.dir}: Mbps from bytes and duration`);
    check(s.every((p, i) => p.t_ms === i * 100) && s.length > 0 && s.length <= Math.ceil(t.dur_ms / 100) + 1,
      `${t.dir}: 100 ms samples from bucket 0 (${s.length} for ${t.dur_ms} ms)`);
    check(s.length > 0 && s[s.length - 1].mbps > 0, `${t.dir}: the last sample received data`);
  }
  console.log(`https: RTT ${probe?.rtt_ms} ms, down ${down?.mbps} Mbps, up ${up?.mbps} Mbps`);
  const reportPage = await (await fetch(href)).text();
  check(reportPage.includes(`HTTPS/${webPort}`) && reportPage.includes(`下行 ${down.mbps.toFixed(1)}`), 'the report page shows the web test');
  await page.click('#sheet-close');

  // Closing the sheet mid-test cancels it.
  await page.click('#start-https');
  // Mid-test: downloading, or queued behind the lease the last run left.
  await page.locator('#phase', { hasText: /第 2 项|排队中/ }).waitFor({ timeout: 60000 });
  await page.keyboard.press('Escape');
  await until('the cancel', async () => (await phase()) === '已取消', 5000).catch(() => {});
  check(await phase() === '已取消', `Escape mid-test reads 已取消 (${await phase()})`);
  check(await page.locator('#sheet').isHidden() && !(await page.locator('#start-https').isDisabled()), 'the sheet closes and the page is ready again');

  // A busy node: the queue text, then the test completes once the lease ends.
  // The cancelled download lets go of the lease once the node notices.
  const held = await until('the lease', async () => (await holdLease(webPort, 6000)) === 200, 40000).catch(() => false);
  check(held, 'another client holds the lease');
  await page.locator('#node-state', { hasText: '测试中' }).waitFor({ timeout: 12000 }).then(() => check(true, 'the node list shows the node busy'),
    () => check(false, 'the node list shows the node busy'));
  await page.click('#start-https');
  await page.locator('#phase', { hasText: '节点正在服务另一组测试，排队中（含你共 1 组在等）' }).waitFor({ timeout: 20000 })
    .then(() => check(true, 'the queue text shows the number waiting'), () => check(false, 'the queue text shows the number waiting'));
  await page.locator('#phase', { hasText: DONE }).waitFor({ timeout: 90000 })
    .then(() => check(true, 'the queued test completes after the lease ends'), () => check(false, 'the queued test completes after the lease ends'));
  await page.click('#sheet-close');

  // The HTTP/80 window: ready, start, results, publish.
  const before = (await (await api('/api/reports')).json()).length;
  const [win] = await Promise.all([browser.waitForEvent('page'), page.click('#start-80')]);
  await win.locator('#phase', { hasText: '完成 · 3 项已测' }).waitFor({ timeout: 120000 });
  check((await win.locator('#node').innerText()).includes('首尔（kr-01）'), 'the window was started with the node name');
  await win.click('#publish');
  await win.locator('#pub a').waitFor({ timeout: 15000 });
  const href80 = await win.locator('#pub a').getAttribute('href');
  check(new RegExp(`^${base}/r/[0-9A-F]{6}$`).test(href80), `the window shows the published link (${href80})`);
  const r80 = await reportJSON(href80);
  check(r80.title === '浏览器基线检测 (HTTP/80 · 首尔)' && r80.source === 'web', 'the port-80 report has its title');
  check((r80.tests || []).length === 3 && r80.tests.every((t) => t.port === 80), 'the port-80 report holds only the port-80 tests');
  console.log(`http/80: down ${r80.tests?.[1]?.mbps} Mbps, up ${r80.tests?.[2]?.mbps} Mbps`);

  // A window of another origin is not answered and publishes nothing.
  const [other] = await Promise.all([browser.waitForEvent('page'),
    page.evaluate((u) => { window.open(u, 'other'); }, `http://localhost:${foreignPort}/`)]);
  await other.waitForLoadState();
  await sleep(1500);
  check((await other.evaluate(() => window.got)).length === 0, 'a message from another origin gets no answer');
  check((await (await api('/api/reports')).json()).length === before + 1, 'a message from another origin publishes nothing');

  // A node whose web port is dropped: the unreachable finding. Registered
  // again, since a node that stays silent for 90 s goes offline.
  await register({ ...fake, id: 'kr-10', name: '丢包', host: '127.0.0.10', reserved: '22', web_host: 'n2.korvane.test', web_port: dropPort });
  await page.locator('#node-select option[value="kr-10"]').waitFor({ state: 'attached', timeout: 12000 });
  await page.selectOption('#node-select', 'kr-10');
  await page.click('#start-https');
  const unreachable = `连不上测速节点 丢包（n2.korvane.test:${dropPort}）：连接超时。可能是你所在的网络不放行 ${dropPort} 端口`;
  await page.locator('#phase', { hasText: unreachable }).waitFor({ timeout: 20000 })
    .then(() => check(true, 'a dropped port gives the unreachable finding'), async () => check(false, `a dropped port gives the unreachable finding (${await phase()})`));
  await page.click('#sheet-close');

  // A node that registers after the page loaded: the page's policy does not
  // admit it, so offering it would end in "your network blocks the port".
  check(!(await page.evaluate(() => window.blocked)), 'the policy blocked nothing so far');
  check((await register({ ...fake, id: 'kr-11', name: '后来的', host: '127.0.0.11', reserved: '80', web_host: 'n3.korvane.test', web_port: webPort })).ok,
    'a node registers after the page loaded');
  await page.locator('#node-later', { hasText: '刷新页面即可选用' }).waitFor({ timeout: 12000 })
    .then(() => check(true, 'the page says a later node needs a reload'), () => check(false, 'the page says a later node needs a reload'));
  check(await page.locator('#node-select option[value="kr-11"]').count() === 0, 'the later node is not offered');
  check(!(await page.evaluate(() => window.blocked)), 'the policy blocked nothing');
  // Loaded again, the policy admits it, and the test reaches it.
  const again = await page.reload();
  check((again.headers()['content-security-policy'] || '').includes(`https://n3.korvane.test:${webPort}`), 'the reloaded policy admits the later node');
  await page.locator('#node-select option[value="kr-11"]').waitFor({ state: 'attached', timeout: 12000 });
  await page.selectOption('#node-select', 'kr-11');
  await page.click('#start-https');
  await page.locator('#phase', { hasText: /第 2 项|排队中|连不上/ }).waitFor({ timeout: 30000 }).catch(() => {});
  const reached = await phase();
  check(/第 2 项|排队中/.test(reached) && !reached.includes('不放行'), `the later node is reached after a reload (${reached})`);
  await page.keyboard.press('Escape');
  check(!(await page.evaluate(() => window.blocked)), 'the policy blocked nothing after the reload');
  check(errors.length === 0, `no page errors (${errors.join(' | ')})`);
  console.log(`screenshots in ${shots}`);
} finally {
  if (browser) await browser.close();
  for (const p of procs) p.kill('SIGTERM');
  foreign.close();
  try { execFileSync('nft', ['delete', 'table', 'inet', 'ksite']); } catch { /* the namespace goes anyway */ }
  rmSync(work, { recursive: true, force: true });
}
if (failures.length) {
  console.error(`${failures.length} check(s) failed`);
  process.exit(1);
}
