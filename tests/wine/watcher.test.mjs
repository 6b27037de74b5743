// The local user stays in charge: real pointer motion on the X screen pauses the helper,
// the Pause key pressed in another Windows process switches control off, and neither
// touches a session whose control is off.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { pressKey } from "./lib/helpers.mjs";
import { sleep } from "./lib/proc.mjs";
import { at, controlOn, describeEvent, expectInput, hangUp, keyLine, mouseLine, startScene, withPage } from "./lib/scene.mjs";
import { cleanupWine, prepareWine, xdotool } from "./lib/wine.mjs";

let ctx;
let scene;
let hooks;
before(async () => {
  ctx = await prepareWine();
  scene = await startScene(ctx);
  hooks = scene.hooks;
});
after(() => cleanupWine(ctx));

const moveLocally = (x, y) => xdotool("mousemove", String(x), String(y));
const pausedText = '{"ms":3000,"t":"paused"}\n';
const PAUSE = 19;

// Holds KeyB down through the agent; returns its release as the hook shows it.
async function holdKeyB(ch) {
  const scan = await hooks.scan(66);
  await expectInput(hooks, () => ch.send({ t: "key", code: "KeyB", down: true }), [keyLine(66, scan, false, false)]);
  return keyLine(66, scan, false, true);
}

// Key events since the mark, without the Pause key presskey itself sends.
const keysSince = (from) => hooks.keys(from).filter((e) => e.vk !== PAUSE).map(describeEvent);

test("with control off, local motion and the Pause key change nothing", () =>
  withPage(
    scene,
    async (ch) => {
      await moveLocally(100, 100);
      await sleep(100);
      await moveLocally(900, 700);
      await pressKey(PAUSE, 150);
      await sleep(400);
      assert.deepEqual(ch.take(), []);
      assert.equal(scene.page.names.at(-1), "linked");
    },
    { enable: false },
  ));

describe("local pointer motion while control is on", () => {
  let ch;
  before(async () => {
    await moveLocally(600, 600);
    await sleep(150);
    ch = await controlOn(scene);
  });
  after(() => hangUp(scene, ch));

  test("a move of 3 pixels is no move; 4 pixels pause the helper for 3 s and release keys", async () => {
    const release = await holdKeyB(ch);
    await moveLocally(603, 603);
    await sleep(400);
    assert.deepEqual(ch.take().filter((m) => m.t !== "act"), [], "3 pixels counted as a move");

    const from = hooks.mark();
    const fromPage = scene.page.names.length;
    await moveLocally(604, 603);
    const paused = await ch.waitFor((m) => m.t === "paused", 2000, "paused");
    assert.equal(ch.raw[ch.pos - 1], pausedText);
    await hooks.waitEvents(from, () => keysSince(from).length >= 1, 2000, "KeyB released").catch(() => {});
    assert.deepEqual(keysSince(from), [release]);

    // Commands during the pause are dropped without a word.
    const dropped = hooks.mark();
    ch.send({ t: "wins" });
    ch.send({ t: "mv", x: 0.1, y: 0.1 });
    const p = await scene.page.waitFor("paused", 1000, "paused", fromPage);
    const back = await scene.page.waitFor("control", 5000, "control", p.index + 1);
    const pause = (back.at - paused.at) / 1000;
    assert.ok(pause > 2.85 && pause < 3.6, `control came back after ${pause.toFixed(2)} s`);
    assert.deepEqual(ch.take(), [], "a command was answered during the pause");
    assert.deepEqual(hooks.events(dropped).map(describeEvent), [], "a command was carried out during the pause");
  });

  test("every further motion restarts the 3 seconds", async () => {
    const fromPage = scene.page.names.length;
    await moveLocally(700, 700);
    const first = await ch.waitFor((m) => m.t === "paused", 2000, "first paused");
    await sleep(1500);
    await moveLocally(800, 700);
    const second = await ch.waitFor((m) => m.t === "paused", 2000, "second paused");
    const back = await scene.page.waitFor("control", 6000, "control", fromPage);
    assert.deepEqual(scene.page.names.slice(fromPage, back.index + 1), ["paused", "control"]);
    const pause = (back.at - second.at) / 1000;
    assert.ok(pause > 2.85 && pause < 3.6, `control came back ${pause.toFixed(2)} s after the last motion`);
    assert.ok(second.at - first.at > 1400);
  });

  test("the agent's own moves are not taken for the local user's", async () => {
    const points = [
      [0.5, 0.5],
      [0.1, 0.1],
      [0.9, 0.2],
      [0.25, 0.75],
      [1, 1],
      [0, 0],
      [0.5, 0.5],
    ];
    await expectInput(
      hooks,
      async () => {
        for (const [x, y] of points) {
          ch.send({ t: "mv", x, y });
          await sleep(60);
        }
      },
      points.map(([x, y]) => mouseLine("MOUSEMOVE", at(x, y))),
    );
    await sleep(600);
    assert.deepEqual(ch.take().filter((m) => m.t !== "act"), []);
    assert.equal(scene.page.names.at(-1), "control");
  });

  test("the agent's point counts as the user's once 500 ms have passed, not before", async () => {
    const p = at(0.5, 0.5);
    for (const [returnAfterMs, counts] of [
      [0, false],
      [700, true],
    ]) {
      const fromPage = scene.page.names.length;
      await expectInput(hooks, () => ch.send({ t: "mv", x: 0.5, y: 0.5 }), [mouseLine("MOUSEMOVE", p)], { settleMs: 0 });
      await moveLocally(300, 300);
      await ch.waitFor((m) => m.t === "paused", 2000, "paused by the local move");
      await sleep(returnAfterMs);
      await moveLocally(p.x, p.y);
      await sleep(300);
      const again = ch.take().filter((m) => m.t === "paused");
      assert.equal(again.length, counts ? 1 : 0, `return to the agent's point after ${returnAfterMs} ms`);
      const paused = await scene.page.waitFor("paused", 2000, "paused", fromPage);
      await scene.page.waitFor("control", 5000, "control", paused.index + 1);
    }
  });
});

test("the Pause key switches control off once and releases keys", () =>
  withPage(scene, async (ch) => {
    const release = await holdKeyB(ch);
    const from = hooks.mark();
    const fromPage = scene.page.names.length;
    await pressKey(PAUSE, 250);
    await ch.waitFor((m) => m.t === "kill", 2000, "kill");
    assert.equal(ch.raw[ch.pos - 1], '{"t":"kill"}\n');
    await scene.page.waitFor("linked", 2000, "linked", fromPage);
    await sleep(500);
    assert.deepEqual(ch.take(), [], "more than one message for one press");
    assert.deepEqual(keysSince(from), [release]);

    // Control stays off until the page asks again.
    await expectInput(hooks, () => ch.send({ t: "mv", x: 0.2, y: 0.2 }), [], { settleMs: 300 });
    ch.send({ t: "enable" });
    await scene.page.waitFor("control", 2000, "control", fromPage);
  }));
