// The home page's HTTPS test in headless Chromium, run by the lab inside the
// client's network namespace: prints the page's download and upload figures
// as one JSON line, with the node addresses the page lists and, given "80" as
// a fourth word, the address its HTTP/80 window opens.
// Usage: node site_lab.mjs <center URL> <SPKI pins> <host-resolver rules> [80]
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const [center, pins, rules, window80] = process.argv.slice(2);
const profile = mkdtempSync(join(tmpdir(), 'korvane-lab-chromium-'));
let browser;
try {
  browser = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run', `--host-resolver-rules=${rules}`, `--ignore-certificate-errors-spki-list=${pins}`],
  });
  const page = await browser.newPage();
  await page.goto(center + '/');
  await page.locator('#start-https:not([disabled])').waitFor({ timeout: 20000 });
  await page.click('#start-https');
  await page.locator('#phase', { hasText: '完成 · 3 项已测' }).waitFor({ timeout: 120000 });
  const num = async (id) => parseFloat(await page.locator(`#${id}`).innerText());
  const got = { rtt: await num('f-rtt'), down: await num('f-down'), up: await num('f-up') };
  got.addrs = await page.locator('#node-addrs').textContent();
  if (window80 === '80') {
    await page.keyboard.press('Escape');
    const [popup] = await Promise.all([page.waitForEvent('popup'), page.click('#start-80:not([disabled])')]);
    await popup.waitForLoadState('domcontentloaded');
    got.window80 = popup.url();
    got.title80 = await popup.title();
    await popup.close();
  }
  console.log(JSON.stringify(got));
} catch (e) {
  console.error(String(e));
  // Where the page stood: its phase line says what failed.
  const page = browser && browser.pages().at(-1);
  if (page) console.error('phase: ' + await page.locator('#phase').textContent().catch(() => '?'));
  process.exitCode = 1;
} finally {
  if (browser) await browser.close();
  rmSync(profile, { recursive: true, force: true });
}
