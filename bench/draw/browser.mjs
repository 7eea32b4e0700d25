// Launches Debian's Chromium through playwright-core with a fresh profile; never downloads a browser.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

export async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'brenvik-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: FLAGS,
    viewport: { width: 900, height: 420 },
  });
  const close = async () => {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return { context, close };
}

// Opens a benchmark page and waits until its module has started. `errors` collects the
// page's uncaught exceptions and its console lines of the given types that `ignore` does
// not match.
export async function openBenchPage(context, url, { types = ['error'], ignore = null } = {}) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => {
    if (types.includes(m.type()) && !(ignore && ignore.test(m.text()))) errors.push(m.text());
  });
  await page.goto(url);
  await page.waitForFunction(() => window.benchReady !== undefined, null, { timeout: 20000 });
  const ready = await page.evaluate(() => window.benchReady);
  if (ready !== true) throw new Error(`module failed to start: ${ready}`);
  return { page, errors };
}
