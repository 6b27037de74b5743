// The helper's view of the user's windows on Windows: which ones "wins" lists and how,
// where "gather" puts the ones off the screen, and what "focus" raises. The windows are
// real top-level windows of another Wine process, read back with GetWindowRect and
// GetForegroundWindow.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { SW, WS, WS_EX_TOOLWINDOW, Windows } from "./lib/helpers.mjs";
import { sleep } from "./lib/proc.mjs";
import { controlOn, startScene } from "./lib/scene.mjs";
import { cleanupWine, prepareWine, screenSize } from "./lib/wine.mjs";

let ctx;
let scene;
let winmaker;
let ch;
before(async () => {
  ctx = await prepareWine();
  // The hook helper's backdrop keeps Wine aware of where the X pointer is, so windows
  // appearing under it do not look like a local move.
  scene = await startScene(ctx);
  winmaker = await Windows.start();
  ch = await controlOn(scene);
});
after(() => cleanupWine(ctx));

// Asks for the window list; returns the parsed reply and its raw text.
async function wins(t = "wins") {
  ch.take();
  ch.send({ t });
  const reply = await ch.waitFor((m) => m.t === "wins", 5000, `reply to ${t}`);
  return { list: reply.list, raw: ch.raw[ch.pos - 1] };
}

const { w: W, h: H } = screenSize;
const cascade = { w: Math.trunc((W * 7) / 10), h: Math.trunc((H * 7) / 10) };
assert.deepEqual(cascade, { w: 1344, h: 756 });

test("with no titled window the list is null", async () => {
  const { raw } = await wins();
  assert.equal(raw, '{"list":null,"t":"wins"}\n');
});

describe("a desktop of many kinds of windows", () => {
  // listed: whether "wins" shows it; title: what it shows. Positions are where each is
  // made; minimised ones keep that as their restored place.
  const desk = [
    { name: "plain", title: "Plain window", x: 100, y: 100 },
    { name: "nonascii", title: "Grüße 日本", x: 150, y: 150 },
    { name: "markup", title: 'R&D <draft> "q" \\', x: 200, y: 200 },
    { name: "long", title: "L".repeat(300), shown: "L".repeat(255), x: 250, y: 250 },
    { name: "surrogate", title: "bad \ud800 unit", shown: "bad \ufffd unit", x: 300, y: 300 },
    { name: "straddle", title: "Across the right edge", x: W - 120, y: 100 },
    { name: "corner", title: "One pixel in at the left", x: -399, y: 400, w: 400 },
    { name: "bottom", title: "One row in at the bottom", x: 500, y: H - 1 },
    { name: "minOn", title: "Minimised on screen", x: 350, y: 350, show: SW.SHOWMINNOACTIVE },
    { name: "minOff", title: "Minimised off screen", x: -3000, y: 100, show: SW.SHOWMINNOACTIVE },
    { name: "left", title: "Far left", x: -3000, y: 200 },
    { name: "below", title: "Far below", x: 200, y: 5000 },
    { name: "rightZero", title: "Right edge at 0", x: -400, y: 300, w: 400 },
    { name: "atWidth", title: "Left edge at the width", x: W, y: 300 },
    { name: "above", title: "Bottom edge at 0", x: 300, y: -300, h: 300 },
    { name: "atHeight", title: "Top edge at the height", x: 300, y: H },
    { name: "far", title: "Far away", x: 10000, y: 10000 },
    { name: "negFar", title: "Far negative", x: -5000, y: -5000 },
    { name: "off9", title: "Off screen 9", x: -2000, y: 900 },
    { name: "off10", title: "Off screen 10", x: -2100, y: 900 },
    { name: "off11", title: "Off screen 11", x: -2200, y: 900 },
    { name: "untitled", title: "", x: -3000, y: 500, listed: false },
    { name: "tool", title: "Tool window", x: -3000, y: 600, ex: WS_EX_TOOLWINDOW, listed: false },
    { name: "hidden", title: "Hidden window", x: -3000, y: 700, show: SW.HIDE, listed: false },
    { name: "popupTool", title: "", x: 400, y: 400, style: WS.POPUP, ex: WS_EX_TOOLWINDOW, listed: false },
  ].map((s) => ({ w: 400, h: 300, show: SW.SHOWNOACTIVATE, listed: true, shown: s.title, ...s }));
  const byHandle = new Map();
  let listBefore;

  before(async () => {
    for (const s of desk) {
      s.hwnd = await winmaker.make(s);
      byHandle.set(s.hwnd, s);
    }
    // Wine may restack new windows for a moment after they appear.
    await sleep(2500);
  });

  test("wins lists exactly the visible, titled, non-tool windows, front to back", async () => {
    const { list, raw } = await wins();
    const order = await winmaker.order();
    const expected = order
      .map((h) => byHandle.get(h))
      .filter((s) => s.listed)
      .map((s) => ({ h: s.hwnd, title: s.shown, min: s.show === SW.SHOWMINNOACTIVE }));
    assert.deepEqual(list, expected);
    listBefore = list;

    // Key order of each entry, and the characters written as escapes.
    assert.ok(raw.startsWith('{"list":[{"h":'), raw.slice(0, 40));
    const markup = desk.find((s) => s.name === "markup").hwnd;
    assert.ok(
      raw.includes(`{"h":${markup},"title":"R\\u0026D \\u003cdraft\\u003e \\"q\\" \\\\","min":false}`),
      `markup title not escaped as expected in ${raw}`,
    );
    assert.ok(!/[<>&]/.test(raw));
    assert.ok(raw.endsWith('],"t":"wins"}\n'));
  });

  test("gather restores minimised windows and cascades the off-screen ones at 70 % of the screen", async () => {
    assert.ok(listBefore, "needs the list of the previous test");
    const expected = new Map();
    let count = 0;
    for (const { h } of listBefore) {
      const s = byHandle.get(h);
      const r = { l: s.x, t: s.y, r: s.x + s.w, b: s.y + s.h };
      const onScreen = r.r >= 1 && r.l < W && r.b >= 1 && r.t < H;
      if (onScreen) {
        expected.set(h, r);
      } else {
        const off = (count % 10) * 40;
        expected.set(h, { l: off, t: off, r: off + cascade.w, b: off + cascade.h });
        count += 1;
      }
    }
    assert.ok(count > 10, "the scene should have more than ten off-screen windows, so the cascade wraps");

    const { list } = await wins("gather");
    // The answer is the list taken after the moves: the same windows, none minimised now.
    assert.deepEqual(
      [...list].sort((a, b) => a.h - b.h),
      listBefore.map((e) => ({ ...e, min: false })).sort((a, b) => a.h - b.h),
    );
    for (const s of desk) {
      const r = await winmaker.rect(s.hwnd);
      const want = s.listed ? expected.get(s.hwnd) : { l: s.x, t: s.y, r: s.x + s.w, b: s.y + s.h };
      assert.deepEqual({ l: r.l, t: r.t, r: r.r, b: r.b }, want, `${s.name} after gather`);
      assert.equal(r.iconic, false, `${s.name} still minimised`);
      assert.equal(r.visible, s.show !== SW.HIDE, `${s.name} visibility changed`);
    }
  });

  test("focus makes a window the foreground one, restoring it when minimised; bad handles change nothing", async () => {
    const target = desk.find((s) => s.name === "plain").hwnd;
    const minimised = await winmaker.make({ title: "Minimised late", x: 600, y: 600, w: 300, h: 200, show: SW.SHOWMINNOACTIVE });
    const gone = await winmaker.make({ title: "Soon gone", x: 600, y: 600, w: 300, h: 200 });
    await winmaker.destroy(gone);
    await sleep(500);

    for (const h of [target, minimised]) {
      assert.notEqual(await winmaker.foreground(), h);
      ch.send({ t: "focus", h });
      await sleep(400);
      assert.equal(await winmaker.foreground(), h, `focus ${h}`);
      assert.equal((await winmaker.rect(h)).iconic, false);
    }

    const fg = await winmaker.foreground();
    for (const m of [`{"t":"focus","h":${gone}}`, '{"t":"focus"}', '{"t":"focus","h":18446744073709551615}']) {
      ch.send(m);
      await sleep(300);
      assert.equal(await winmaker.foreground(), fg, m);
    }
    assert.equal(scene.page.names.at(-1), "control", "the session survived");
  });
});
