// What the agent's commands put into the Windows input stream, as a low-level hook in
// another process sees it, and where the pointer lands on the X screen.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { Channel, http } from "./lib/agent.mjs";
import { sleep, until } from "./lib/proc.mjs";
import {
  assertNoPause,
  at,
  controlOn,
  describeEvent,
  expectInput,
  hangUp,
  keyLine,
  withPage,
  mouseLine,
  startScene,
  unitLines,
} from "./lib/scene.mjs";
import { cleanupWine, pointer, prepareWine } from "./lib/wine.mjs";

let ctx;
let scene;
let hooks;
before(async () => {
  ctx = await prepareWine();
  scene = await startScene(ctx);
  hooks = scene.hooks;
});
after(() => cleanupWine(ctx));

// Scan codes as the system maps them (MapVirtualKeyW in the observer's process).
const scans = new Map();
async function scanOf(vk) {
  if (!scans.has(vk)) scans.set(vk, await hooks.scan(vk));
  return scans.get(vk);
}
async function press(vk, ext) {
  const scan = await scanOf(vk);
  return [keyLine(vk, scan, ext, false), keyLine(vk, scan, ext, true)];
}

describe("with control on", () => {
  let ch;
  before(async () => {
    ch = await controlOn(scene);
  });
  after(async () => {
    assertNoPause(ch);
    await hangUp(scene, ch);
  });

  // Fractions chosen so that the system's mapping of the absolute coordinate and the
  // agent's own idea of the pixel agree exactly; a rounded instead of truncated
  // coordinate shows at 0.5 (960 instead of 959).
  test("mv lands the pointer on the pixel of the screen fraction", async () => {
    for (const [x, y] of [
      [0.5, 0.5],
      [0, 0],
      [1, 1],
      [0.25, 0.75],
      [2, -1],
      [0.1, 0.9],
    ]) {
      const p = at(x, y);
      await expectInput(hooks, () => ch.send({ t: "mv", x, y }), [mouseLine("MOUSEMOVE", p)], { what: `mv ${x},${y}` });
      assert.deepEqual(await pointer(), p, `X pointer after mv ${x},${y}`);
      assert.deepEqual(await hooks.cursor(), p, `GetCursorPos after mv ${x},${y}`);
    }
    assert.deepEqual(at(0.5, 0.5), { x: 959, y: 539 });
  });

  test("btn moves first, then presses or releases that button where the pointer is", async () => {
    const cases = [
      [0, "LBUTTON"],
      [1, "MBUTTON"],
      [2, "RBUTTON"],
      [3, null],
      [-1, null],
    ];
    for (const [b, name] of cases) {
      for (const down of [true, false]) {
        const p = at(0.3, 0.6);
        const expected = [mouseLine("MOUSEMOVE", p)];
        if (name) expected.push(mouseLine(`${name}${down ? "DOWN" : "UP"}`, p));
        await expectInput(hooks, () => ch.send({ t: "btn", x: 0.3, y: 0.6, b, down }), expected, { what: `btn ${b} ${down}` });
      }
    }
  });

  test("wheel turns page deltas into wheel amounts, vertical before horizontal", async () => {
    const p = await pointer();
    for (const [dx, dy, expected] of [
      [0, 100, [["MOUSEWHEEL", -120]]],
      [100, 0, [["MOUSEHWHEEL", 120]]],
      [100, -100, [["MOUSEWHEEL", 120], ["MOUSEHWHEEL", 120]]],
      [0, 1, [["MOUSEWHEEL", -1]]],
      [-7, 7, [["MOUSEWHEEL", -8], ["MOUSEHWHEEL", -8]]],
      [0, -250, [["MOUSEWHEEL", 300]]],
      [0, 0, []],
    ]) {
      await expectInput(hooks, () => ch.send({ t: "wheel", dx, dy }), expected.map(([n, w]) => mouseLine(n, p, w)), {
        what: `wheel ${dx},${dy}`,
      });
    }
  });

  test("key presses and releases the named key with its scan code and extended flag", async () => {
    for (const [code, vk, ext] of [
      ["KeyA", 65, false],
      ["Digit7", 55, false],
      ["Numpad9", 105, false],
      ["Enter", 13, false],
      ["NumpadEnter", 13, true],
      ["ArrowLeft", 37, true],
      ["Delete", 46, true],
      ["ControlRight", 163, true],
      ["ShiftLeft", 160, false],
      ["F10", 121, false],
      ["F24", 135, false],
      ["Slash", 191, false],
      ["NumpadDivide", 111, true],
    ]) {
      const scan = await scanOf(vk);
      await expectInput(hooks, () => ch.send({ t: "key", code, down: true }), [keyLine(vk, scan, ext, false)], { what: `${code} down` });
      await expectInput(hooks, () => ch.send({ t: "key", code, down: false }), [keyLine(vk, scan, ext, true)], { what: `${code} up` });
    }
  });

  test("names that are not in the key table reach nothing", async () => {
    await expectInput(
      hooks,
      async () => {
        for (const code of ["Pause", "keya", "F25", "", "Key A"]) ch.send({ t: "key", code, down: true });
        ch.send({ t: "combo", keys: ["Nope", "Pause"] });
      },
      [],
      { settleMs: 500 },
    );
  });

  test("combo presses first to last and releases last to first, skipping unknown names", async () => {
    const [ctrlDown, ctrlUp] = await press(162, false);
    const [altDown, altUp] = await press(164, false);
    const [delDown, delUp] = await press(46, true);
    const [cDown, cUp] = await press(67, false);
    await expectInput(hooks, () => ch.send({ t: "combo", keys: ["ControlLeft", "AltLeft", "Delete"] }), [
      ctrlDown, altDown, delDown, delUp, altUp, ctrlUp,
    ]);
    await expectInput(hooks, () => ch.send({ t: "combo", keys: ["ControlLeft", "Pause", "KeyC"] }), [ctrlDown, cDown, cUp, ctrlUp]);
    await expectInput(hooks, () => ch.send({ t: "combo", keys: [] }), []);
  });

  test("text types UTF-16 units as packets, a line feed as Enter, at most 256 bytes", async () => {
    const enter = await press(13, false);
    const units = (s) => [...Array(s.length).keys()].flatMap((i) => unitLines(s.charCodeAt(i)));
    const cases = [
      ["Hi", units("Hi")],
      ["é€😀", units("é€😀")],
      ["a\nb", [...units("a"), ...enter, ...units("b")]],
      ["\r\t", units("\r\t")],
      ["x".repeat(300), units("x".repeat(256))],
      ["a".repeat(255) + "é" + "b", units("a".repeat(255) + "é")],
      ["", []],
    ];
    for (const [s, expected] of cases) {
      await expectInput(hooks, () => ch.send({ t: "text", s }), expected, { what: `text ${JSON.stringify(s.slice(0, 20))}`, ms: 15_000 });
    }
  });

  test("text in a binary message: bytes that are not UTF-8 are typed as U+FFFD", async () => {
    for (const [bytes, expected] of [
      [[0x61, 0xff, 0x62], [0x61, 0xfffd, 0x62]],
      [[0xe2, 0x82, 0x41], [0xfffd, 0xfffd, 0x41]],
      [[0xf0, 0x9f, 0x98, 0x80], [0xd83d, 0xde00]],
    ]) {
      const head = Buffer.from('{"t":"text","s":"');
      const tail = Buffer.from('"}');
      await expectInput(hooks, () => ch.ws.send(Buffer.concat([head, Buffer.from(bytes), tail]), { binary: true }),
        expected.flatMap(unitLines), { what: `bytes ${bytes}` });
    }
  });

  test("activity notices: one per 400 ms of commands, whatever the command", async () => {
    await sleep(600);
    ch.take();
    ch.send({ t: "nosuch" });
    const first = await ch.waitFor((m) => m.t === "act", 3000, "a notice for an unknown command");
    await sleep(100);
    ch.send({ t: "mv", x: 0.5, y: 0.5 });
    await sleep(150);
    assert.deepEqual(ch.take().filter((m) => m.t === "act"), [], "a second notice within 400 ms");
    await sleep(450);
    ch.send({ t: "mv", x: 0.5, y: 0.5 });
    const second = await ch.waitFor((m) => m.t === "act", 3000, "a notice after 400 ms");
    assert.ok(second.at - first.at > 400);
  });
});

test("while control is off, commands reach nothing and get no answer", () =>
  withPage(
    scene,
    async (ch) => {
      const all = [
        { t: "mv", x: 0.1, y: 0.1 },
        { t: "btn", x: 0.1, y: 0.1, b: 0, down: true },
        { t: "key", code: "KeyA", down: true },
        { t: "text", s: "x" },
        { t: "wheel", dy: 100 },
        { t: "wins" },
      ];
      await expectInput(hooks, () => all.forEach((m) => ch.send(m)), [], { settleMs: 600 });
      assert.deepEqual(ch.take(), []);
    },
    { enable: false },
  ));

// Everything the helper holds down, and what releasing it looks like.
async function holdEverything(ch) {
  const p = at(0.4, 0.4);
  const held = [
    ["KeyA", 65, false],
    ["ControlRight", 163, true],
    ["Enter", 13, false],
    ["NumpadEnter", 13, true],
  ];
  const expectedHold = [];
  for (const [, vk, ext] of held) expectedHold.push(keyLine(vk, await scanOf(vk), ext, false));
  await expectInput(
    hooks,
    () => {
      for (const [code] of held) ch.send({ t: "key", code, down: true });
      ch.send({ t: "btn", x: 0.4, y: 0.4, b: 0, down: true });
      ch.send({ t: "btn", x: 0.4, y: 0.4, b: 2, down: true });
    },
    [...expectedHold, mouseLine("MOUSEMOVE", p), mouseLine("LBUTTONDOWN", p), mouseLine("MOUSEMOVE", p), mouseLine("RBUTTONDOWN", p)],
    { what: "holding keys and buttons" },
  );
  const releases = [];
  for (const [, vk, ext] of held) releases.push(keyLine(vk, await scanOf(vk), ext, true));
  releases.push(mouseLine("LBUTTONUP", p), mouseLine("RBUTTONUP", p));
  return releases.sort();
}

async function expectReleased(from, releases, what) {
  await hooks.waitEvents(from, (e) => e.length >= releases.length, 5000, what).catch(() => {});
  await sleep(250);
  assert.deepEqual(hooks.events(from).map(describeEvent).sort(), releases, what);
  for (const vk of [65, 163, 13]) assert.equal(await hooks.keyDown(vk), false, `vk ${vk} still down after ${what}`);
}

describe("every key and button the helper holds is released when control stops", () => {
  const cases = [
    ["the connection drops", "idle", (ch) => ch.ws.terminate()],
    ["the page closes the channel", "idle", (ch) => ch.ws.close()],
    ["a message fails to decode", "idle", (ch) => ch.send('{"t":"mv","b":1.5}')],
    ["an empty message arrives", "idle", (ch) => ch.send("")],
    ["a text that is not JSON arrives", "idle", (ch) => ch.send("{t:mv}")],
    ["a newer page connects", "linked", async () => Channel.open()],
    ["the page disables control", "linked", (ch) => ch.send({ t: "disable" })],
    ["the status page stops control", "linked", () => http({ method: "POST", path: "/stop" })],
  ];
  for (const [what, state, end] of cases) {
    test(what, () =>
      withPage(scene, async (ch) => {
        const releases = await holdEverything(ch);
        const fromPage = scene.page.names.length;
        const from = hooks.mark();
        const other = await end(ch);
        try {
          await expectReleased(from, releases, what);
          await scene.page.waitFor(state, 5000, state, fromPage);
          if (state === "idle" || other instanceof Channel) {
            await Promise.race([ch.closed, sleep(3000)]);
            assert.equal(ch.isClosed, true, "the session was not closed");
          }
          if (what === "the status page stops control") {
            assert.equal(other.status, 200);
            assert.equal(other.body, "");
            await ch.waitFor((m) => m.t === "kill", 3000, "kill after /stop");
          }
        } finally {
          if (other instanceof Channel) await hangUp(scene, other);
        }
      }));
  }
});

test("GET /stop and a foreign page's POST /stop leave control on", () =>
  withPage(scene, async (ch) => {
    for (const req of [
      { method: "GET", path: "/stop" },
      { method: "POST", path: "/stop", headers: { Origin: "http://127.0.0.1:8787" } },
      { method: "POST", path: "/stop", headers: { Host: "localhost:47831" } },
    ]) {
      const r = await http(req);
      assert.equal(r.status, 200);
      assert.equal(r.body, "");
    }
    await sleep(300);
    assert.deepEqual(ch.take().filter((m) => m.t === "kill"), []);
    assert.equal(scene.page.names.at(-1), "control");
  }));

// Last: it ends the agent.
test("POST /quit releases held keys, answers, and the agent exits 0 shortly after", async () => {
  const ch = await controlOn(scene);
  const releases = await holdEverything(ch);
  const from = hooks.mark();
  const r = await http({ method: "POST", path: "/quit" });
  const answeredAt = performance.now();
  assert.equal(r.status, 200);
  assert.equal(r.body, "");
  await expectReleased(from, releases, "/quit");
  const exit = await scene.agent.waitExit(5000);
  assert.equal(exit.code, 0);
  const late = scene.agent.endedAt - answeredAt;
  assert.ok(late < 2000, `exited ${late.toFixed(0)} ms after answering`);
  await until(() => ch.isClosed, 3000, "the page's connection to drop");
  assert.deepEqual(ch.msgs.filter((m) => m.t !== "act").map((m) => m.t), ["hello"], "the page got no message");
});
