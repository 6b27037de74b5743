// A screen locker holds the keyboard: the helper's keys would go into its unlock prompt. A
// client of the test's own grabs the keyboard as lockers and menus do, showing what they
// show; the service page and the status stream are the observers. A locker shows a window
// over the whole primary monitor on top of every other (or the server's screen saver) while
// it holds the keyboard; a menu shows a small window, however long it is held open. A grab
// for a moment and the window manager's own grab while the helper holds Alt+Tab are not a
// locked screen either.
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

// Every message the page has had within ms, as raw texts, taken from it (so the next case
// starts with none).
async function messagesWithin(ms) {
  await delay(ms);
  const got = page.unread();
  for (let i = 0; i < got.length; ++i) await page.next();
  return got;
}

// Shows what `shows` names (see tests/x11/helpers/grab.c), then grabs the keyboard for ms.
async function grab(ms, shows = "") {
  const from = locker.out.all.length;
  locker.write(`grab ${ms} ${shows}\n`);
  await locker.out.waitFor("grabbed", { from });
  return from;
}

const lockers = [
  { name: "an override-redirect window over the whole screen, mapped on top", shows: "full" },
  { name: "the server's screen saver on (MIT-SCREEN-SAVER)", shows: "saver" },
];

for (const { name, shows } of lockers) {
  test(`a grab with ${name} is a locked screen, told once, and its end gives control back`, async () => {
    const from = events.events.length;
    const at = await grab(2_500, shows);
    assert.equal(await page.next(2_000), lockedErr);
    await events.waitFor("blocked\nlocked", { from });
    await locker.out.waitFor("released", { from: at, timeoutMs: 5_000 });
    await events.waitFor("control", { from: from + 1, timeoutMs: 2_000 });
    assert.deepEqual(page.unread(), [], "the lock was told more than once");
  });
}

// Grabs held for many ticks, none of them a locker's: nothing is told while they hold or
// after, and the state never turns "locked".
const notLockers = [
  { name: "a popup menu held open for 10 s", ms: 10_000, shows: "popup" },
  { name: "a menu over a full-screen window, held open for 3 s", ms: 3_000, shows: "full popup" },
  { name: "no window at all, for 3 s", ms: 3_000, shows: "" },
];

for (const { name, ms, shows } of notLockers) {
  test(`a grab with ${name} is no locked screen`, async () => {
    const from = events.events.length;
    const at = await grab(ms, shows);
    await locker.out.waitFor("released", { from: at, timeoutMs: ms + 5_000 });
    assert.deepEqual(await messagesWithin(300), []);
    assert.ok(!events.names().slice(from).includes("blocked\nlocked"), JSON.stringify(events.names().slice(from)));
  });
}

test("a grab for a moment, even with a locker's window, is no locked screen", async () => {
  const from = events.events.length;
  for (let i = 0; i < 5; ++i) {
    const at = await grab(5, "full");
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
