// The Linux agent on KDE Plasma's KWin (headless, from run-kde.sh) through the desktop
// portal, observed from outside: a Wayland client's window (wl-observer) prints every
// pointer and keyboard event it gets, titled windows of the local user's (wl-window) print
// their focus and size, the portal's bus objects show its sessions, and a second,
// independent portal session (wl-portal-remote) stands for the local user's mouse and
// keyboard. (The binding's own tests, wayland_tests, cover every key, pixel and wheel step
// on KWin; here the whole agent is driven as a helper drives it.)
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { resolve } from "node:path";
import { after, before, describe, test } from "node:test";
import { delay, fetchPage, openControl, openEvents, spawnAgent, stopAll } from "../e2e/lib/agent.mjs";
import { buildDir, isAt, isKey, run, startLocal, startObserver, startProgram, stopHelpers } from "./lib/wayland.mjs";

const KEY = { A: 30, C: 46, LEFTSHIFT: 42, PAUSE: 119, F24: 194 };
const BTN = { LEFT: 272 };

let agent, events, page, obs, local;

async function stateIs(name, timeoutMs = 5_000) {
  const end = Date.now() + timeoutMs;
  while (events.names().at(-1) !== name) {
    if (Date.now() > end) throw new Error(`state ${JSON.stringify(events.names().slice(-5))}, not ${JSON.stringify(name)}`);
    await delay(10);
  }
}
const messages = (from) => page.seen.slice(from).map((m) => m.text);
async function waitMessage(text, from, timeoutMs = 3_000) {
  const end = Date.now() + timeoutMs;
  while (!messages(from).includes(text)) {
    if (Date.now() > end) throw new Error(`no ${text.trim()} within ${timeoutMs} ms: ${messages(from).join("")}`);
    await delay(10);
  }
}
async function observe(commands, { quietMs = 250 } = {}) {
  const from = obs.out.all.length;
  for (const c of commands) page.send(c);
  await obs.out.settle(from, { quietMs });
  return obs.events(from).filter((e) => e.ev !== "frame");
}
const keyRows = (evs) => evs.filter((e) => e.ev === "key").map((e) => `${e.down ? "down" : "up"} ${e.code}`);

async function controlOn() {
  page.send({ t: "enable" });
  await stateIs("control");
  const from = obs.out.all.length;
  page.send({ t: "mv", x: 0.3, y: 0.3 });
  await obs.waitEvent(isAt(383, 239), { from, timeoutMs: 3_000 });
}

// The portal's remote-desktop sessions now, by object path (the local user's and the agent's).
async function portalSessions() {
  const out = await run("busctl", ["--user", "--list", "tree", "org.freedesktop.portal.Desktop"]);
  return out.split("\n").map((l) => l.trim()).filter((l) => /\/session\/[^/]+\/[^/]+$/.test(l));
}

// A titled window of the local user's.
async function startWindow(title) {
  const { helper, ready } = startProgram(resolve(buildDir, "wl-window"), [title], (l) => l.startsWith('{"ev":"ready"'));
  await ready;
  helper.saw = (match, from = 0) => helper.out.all.slice(from).some((l) => match(JSON.parse(l)));
  return helper;
}

before(async () => {
  local = await startLocal({ program: "wl-portal-remote" });
  obs = await startObserver();
  agent = await spawnAgent();
  events = await openEvents();
  page = await openControl();
  assert.equal(await page.next(), '{"t":"hello"}\n');
  await controlOn();
});

const started = new Set();
after(async () => {
  await stopHelpers();
  await stopAll();
  for (const p of started) {
    p.kill("SIGKILL");
    await new Promise((r) => (p.exitCode !== null || p.signalCode !== null ? r() : p.once("exit", r)));
  }
});

test("the start-up names the portal route, KWin's global shortcut and its scripting", () => {
  const line = agent.stderr.all.find((l) => /Wayland desktop/.test(l)) ?? agent.stderr.all.join("\n");
  assert.match(line, /desktop portal \(org\.freedesktop\.portal\.RemoteDesktop\)/);
  assert.match(line, /Pause key through a global shortcut of KWin/);
  assert.match(line, /window list through KWin's scripting/);
});

describe("the helper's input through the portal", () => {
  test("a move lands on the exact pixel, and a click is pressed there", async () => {
    const evs = await observe([{ t: "btn", x: 0.25, y: 0.75, b: 0, down: true }, { t: "btn", x: 0.25, y: 0.75, b: 0, down: false }]);
    const press = evs.findIndex((e) => e.ev === "button" && e.down);
    assert.ok(press > 0 && evs.slice(0, press).some(isAt(319, 599)), JSON.stringify(evs));
    assert.deepEqual(evs.filter((e) => e.ev === "button").map((e) => `${e.code} ${e.down}`),
      [`${BTN.LEFT} true`, `${BTN.LEFT} false`]);
  });

  test("a wheel click scrolls as KWin scrolls for a real wheel's click; half clicks are kept", async () => {
    const units = (evs, axis) => evs.filter((e) => e.ev === "axis" && e.axis === axis).reduce((n, e) => n + e.v, 0);
    const cases = [[{ dx: 0, dy: 100 }, 15, 0], [{ dx: 0, dy: 50 }, 0, 0], [{ dx: 0, dy: 50 }, 15, 0], [{ dx: -200, dy: 0 }, 0, -30]];
    for (const [d, v, h] of cases) {
      const evs = await observe([{ t: "wheel", ...d }]);
      assert.equal(units(evs, 0), v, `vertical for ${JSON.stringify(d)}: ${JSON.stringify(evs)}`);
      assert.equal(units(evs, 1), h, `horizontal for ${JSON.stringify(d)}: ${JSON.stringify(evs)}`);
    }
  });

  test("keys and a combo arrive in order; text outside the layout is told once", async () => {
    const evs = await observe([{ t: "combo", keys: ["ShiftLeft", "KeyA"] }]);
    assert.deepEqual(keyRows(evs), [`down ${KEY.LEFTSHIFT}`, `down ${KEY.A}`, `up ${KEY.A}`, `up ${KEY.LEFTSHIFT}`]);
    const msgFrom = page.seen.length;
    const typed = await observe([{ t: "text", s: "Hi, caf\u00e9 ~ok\u03a9" }], { quietMs: 400 });
    assert.equal(typed.filter((e) => e.ev === "key" && e.down).map((e) => e.text).join(""), "Hi, caf ~ok");
    assert.deepEqual(messages(msgFrom).filter((m) => m.includes('"err"')),
      ['{"m":"Some characters cannot be typed with this keyboard layout: \u00e9 \u03a9","t":"err"}\n']);
  });
});

describe("the portal session lives only while control is on", () => {
  test("control off closes the agent's portal session; on makes a new one", async () => {
    assert.equal((await portalSessions()).length, 2, "the agent's and the local user's");
    page.send({ t: "disable" });
    await stateIs("linked");
    const end = Date.now() + 3_000;
    while ((await portalSessions()).length !== 1 && Date.now() < end) await delay(50);
    assert.equal((await portalSessions()).length, 1, "only the local user's");
    await controlOn();
    assert.equal((await portalSessions()).length, 2);
  });
});

describe("the local user stays in charge", () => {
  async function holdThen(stop) {
    const from = obs.out.all.length;
    page.send({ t: "key", code: "ShiftLeft", down: true });
    page.send({ t: "btn", x: 0.5, y: 0.5, b: 0, down: true });
    await obs.waitEvent((e) => e.ev === "button" && e.down, { from });
    await stop();
    await obs.waitEvent(isKey(KEY.LEFTSHIFT, false), { from, timeoutMs: 3_000 });
    await obs.waitEvent((e) => e.ev === "button" && e.code === BTN.LEFT && !e.down, { from, timeoutMs: 3_000 });
  }

  test("held keys and buttons are released when control goes off, and when the page goes", async () => {
    await holdThen(async () => { page.send({ t: "disable" }); });
    await controlOn();
    await holdThen(async () => { page.close(); });
    page = await openControl();
    assert.equal(await page.next(), '{"t":"hello"}\n');
    await controlOn();
  });

  test("a local move of 4 pixels pauses the helper (and releases); the agent's own moves do not", async () => {
    const from = page.seen.length;
    page.send({ t: "mv", x: 0.5, y: 0.5 });
    await delay(400);
    assert.ok(!messages(from).some((m) => m.includes("paused")), messages(from).join(""));
    await holdThen(async () => { await local.say("move 643 403"); });
    await waitMessage('{"ms":3000,"t":"paused"}\n', from);
    await stateIs("paused");
    const evs = await observe([{ t: "key", code: "KeyC", down: true }, { t: "key", code: "KeyC", down: false }]);
    assert.deepEqual(keyRows(evs), [], "commands are dropped while paused");
    await stateIs("control", 5_000);
  });

  test("the local user's Pause key stops control; the key is the user's again after", async () => {
    const from = page.seen.length;
    const obsFrom = obs.out.all.length;
    await local.say(`tap ${KEY.PAUSE}`);
    await waitMessage('{"t":"kill"}\n', from);
    await stateIs("linked");
    assert.ok(!obs.events(obsFrom).some(isKey(KEY.PAUSE, true)), "KWin kept the press, as a shortcut's");
    // With control off the shortcut is gone: Pause reaches the programs.
    const later = obs.out.all.length;
    await delay(300);
    await local.say(`tap ${KEY.PAUSE}`);
    await obs.waitEvent(isKey(KEY.PAUSE, true), { from: later, timeoutMs: 3_000 });
    await controlOn();
  });
});

describe("the window list through KWin", () => {
  test("wins lists the windows front to back, focus raises one, gather brings one back", async () => {
    const a = await startWindow("Window one");
    const b = await startWindow("Window two");
    await delay(300);
    const wins = async () => {
      const from = page.seen.length;
      page.send({ t: "wins" });
      const end = Date.now() + 3_000;
      for (;;) {
        const got = messages(from).find((m) => m.includes('"t":"wins"'));
        if (got) return JSON.parse(got).list;
        if (Date.now() > end) throw new Error(`no list: ${messages(from).join("")}`);
        await delay(10);
      }
    };
    const msgFrom = page.seen.length;
    const list = await wins();
    assert.deepEqual(list.slice(0, 2).map((w) => w.title), ["Window two", "Window one"], JSON.stringify(list));
    assert.ok(list.some((w) => w.title === "Tandrel observer"));
    assert.ok(!messages(msgFrom).some((m) => m.includes('"err"')), "no 'not available' here");

    const one = list.find((w) => w.title === "Window one");
    const aFrom = a.out.all.length;
    page.send({ t: "focus", h: one.h });
    await a.out.waitFor((l) => l === '{"ev":"focus","on":true}', { from: aFrom, timeoutMs: 3_000 });
    const end = Date.now() + 3_000;
    while ((await wins())[0].title !== "Window one" && Date.now() < end) await delay(50);
    assert.equal((await wins())[0].title, "Window one");
    // Nothing is off the screen: gather moves nothing.
    const bFrom = b.out.all.length;
    page.send({ t: "gather" });
    await delay(400);
    assert.ok(!b.saw((e) => e.ev === "size", bFrom) && !a.saw((e) => e.ev === "size", aFrom));
    await a.stop();
    await b.stop();
  });

  test("Ctrl+Alt+Del is answered as on X11", async () => {
    const from = page.seen.length;
    page.send({ t: "sas" });
    await delay(200);
    const got = messages(from).filter((m) => m.includes('"err"'));
    assert.equal(got.length, 1);
    assert.match(got[0], /Ctrl\+Alt\+Del is not available on this desktop/);
  });
});

// Last: it stops the rig's KWin and starts another.
describe("a KWin that goes away", () => {
  test("ends control cleanly; the agent serves on and controls the next KWin when asked", async () => {
    const from = page.seen.length;
    const errLines = agent.stderr.all.length;
    process.kill(Number(process.env.TANDREL_WL_COMPOSITOR_PID), "SIGKILL");
    const end = Date.now() + 5_000;
    while (!messages(from).includes('{"t":"kill"}\n') && Date.now() < end) await delay(20);
    const told = messages(from);
    assert.ok(told.some((m) => /"m":"Remote control stopped: this desktop ended its remote-control session\.","t":"err"/.test(m)),
      told.join(""));
    assert.ok(told.includes('{"t":"kill"}\n'), told.join(""));
    await stateIs("linked");
    const newLines = agent.stderr.all.slice(errLines);
    assert.equal(newLines.length, 1, newLines.join("\n"));
    assert.match(newLines[0], /Wayland: .*remote control is off/);
    assert.equal((await fetchPage("GET", "/")).status, 200);
    assert.equal(agent.running, true);

    // The next KWin, on the same display name and bus.
    await stopHelpers();
    const [prog, ...args] = process.env.TANDREL_WL_COMPOSITOR_CMD.split(" ");
    const kwin = spawn(prog, args, { stdio: "ignore", env: { ...process.env, KWIN_COMPOSE: "Q" } });
    started.add(kwin);
    for (let i = 0; i < 100; i++) {
      try {
        await run("busctl", ["--user", "introspect", "org.kde.KWin", "/KWin"]);
        break;
      } catch { await delay(100); }
    }
    obs = await startObserver();
    page.send({ t: "enable" });
    await stateIs("control");
    let seen = false;
    for (let i = 0; i < 50 && !seen; i++) {
      const o = obs.out.all.length;
      page.send({ t: "mv", x: 0.25, y: 0.25 + i / 1000 });
      try {
        await obs.waitEvent((e) => e.ev === "motion" || e.ev === "enter", { from: o, timeoutMs: 200 });
        seen = true;
      } catch { /* not live yet */ }
    }
    assert.ok(seen, "no input reached the next KWin");
    const o = obs.out.all.length;
    page.send({ t: "key", code: "KeyA", down: true });
    page.send({ t: "key", code: "KeyA", down: false });
    await obs.waitEvent(isKey(KEY.A, false), { from: o });
  });
});
