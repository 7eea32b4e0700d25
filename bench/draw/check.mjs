// Loads the production module in Chromium under the dashboard's security policy, runs
// static/check.mjs, reports console output and policy violations, and saves a screenshot
// of the drawn panel in the light and the dark theme.
// Usage: node bench/draw/check.mjs [build dir] [screenshot dir]
import path from 'node:path';
import fs from 'node:fs';
import { startServer } from './server.mjs';
import { launch } from './browser.mjs';

const buildDir = path.resolve(process.argv[2] || 'build');
const shotDir = path.resolve(process.argv[3] || path.join(buildDir, 'screenshots'));
fs.mkdirSync(shotDir, { recursive: true });

const { server, port } = await startServer({ wasmDir: path.join(buildDir, 'engine') });
const { context, close } = await launch();
let failed = false;
try {
  for (const theme of ['light', 'dark']) {
    const page = await context.newPage();
    const lines = [];
    page.on('console', (m) => lines.push(`${m.type()}: ${m.text()}`));
    page.on('pageerror', (e) => lines.push(`pageerror: ${e.message}`));
    await page.goto(`http://127.0.0.1:${port}/bench/check.html?theme=${theme}`);
    await page.waitForFunction(() => window.brenvikCheck !== undefined, null, { timeout: 20000 });
    const result = await page.evaluate(() => window.brenvikCheck);
    const violations = await page.evaluate(() => window.brenvikViolations || 0);
    const shot = path.join(shotDir, `engine-panel-${theme}.png`);
    await page.locator('#panel').screenshot({ path: shot });
    console.log(`--- ${theme}: ${JSON.stringify(result)}`);
    for (const l of lines) console.log(`  ${l}`);
    const bad = lines.filter((l) => l.startsWith('error') || l.startsWith('pageerror') || /Content Security Policy|Refused/.test(l));
    // Exactly the failures the page provokes on purpose are expected on the error channel.
    const expected = bad.filter((l) => !/failed to get 2d context for panel 'panel_2'/.test(l));
    if (result.error || expected.length > 0 || violations) {
      failed = true;
      console.log(`  UNEXPECTED: ${JSON.stringify(expected)}`);
    }
    console.log(`  screenshot: ${shot}`);
    await page.close();
  }
} finally {
  await close();
  server.close();
}
process.exit(failed ? 1 : 0);
