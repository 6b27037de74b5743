// A screen locker holds the keyboard: the helper's keys would go into its unlock prompt. A
// client of the test's own grabs the keyboard as lockers do; the service page and the
// status stream are the observers. A grab for a moment (a menu) and the window manager's
// own grab while the helper holds Alt+Tab are not a locked screen.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { delay, openControlled, spawnAgent, stopAll } from "../e2e/lib/agent.mjs";
import { startHelper, stopHelpers } from "./lib/x11.mjs";

const lockedErr = '{"m":"Input blocked: the screen is locked.","t":"err"}\n';
let events, page, locker;

before(async () => {
  await spawnAgent();
  locker = await startHelper("grab", [], { input: true });
  ({ events, page } = await openControlled());
});

after(async () => {
  await stopHelpers();
  await stopAll();
});

// Every message the page has had within ms, as raw texts.
async function messagesWithin(ms) {
  await delay(ms);
  return page.unread().splice(0);
}

async function grab(ms) {
  const from = locker.out.all.length;
  locker.write(`grab ${ms}\n`);
  await locker.out.waitFor("grabbed", { from });
  return from;
}

test("a locker's grab is a locked screen, told once, and its end gives control back", async () => {
  const from = events.events.length;
  const at = await grab(2_500);
  assert.equal(await page.next(2_000), lockedErr);
  await events.waitFor("blocked\nlocked", { from });
  await locker.out.waitFor("released", { from: at, timeoutMs: 5_000 });
  await events.waitFor("control", { from: from + 1, timeoutMs: 2_000 });
  assert.deepEqual(page.unread(), [], "the lock was told more than once");
});

test("a grab for a moment, as a menu takes it, is no locked screen", async () => {
  const from = events.events.length;
  for (let i = 0; i < 5; ++i) {
    const at = await grab(5);
    await locker.out.waitFor("released", { from: at });
    await delay(100);
  }
  assert.deepEqual(await messagesWithin(300), []);
  assert.ok(!events.names().slice(from).includes("blocked\nlocked"), JSON.stringify(events.names().slice(from)));
});

test("the window manager's switcher opened by the helper's Alt+Tab is no locked screen", async () => {
  // openbox cycles (and holds the keyboard) only with windows to cycle through.
  for (const title of ["one", "two"]) await startHelper("window", ["--title", title, "--at", "50,50,200,100"]);
  const from = events.events.length;
  page.send({ t: "key", code: "AltLeft", down: true });
  page.send({ t: "key", code: "Tab", down: true });
  page.send({ t: "key", code: "Tab", down: false });
  // openbox holds the keyboard while Alt is down; the helper may hold it for seconds.
  await delay(1_500);
  page.send({ t: "key", code: "AltLeft", down: false });
  const got = await messagesWithin(500);
  assert.ok(!got.includes(lockedErr), JSON.stringify(got));
  assert.ok(!events.names().slice(from).includes("blocked\nlocked"), JSON.stringify(events.names().slice(from)));
});
