// Nothing the helper held stays down in the X server, however the agent ends: its own exits,
// the signals of a logout, a crash, and SIGKILL, also of its whole process group or after its
// guardian has gone. The observer is xinput's view of the core
// XTEST devices, where the helper's presses live and where a stuck one stays down.
import assert from "node:assert/strict";
import { readFileSync, readdirSync, readlinkSync } from "node:fs";
import { after, test } from "node:test";
import { agentBinary, delay, fetchPage, openControlled, spawnAgent, stopAll, within } from "../e2e/lib/agent.mjs";
import { run } from "./lib/x11.mjs";

after(stopAll);

// Keycodes and buttons down on the core keyboard and pointer, as another client sees them.
async function downNow() {
  const down = (out, what) => [...out.matchAll(new RegExp(`${what}\\[(\\d+)\\]=down`, "g"))].map((m) => Number(m[1]));
  const keys = down(await run("xinput", ["query-state", "Virtual core XTEST keyboard"]), "key");
  const buttons = down(await run("xinput", ["query-state", "Virtual core XTEST pointer"]), "button");
  return { keys, buttons };
}

async function codeOf(sym) {
  const line = (await run("xmodmap", ["-pke"])).split("\n").find((l) => new RegExp(`= ${sym}( |$)`).test(l));
  return Number(/^keycode\s+(\d+)/.exec(line)[1]);
}

async function until(check, timeoutMs, what) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    last = await check();
    if (last.ok) return last;
    await delay(50);
  }
  throw new Error(`${what}: ${JSON.stringify(last)}`);
}

// Each way of ending, from the moment Shift, Control and the left button are held, and how the
// process ends: the agent's own exits and the signals of a logout go the orderly way (status
// 0, the releases taken by the server first); after the others only the guardian is left.
const ends = [
  ["the idle exit, once the status window has closed", async (a, events) => {
    await events.close();
    return a.waitExit(20_000);
  }, { code: 0 }],
  ["/quit", async (a) => {
    await fetchPage("POST", "/quit");
    return a.waitExit(5_000);
  }, { code: 0 }],
  ...[["SIGTERM", { code: 0 }], ["SIGHUP", { code: 0 }], ["SIGSEGV", { signal: "SIGSEGV" }],
    ["SIGABRT", { signal: "SIGABRT" }], ["SIGKILL", { signal: "SIGKILL" }]].map(([sig, how]) => [sig, async (a) => {
    process.kill(a.pid, sig);
    return a.waitExit(5_000);
  }, how]),
];

// The agent's guardian: its child running the agent's own program (the agent forks it).
function guardianOf(agentPid) {
  const exe = readlinkSync(`/proc/${agentPid}/exe`);
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid === agentPid && readlinkSync(`/proc/${pid}/exe`) === exe) return Number(pid);
    } catch { /* gone meanwhile */ }
  }
  return undefined;
}

// Holds Shift, Control and button 1 through the page; resolves, once they are down, with a
// wait for all three to be up again.
async function holdShiftControlButton(page) {
  const shift = await codeOf("Shift_L"), control = await codeOf("Control_L");
  page.send({ t: "key", code: "ShiftLeft", down: true });
  page.send({ t: "key", code: "ControlLeft", down: true });
  page.send({ t: "btn", x: 0.5, y: 0.5, b: 0, down: true });
  await until(async () => {
    const d = await downNow();
    return { ...d, ok: d.keys.includes(shift) && d.keys.includes(control) && d.buttons.includes(1) };
  }, 3_000, "Shift, Control and button 1 held");
  return async (what) => until(async () => {
    const d = await downNow();
    return { ...d, ok: !d.keys.includes(shift) && !d.keys.includes(control) && !d.buttons.includes(1) };
  }, 2_000, `still down after ${what}`);
}

test("a kill of the agent's whole process group still leaves nothing down", async () => {
  const a = await spawnAgent({ detached: true });
  try {
    const { page } = await openControlled();
    const released = await holdShiftControlButton(page);
    const guardian = guardianOf(a.pid);
    assert.ok(guardian, "the agent has a guardian");
    process.kill(-a.pid, "SIGKILL");
    assert.equal((await a.waitExit(5_000)).signal, "SIGKILL");
    await released("SIGKILL to the agent's process group");
  } finally {
    await a.stop();
    await run("xdotool", ["keyup", "Shift_L", "Control_L", "mouseup", "1"]);
  }
});

test("a guardian that has gone is said once and replaced: the agent lives, and its next end still releases", async () => {
  const a = await spawnAgent();
  try {
    const { page } = await openControlled();
    const first = guardianOf(a.pid);
    assert.ok(first, "the agent has a guardian");
    process.kill(first, "SIGKILL");
    // Its next press finds the guardian gone; the one after it tells the new one.
    const released = await holdShiftControlButton(page);
    assert.equal(a.running, true, "the agent ended when its guardian had gone");
    await a.stderr.waitFor(/^\d{4}\/\d\d\/\d\d \d\d:\d\d:\d\d The process that releases held keys if the agent ends has ended; starting a new one\.$/,
                           { timeoutMs: 3_000 });
    assert.equal(a.stderr.all.filter((l) => l.includes("releases held keys")).length, 1, a.stderr.all.join("\n"));
    const second = guardianOf(a.pid);
    assert.ok(second && second !== first, `a new guardian (was ${first}, now ${second})`);
    process.kill(a.pid, "SIGKILL");
    await a.waitExit(5_000);
    await released("SIGKILL, with the second guardian");
  } finally {
    await a.stop();
    await run("xdotool", ["keyup", "Shift_L", "Control_L", "mouseup", "1"]);
  }
});

for (const [name, end, how] of ends) {
  test(`held keys and buttons are released after ${name}`, async () => {
    const a = await spawnAgent();
    try {
      const { events, page } = await openControlled();
      const released = await holdShiftControlButton(page);

      const ended = await within(end(a, events), 25_000, name);
      if ("code" in how) assert.equal(ended.code, how.code, `${name}: ${JSON.stringify(ended)}`);
      else assert.equal(ended.signal, how.signal, `${name}: ${JSON.stringify(ended)}`);
      // What the agent or its guardian released has reached the server by the time it ends;
      // a short grace covers the guardian's own round trip after a death.
      await released(name);
    } finally {
      await a.stop();
      // Whatever this end left down must not make the next case pass or fail.
      await run("xdotool", ["keyup", "Shift_L", "Control_L", "mouseup", "1"]);
    }
  });
}
