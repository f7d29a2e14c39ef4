// Helpers for the tests and the benchmark that run the built page in Debian's Chromium: the build output served
// to the browser and a browser with the fake shell installed before the page's own script.
//
// The browser connects to nothing: before every host look-up, 127.0.0.1's included, Chromium's resolver connects
// a UDP socket to a public IPv6 address to learn whether IPv6 is routed. So the page's files reach the browser
// through Playwright's request interception, not over loopback, and the browser is the headless shell, which
// runs none of the full browser's services that call home (sign-in, updates).
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join, normalize, resolve, sep } from 'node:path';
import { chromium } from 'playwright-core';

const here = new URL('.', import.meta.url).pathname;
export const distDir = resolve(process.env.ZT_PAGE_DIST_DIR || join(here, '..', 'dist'));
const fakeShell = join(here, 'fake-shell.js');

// Where the page is served; a request that escaped interception would go to the discard port on loopback.
const pageOrigin = 'http://127.0.0.1:9';

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
};

function serveFile(route) {
  const path = new URL(route.request().url()).pathname;
  const file = normalize(join(distDir, path === '/' ? 'index.html' : path));
  if (!file.startsWith(distDir + sep) || !existsSync(file)) return route.fulfill({ status: 404 });
  return route.fulfill({
    status: 200,
    contentType: TYPES[extname(file)] ?? 'application/octet-stream',
    body: readFileSync(file),
  });
}

// The address of the page build in every browser of launchBrowser.
export async function serveDist() {
  if (!existsSync(join(distDir, 'index.html'))) throw new Error(`no page build in ${distDir}`);
  return { url: `${pageOrigin}/`, close: async () => {} };
}

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  // The real binary skips the Debian wrapper's shell checks and flags.
  const shell = '/usr/lib/chromium/chromium-headless-shell';
  return existsSync(shell) ? shell : '/usr/bin/chromium-headless-shell';
}

export async function launchBrowser({ colorScheme = 'dark' } = {}) {
  const profile = mkdtempSync(join(tmpdir(), 'zt-page-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath(),
    headless: true,
    viewport: { width: 800, height: 600 },
    colorScheme,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      // No name is looked up, should anything ask for one.
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
    ],
  });
  await context.route(`${pageOrigin}/**`, serveFile);
  await context.addInitScript({ path: fakeShell });
  await context.addInitScript(() => {
    window.__shell = window.__createFakeShell();
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// A page whose console errors, page errors and failed requests are collected in `problems`.
export async function openPage(browser, url) {
  const page = browser.context.pages()[0] ?? (await browser.context.newPage());
  const problems = [];
  page.on('console', (m) => m.type() === 'error' && problems.push(`console: ${m.text()}`));
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('response', (r) => r.status() >= 400 && problems.push(`HTTP ${r.status()} ${r.url()}`));
  page.on('requestfailed', (r) => problems.push(`failed request ${r.url()}`));
  await page.goto(url);
  await page.waitForFunction(() => window.__shell?.listeners.length === 5);
  return { page, problems };
}
