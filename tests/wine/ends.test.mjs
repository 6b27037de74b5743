// Nothing the helper held stays down when the agent ends, however it ends: the releases a
// low-level hook in another process sees, and the key state after. After a death no handler
// of the agent survives, only its guardian is left to release; a guardian that has ended is
// replaced, and when none is left the agent releases at once.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { http, portTaken } from "./lib/agent.mjs";
import { Hooks } from "./lib/helpers.mjs";
import { sleep, until } from "./lib/proc.mjs";
import { at, controlOn, describeEvent, expectInput, keyLine, mouseLine, startScene } from "./lib/scene.mjs";
import { cleanupWine, prepareWine, winePids, wineProcesses } from "./lib/wine.mjs";

let ctx;
let hooks;
before(async () => {
  ctx = await prepareWine();
  hooks = await Hooks.start();
});
after(() => cleanupWine(ctx));

// Left Shift, the right (extended) Control and the left button: the extended one shows a
// release that lost its flag, which would leave the key down.
const held = [
  ["ShiftLeft", 160, false],
  ["ControlRight", 163, true],
];
const heldVks = [0x10, 0x11, 0x01];

const ends = [
  // The orderly end releases by itself; the guardian's second release must change nothing.
  ["POST /quit", async () => {
    await http({ method: "POST", path: "/quit" });
  }, { code: 0 }],
  // Wine's process is gone at once: no code of the agent runs.
  ["SIGKILL", async (agent) => process.kill(agent.pid, "SIGKILL"), { signal: "SIGKILL" }],
  ["SIGTERM", async (agent) => process.kill(agent.pid, "SIGTERM"), null],
];

// Holds Shift, Control and the left button through ch at p, once the hook saw them pressed;
// resolves with the releases that must follow.
async function holdShiftControlButton(ch, p) {
  const holding = [];
  const releases = [];
  for (const [, vk, ext] of held) {
    const scan = await hooks.scan(vk);
    holding.push(keyLine(vk, scan, ext, false));
    releases.push(keyLine(vk, scan, ext, true));
  }
  releases.push(mouseLine("LBUTTONUP", p));
  await expectInput(
    hooks,
    () => {
      for (const [code] of held) ch.send({ t: "key", code, down: true });
      ch.send({ t: "btn", x: p.fx, y: p.fy, b: 0, down: true });
    },
    [...holding, mouseLine("MOUSEMOVE", p), mouseLine("LBUTTONDOWN", p)],
    { what: "holding Shift, Control and the left button" },
  );
  return releases;
}

// The hook saw exactly these releases since from, and nothing more, and the keys are up.
async function sawReleases(from, releases, what) {
  await hooks.waitEvents(from, (e) => e.length >= releases.length, 5000, `releases after ${what}`).catch(() => {});
  // Anything more (a second release, a press) would show up within this.
  await sleep(500);
  assert.deepEqual(hooks.events(from).map(describeEvent).sort(), [...releases].sort(), `input after ${what}`);
  for (const vk of heldVks) assert.equal(await hooks.keyDown(vk), false, `vk ${vk} still down after ${what}`);
}

const point = (fx, fy) => ({ ...at(fx, fy), fx, fy });

describe("held keys and the left button are released", () => {
  for (const [name, end, how] of ends) {
    test(`after ${name}`, async () => {
      const scene = await startScene(ctx, { hooks: false });
      try {
        const ch = await controlOn(scene);
        const releases = await holdShiftControlButton(ch, point(0.4, 0.4));
        const from = hooks.mark();
        await end(scene.agent);
        const ended = await scene.agent.waitExit(10_000);
        if (how) assert.deepEqual(ended, { ...ended, ...how }, `${name}: ${JSON.stringify(ended)}`);
        await sawReleases(from, releases, name);
        // The guardian ends with its work, and holds nothing of the agent's: the port is free.
        await until(async () => !/tandrel-agent\.exe/i.test(await wineProcesses()), 5000, "every agent process to end");
        assert.equal(await portTaken(), false);
      } finally {
        await scene.agent.stop();
        await scene.page.close?.();
      }
    });
  }
});

// The agent's guardians: the other processes of its executable in this prefix.
async function guardiansOf(agent) {
  return (await winePids(/tandrel-agent\.exe/i)).filter((pid) => pid !== agent.pid);
}

// The one guardian running other than gone (if given), once there is exactly one.
async function guardianOf(agent, gone) {
  let seen = [];
  await until(async () => {
    seen = (await guardiansOf(agent)).filter((pid) => pid !== gone);
    return seen.length === 1;
  }, 5000, `one guardian${gone ? ` other than ${gone}` : ""}`).catch(async (e) => {
    throw new Error(`${e.message}; saw ${JSON.stringify(seen)}; processes: ${await wineProcesses()}`);
  });
  return seen[0];
}

// Kills a guardian (SIGKILL: its Wine process is gone at once) and waits until it is.
async function killGuardian(agent, pid) {
  process.kill(pid, "SIGKILL");
  await until(async () => !(await guardiansOf(agent)).includes(pid), 5000, `guardian ${pid} to be gone`);
}

const stamped = (text) => new RegExp(`^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d ${text.replaceAll(".", "\\.")}$`);
const replacedLine = stamped("The process that releases held keys if the agent ends has ended; starting a new one.");
const noneLeftLine = stamped("No process can release held keys if the agent ends; the keys and buttons held now are released.");
const guardianLines = (agent) => agent.err.all.filter((l) => l.includes("release held keys") || l.includes("releases held keys"));

describe("a guardian that has ended", () => {
  // Killed before anything is held, the next press finds it gone (or its end was noticed
  // first); killed while keys are held, the new one must be told what is down.
  for (const [name, killFirst] of [["before anything is held", true], ["while keys are held", false]]) {
    test(`${name} is said once and replaced, and the agent's next end still releases`, async () => {
      const scene = await startScene(ctx, { hooks: false });
      try {
        const ch = await controlOn(scene);
        const first = await guardianOf(scene.agent);
        if (killFirst) await killGuardian(scene.agent, first);
        const releases = await holdShiftControlButton(ch, point(0.45, 0.4));
        if (!killFirst) await killGuardian(scene.agent, first);
        await scene.agent.err.wait((l) => replacedLine.test(l), 3000, "the guardian's end in the agent's log");
        const second = await guardianOf(scene.agent, first);
        assert.equal(scene.agent.running, true, "the agent ended when its guardian had gone");
        assert.equal(guardianLines(scene.agent).length, 1, scene.agent.err.all.join("\n"));
        const from = hooks.mark();
        process.kill(scene.agent.pid, "SIGKILL");
        await scene.agent.waitExit(10_000);
        await sawReleases(from, releases, `SIGKILL, with the second guardian (${second})`);
      } finally {
        await scene.agent.stop();
        await scene.page.close?.();
      }
    });
  }

  test("for the fourth time is not replaced: what is held is released at once, and the agent lives", async () => {
    const scene = await startScene(ctx, { hooks: false });
    try {
      const ch = await controlOn(scene);
      const releases = await holdShiftControlButton(ch, point(0.5, 0.4));
      let guardian = await guardianOf(scene.agent);
      for (let replaced = 1; replaced <= 3; ++replaced) {
        await killGuardian(scene.agent, guardian);
        guardian = await guardianOf(scene.agent, guardian);
      }
      const from = hooks.mark();
      await killGuardian(scene.agent, guardian);
      await scene.agent.err.wait((l) => noneLeftLine.test(l), 3000, "no guardian left, in the agent's log");
      await sawReleases(from, releases, "the fourth guardian's end");
      assert.equal(scene.agent.running, true, "the agent ended when no guardian was left");
      assert.deepEqual(await guardiansOf(scene.agent), [], "a fifth guardian");
      assert.equal(guardianLines(scene.agent).filter((l) => replacedLine.test(l)).length, 1, scene.agent.err.all.join("\n"));
      assert.equal(guardianLines(scene.agent).length, 2, scene.agent.err.all.join("\n"));
    } finally {
      await scene.agent.stop();
      await scene.page.close?.();
    }
  });
});
