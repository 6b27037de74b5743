// The status page in headless Chromium against a scripted stream (no agent): fresh pages
// of any kind (locale, size, colour scheme, browser languages), and waits for what they show.
import { join } from "node:path";

import { repoRoot } from "./agent_process.mjs";
import { launchBrowserForContexts } from "./browser.mjs";
import { loadPageTexts, stateTexts } from "./page_texts.mjs";
import { startScriptedPageServer } from "./scripted_page_server.mjs";

export const webDir = process.env.TANDREL_WEB_DIR ?? join(repoRoot, "web");
export const texts = await loadPageTexts(webDir);
export const host = "help.tandrel.test";
export const label = (name) => name.replace("\n", "-");

export async function startPageRig() {
  const server = await startScriptedPageServer({ webDir, host });
  let browser;
  try {
    browser = await launchBrowserForContexts();
  } catch (err) {
    await server.close();
    throw err;
  }

  // A fresh page in a context of its own, its stream open. With languages, the browser
  // reports that list as navigator.languages. page.errors collects script errors.
  async function openPage(options = {}, { languages } = {}) {
    const page = await browser.newPage(options);
    if (languages) {
      await page.addInitScript((list) => {
        Object.defineProperty(Navigator.prototype, "languages", { get: () => list });
      }, languages);
    }
    page.errors = [];
    page.on("pageerror", (e) => page.errors.push(e.message));
    const opened = server.streamsOpened();
    await page.goto(server.origin + "/");
    await server.waitForStreams(opened + 1);
    return page;
  }

  const waitHeadline = (page, headline, timeout = 5_000) =>
    page.waitForFunction((h) => document.getElementById("t").textContent === h, headline, { timeout });

  return {
    server,
    // Runs fn(page) and closes the page's context and restores the server afterwards, pass or fail.
    async withPage(options, fn, extra) {
      const page = await openPage(options, extra);
      const defaults = { ...server.answers };
      try {
        await fn(page);
      } finally {
        Object.assign(server.answers, defaults);
        server.setStreamsDown(false);
        server.setFirstName(null);
        server.setTakeOver("mouse pause");
        await page.context().close();
      }
    },
    // Pushes a state name and waits for its headline in the page's language.
    async showState(page, name, lang = "en") {
      server.push(name);
      await waitHeadline(page, texts[lang][stateTexts[name].key][0]);
    },
    // Takes the stream down and waits for the page to say the agent is gone.
    async showGone(page, lang = "en") {
      server.setStreamsDown(true);
      await waitHeadline(page, texts[lang].gone[0], 6_000);
    },
    // Brings the stream back (with `name` as its first event) and waits for it on the page.
    async comeBack(page, name, lang = "en") {
      server.setFirstName(name);
      server.setStreamsDown(false);
      await waitHeadline(page, texts[lang][stateTexts[name].key][0]);
    },
    // Presses Quit (answered 200) and waits for the goodbye.
    async quit(page, lang = "en") {
      await page.click("#quit");
      await page.waitForFunction((text) => document.body.textContent === text, texts[lang].goodbye, { timeout: 5_000 });
    },
    async close() {
      await browser.close().catch(() => {});
      await server.close();
    },
  };
}
