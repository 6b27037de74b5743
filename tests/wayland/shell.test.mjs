// The Pause key on GNOME: gnome-shell with accessibility on (run.sh --shell), the local
// user's Pause pressed through a remote-desktop session of another program.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { delay, openControl, openEvents, spawnAgent, stopAll } from "../e2e/lib/agent.mjs";
import { startLocal, stopHelpers } from "./lib/wayland.mjs";

const KEY_PAUSE = 119;
let agent, events, page, local;

async function stateIs(name, timeoutMs = 5_000) {
  const end = Date.now() + timeoutMs;
  while (events.names().at(-1) !== name) {
    if (Date.now() > end) throw new Error(`state ${JSON.stringify(events.names().slice(-5))}, not ${name}`);
    await delay(10);
  }
}

before(async () => {
  local = await startLocal();
  agent = await spawnAgent();
  events = await openEvents();
  page = await openControl();
  assert.equal(await page.next(), '{"t":"hello"}\n');
});

after(async () => {
  await stopHelpers();
  await stopAll();
});

test("the start-up says the Pause key is heard through the accessibility bus", () => {
  assert.ok(agent.stderr.all.some((l) => /Pause key through the accessibility bus/.test(l)), agent.stderr.all.join("\n"));
});

test("the local user's Pause switches control off at once", async () => {
  page.send({ t: "enable" });
  await stateIs("control");
  const from = page.seen.length;
  // gnome-shell may take a moment after start before it reports keys: tapped until heard.
  for (let i = 0; i < 10 && !page.seen.slice(from).some((m) => m.text === '{"t":"kill"}\n'); i++) {
    await local.say(`tap ${KEY_PAUSE}`);
    await delay(300);
  }
  const got = page.seen.slice(from).map((m) => m.text);
  assert.deepEqual(got.filter((m) => m === '{"t":"kill"}\n'), ['{"t":"kill"}\n'], got.join(""));
  await stateIs("linked");
});

test("then, with control off, the Pause key does nothing", async () => {
  const from = page.seen.length;
  await local.say(`tap ${KEY_PAUSE}`);
  await delay(500);
  assert.deepEqual(page.seen.slice(from).map((m) => m.text), []);
  assert.equal(events.names().at(-1), "linked");
});
