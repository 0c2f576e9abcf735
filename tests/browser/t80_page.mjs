// A node's port-80 page (/kv/t80) in headless Chromium. Opened by a page on
// the node's configured origin it starts on that page's message, measures
// RTT, download and upload, and hands its three tests over for publishing;
// opened on its own it measures too but cannot publish.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { createServer as createNetServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const korvaned = process.argv[2];
const failures = [];
const check = (ok, what) => { if (!ok) failures.push(what); console.log(`${ok ? 'ok  ' : 'FAIL'} ${what}`); };

function freePort() {
  return new Promise((resolve) => {
    const srv = createNetServer().listen(0, '127.0.0.1', () => { const { port } = srv.address(); srv.close(() => resolve(port)); });
  });
}

async function waitUp(url) {
  for (let i = 0; i < 200; i++) {
    try { if ((await fetch(url)).ok) return; } catch { /* not yet */ }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`${url} did not answer`);
}

// The page on the configured origin: it opens the port-80 window, starts it,
// and answers its publish request the way the center's home page does.
const openerPage = (node, self) => `<!doctype html><meta charset="utf-8"><title>opener</title>
<button id="open">open</button>
<script>
window.received = [];
document.getElementById('open').onclick = () => { window.open('${node}/kv/t80', 'korvane80', 'width=720,height=800'); };
window.addEventListener('message', (ev) => {
  if (ev.origin !== '${node}') return;
  window.received.push(ev.data);
  if (ev.data.type === 'korvane80-ready') ev.source.postMessage({ type: 'korvane80-start', node: '测试节点（t80-node）' }, '${node}');
  if (ev.data.type === 'korvane80-publish') ev.source.postMessage({ type: 'korvane80-published', url: '${self}/r/ABC123', account: 'tester@example.com' }, '${node}');
});
</script>`;

function watch(page) {
  const errors = [];
  // A queued run meets 503 answers by design; Chromium logs each of them.
  page.on('console', (m) => { if (m.type() === 'error' && !/status of 503/.test(m.text())) errors.push(m.text()); });
  page.on('pageerror', (e) => errors.push(String(e)));
  return errors;
}

async function figures(page) {
  const read = async (id) => parseFloat(await page.locator(`#${id}`).innerText());
  return { rtt: await read('rtt'), down: await read('down'), up: await read('up') };
}

async function waitDone(page) {
  await page.locator('#phase', { hasText: '完成 · 3 项已测' }).waitFor({ timeout: 150000 });
}

const nodePort = await freePort();
const openerPort = await freePort();
const nodeBase = `http://127.0.0.1:${nodePort}`;
const openerBase = `http://127.0.0.1:${openerPort}`;
const opener = createServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
  res.end(openerPage(nodeBase, openerBase));
}).listen(openerPort, '127.0.0.1');
const proc = spawn(korvaned, ['--id', 't80-node', '--bind', '127.0.0.1', '--ports', String(nodePort), '--iperf3', '',
  '--web-host', 'n1.korvane.test', '--web-port', String(nodePort), '--web-origin', openerBase],
{ stdio: ['ignore', 'ignore', 'inherit'] });
const profile = mkdtempSync(join(tmpdir(), 'korvane-chromium-'));
let browser;
try {
  await waitUp(`${nodeBase}/kv/ping`);
  browser = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run'],
  });
  // Nothing leaves loopback: the web fonts get an empty answer. Loopback
  // requests are left alone, since interception would carry every upload
  // body through the driver and measure that instead.
  await browser.route((url) => url.hostname !== '127.0.0.1',
    (route) => route.fulfill({ status: 200, contentType: 'text/css', body: '' }));

  // Opened by the page on the configured origin.
  const home = await browser.newPage();
  await home.goto(`${openerBase}/`);
  const [win] = await Promise.all([browser.waitForEvent('page'), home.click('#open')]);
  const winErrors = watch(win);
  await waitDone(win);
  const got = await figures(win);
  console.log(`opened window: RTT ${got.rtt} ms, down ${got.down} Mbit/s, up ${got.up} Mbit/s`);
  check(got.rtt > 0 && got.down > 0 && got.up > 0, 'the window shows RTT, download and upload figures');
  check((await win.locator('#node').innerText()).includes('测试节点（t80-node）'), 'the start message names the node');
  check(await win.locator('#chart polyline').count() === 2, 'the chart draws download and upload');
  check(await win.locator('#log li').count() === 3, 'three finished steps are logged');
  check(await win.locator('#start').innerText() === '再测一次', 'the start button offers another run');
  await win.click('#publish');
  await win.locator('#pub a').waitFor({ timeout: 10000 });
  const received = await home.evaluate(() => window.received);
  check(received[0]?.type === 'korvane80-ready', 'the window announces itself to its opener');
  const pub = received.find((m) => m.type === 'korvane80-publish');
  const tests = pub?.tests ?? [];
  check(tests.map((t) => t.dir).join(',') === 'probe,down,up', 'three tests are handed over: probe, down, up');
  check(tests.every((t) => t.port === 80 && t.proto === 'tcp' && t.reach === 'ok' && t.observed_port === nodePort),
    'each test is port 80 over tcp, reached, with the port the node saw');
  check(tests[0]?.rtt_ms > 0 && tests.slice(1).every((t) => t.streams === 1 && t.bytes > 0 && t.mbps > 0 && t.samples.length > 0),
    'the tests carry the RTT, the bytes, the rates and the samples');
  check(await win.locator('#pub a').getAttribute('href') === `${openerBase}/r/ABC123`, 'the report link is shown');
  check((await win.locator('#pub').innerText()).includes('tester@example.com'), 'the account is shown');
  check(winErrors.length === 0, `no console errors in the window (${winErrors.join(' | ')})`);

  // Opened on its own: it measures, but publishing stays off.
  const alone = await browser.newPage();
  const aloneErrors = watch(alone);
  await alone.goto(`${nodeBase}/kv/t80`);
  check(await alone.locator('#pub').innerText() === '从 korvane 页面打开这个窗口才能发布报告', 'alone it says it cannot publish');
  check(await alone.locator('#publish').isDisabled(), 'alone the publish button is disabled');
  await alone.click('#start');
  await waitDone(alone);
  const own = await figures(alone);
  console.log(`alone: RTT ${own.rtt} ms, down ${own.down} Mbit/s, up ${own.up} Mbit/s`);
  check(own.rtt > 0 && own.down > 0 && own.up > 0, 'alone it shows RTT, download and upload figures');
  check(await alone.locator('#publish').isDisabled(), 'alone the publish button stays disabled after the run');
  check(aloneErrors.length === 0, `no console errors alone (${aloneErrors.join(' | ')})`);
} finally {
  if (browser) await browser.close();
  proc.kill('SIGTERM');
  opener.close();
  rmSync(profile, { recursive: true, force: true });
}
if (failures.length) {
  console.error(`${failures.length} check(s) failed`);
  process.exit(1);
}
