// The usual scene of a Wine test file: an agent with its status page open (so it does not
// quit when idle), the hook observer with its full-screen backdrop, and a way to hand the
// agent a page that has control switched on.
import assert from "node:assert/strict";

import { Channel, openEvents, portTaken, startAgent } from "./agent.mjs";
import { Hooks, VK_PACKET, WM } from "./helpers.mjs";
import { sleep, until } from "./proc.mjs";
import { screenSize, wineProcesses } from "./wine.mjs";

export async function startScene(ctx, { hooks = true } = {}) {
  const scene = {};
  scene.agent = await startWithPage(ctx);
  scene.page = await openEvents();
  await scene.page.waitFor("idle", 5000);
  if (hooks) scene.hooks = await Hooks.start();
  return scene;
}

// Starts the agent and waits until its page reached the browser. At start the agent opens
// its page through the launcher; that settles first, so a late arrival is not mistaken for
// something a test did. Under Wine the address travels through three programs (rundll32,
// winebrowser, the recorder), usually in under a second; once, on a CI machine, it never
// arrived. launcher.test.mjs holds that chain to account on its own; a scene says what it
// saw and starts the agent once more, so the tests it serves still run.
async function startWithPage(ctx) {
  for (let attempt = 1; ; ++attempt) {
    const urls = (await ctx.browserUrls()).length;
    const agent = await startAgent();
    try {
      await until(async () => (await ctx.browserUrls()).length > urls, 15_000, "the agent's page to reach the browser");
      return agent;
    } catch (e) {
      const state = agent.running ? "running" : `exited ${JSON.stringify(agent.result)}`;
      const seen = `${e.message}; agent ${state}; its stderr: ${agent.err.all.join(" | ")}; processes: ${await wineProcesses()}`;
      if (attempt === 2) throw new Error(seen);
      console.error(`scene: ${seen}; starting the agent again`);
      await agent.stop();
      await until(async () => !(await portTaken()), 10_000, "the port to be free again");
    }
  }
}

// Connects a page and switches control on; resolves once the status stream says "control".
export async function controlOn(scene) {
  const from = scene.page.names.length;
  const ch = await Channel.open();
  await ch.waitFor((m) => m.t === "hello", 5000, "hello");
  ch.send({ t: "enable" });
  await scene.page.waitFor("control", 5000, "control", from);
  return ch;
}

// Ends a page's session and waits until the agent is idle again.
export async function hangUp(scene, ch) {
  const from = scene.page.names.length;
  const wasIdle = scene.page.names.at(-1) === "idle";
  await ch.close();
  if (!wasIdle) await scene.page.waitFor("idle", 5000, "idle", from);
}

// Runs fn(ch) with a fresh page (control on unless enable is false) and hangs up
// afterwards, also when fn fails, so that one failure does not leave a session behind
// for the next test.
export async function withPage(scene, fn, { enable = true } = {}) {
  let ch;
  if (enable) {
    ch = await controlOn(scene);
  } else {
    ch = await Channel.open();
    await ch.waitFor((m) => m.t === "hello", 5000, "hello");
  }
  let failed = true;
  try {
    const r = await fn(ch);
    failed = false;
    return r;
  } finally {
    if (failed) {
      ch.ws.terminate();
      await sleep(300);
    } else {
      await hangUp(scene, ch);
    }
  }
}

// The pixel an absolute move to a screen fraction reaches.
export const px = (f, size) => Math.trunc((size - 1) * Math.min(1, Math.max(0, f)));
export const at = (x, y) => ({ x: px(x, screenSize.w), y: px(y, screenSize.h) });

const mouseNames = Object.fromEntries(Object.entries(WM).map(([k, v]) => [v, k]));

// One observed event as a short readable line, so a failed comparison shows the sequence.
export function describeEvent(e) {
  if (e.k === "key") {
    // Wine leaves the up flag off released packets; the message still tells.
    const up = e.msg === WM.KEYUP || e.msg === WM.SYSKEYUP;
    const mismatch = e.vk !== VK_PACKET && up !== e.up ? " (up flag disagrees)" : "";
    const what = e.vk === VK_PACKET ? `unit 0x${e.scan.toString(16)}` : `vk ${e.vk} scan ${e.scan}${e.ext ? " ext" : ""}`;
    return `key ${up ? "up" : "down"} ${what}${mismatch}`;
  }
  const name = mouseNames[e.msg] ?? `msg 0x${e.msg.toString(16)}`;
  const wheel = e.msg === WM.MOUSEWHEEL || e.msg === WM.MOUSEHWHEEL ? ` ${e.wheel}` : "";
  return `${name} ${e.x},${e.y}${wheel}`;
}

// Expected lines in the same form.
export const keyLine = (vk, scan, ext, up) => `key ${up ? "up" : "down"} vk ${vk} scan ${scan}${ext ? " ext" : ""}`;
export const unitLines = (u) => [`key down unit 0x${u.toString(16)}`, `key up unit 0x${u.toString(16)}`];
export const mouseLine = (name, p, wheel) => `${name} ${p.x},${p.y}${wheel === undefined ? "" : ` ${wheel}`}`;

// Runs act(), then waits until the injected events since then number at least
// expected.length and a moment passes without more; asserts they are exactly expected.
export async function expectInput(hooks, act, expected, { ms = 5000, settleMs = 250, what = "input" } = {}) {
  const from = hooks.mark();
  await act();
  const end = performance.now() + ms;
  let seen = [];
  for (;;) {
    seen = hooks.events(from);
    if (seen.length >= expected.length || performance.now() > end) break;
    await sleep(30);
  }
  await sleep(settleMs);
  assert.deepEqual(hooks.events(from).map(describeEvent), expected, what);
}

// No control message of the given kinds arrived on the channel.
export function assertNoPause(ch) {
  const bad = ch.msgs.filter((m) => m.t === "paused" || m.t === "kill");
  assert.deepEqual(bad, [], "the agent took its own input for the local user's");
}
