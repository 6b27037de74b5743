// The status page at a glance, in headless Chromium: each state's look (read from the
// pixels), title and window icon, forced colours and reduced motion.
//
//   node --test tests/e2e/page_look.test.mjs
//
// Needs no agent: it serves web/ (or TANDREL_WEB_DIR) on a free port with a stream the test
// writes by hand (tests/e2e/lib/page_rig.mjs).
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";

import { readStatus } from "./lib/browser.mjs";
import { label, startPageRig, texts } from "./lib/page_rig.mjs";
import { stateTexts } from "./lib/page_texts.mjs";
import { distance, pixelReader } from "./lib/pixels.mjs";

const names = Object.keys(stateTexts);

// The state icon's glyph: a mask of the pixels inside its round badge that are far from the
// badge's own colour (read at the badge's top, where no glyph is drawn).
async function glyphMask(reader, page) {
  const icon = await reader.read(await page.locator("#icon").screenshot({ animations: "disabled" }));
  const badge = icon.at(icon.width / 2, 4);
  const r = icon.width / 2;
  const mask = [];
  for (let y = 0; y < icon.height; y++) {
    for (let x = 0; x < icon.width; x++) {
      const inside = Math.hypot(x + 0.5 - r, y + 0.5 - r) < r - 4;
      mask.push(inside && distance(icon.at(x, y), badge) > 60);
    }
  }
  return mask;
}
const glyphPixels = async (reader, page) => (await glyphMask(reader, page)).filter(Boolean).length;

describe("status page: what a person sees and hears", () => {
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

  test("idle, linked and control each have their own colour and icon, read from the pixels", () => withPage({}, async (page) => {
    const reader = await pixelReader(page);
    await page.mouse.move(1, 1);
    const seen = {};
    for (const name of ["idle", "linked", "control", "paused", "blocked\nsecure"]) {
      await showState(page, name);
      const card = await reader.read(await page.locator("#top").screenshot({ animations: "disabled" }));
      // The card's colour in its padding, beside the content.
      const cardColour = card.at(card.width - 10, card.height / 2);
      seen[name] = { cardColour, glyph: await glyphMask(reader, page) };
    }
    await reader.close();
    const pairs = [["idle", "linked"], ["idle", "control"], ["linked", "control"], ["control", "paused"],
                   ["idle", "paused"], ["paused", "blocked\nsecure"]];
    for (const [a, b] of pairs) {
      const what = `${label(a)} vs ${label(b)}`;
      if (a !== "paused" || b !== "blocked\nsecure") {
        // Paused and the blocks share the amber look; they differ by icon.
        assert.ok(distance(seen[a].cardColour, seen[b].cardColour) > 15,
                  `${what}: card colours ${seen[a].cardColour} and ${seen[b].cardColour} are too close`);
      }
      const union = seen[a].glyph.filter((on, i) => on || seen[b].glyph[i]).length;
      const differ = seen[a].glyph.filter((on, i) => on !== seen[b].glyph[i]).length;
      assert.ok(union > 30, `${what}: an icon was drawn`);
      assert.ok(differ / union > 0.25, `${what}: icons differ in only ${differ} of ${union} pixels`);
    }
    // Control is the strong one: its card is dark with light text; idle and linked are light.
    const lum = ([r, g, b]) => 0.2126 * r + 0.7152 * g + 0.0722 * b;
    assert.ok(lum(seen.control.cardColour) < 100, `control card ${seen.control.cardColour} is not a strong banner`);
    for (const n of ["idle", "linked"]) assert.ok(lum(seen[n].cardColour) > 200, `${n} card ${seen[n].cardColour} is not calm`);
    assert.deepEqual(page.errors, []);
  }));

  test("the window's title and icon change with the state", () => withPage({}, async (page) => {
    const titles = {
      idle: "Tandrel agent: waiting",
      linked: "Tandrel agent: connected, control is off",
      control: "Tandrel agent: remote control is ON",
      paused: "Tandrel agent: you took over",
      "blocked\nsecure": "Tandrel agent: remote control on hold",
      "blocked\nadmin": "Tandrel agent: remote control on hold",
      "blocked\nlocked": "Tandrel agent: remote control on hold",
      "blocked\nconsent": "Tandrel agent: remote control on hold",
    };
    assert.equal(await page.title(), "Tandrel agent", "before the first event");
    const reader = await pixelReader(page);
    const icons = new Map();
    for (const name of names) {
      await showState(page, name);
      assert.equal(await page.title(), titles[name], label(name));
      const href = await page.evaluate(() => document.querySelector("link[rel=icon]").href);
      assert.ok(await reader.decodes(href) > 0, `${label(name)}: the window icon is an image`);
      icons.set(name, href);
    }
    await showGone(page);
    assert.equal(await page.title(), "Tandrel agent: not running");
    icons.set("gone", await page.evaluate(() => document.querySelector("link[rel=icon]").href));
    await reader.close();
    // One icon per look: the blocks share one look, and paused shares it with them.
    const distinct = new Set(["idle", "linked", "control", "paused", "gone"].map((n) => icons.get(n)));
    assert.equal(distinct.size, 5, "idle, linked, control, paused and gone have icons of their own");
  }));

  test("forced colours: Stop keeps its heavy border and stop square, the dot and the state borders stay", () => withPage({}, async (page) => {
    await page.emulateMedia({ forcedColors: "active" });
    const look = {};
    for (const name of ["idle", "linked", "control", "paused"]) {
      await showState(page, name);
      look[name] = await page.evaluate(() => {
        const cs = getComputedStyle(document.getElementById("top"));
        return `${cs.borderTopWidth} ${cs.borderTopStyle}`;
      });
    }
    assert.equal(new Set(Object.values(look)).size, 4, `the states' borders differ without colour: ${JSON.stringify(look)}`);

    await showState(page, "control");
    const seen = await page.evaluate(() => {
      const cs = (id, pseudo) => getComputedStyle(document.getElementById(id), pseudo);
      return {
        forced: matchMedia("(forced-colors: active)").matches,
        canvas: cs("top").backgroundColor,
        stopBorder: parseFloat(cs("stop").borderTopWidth),
        quitBorder: parseFloat(cs("quit").borderTopWidth),
        stopSquare: cs("stop", "::before").backgroundColor,
        stopSquareWidth: parseFloat(cs("stop", "::before").width),
        quitMark: cs("quit", "::before").content,
        dot: cs("hs", "::before").backgroundColor,
      };
    });
    assert.ok(seen.forced);
    assert.ok(seen.stopBorder >= 2 * seen.quitBorder + 1, `Stop's border ${seen.stopBorder}px against Quit's ${seen.quitBorder}px`);
    assert.ok(seen.stopSquareWidth > 5, "Stop has its square");
    assert.notEqual(seen.stopSquare, "rgba(0, 0, 0, 0)");
    assert.equal(seen.quitMark, "none", "Quit has no mark");
    assert.notEqual(seen.dot, seen.canvas, "the dot is drawn in a colour of its own");

    // And on screen: the dot's pixels stand out from the pill around it.
    const reader = await pixelReader(page);
    const box = await page.locator("#hs").boundingBox();
    const shot = await reader.read(await page.screenshot({ clip: box, animations: "disabled" }));
    await reader.close();
    const pill = shot.at(2, shot.height / 2);
    let dotPixels = 0;
    for (let x = 0; x < Math.min(shot.width, 30); x++) {
      for (let y = 0; y < shot.height; y++) if (distance(shot.at(x, y), pill) > 100) dotPixels++;
    }
    assert.ok(dotPixels > 15, `the dot shows as ${dotPixels} pixels`);
  }));

  test("forced colours: each state's icon is still drawn, on the light and the dark system palette", async () => {
    for (const colorScheme of ["light", "dark"]) {
      await withPage({ colorScheme }, async (page) => {
        await page.emulateMedia({ forcedColors: "active" });
        const reader = await pixelReader(page);
        for (const name of ["idle", "linked", "control", "paused", "blocked\nlocked"]) {
          await showState(page, name);
          assert.ok(await glyphPixels(reader, page) > 30, `${colorScheme} ${label(name)}: the icon is not drawn`);
        }
        await reader.close();
      });
    }
  });

  test("one short highlight when control begins, none when it only resumes, none with reduced motion", () => withPage({}, async (page) => {
    const cue = () => page.evaluate(() => {
      const top = document.getElementById("top");
      return top.classList.contains("cue") ? getComputedStyle(top).animationName : "none";
    });
    await showState(page, "linked");
    await showState(page, "control");
    assert.equal(await cue(), "cue");
    await page.waitForFunction(() => !document.getElementById("top").classList.contains("cue"), null, { timeout: 3_000 });
    await showState(page, "paused");
    await showState(page, "control");
    assert.equal(await cue(), "none", "control resuming after a pause is not a new start");

    await page.emulateMedia({ reducedMotion: "reduce" });
    await showState(page, "linked");
    await showState(page, "control");
    assert.equal(await cue(), "none");
    const dot = await page.evaluate(() => getComputedStyle(document.getElementById("hs"), "::before").animationName);
    assert.equal(dot, "none");
  }));

});
