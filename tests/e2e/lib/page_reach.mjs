// Stop in view in the given languages at the smallest window (360 x 240) and at 200 % zoom
// of the app window: fully visible without scrolling, at least 44 x 44, first with Tab, and
// no page that scrolls sideways. Returns what is wrong, one line each.
import { label, texts } from "./page_rig.mjs";
import { localeOf, stateTexts } from "./page_texts.mjs";

const names = Object.keys(stateTexts);

// The window sizes where Stop must stay in view: the smallest window, and the app window
// (480 x 640) at 200 % zoom, which gives the page 240 x 320 CSS pixels.
const cramped = [
  { label: "360x240", viewport: { width: 360, height: 240 } },
  { label: "200% zoom", viewport: { width: 240, height: 320 } },
];

export async function stopWithinReach(rig, languages) {
  const { withPage, showState } = rig;
  const problems = [];
  for (const lang of languages) {
    await withPage({ locale: localeOf[lang] }, async (page) => {
      // Tab order is the page's order at any size: asked once, before anything had focus.
      await showState(page, "control", lang);
      await page.keyboard.press("Tab");
      const first = await page.evaluate(() => document.activeElement?.id);
      if (first !== "stop") problems.push(`${lang}: Tab goes first to ${first}`);
      await page.evaluate(() => document.activeElement?.blur());
      for (const size of cramped) {
        // A zoomed window lays out as a smaller one; only the pixel density differs.
        await page.setViewportSize(size.viewport);
        for (const name of names) {
          rig.server.push(name);
          // Waits for the state's headline, then measures, in one round trip.
          const seen = await (await page.waitForFunction((headline) => {
            if (document.getElementById("t").textContent !== headline) return false;
            const stop = document.getElementById("stop");
            const r = stop.getBoundingClientRect();
            const hit = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
            return {
              visible: stop.checkVisibility(), x: r.x, y: r.y, right: r.right, bottom: r.bottom, w: r.width, h: r.height,
              vw: innerWidth, vh: innerHeight, scrolled: scrollY, onTop: stop.contains(hit),
              sideways: document.documentElement.scrollWidth > document.documentElement.clientWidth,
            };
          }, texts[lang][stateTexts[name].key][0], { timeout: 5_000 })).jsonValue();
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
    });
  }
  return problems;
}
