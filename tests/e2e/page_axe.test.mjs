// Accessibility rules (axe-core) on the status page in every state, light and dark, left to
// right and right to left, the agent gone and the goodbye screen included.
//
//   node --test tests/e2e/page_axe.test.mjs
//
// Needs no agent (tests/e2e/lib/page_rig.mjs serves the page with a scripted stream).
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { createRequire } from "node:module";

import { label, startPageRig, texts } from "./lib/page_rig.mjs";
import { localeOf, stateTexts } from "./lib/page_texts.mjs";

const axePath = createRequire(import.meta.url).resolve("axe-core/axe.min.js");
const names = Object.keys(stateTexts);

describe("status page: accessibility rules", () => {
  let rig;
  before(async () => { rig = await startPageRig(); });
  after(() => rig?.close());
  const withPage = (...args) => rig.withPage(...args);
  const showState = (...args) => rig.showState(...args);
  const showGone = (...args) => rig.showGone(...args);

  test("no accessibility violations (axe) in any state, light and dark, left to right and right to left, quit included", async () => {
    const problems = [];
    const check = async (page, what) => {
      await page.addScriptTag({ path: axePath });
      const violations = await page.evaluate(() => window.axe.run(document, { resultTypes: ["violations"] })
        .then((r) => r.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`)));
      for (const v of violations) problems.push(`${what}: ${v}`);
    };
    for (const lang of ["en", "ar"]) {
      for (const colorScheme of ["light", "dark"]) {
        await withPage({ colorScheme, locale: localeOf[lang] }, async (page) => {
          await check(page, `${lang} ${colorScheme} starting`);
          for (const name of names) {
            await showState(page, name, lang);
            await check(page, `${lang} ${colorScheme} ${label(name)}`);
          }
          await showGone(page, lang);
          await check(page, `${lang} ${colorScheme} gone`);
          await rig.comeBack(page, "control", lang);
          await rig.quit(page, lang);
          await check(page, `${lang} ${colorScheme} quit`);
        });
      }
    }
    assert.deepEqual(problems, []);
  });

});
