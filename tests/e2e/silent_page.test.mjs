// A service page that goes silent without closing (its network gone, a laptop lid closed
// on the helper's side) while holding Ctrl: the agent pings it after 10 s of silence and,
// with no answer, ends its session 20 s after it last heard from it, releasing Ctrl.
//
//   bash tests/e2e/run-linux.sh tests/e2e/silent_page.test.mjs
import { after, afterEach, test } from "node:test";
import assert from "node:assert/strict";

import { openControl, openEvents, spawnAgent, stopAll } from "./lib/agent.mjs";

afterEach(() => stopAll());
after(() => stopAll());

const ctrlUp = /^input key 162 \d+ 2$/;  // VK_LCONTROL, key up

test("a page that answers nothing loses its session 20 s after it went quiet, and Ctrl is released", { timeout: 45_000 }, async () => {
  const agent = await spawnAgent();
  await agent.input("echo on");
  const events = await openEvents();
  await events.waitFor("idle");
  const page = await openControl();
  assert.equal(await page.next(), '{"t":"hello"}\n');
  page.send({ t: "enable" });
  await events.waitFor("control");
  page.send({ t: "key", code: "ControlLeft", down: true });
  await agent.stdout.waitFor(/^input key 162 \d+ 0$/);
  // The page's network goes: it reads nothing more, so it answers no ping, and sends nothing.
  const quietFrom = Date.now();
  page.ws._socket.pause();

  const from = agent.stdout.all.length;
  const released = await agent.stdout.waitFor(ctrlUp, { from, timeoutMs: 25_000 });
  const after = Date.now() - quietFrom;
  assert.ok(released);
  assert.ok(after >= 19_500 && after <= 22_000, `Ctrl released ${after} ms after the page went quiet`);
  await events.waitFor("idle", { timeoutMs: 2_000 });
  assert.ok(agent.running);
  page.ws._socket.resume();
  await page.closed;
});
