// Screenshots of the status page in every state, in German, Japanese and Arabic, light, plus
// Stop at 360 x 240 and at 200 % zoom (dark), into build/artifacts/ for a person to look at.
//
//   node --test tests/e2e/page_screens.test.mjs
//
// Needs no agent (tests/e2e/lib/page_rig.mjs serves the page with a scripted stream).
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import { join } from "node:path";

import { repoRoot } from "./lib/agent_process.mjs";
import { label, startPageRig, texts } from "./lib/page_rig.mjs";
import { localeOf, stateTexts } from "./lib/page_texts.mjs";

const names = Object.keys(stateTexts);
const artifacts = join(repoRoot, "build", "artifacts");

describe("status page: screenshots", () => {
  let rig;
  let server;
  before(async () => {
    rig = await startPageRig();
    server = rig.server;
  });
  after(() => rig?.close());
  const withPage = (...args) => rig.withPage(...args);
  const showState = (...args) => rig.showState(...args);
  const showGone = (...args) => rig.showGone(...args);

  test("screenshots of every state in German, Japanese and Arabic", async () => {
    await mkdir(artifacts, { recursive: true });
    for (const lang of ["de", "ja", "ar"]) {
      const shot = (page, state) => page.screenshot({ path: join(artifacts, `page-${lang}-${state}.png`), animations: "disabled" });
      await withPage({ locale: localeOf[lang] }, async (page) => {
        await page.mouse.move(1, 1);
        await shot(page, "starting");
        for (const name of names) {
          // The agent tells since when before each state; idle has nothing to tell.
          const since = { linked: { linked: 600_000 }, control: { control: 60_000, linked: 600_000 } }[name];
          if (since) server.pushNamed("since", JSON.stringify(since));
          await showState(page, name, lang);
          await shot(page, label(name));
        }
        await showState(page, "control", lang);
        await page.setViewportSize({ width: 360, height: 240 });
        await shot(page, "control-360x240");
        await page.setViewportSize({ width: 480, height: 640 });
        await showGone(page, lang);
        await shot(page, "gone");
        await rig.comeBack(page, "control", lang);
        await rig.quit(page, lang);
        await shot(page, "quit");
      });
      await withPage({ viewport: { width: 240, height: 320 }, deviceScaleFactor: 2, locale: localeOf[lang], colorScheme: "dark" }, async (page) => {
        await showState(page, "control", lang);
        await page.screenshot({ path: join(artifacts, `page-${lang}-control-zoom200-dark.png`), animations: "disabled" });
      });
    }
  });
});
