// Headless Chromium for the browser tests: Debian's own binary, a throw-away profile, and
// nothing that talks to the network on its own.
import { mkdtemp, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

export const chromiumPath = process.env.TANDREL_CHROMIUM ?? "/usr/bin/chromium";

const flags = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// The agent opens its page in an app window of this size.
export const appWindow = { width: 480, height: 640 };

// Returns a persistent context on a fresh profile; close() also removes the profile.
export async function launchBrowser({ timeoutMs = 30_000 } = {}) {
  const profile = await mkdtemp(join(tmpdir(), "tandrel-chromium-"));
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: chromiumPath,
      headless: true,
      args: flags,
      viewport: appWindow,
      timeout: timeoutMs,
    });
  } catch (err) {
    await rm(profile, { recursive: true, force: true });
    throw err;
  }
  context.setDefaultTimeout(10_000);
  return {
    context,
    async close() {
      try {
        await context.close();
      } finally {
        await rm(profile, { recursive: true, force: true });
      }
    },
  };
}

// A browser for tests that need pages of several kinds (locale, window size, zoom): each
// newPage(options) opens a page in a context of its own with those options.
export async function launchBrowserForContexts({ timeoutMs = 30_000 } = {}) {
  const browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args: flags, timeout: timeoutMs });
  return {
    browser,
    async newPage(options = {}) {
      const context = await browser.newContext({ viewport: appWindow, ...options });
      context.setDefaultTimeout(10_000);
      return context.newPage();
    },
    close: () => browser.close(),
  };
}

// Reads what the status page shows, in one round trip.
export function readStatus(page) {
  return page.evaluate(() => {
    const text = (id) => document.getElementById(id)?.textContent ?? null;
    const stop = document.getElementById("stop");
    return {
      hs: text("hs"),
      t: text("t"),
      d: text("d"),
      stopShown: stop ? stop.checkVisibility() : false,
    };
  });
}

// Waits until the headline and status line read as given (bounded), then returns the whole
// reading so the caller can compare every field.
export async function waitForStatus(page, { hs, t }, timeoutMs = 5_000) {
  try {
    await page.waitForFunction(
      ([hs, t]) =>
        document.getElementById("hs")?.textContent === hs &&
        document.getElementById("t")?.textContent === t,
      [hs, t],
      { timeout: timeoutMs, polling: 20 },
    );
  } catch (err) {
    const seen = await readStatus(page).catch(() => "unreadable");
    throw new Error(`page did not show ${JSON.stringify({ hs, t })} within ${timeoutMs} ms; ` +
                    `it shows ${JSON.stringify(seen)}`, { cause: err });
  }
  return readStatus(page);
}
