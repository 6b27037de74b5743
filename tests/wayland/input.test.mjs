// The Linux agent on headless mutter (from run.sh), observed from outside: a Wayland client's
// window (wl-observer) prints every pointer and keyboard event it receives, mutter's own bus
// objects show its remote-desktop sessions, and a second, independent remote-desktop session
// (wl-remote) stands for the local user's mouse and keyboard.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { delay, openControl, openEvents, spawnAgent, stopAll } from "../e2e/lib/agent.mjs";
import { isAt, isKey, mutterSessions, startLocal, startObserver, stopHelpers } from "./lib/wayland.mjs";

const KEY = { A: 30, C: 46, LEFTCTRL: 29, LEFTSHIFT: 42, LEFTALT: 56, DELETE: 111, F23: 193, F24: 194, ENTER: 28 };
const BTN = { LEFT: 272, RIGHT: 273, MIDDLE: 274 };

let agent, events, page, obs, local;

// Resolves once the state last published is `name`.
async function stateIs(name, timeoutMs = 5_000) {
  const end = Date.now() + timeoutMs;
  while (events.names().at(-1) !== name) {
    if (Date.now() > end) throw new Error(`state ${JSON.stringify(events.names().slice(-5))}, not ${name}`);
    await delay(10);
  }
}

// The messages the page received from index `from` of page.seen on.
const messages = (from) => page.seen.slice(from).map((m) => m.text);
async function waitMessage(text, from, timeoutMs = 3_000) {
  const end = Date.now() + timeoutMs;
  while (!messages(from).includes(text)) {
    if (Date.now() > end) throw new Error(`no ${text.trim()} within ${timeoutMs} ms: ${messages(from).join("")}`);
    await delay(10);
  }
}

// Control on, and the helper's first key seen (a client may lose a new virtual keyboard's
// first key) and a first move.
async function controlOn() {
  page.send({ t: "enable" });
  await stateIs("control");
  for (let i = 0; i < 20; i++) {
    const from = obs.out.all.length;
    page.send({ t: "key", code: "F24", down: true });
    page.send({ t: "key", code: "F24", down: false });
    try {
      await obs.waitEvent(isKey(KEY.F24, false), { from, timeoutMs: 300 });
      break;
    } catch { /* tapped again */ }
  }
  const from = obs.out.all.length;
  page.send({ t: "mv", x: 0.3, y: 0.3 });
  await obs.waitEvent(isAt(383, 239), { from, timeoutMs: 3_000 });
}

before(async () => {
  local = await startLocal();
  obs = await startObserver();
  agent = await spawnAgent();
  events = await openEvents();  // keeps the agent from its idle exit
  page = await openControl();
  assert.equal(await page.next(), '{"t":"hello"}\n');
  await controlOn();
});

after(async () => {
  await stopHelpers();
  await stopAll();
});

// Sends the commands, then a marker key (F23), and returns the observer's events up to the
// marker: everything the commands made, whatever the machine's load.
async function observe(commands) {
  const from = obs.out.all.length;
  for (const c of commands) page.send(c);
  page.send({ t: "key", code: "F23", down: true });
  page.send({ t: "key", code: "F23", down: false });
  const end = await obs.waitEvent(isKey(KEY.F23, false), { from, timeoutMs: 10_000 });
  return obs.events(from).slice(0, end - from).filter((e) => e.ev !== "frame" && !(e.ev === "key" && e.code === KEY.F23));
}

const keyRows = (evs) => evs.filter((e) => e.ev === "key").map((e) => `${e.down ? "down" : "up"} ${e.code}`);

test("the start-up names the Wayland binding and mutter's route", () => {
  assert.ok(agent.stderr.all.some((l) => /Wayland.*mutter/i.test(l)), agent.stderr.all.join("\n"));
});

describe("pointer", () => {
  test("absolute moves land on the pixel Windows gives (1280x800)", async () => {
    const cases = [
      [0.5, 0.5, 639, 399],
      [0, 0, 0, 0],
      [1, 1, 1279, 799],
      [0.25, 0.75, 319, 599],
      [1.5, -0.2, 1279, 0],
    ];
    for (const [x, y, px, py] of cases) {
      const evs = await observe([{ t: "mv", x: 0.7, y: 0.1 }, { t: "mv", x, y }]);
      assert.ok(evs.some(isAt(px, py)), `mv ${x},${y}: ${JSON.stringify(evs)}`);
    }
  });

  test("a flood of moves ends where the last one put the pointer, and is never taken for the local user", async () => {
    const from = page.seen.length;
    const o = obs.out.all.length;
    for (let i = 0; i < 5000; i++) page.send({ t: "mv", x: (i % 1000) / 1000, y: 0.25 });
    page.send({ t: "mv", x: 0.5, y: 0.5 });
    await obs.waitEvent(isAt(639, 399), { from: o, timeoutMs: 20_000 });
    await delay(300);
    assert.ok(!messages(from).some((m) => m.includes("paused")), messages(from).join(""));
  });

  test("the three buttons arrive as evdev buttons, pressed where the move put the pointer", async () => {
    const cases = [[0, BTN.LEFT], [1, BTN.MIDDLE], [2, BTN.RIGHT]];
    for (const [b, code] of cases) {
      const evs = await observe([
        { t: "btn", x: 0.1 + b * 0.2, y: 0.5, b, down: true },
        { t: "btn", x: 0.1 + b * 0.2, y: 0.5, b, down: false },
      ]);
      const buttons = evs.filter((e) => e.ev === "button").map((e) => `${e.code} ${e.down}`);
      assert.deepEqual(buttons, [`${code} true`, `${code} false`], JSON.stringify(evs));
      const pressAt = evs.findIndex((e) => e.ev === "button");
      const x = Math.trunc((0.1 + b * 0.2) * 65535) * 1280 / 65536 | 0;
      assert.ok(evs.slice(0, pressAt).some(isAt(x, 399)), `no move to ${x} before the press: ${JSON.stringify(evs)}`);
    }
    // Buttons that do not exist send nothing.
    const none = await observe([{ t: "btn", x: 0.5, y: 0.5, b: 3, down: true }, { t: "btn", x: 0.5, y: 0.5, b: -1, down: true }]);
    assert.deepEqual(none.filter((e) => e.ev === "button"), []);
  });

  test("the wheel goes in whole steps on both axes and keeps the remainder", async () => {
    const steps = (evs, axis) => evs.filter((e) => e.ev === "discrete" && e.axis === axis)
      .reduce((n, e) => n + e.steps, 0);
    // dy 100 is one click toward the user (down), dx 100 one to the right.
    const cases = [
      [{ dx: 0, dy: 100 }, 1, 0],
      [{ dx: 0, dy: -300 }, -3, 0],
      [{ dx: 0, dy: 50 }, 0, 0],   // -60 units: half a click, kept
      [{ dx: 0, dy: 50 }, 1, 0],   // the other half
      [{ dx: 100, dy: 0 }, 0, 1],
      [{ dx: -200, dy: 0 }, 0, -2],
      [{ dx: 60, dy: 0 }, 0, 0],   // 72 units
      [{ dx: 40, dy: 0 }, 0, 1],   // 48 more: 120
    ];
    for (const [d, v, h] of cases) {
      const evs = await observe([{ t: "wheel", ...d }]);
      assert.equal(steps(evs, 0), v, `vertical for ${JSON.stringify(d)}: ${JSON.stringify(evs)}`);
      assert.equal(steps(evs, 1), h, `horizontal for ${JSON.stringify(d)}: ${JSON.stringify(evs)}`);
    }
  });
});

describe("keys", () => {
  test("named keys arrive as the evdev code of their physical key", async () => {
    const cases = [
      ["KeyA", 30], ["KeyZ", 44], ["Digit1", 2], ["Digit0", 11], ["Enter", 28], ["NumpadEnter", 96],
      ["ControlRight", 97], ["AltRight", 100], ["ArrowLeft", 105], ["Delete", 111], ["F1", 59],
      ["F12", 88], ["F13", 183], ["F24", 194], ["Numpad7", 71], ["NumpadDivide", 98],
      ["PrintScreen", 99], ["ContextMenu", 127], ["Backquote", 41], ["Quote", 40],
    ];
    for (const [code, evdev] of cases) {
      const evs = await observe([{ t: "key", code, down: true }, { t: "key", code, down: false }]);
      assert.deepEqual(keyRows(evs), [`down ${evdev}`, `up ${evdev}`], code);
    }
    // "Pause" is not in the table: nothing is sent.
    const none = await observe([{ t: "key", code: "Pause", down: true }, { t: "key", code: "Pause", down: false }]);
    assert.deepEqual(keyRows(none), []);
  });

  test("a combo presses in order and releases in reverse; the client sees the modifiers", async () => {
    const evs = await observe([{ t: "combo", keys: ["ControlLeft", "ShiftLeft", "KeyA"] }]);
    assert.deepEqual(keyRows(evs), [
      `down ${KEY.LEFTCTRL}`, `down ${KEY.LEFTSHIFT}`, `down ${KEY.A}`,
      `up ${KEY.A}`, `up ${KEY.LEFTSHIFT}`, `up ${KEY.LEFTCTRL}`,
    ]);
    const a = evs.find(isKey(KEY.A, true));
    assert.equal(a.mods, "Shift+Control");
  });
});

describe("typed text", () => {
  async function typeAndRead(s) {
    const from = obs.out.all.length;
    const msgFrom = page.seen.length;
    page.send({ t: "text", s });
    page.send({ t: "key", code: "F24", down: true });
    page.send({ t: "key", code: "F24", down: false });
    await obs.waitEvent(isKey(KEY.F24, false), { from, timeoutMs: 10_000 });
    const text = obs.events(from).filter((e) => e.ev === "key" && e.down).map((e) => e.text).join("");
    await delay(100);
    const errs = messages(msgFrom).filter((m) => m.includes('"t":"err"'));
    return { text, errs };
  }

  test("text the layout has is typed exactly, shifted characters included", async () => {
    const s = "Hello, World! 1+1=2 (ok?) ~_~ {x}";
    const { text, errs } = await typeAndRead(s);
    assert.equal(text, s);
    assert.deepEqual(errs, []);
  });

  test("tab, and line feed as the Enter key", async () => {
    const from = obs.out.all.length;
    const { text } = await typeAndRead("a\tb\nc");
    assert.equal(text, "a\tb\rc");
    assert.ok(obs.events(from).some(isKey(KEY.ENTER, true)), "line feed is the Enter key");
  });

  test("what the layout cannot type is not typed, and the helper is told once per text", async () => {
    const { text, errs } = await typeAndRead("caf\u00e9 \u00e9\u03a9\u00e9 ok \u{1F600}");
    assert.equal(text, "caf  ok ");
    assert.deepEqual(errs, [
      '{"m":"Some characters cannot be typed with this keyboard layout: \u00e9 \u03a9 \u{1F600}","t":"err"}\n',
    ]);
    // The next text starts afresh.
    const next = await typeAndRead("\u00e9");
    assert.equal(next.text, "");
    assert.equal(next.errs.length, 1);
  });
});

describe("the session lives only while control is on", () => {
  test("control off ends mutter's session; on makes a new one", async () => {
    assert.equal((await mutterSessions()).length, 2, "the agent's and the local user's");
    page.send({ t: "disable" });
    await stateIs("linked");
    await delay(300);
    assert.equal((await mutterSessions()).length, 1, "only the local user's");
    await controlOn();
    assert.equal((await mutterSessions()).length, 2);
  });
});

describe("releases at every stop", () => {
  async function holdThen(stop) {
    const from = obs.out.all.length;
    page.send({ t: "key", code: "ShiftLeft", down: true });
    page.send({ t: "btn", x: 0.5, y: 0.5, b: 0, down: true });
    await obs.waitEvent((e) => e.ev === "button" && e.down, { from });
    await stop();
    await obs.waitEvent(isKey(KEY.LEFTSHIFT, false), { from, timeoutMs: 3_000 });
    await obs.waitEvent((e) => e.ev === "button" && e.code === BTN.LEFT && !e.down, { from, timeoutMs: 3_000 });
  }

  test("disable", async () => {
    await holdThen(async () => { page.send({ t: "disable" }); });
    await controlOn();
  });

  test("the local user's mouse takes over", async () => {
    await holdThen(async () => { await local.say("move 100 100"); });
    await stateIs("paused");
    await stateIs("control", 5_000);
  });

  test("the page goes", async () => {
    await holdThen(async () => { page.close(); });
    page = await openControl();
    assert.equal(await page.next(), '{"t":"hello"}\n');
    await controlOn();
  });
});

describe("take-over by the local user's mouse", () => {
  test("a local move of 4 pixels pauses the helper; the agent's own moves do not", async () => {
    const from = page.seen.length;
    page.send({ t: "mv", x: 0.5, y: 0.5 });
    await delay(400);
    assert.ok(!messages(from).some((m) => m.includes("paused")), messages(from).join(""));
    // The agent put the pointer at (639, 399); the local user moves it 4 pixels on.
    await local.say("move 643 403");
    await waitMessage('{"ms":3000,"t":"paused"}\n', from);
    await stateIs("paused");
    // Commands are dropped while paused (the marker comes from the local user's keyboard).
    const o = obs.out.all.length;
    page.send({ t: "key", code: "KeyC", down: true });
    page.send({ t: "key", code: "KeyC", down: false });
    await delay(300);
    await local.say(`tap ${KEY.F23}`);
    const end = await obs.waitEvent(isKey(KEY.F23, false), { from: o });
    assert.deepEqual(keyRows(obs.events(o).slice(0, end - o)).filter((r) => !r.endsWith(` ${KEY.F23}`)), []);
    await stateIs("control", 5_000);
  });

  test("the pointer leaving the primary monitor is a local move too", { skip: "one monitor here" }, () => {});
});

describe("what this desktop cannot give", () => {
  test("the window list is empty, with one err per session", async () => {
    const msgFrom = page.seen.length;
    page.send({ t: "wins" });
    page.send({ t: "wins" });
    page.send({ t: "gather" });
    await delay(300);
    const got = messages(msgFrom).filter((m) => !m.includes('"act"'));
    assert.deepEqual(got, [
      '{"m":"The window list is not available on this desktop.","t":"err"}\n',
      '{"list":null,"t":"wins"}\n',
      '{"list":null,"t":"wins"}\n',
      '{"list":null,"t":"wins"}\n',
    ]);
  });

  test("Ctrl+Alt+Del is answered as on X11", async () => {
    const msgFrom = page.seen.length;
    page.send({ t: "sas" });
    await delay(200);
    const got = messages(msgFrom).filter((m) => m.includes('"err"'));
    assert.equal(got.length, 1);
    assert.match(got[0], /Ctrl\+Alt\+Del is not available on this desktop/);
  });
});
