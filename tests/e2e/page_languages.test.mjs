// The status page in the reader's language: chosen from the browser's list, with lang and
// dir, and mirrored for Arabic.
//
//   node --test tests/e2e/page_languages.test.mjs
//
// Needs no agent (tests/e2e/lib/page_rig.mjs serves the page with a scripted stream).
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";

import { host, startPageRig, texts } from "./lib/page_rig.mjs";
import { localeOf } from "./lib/page_texts.mjs";


describe("status page: in the reader's language", () => {
  let rig;
  before(async () => { rig = await startPageRig(); });
  after(() => rig?.close());
  const withPage = (...args) => rig.withPage(...args);
  const showState = (...args) => rig.showState(...args);

  test("de-DE, ja-JP and ar: the page in that language, with lang and dir", async () => {
    for (const [locale, lang, dir] of [["de-DE", "de", "ltr"], ["ja-JP", "ja", "ltr"], ["ar", "ar", "rtl"]]) {
      await withPage({ locale }, async (page) => {
        await showState(page, "idle", lang);
        const t = texts[lang];
        assert.notEqual(t.idle[0], texts.en.idle[0]);
        const seen = await page.evaluate(() => ({
          lang: document.documentElement.lang,
          dir: document.documentElement.dir,
          direction: getComputedStyle(document.body).direction,
          d: document.getElementById("d").textContent,
          charge: document.getElementById("charge").textContent,
        }));
        assert.deepEqual(seen, { lang, dir, direction: dir, d: t.idle[1].replace("{host}", host), charge: t.charge }, locale);
        await showState(page, "control", lang);
        assert.equal(await page.locator("#stop").textContent(), t.stop);
        assert.equal(await page.title(), t.titleControl);
        if (dir === "rtl") {
          // Mirrored: the icon sits right of the status line, Stop at the right of its row.
          const icon = await page.locator("#icon").boundingBox();
          const line = await page.locator("#hs").boundingBox();
          assert.ok(icon.x > line.x, "the icon is on the right");
          const stop = await page.locator("#stop").boundingBox();
          const card = await page.locator("#top").boundingBox();
          assert.ok(stop.x + stop.width > card.x + card.width - 40, "Stop starts at the right");
        }
      });
    }
  });

  test("the language is the first of the browser's list that the page speaks, else English", async () => {
    const cases = [
      [["fr-CA", "de"], "fr"], [["xx-YY", "de-AT"], "de"], [["pt-PT"], "pt-BR"], [["pt"], "pt-BR"],
      [["zh-TW", "ko"], "ko"], [["zh-Hant-HK"], "en"], [["zh-CN"], "zh-Hans"], [["zh"], "zh-Hans"],
      [["zh-Hans-TW"], "zh-Hans"], [["en-GB", "de"], "en"], [["tlh"], "en"], [["AR-eg"], "ar"], [["uk-UA", "ru"], "uk"],
    ];
    for (const [languages, lang] of cases) {
      await withPage({}, async (page) => {
        await showState(page, "linked", lang);
        assert.equal(await page.evaluate(() => document.documentElement.lang), lang, JSON.stringify(languages));
      }, { languages });
    }
  });


});
