// Nothing the helper held stays down when the agent ends, however it ends: the releases a
// low-level hook in another process sees, and the key state after. After a death no handler
// of the agent survives, only its guardian is left to release.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { http, portTaken } from "./lib/agent.mjs";
import { Hooks } from "./lib/helpers.mjs";
import { sleep, until } from "./lib/proc.mjs";
import { at, controlOn, describeEvent, expectInput, keyLine, mouseLine, startScene } from "./lib/scene.mjs";
import { cleanupWine, prepareWine, wineProcesses } from "./lib/wine.mjs";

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

describe("held keys and the left button are released", () => {
  for (const [name, end, how] of ends) {
    test(`after ${name}`, async () => {
      const scene = await startScene(ctx, { hooks: false });
      const p = at(0.4, 0.4);
      try {
        const ch = await controlOn(scene);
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
            ch.send({ t: "btn", x: 0.4, y: 0.4, b: 0, down: true });
          },
          [...holding, mouseLine("MOUSEMOVE", p), mouseLine("LBUTTONDOWN", p)],
          { what: "holding Shift, Control and the left button" },
        );
        const from = hooks.mark();
        await end(scene.agent);
        const ended = await scene.agent.waitExit(10_000);
        if (how) assert.deepEqual(ended, { ...ended, ...how }, `${name}: ${JSON.stringify(ended)}`);
        await hooks.waitEvents(from, (e) => e.length >= releases.length, 5000, `releases after ${name}`).catch(() => {});
        // Anything more (a second release, a press) would show up within this.
        await sleep(500);
        assert.deepEqual(hooks.events(from).map(describeEvent).sort(), releases.sort(), `input after ${name}`);
        for (const vk of heldVks) assert.equal(await hooks.keyDown(vk), false, `vk ${vk} still down after ${name}`);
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
