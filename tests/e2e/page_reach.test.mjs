// Stop in view in every language at the smallest window (360 x 240) and at 200 % zoom of the
// app window: fully visible without scrolling, at least 44 x 44, first with Tab, and no page
// that scrolls sideways.
//
//   node --test tests/e2e/page_reach.test.mjs
//
// Needs no agent (tests/e2e/lib/page_rig.mjs serves the page with a scripted stream).
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";

import { label, startPageRig, texts } from "./lib/page_rig.mjs";
import { localeOf, stateTexts } from "./lib/page_texts.mjs";

const names = Object.keys(stateTexts);

// The window sizes where Stop must stay in view: the smallest window, and the app window
// (480 x 640) at 200 % zoom, which gives the page 240 x 320 CSS pixels.
const cramped = [
  { label: "360x240", viewport: { width: 360, height: 240 } },
  { label: "200% zoom", viewport: { width: 240, height: 320 } },
];

describe("status page: Stop within reach", () => {
  let rig;
  let server;
  before(async () => {
    rig = await startPageRig();
    server = rig.server;
  });
  after(() => rig?.close());
  const withPage = (...args) => rig.withPage(...args);
  const showState = (...args) => rig.showState(...args);

  test("Stop fully in view, at least 44 x 44, first with Tab, and no sideways scrolling: every language, 360 x 240 and 200 % zoom", async () => {
    const problems = [];
    for (const lang of Object.keys(texts)) {
      await withPage({ locale: localeOf[lang] }, async (page) => {
        for (const size of cramped) {
          // A zoomed window lays out as a smaller one; only the pixel density differs.
          await page.setViewportSize(size.viewport);
          for (const name of names) {
            await showState(page, name, lang);
            const seen = await page.evaluate(() => {
              const stop = document.getElementById("stop");
              const r = stop.getBoundingClientRect();
              const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
              return {
                visible: stop.checkVisibility(), x: r.x, y: r.y, right: r.right, bottom: r.bottom, w: r.width, h: r.height,
                vw: innerWidth, vh: innerHeight, scrolled: scrollY, onTop: stop.contains(hit),
                sideways: document.documentElement.scrollWidth > document.documentElement.clientWidth,
              };
            });
            const where = `${lang} ${size.label} ${label(name)}`;
            if (seen.sideways) problems.push(`${where}: the page scrolls sideways`);
            if (!stateTexts[name].stop) continue;
            if (!seen.visible) problems.push(`${where}: Stop hidden`);
            else if (seen.x < 0 || seen.y < 0 || seen.right > seen.vw || seen.bottom > seen.vh) {
              problems.push(`${where}: Stop at ${JSON.stringify(seen)} is not inside ${seen.vw} x ${seen.vh}`);
            } else if (!seen.onTop) problems.push(`${where}: something covers Stop`);
            if (seen.w < 44 || seen.h < 44) problems.push(`${where}: Stop is ${seen.w} x ${seen.h}`);
            if (seen.scrolled !== 0) problems.push(`${where}: the page scrolled`);
          }
        }
        // Tab order is the page's order at any size; asked once, on a page nothing has focused yet.
        const opened = server.streamsOpened();
        await page.reload();
        await server.waitForStreams(opened + 1);
        await showState(page, "control", lang);
        await page.keyboard.press("Tab");
        const first = await page.evaluate(() => document.activeElement?.id);
        if (first !== "stop") problems.push(`${lang}: Tab goes first to ${first}`);
      });
    }
    assert.deepEqual(problems, []);
  });

});
