// Loads report pages from a real center in headless Chromium: a full report
// renders two charts and a hop table without console errors, and a report
// full of markup shows it as text and runs none of it.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { check, finish, freePort, launch, stayLocal, waitUp } from './lib.mjs';

const center = process.argv[2];

const samples = (peak, drop) => Array.from({ length: 40 }, (_, i) => ({ t_ms: i * 100, mbps: i < 15 ? peak : drop }));
const test = (port, mbps, extra = {}) => ({ port, proto: 'tcp', dir: 'down', streams: 4, dur_ms: 4000, bytes: 1, mbps,
  observed_port: port, reach: 'ok', samples: samples(mbps * 1.5, mbps), ...extra });

const fullReport = {
  schema: 'korvane/v1', source: 'cli', title: '端口深测', public: true,
  client: { version: 'v0.12.0', os: 'linux', arch: 'amd64' },
  node: { id: 'kr-01', name: '首尔', host: '198.51.100.7', mode: 'range' },
  egress: { ip: '203.0.113.9', asn: 'AS64500' },
  ping: { sent: 4, recv: 4, loss_pct: 0, min_ms: 30, avg_ms: 31, max_ms: 33, mdev_ms: 1 },
  trace: { host: 'kr-01', hops: [{ ttl: 1, ip: '10.0.0.1', rtt_ms: 1, loss_pct: 0 }, { ttl: 2, loss_pct: 100 },
    { ttl: 3, ip: '10.0.0.3', rtt_ms: 31, loss_pct: 0, dest: true }] },
  mtu: { path_mtu: 1500, local_mtu: 1500, probes: 6 },
  tests: [test(8443, 90), test(443, 20), test(80, 60)],
  verdict: { kind: 'port_shaping', title: '443 端口被限速', detail: '对照端口正常。', confidence: 'high',
    evidence: ['443 在 1.5 s 后掉到 20 Mbps'], control_ports: [8443],
    shape: { shaped: true, burst_mbps: 30, steady_mbps: 20, knee_ms: 1500, bucket_bytes: 4194304, confidence: 'high', reason: 'x' } },
  method: { timing: '按时长', duration_ms: 4000, streams: 4, bucket_ms: 100, rate_limit: '无', control_ports: '8443', clock: 'monotonic' },
};

const evil = '"><img src=x onerror="window.__pwned=1">';
const script = '<script>window.__pwned=2</script>';
const hostileReport = {
  ...fullReport, title: script,
  node: { id: 'kr-01', name: evil + script, host: evil, mode: evil },
  egress: { ip: evil, asn: script },
  verdict: { ...fullReport.verdict, kind: evil, title: script + evil, detail: evil, evidence: [script, evil] },
  method: { ...fullReport.method, notes: script + evil, clock: evil },
  untested: [{ capability: script, reason: evil }],
};

async function publish(base, report) {
  const res = await fetch(`${base}/api/reports`, { method: 'POST', body: JSON.stringify(report) });
  const body = await res.json();
  if (res.status !== 200) throw new Error(`publish: ${res.status} ${JSON.stringify(body)}`);
  return body.url;
}

async function visit(context, base, path) {
  const page = await context.newPage();
  const errors = [];
  let dialogs = 0;
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('dialog', (d) => { dialogs++; d.dismiss(); });
  // Nothing leaves loopback.
  await stayLocal(page);
  const res = await page.goto(base + path, { waitUntil: 'load' });
  return { page, errors, dialogs: () => dialogs, status: res.status() };
}

const data = mkdtempSync(join(tmpdir(), 'korvane-browser-'));
const port = await freePort();
const base = `http://127.0.0.1:${port}`;
const proc = spawn(center, ['--addr', `127.0.0.1:${port}`, '--data', data], { stdio: ['ignore', 'ignore', 'inherit'] });
let browser;
try {
  await waitUp(`${base}/api/web/ping`);
  browser = await launch();

  const full = await visit(browser, base, await publish(base, fullReport));
  check(full.status === 200, 'report page answers 200');
  check(await full.page.locator('figure svg').count() === 2, 'two charts');
  check(await full.page.locator('figure svg polyline').count() === 3, 'two curves and one control curve');
  check(await full.page.locator('table.hops tbody tr').count() === 3, 'hop table with three rows');
  check(await full.page.locator('table.tests tbody tr').count() === 3, 'test table with three rows');
  check(full.errors.length === 0, `no console errors (${full.errors.join(' | ')})`);
  await full.page.close();

  const bad = await visit(browser, base, await publish(base, hostileReport));
  await bad.page.waitForTimeout(300);
  check(bad.status === 200, 'hostile report page answers 200');
  check(await bad.page.evaluate(() => window.__pwned === undefined), 'no injected script ran');
  check(bad.dialogs() === 0, 'no dialog opened');
  check(await bad.page.locator('img[src="x"]').count() === 0, 'no injected image element');
  check((await bad.page.locator('.verdict h1').innerText()).includes('<script>'), 'the title shows the markup as text');
  check((await bad.page.locator('.meta').innerText()).includes('"><img'), 'the node name shows the markup as text');
  check(bad.errors.length === 0, `no console errors on the hostile page (${bad.errors.join(' | ')})`);
  await bad.page.close();
} finally {
  if (browser) await browser.close();
  proc.kill('SIGTERM');
  rmSync(data, { recursive: true, force: true });
}
finish();
