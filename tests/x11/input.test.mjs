// The X11 agent on a real X server (Xvfb with openbox, from run.sh), observed from outside:
// an XInput2 raw-event observer on the root sees every key, button and motion the server
// receives, a focused window with an input context reads typed text as any X client would,
// and xdotool stands for the local user.
import assert from "node:assert/strict";
import { readdir, readFile } from "node:fs/promises";
import { after, before, describe, test } from "node:test";
import { delay, openControl, openEvents, spawnAgent, stopAll, within } from "../e2e/lib/agent.mjs";
import { pointer, rows, run, startHelper, stopHelpers, typed, xdotool } from "./lib/x11.mjs";

let agent, events, page, raw;

// One session with control on, the observer watching.
before(async () => {
  agent = await spawnAgent();
  events = await openEvents();  // keeps the agent from its idle exit
  raw = await startHelper("raw");
  page = await openControl();
  assert.equal(await page.next(), '{"t":"hello"}\n');
  page.send({ t: "enable" });
  await events.waitFor("control");
});

after(async () => {
  await stopHelpers();
  await stopAll();
});

// Sends the commands, waits until the observer is quiet, and returns its new lines.
async function observe(commands, { quietMs = 300 } = {}) {
  const from = raw.out.all.length;
  for (const c of commands) page.send(c);
  return raw.out.settle(from, { quietMs });
}

describe("typed text reaches a focused X client exactly", () => {
  let typist;
  before(async () => { typist = await startHelper("typist"); });
  after(async () => { await typist.stop(); });

  async function typeAndRead(s, t = typist) {
    const from = t.out.all.length;
    page.send({ t: "text", s });
    const lines = await t.out.settle(from, { quietMs: 500, timeoutMs: 30_000 });
    return typed(lines);
  }

  const cases = [
    ["ASCII with shifted characters", "Hello, World! 1+1=2 (ok?) ~_~", "Hello, World! 1+1=2 (ok?) ~_~"],
    ["Latin-1 letters outside the US layout", "héllo wörld, ß à la çafé", "héllo wörld, ß à la çafé"],
    ["capitals outside the layout stay capitals", "ÄÖÜ Éé Øø", "ÄÖÜ Éé Øø"],
    ["characters beyond Latin-1", "€ ∑ Ω ж 中文 ‰", "€ ∑ Ω ж 中文 ‰"],
    ["surrogate pairs typed as one character each", "a😀b𝄞c", "a😀b𝄞c"],
    ["tab, and line feed as the Enter key", "a\tb\nc", "a\tb\rc"],
  ];
  for (const [name, s, want] of cases) {
    test(name, async () => {
      assert.equal(await typeAndRead(s), want);
    });
  }

  test("text is typed as itself while Shift or Caps Lock is on", async () => {
    for (const code of ["ShiftLeft", "CapsLock"]) {
      page.send({ t: "key", code, down: true });
      if (code === "CapsLock") page.send({ t: "key", code, down: false });
      try {
        assert.equal(await typeAndRead("ab1; Xy éÉ αΑ жЖ"), "ab1; Xy éÉ αΑ жЖ", code);
      } finally {
        // Shift is let go; Caps Lock is pressed once more to turn it off.
        if (code === "CapsLock") page.send({ t: "key", code, down: true });
        page.send({ t: "key", code, down: false });
      }
    }
  });

  test("256 characters sent fast all arrive, in order; the 257th is not typed", async () => {
    const base = "The quick brown fox jumps over the lazy dog! 0123456789 ~@#$%^&*()_+{}|:\"<>? ";
    const long = base.repeat(5).slice(0, 300);
    assert.equal(await typeAndRead(long), long.slice(0, 256));
  });

  test("more distinct characters outside the layout than spare keycodes, read by a slow client", async () => {
    // 48 Greek and 24 Cyrillic letters: more than the spare keycodes, so keycodes are
    // mapped anew while the client still works through earlier events.
    const slow = await startHelper("typist", ["--slow", "5"]);
    try {
      // Xlib loads a client's keyboard map at its first key event and misses the mapping
      // changes that came before it; a client that has typed once follows every change.
      assert.equal(await typeAndRead("x", slow), "x");
      const s = "αβγδεζηθικλμνξοπρστυφχψωΑΒΓΔΕΖΗΘΙΚΛΜΝΞΟΠΡΣΤΥΦΧΨΩабвгдежзийклмнопрстуфх".slice(0, 120);
      assert.ok(new TextEncoder().encode(s).length <= 256);
      assert.equal(await typeAndRead(s, slow), s);
    } finally {
      await slow.stop();
    }
  });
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
      const lines = await observe([{ t: "mv", x, y }], { quietMs: 150 });
      assert.deepEqual(await pointer(), { x: px, y: py }, `mv ${x},${y}`);
      if (!(px === 0 && py === 0 && lines.length === 0)) {
        assert.ok(lines.includes(`motion ${px} ${py}`), `observer saw ${lines.join("; ")}`);
      }
    }
  });

  // A page may take the pong to its ping as "my moves are done". The X server handles an
  // agent's burst of moves well after they were written to it; another client asking for the
  // pointer right at the pong must find it where the last move put it.
  test("the pong after a burst of moves comes once the X server has carried them out", async () => {
    const where = await startHelper("where", [], { input: true });
    const at = (px, py) => ({ t: "mv", x: (px + 0.5) / 1280, y: (py + 0.5) / 800 });
    for (let burst = 0; burst < 5; ++burst) {
      for (let i = 0; i < 3_000; ++i) page.send(at(100 + (i % 1_000), 500));
      const last = { x: 200 + 100 * burst, y: 300 };
      page.send(at(last.x, last.y));
      await within(new Promise((r) => { page.ws.once("pong", r); page.ws.ping(); }), 10_000, "pong");
      const from = where.out.all.length;
      where.write("?\n");
      const i = await where.out.waitFor(/^\d+ \d+$/, { from });
      assert.equal(where.out.all[i], `${last.x} ${last.y}`, `burst ${burst}: the pointer when the pong came`);
    }
    await where.stop();
  });

  test("positions are relative to the primary monitor", async () => {
    // A new primary monitor moves the pointer's place relative to it, which the watcher may
    // take for the local user once it next asks where the pointer is (within half a
    // second): wait out such a pause before and after.
    const settle = async () => {
      await delay(700);
      let paused = false;
      while (page.unread().length) paused = (await page.next()).includes("paused") || paused;
      if (paused) await delay(3_200);
      while (page.unread().length) await page.next();
    };
    await run("xrandr", ["--setmonitor", "*tandrel", "640/170x400/106+100+50", "none"]);
    try {
      await settle();
      page.send({ t: "mv", x: 0.5, y: 0.5 });
      await delay(200);
      // 100 + 32767 * 640 / 65536 and 50 + 32767 * 400 / 65536, truncated.
      assert.deepEqual(await pointer(), { x: 419, y: 249 });
      page.send({ t: "mv", x: 1, y: 1 });
      await delay(200);
      assert.deepEqual(await pointer(), { x: 739, y: 449 });
      // The agent reads its own move back at the same place: no take-over.
      await delay(300);
      assert.ok(!page.unread().some((m) => m.includes("paused")), page.unread().join(""));
    } finally {
      await run("xrandr", ["--delmonitor", "tandrel"]);
      await settle();
    }
  });

  test("buttons 0, 1, 2 are X buttons 1, 2, 3; others press nothing", async () => {
    const lines = await observe([0, 1, 2, 3, -1].flatMap((b) => [
      { t: "btn", x: 0.9, y: 0.9, b, down: true },
      { t: "btn", x: 0.9, y: 0.9, b, down: false },
    ]));
    assert.deepEqual(rows(lines, "button"), [
      "button down 1", "button up 1", "button down 2", "button up 2", "button down 3", "button up 3",
    ]);
  });

  test("wheel: up and down, left and right, one click per 120 with the remainder kept", async () => {
    const click = (n) => [`button down ${n}`, `button up ${n}`];
    const cases = [
      // dy = -100 is wheel data +120: up, X button 4.
      [[{ dy: -100 }], click(4)],
      [[{ dy: 100 }], click(5)],
      [[{ dx: 100 }], click(7)],
      [[{ dx: -100 }], click(6)],
      // 60 units each: nothing, then the second makes a click.
      [[{ dy: 50 }], []],
      [[{ dy: 50 }], click(5)],
      [[{ dx: -50 }, { dx: -50 }, { dx: -50 }], click(6)],
      // The horizontal remainder (-60) is kept apart from the vertical one.
      [[{ dy: -200 }], [...click(4), ...click(4)]],
      [[{ dx: -50 }], click(6)],
    ];
    for (const [wheels, want] of cases) {
      const lines = await observe(wheels.map((w) => ({ t: "wheel", dx: 0, dy: 0, ...w })), { quietMs: 200 });
      assert.deepEqual(rows(lines, "button"), want, JSON.stringify(wheels));
    }
  });
});

describe("keys", () => {
  const letters = [..."ABCDEFGHIJKLMNOPQRSTUVWXYZ"].map((c) => [`Key${c}`, c.toLowerCase()]);
  const digits = [..."0123456789"].flatMap((d) => [[`Digit${d}`, d], [`Numpad${d}`, `KP_${d}`]]);
  const fkeys = Array.from({ length: 24 }, (_, i) => [`F${i + 1}`, `F${i + 1}`]);
  const named = [
    ["Enter", "Return"], ["Escape", "Escape"], ["Space", "space"], ["Backspace", "BackSpace"],
    ["Tab", "Tab"], ["CapsLock", "Caps_Lock"], ["ShiftLeft", "Shift_L"], ["ShiftRight", "Shift_R"],
    ["ControlLeft", "Control_L"], ["ControlRight", "Control_R"], ["AltLeft", "Alt_L"],
    ["AltRight", "Alt_R"], ["MetaLeft", "Super_L"], ["MetaRight", "Super_R"], ["ContextMenu", "Menu"],
    ["ArrowLeft", "Left"], ["ArrowUp", "Up"], ["ArrowRight", "Right"], ["ArrowDown", "Down"],
    ["PageUp", "Prior"], ["PageDown", "Next"], ["End", "End"], ["Home", "Home"],
    ["Insert", "Insert"], ["Delete", "Delete"], ["PrintScreen", "Print"],
    ["ScrollLock", "Scroll_Lock"], ["NumLock", "Num_Lock"], ["NumpadEnter", "KP_Enter"],
    ["NumpadAdd", "KP_Add"], ["NumpadSubtract", "KP_Subtract"], ["NumpadMultiply", "KP_Multiply"],
    ["NumpadDivide", "KP_Divide"], ["NumpadDecimal", "KP_Decimal"], ["Minus", "minus"],
    ["Equal", "equal"], ["BracketLeft", "bracketleft"], ["BracketRight", "bracketright"],
    ["Backslash", "backslash"], ["Semicolon", "semicolon"], ["Quote", "apostrophe"],
    ["Backquote", "grave"], ["Comma", "comma"], ["Period", "period"], ["Slash", "slash"],
  ];
  const table = [...named, ...letters, ...digits, ...fkeys];

  test("every key name presses the key a US keyboard has for it", async () => {
    assert.equal(table.length, 115);
    const seen = [];
    // In slices, so each slice's events can be matched to its keys.
    for (let i = 0; i < table.length; i += 15) {
      const part = table.slice(i, i + 15);
      const lines = await observe(part.flatMap(([code]) => [
        { t: "key", code, down: true }, { t: "key", code, down: false },
      ]));
      seen.push(...rows(lines, "key"));
    }
    // The locks were toggled once: toggle them back.
    await observe(["CapsLock", "NumLock", "ScrollLock"].flatMap((code) => [
      { t: "key", code, down: true }, { t: "key", code, down: false },
    ]));
    const want = table.flatMap(([, sym]) => [`key down ${sym}`, `key up ${sym}`]);
    assert.deepEqual(seen, want);
  });

  test("a layout changed by another client is followed", async () => {
    await run("xmodmap", ["-e", "keycode 38 = b B"]);
    try {
      await delay(100);
      const lines = await observe([{ t: "key", code: "KeyA", down: true }, { t: "key", code: "KeyA", down: false }]);
      assert.deepEqual(rows(lines, "key"), ["key down a", "key up a"]);
      assert.ok(!lines.some((l) => / 38$/.test(l)), lines.join("; "));
    } finally {
      await run("xmodmap", ["-e", "keycode 38 = a A"]);
    }
  });

  test("combos press in order and release in reverse", async () => {
    const lines = await observe([{ t: "combo", keys: ["ControlLeft", "ShiftLeft", "Pause", "KeyK"] }]);
    assert.deepEqual(rows(lines, "key"), [
      "key down Control_L", "key down Shift_L", "key down k",
      "key up k", "key up Shift_L", "key up Control_L",
    ]);
  });

  test("keys and buttons still held are released when the session ends", async () => {
    const second = await openControl();
    try {
      assert.equal(await second.next(), '{"t":"hello"}\n');
      second.send({ t: "enable" });
      await events.waitFor("control", { from: events.events.length - 1 });
      const from = raw.out.all.length;
      for (const m of [
        { t: "key", code: "ShiftRight", down: true },
        { t: "key", code: "Numpad5", down: true },  // a key the layout lacks: a spare keycode
        { t: "btn", x: 0.8, y: 0.2, b: 2, down: true },
      ]) second.send(m);
      const pressed = await raw.out.settle(from);
      assert.deepEqual([...rows(pressed, "key"), ...rows(pressed, "button")],
        ["key down Shift_R", "key down KP_5", "button down 3"]);
      const mark = raw.out.all.length;
      second.drop();
      const released = await raw.out.settle(mark, { quietMs: 500 });
      assert.deepEqual([...rows(released, "key")].sort(), ["key up KP_5", "key up Shift_R"]);
      assert.deepEqual(rows(released, "button"), ["button up 3"]);
    } finally {
      second.drop();
    }
  });
});

describe("the local user stays in charge", () => {
  async function freshControl() {
    const c = await openControl();
    assert.equal(await c.next(), '{"t":"hello"}\n');
    const from = events.events.length;
    c.send({ t: "enable" });
    await events.waitFor("control", { from });
    return c;
  }

  // The agent hears of a device's motion at once (XInput 2 raw events) but of another
  // program's XWarpPointer only when it next asks the server: both must pause.
  const localMoves = [
    ["a device-like motion (XTest, relative)", () => xdotool("mousemove_relative", "--", "-40", "-30"), { x: 599, y: 369 }],
    ["a warp by another program (XWarpPointer)", () => xdotool("mousemove", "100", "100"), { x: 100, y: 100 }],
  ];
  for (const [what, move, where] of localMoves) {
    test(`a local pointer move pauses control for 3 s: ${what}`, async () => {
      const c = await freshControl();
      try {
        c.send({ t: "mv", x: 0.5, y: 0.5 });
        await delay(200);
        while (c.unread().length) await c.next();
        assert.deepEqual(await pointer(), { x: 639, y: 399 });
        await move();
        assert.equal(await c.next(2_000), '{"ms":3000,"t":"paused"}\n');
        // Commands in the pause are dropped: the pointer stays where the user put it.
        c.send({ t: "mv", x: 0.9, y: 0.9 });
        await delay(300);
        assert.deepEqual(await pointer(), where);
      } finally {
        c.drop();
      }
    });
  }

  // While the helper's moves keep coming the agent does not hear of pointer motion from the
  // server (its own would fill that stream); the local user's motion must still pause.
  test("a local pointer move while the helper keeps moving pauses control", async () => {
    const c = await freshControl();
    try {
      let moving = true;
      const helper = (async () => {
        for (let i = 0; moving && i < 400; ++i) {
          c.send({ t: "mv", x: (300 + (i % 200) + 0.5) / 1280, y: 600.5 / 800 });
          await delay(5);
        }
      })();
      await delay(150);
      // A person's motion, a run of steps between the helper's moves: a look that comes
      // after a step finds the pointer away from every place the helper sent it to.
      await xdotool(...Array.from({ length: 60 }, () => ["mousemove_relative", "--", "-20", "-15", "sleep", "0.005"]).flat());
      let got = "";
      const end = Date.now() + 2_000;
      while (!got.includes("paused") && Date.now() < end) got = await c.next(Math.max(1, end - Date.now()));
      moving = false;
      await helper;
      assert.equal(got, '{"ms":3000,"t":"paused"}\n');
    } finally {
      c.drop();
    }
  });

  test("a pointer that stays still never pauses, however long control is on", async () => {
    const c = await freshControl();
    try {
      c.send({ t: "mv", x: 0.25, y: 0.25 });
      // Longer than the time after which a still pointer is asked again.
      await delay(1_500);
      const got = [];
      while (c.unread().length) got.push(JSON.parse(await c.next()));
      assert.deepEqual(got.filter((m) => m.t === "paused" || m.t === "kill"), []);
      const from = events.events.length;
      c.send({ t: "disable" });
      await events.waitFor("linked", { from });
    } finally {
      c.drop();
    }
  });

  // Times the agent's threads went to sleep and were woken, as the kernel counts them.
  async function wakeups(pid) {
    let n = 0;
    for (const task of await readdir(`/proc/${pid}/task`)) {
      const status = await readFile(`/proc/${pid}/task/${task}/status`, "utf8");
      n += Number(/^voluntary_ctxt_switches:\s+(\d+)/m.exec(status)[1]);
    }
    return n;
  }

  test("with control off, the local user's pointer motion does not wake the agent", async () => {
    const c = await freshControl();
    try {
      await delay(200);
      const from = events.events.length;
      c.send({ t: "disable" });
      await events.waitFor("linked", { from });
      // The agent listens to raw motion for a while after the watcher's last look; the
      // first motion after that makes it stop.
      await delay(2_500);
      await xdotool("mousemove_relative", "1", "0");
      await delay(200);
      const before = await wakeups(agent.pid);
      const motions = 300;
      await xdotool(...Array.from({ length: motions }, (_, i) => ["mousemove_relative", "--", i % 2 ? "-3" : "3", "0", "sleep", "0.003"]).flat());
      const woke = (await wakeups(agent.pid)) - before;
      assert.ok(woke < motions / 3, `the agent was woken ${woke} times during ${motions} motions`);
    } finally {
      c.drop();
    }
  });

  test("the Pause key held by another client switches control off", async () => {
    const c = await freshControl();
    try {
      const from = events.events.length;
      // A person holds the key longer than one 30 ms look at the keyboard.
      await xdotool("keydown", "Pause");
      await delay(200);
      await xdotool("keyup", "Pause");
      assert.equal(await c.next(2_000), '{"t":"kill"}\n');
      await events.waitFor("linked", { from });
    } finally {
      c.drop();
    }
  });

  test("a tap of the Pause key shorter than the watcher's look still switches control off", async () => {
    const c = await freshControl();
    try {
      const from = events.events.length;
      // Press and release in one XTest burst, microseconds apart.
      await xdotool("key", "Pause");
      assert.equal(await c.next(2_000), '{"t":"kill"}\n');
      await events.waitFor("linked", { from });
    } finally {
      c.drop();
    }
  });
});
