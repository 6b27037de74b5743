// Text in characters the keyboard layout lacks is typed on spare keycodes, and a keycode is
// given a new character only once clients have had time to read its last one: a long such
// text makes the agent wait. It waits on a timer, so meanwhile the status page answers, the
// Pause key and "Stop remote control" are honoured at once, and the commands keep their
// order. Observed from outside: a focused X client reads what is typed, xdotool taps Pause,
// plain HTTP requests time the page.
import assert from "node:assert/strict";
import { performance } from "node:perf_hooks";
import { after, before, test } from "node:test";
import { delay, fetchPage, openControlled, spawnAgent, stopAll } from "../e2e/lib/agent.mjs";
import { startHelper, stopHelpers, typed, xdotool } from "./lib/x11.mjs";

let events, page, typist;

before(async () => {
  await spawnAgent();
  typist = await startHelper("typist");
  ({ events, page } = await openControlled());
});

after(async () => {
  await stopHelpers();
  await stopAll();
  // The window manager re-reads the keyboard at every map change (openbox spends some 50 ms
  // of processor on each), so these texts leave it busy for seconds: the next file's windows
  // must find it managing them again.
  const end = Date.now() + 60_000;
  for (;;) {
    try {
      await (await startHelper("window", ["--title", "caught up"])).stop();
      break;
    } catch (e) {
      if (Date.now() > end) throw e;
    }
  }
});

// n distinct characters from code point from on, none on the US layout.
const run = (from, n) => Array.from({ length: n }, (_, i) => String.fromCodePoint(from + i)).join("");

// Asks for the status page every 25 ms until done() holds; the longest answer, in ms.
async function timePage(done) {
  let longest = 0, asked = 0;
  while (!done()) {
    const t0 = performance.now();
    const res = await fetchPage("GET", "/");
    assert.equal(res.status, 200);
    longest = Math.max(longest, performance.now() - t0);
    ++asked;
    await delay(25);
  }
  return { longest, asked };
}

// The page's next message that is no activity notice.
async function nextTold(ms) {
  for (;;) {
    const m = await page.next(ms);
    if (m !== '{"t":"act"}\n') return m;
  }
}

// Characters the typist has read since line from.
const readSince = (from) => [...typed(typist.out.all.slice(from))].length;

test("a long text the layout lacks is typed whole and in order while the page answers at once", async () => {
  // Two texts of 85 distinct ideographs (a text is typed up to its 256th byte): several
  // times more characters than there are spare keycodes.
  const texts = [run(0x4e00, 85), run(0x4e00 + 85, 85)];
  const from = typist.out.all.length;
  const start = performance.now();
  for (const s of texts) page.send({ t: "text", s });
  page.send({ t: "text", s: "end" });
  const want = texts.join("") + "end";
  let done = false, took = 0;
  const reading = (async () => {
    const end = Date.now() + 60_000;
    while (Date.now() < end && typed(typist.out.all.slice(from)).length < want.length) await delay(20);
  })().finally(() => {
    done = true;
    took = performance.now() - start;
  });
  const { longest, asked } = await timePage(() => done);
  await reading;
  const lines = await typist.out.settle(from);
  // The presses that gave no character say which keysym the typist read for a lost one.
  assert.equal(typed(lines), want, `presses without text: ${JSON.stringify(lines.filter((l) => / -$/.test(l)).slice(0, 20))}`);
  // Unless the spare keycodes ran out, nothing here waited and the test shows nothing.
  assert.ok(took > 800, `the text took only ${Math.round(took)} ms: no keycode was waited for`);
  console.log(`typed in ${Math.round(took)} ms; GET / answered within ${Math.round(longest)} ms (${asked} asked)`);
  assert.ok(longest < 150, `GET / took up to ${Math.round(longest)} ms (${asked} asked in ${Math.round(took)} ms)`);
});

test("a Pause tap during ten long texts switches control off at once, and the rest is not typed", async () => {
  const from = typist.out.all.length;
  for (let i = 0; i < 10; ++i) page.send({ t: "text", s: run(0x6000 + 85 * i, 85) });
  await typist.out.waitFor(/^press /, { from, timeoutMs: 5_000 });
  await delay(300);
  const tapped = performance.now();
  await xdotool("key", "Pause");
  assert.equal(await nextTold(1_500), '{"t":"kill"}\n');
  const told = performance.now() - tapped;
  await events.waitFor("linked", { timeoutMs: 1_000 });
  const atKill = readSince(from);
  await delay(1_000);
  const later = readSince(from);
  assert.ok(atKill < 850, `all ${atKill} characters were typed before the Pause key was heard`);
  assert.ok(later - atKill <= 1, `${later - atKill} characters were typed after control went off`);
  assert.ok(told < 500, `the Pause key was honoured after ${Math.round(told)} ms`);
});

test("\"Stop remote control\" during a long text ends control at once", async () => {
  page.send({ t: "enable" });
  await events.waitFor("control", { timeoutMs: 2_000 });
  const from = typist.out.all.length;
  for (let i = 0; i < 10; ++i) page.send({ t: "text", s: run(0x7000 + 85 * i, 85) });
  await typist.out.waitFor(/^press /, { from, timeoutMs: 5_000 });
  await delay(300);
  const asked = performance.now();
  const stop = await fetchPage("POST", "/stop");
  const answered = performance.now() - asked;
  assert.equal(stop.status, 200);
  assert.equal(await nextTold(1_500), '{"t":"kill"}\n');
  const atStop = readSince(from);
  await delay(1_000);
  assert.ok(readSince(from) - atStop <= 1, "characters were typed after control went off");
  assert.ok(answered < 150, `/stop was answered after ${Math.round(answered)} ms`);
});

test("a combo of 30,000 keys is refused with one err and one of 32 keys goes; a Pause tap after either is honoured within 1 s", async () => {
  for (const [n, refused] of [[30_000, true], [32, false]]) {
    page.send({ t: "enable" });
    await events.waitFor("control", { timeoutMs: 2_000, from: events.names().length });
    const keys = Array.from({ length: n }, (_, i) => (i === 0 ? "ControlLeft" : ["ShiftLeft", "KeyA", "KeyB"][i % 3]));
    const sent = performance.now();
    page.send({ t: "combo", keys });
    if (refused) assert.equal(await nextTold(2_000), '{"m":"A key combination has at most 32 keys","t":"err"}\n');
    const seen = events.names().length;
    await xdotool("key", "Pause");
    assert.equal(await nextTold(1_500), '{"t":"kill"}\n', `${n} keys`);
    const told = performance.now() - sent;
    assert.ok(told < 1_000, `${n} keys: the Pause key was honoured ${Math.round(told)} ms after the combo was sent`);
    await events.waitFor("linked", { timeoutMs: 1_000, from: seen });
  }
});
