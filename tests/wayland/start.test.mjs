// The one Linux agent choosing its desktop at start, and a compositor that goes away while
// a helper controls it. Runs last on the rig of run.sh: it stops mutter and starts a new one.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import net from "node:net";
import { after, describe, test } from "node:test";
import { agentBinary, delay, fetchPage, openControl, openEvents, spawnAgent, stopAll, within } from "../e2e/lib/agent.mjs";
import { isAt, isKey, mutterSessions, startLocal, startObserver, stopHelpers } from "./lib/wayland.mjs";

const started = new Set();
after(async () => {
  await stopHelpers();
  await stopAll();
  for (const p of started) {
    p.kill("SIGKILL");
    await new Promise((r) => (p.exitCode !== null || p.signalCode !== null ? r() : p.once("exit", r)));
  }
});

// Runs the agent to its end with the environment changed; its status and standard error.
function runAgent(env, timeoutMs = 10_000) {
  return within(new Promise((resolve) => {
    const p = spawn(agentBinary, [], { env: { ...process.env, ...env }, stdio: ["ignore", "ignore", "pipe"] });
    let err = "";
    p.stderr.setEncoding("utf8").on("data", (s) => { err += s; });
    p.once("exit", (code) => resolve({ code, lines: err.split("\n").filter(Boolean) }));
  }), timeoutMs, "agent exit");
}

// True when something listens on the agent's port.
function portBound() {
  return new Promise((resolve) => {
    const s = net.connect(47831, "127.0.0.1");
    s.once("connect", () => { s.destroy(); resolve(true); });
    s.once("error", () => resolve(false));
  });
}

describe("choosing the desktop", () => {
  test("a Wayland session with no compositor and no X display: one line why, status 1, no port", async () => {
    const { code, lines } = await runAgent({ WAYLAND_DISPLAY: "wayland-nobody-here", DISPLAY: "" });
    assert.equal(code, 1);
    assert.equal(lines.length, 1, lines.join("\n"));
    assert.match(lines[0], /Wayland/);
    assert.match(lines[0], /X/);
    assert.equal(await portBound(), false);
  });

  test("a compositor without a route and no X display: one line why, status 1", async () => {
    // A session bus of its own, where no mutter offers its remote desktop.
    const bus = spawn("dbus-daemon", ["--session", "--nofork", "--nopidfile", "--print-address=1"],
      { stdio: ["ignore", "pipe", "ignore"] });
    started.add(bus);
    const address = await within(new Promise((r) => bus.stdout.setEncoding("utf8").once("data", (s) => r(s.trim()))),
      5_000, "bus address");
    const { code, lines } = await runAgent({ DBUS_SESSION_BUS_ADDRESS: address, DISPLAY: "" });
    assert.equal(code, 1);
    assert.equal(lines.length, 1, lines.join("\n"));
    assert.match(lines[0], /org\.gnome\.Mutter\.RemoteDesktop/);
  });
});

describe("a compositor that goes away", () => {
  test("ends control cleanly; the agent serves on and controls the new compositor when asked", async () => {
    let local = await startLocal();
    let obs = await startObserver();
    const agent = await spawnAgent();
    const events = await openEvents();
    const page = await openControl();
    assert.equal(await page.next(), '{"t":"hello"}\n');
    page.send({ t: "enable" });
    const from = page.seen.length;
    // Live: a move arrives.
    for (let i = 0; i < 50; i++) {
      const o = obs.out.all.length;
      page.send({ t: "mv", x: 0.5, y: 0.5 - i / 1000 });
      try {
        await obs.waitEvent((e) => e.ev === "motion" || e.ev === "enter", { from: o, timeoutMs: 200 });
        break;
      } catch { /* not live yet */ }
    }
    assert.equal((await mutterSessions()).length, 2);
    const errLines = agent.stderr.all.length;

    process.kill(Number(process.env.TANDREL_WL_COMPOSITOR_PID), "SIGKILL");
    const end = Date.now() + 5_000;
    while (!page.seen.slice(from).some((m) => m.text.includes('"t":"kill"')) && Date.now() < end) await delay(20);
    const told = page.seen.slice(from).map((m) => m.text);
    assert.ok(told.some((m) => /"m":"Remote control stopped: this desktop ended its remote-control session\.","t":"err"/.test(m)), told.join(""));
    assert.ok(told.includes('{"t":"kill"}\n'), told.join(""));
    await delay(200);
    assert.equal(events.names().at(-1), "linked");
    const newLines = agent.stderr.all.slice(errLines);
    assert.equal(newLines.length, 1, newLines.join("\n"));
    assert.match(newLines[0], /Wayland: .*remote control is off/);
    // Still serving.
    assert.equal((await fetchPage("GET", "/")).status, 200);
    assert.equal(agent.running, true);

    // A new compositor on the same display name and bus; the old observers went with the old one.
    await local.stop();
    await obs.stop();
    const [prog, ...args] = process.env.TANDREL_WL_COMPOSITOR_CMD.split(" ");
    const comp = spawn(prog, args, { stdio: "ignore" });
    started.add(comp);
    for (let i = 0; i < 100; i++) {
      try {
        await mutterSessions();
        break;
      } catch { await delay(100); }
    }
    local = await startLocal();
    obs = await startObserver();
    page.send({ t: "enable" });
    let seen = false;
    for (let i = 0; i < 50 && !seen; i++) {
      const o = obs.out.all.length;
      page.send({ t: "mv", x: 0.25, y: 0.25 + i / 1000 });
      try {
        await obs.waitEvent((e) => e.ev === "motion" || e.ev === "enter", { from: o, timeoutMs: 200 });
        seen = true;
      } catch { /* not live yet */ }
    }
    assert.ok(seen, "no input reached the new compositor");
    const o = obs.out.all.length;
    page.send({ t: "mv", x: 0.5, y: 0.5 });
    await obs.waitEvent(isAt(639, 399), { from: o });
    page.send({ t: "key", code: "KeyA", down: true });
    page.send({ t: "key", code: "KeyA", down: false });
    await obs.waitEvent(isKey(30, false), { from: o });
    await page.close();
    await events.close();
    await agent.stop();
  });
});
