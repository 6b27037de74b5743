// The status page's second card in three languages: it promises only the ways of taking over
// that the agent says work on this desktop (the value it fills in when it serves "/").
//
//   node --test tests/e2e/page_takeover.test.mjs
//
// Needs no agent (tests/e2e/lib/page_rig.mjs serves the page with a scripted stream).
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";

import { host, startPageRig, texts } from "./lib/page_rig.mjs";
import { localeOf } from "./lib/page_texts.mjs";

describe("status page: what holds on this desktop", () => {
  let rig;
  before(async () => { rig = await startPageRig(); });
  after(() => rig?.close());
  const withPage = (...args) => rig.withPage(...args);

  test("the second card promises only the ways of taking over that work on this desktop", async () => {
    const cases = [
      ["mouse pause", ["wayMouse", "wayPause"]], ["mouse", ["wayMouse"]], ["pause", ["wayPause"]], ["", ["wayButton"]],
    ];
    for (const lang of ["en", "de", "ja"]) {
      const t = texts[lang];
      const join = lang === "ja" ? "" : " ";
      for (const [offered, said] of cases) {
        rig.server.setTakeOver(offered);
        await withPage({ locale: localeOf[lang] }, async (page) => {
          const want = [...said.map((k) => t[k]), t.only.replace("{host}", host)].join(join);
          assert.equal(await page.locator("#ways").textContent(), want, `${lang}, "${offered}"`);
        });
      }
    }
  });

});
