// Accessibility rules (axe-core) on the status page in one language, in every state, light
// and dark, the agent gone and the goodbye screen included. Returns the violations found,
// one line each.
import { createRequire } from "node:module";

import { label, texts } from "./page_rig.mjs";
import { localeOf, stateTexts } from "./page_texts.mjs";

const axePath = createRequire(import.meta.url).resolve("axe-core/axe.min.js");
const names = Object.keys(stateTexts);

export async function axeProblems(rig, lang) {
  const { withPage, showState, showGone } = rig;
  const problems = [];
  const check = async (page, what) => {
    // Once per page: the goodbye screen replaces only the body, axe stays.
    if (!(await page.evaluate(() => "axe" in window))) await page.addScriptTag({ path: axePath });
    const violations = await page.evaluate(() => window.axe.run(document, { resultTypes: ["violations"] })
      .then((r) => r.violations.map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`)));
    for (const v of violations) problems.push(`${what}: ${v}`);
  };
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
  return problems;
}
