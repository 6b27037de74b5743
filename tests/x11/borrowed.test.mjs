// The spare keycodes an agent borrows are listed on the root window, so that the next agent
// takes them back. Only what an agent left on them is taken back: a listed keycode that holds
// a real key now (after a layout change, or a list written by any client) keeps it, and an
// agent that finds the port taken touches no keycode at all. The observer is xmodmap.
import assert from "node:assert/strict";
import { after, test } from "node:test";
import { openControlled, spawnAgent, stopAll } from "../e2e/lib/agent.mjs";
import { run, startHelper } from "./lib/x11.mjs";

after(stopAll);

async function keymap() {
  const lines = (await run("xmodmap", ["-pke"])).split("\n");
  const map = new Map();
  for (const l of lines) {
    const m = /^keycode\s+(\d+) =\s*(.*)$/.exec(l);
    if (m) map.set(Number(m[1]), m[2].trim());
  }
  return map;
}

const codeOf = (map, sym) => [...map].find(([, syms]) => syms.split(" ")[0] === sym)?.[0];

const setList = (codes) => run("xprop", ["-root", "-f", "_TANDREL_BORROWED_KEYCODES", "32c", "-set",
  "_TANDREL_BORROWED_KEYCODES", codes.join(",")]);

// An agent with control on that has typed a character its layout lacks, on a borrowed keycode.
async function agentThatTyped(ch, sym) {
  const a = await spawnAgent();
  const { events, page } = await openControlled();
  page.send({ t: "text", s: ch });
  for (let i = 0; i < 60 && codeOf(await keymap(), sym) === undefined; ++i) await new Promise((r) => setTimeout(r, 50));
  const code = codeOf(await keymap(), sym);
  assert.ok(code, `${sym} on no keycode after typing ${ch}`);
  return { a, code, page, events };
}

test("a real key on a listed keycode keeps its keysyms when an agent starts", async () => {
  const before = await keymap();
  const a = codeOf(before, "a");
  await setList([a]);
  const agent = await spawnAgent();
  try {
    assert.equal((await keymap()).get(a), before.get(a));
  } finally {
    await agent.stop();
    await run("xmodmap", ["-e", `keycode ${a} = ${before.get(a)}`]);
  }
});

test("a second start leaves the running agent's borrowed keycodes as they are", async () => {
  const first = await agentThatTyped("α", "U03B1");
  try {
    const second = await spawnAgent({ ready: false });
    const end = await second.waitExit(10_000);
    assert.equal(end.code, 0);
    assert.equal(codeOf(await keymap(), "U03B1"), first.code);
  } finally {
    await first.a.stop();
  }
});

test("what an agent left on its borrowed keycodes is taken back; a key given to them since stays", async () => {
  // [what is done to the keycode after the agent ended, what the next agent leaves on it]
  const cases = [
    ["nothing", (code) => code, ""],
    ["another client gave it a key", (code) => run("xmodmap", ["-e", `keycode ${code} = b B`]), "b B"],
  ];
  for (const [name, change, want] of cases) {
    const first = await agentThatTyped("ж", "U0436");
    process.kill(first.a.pid, "SIGKILL");
    await first.a.waitExit(5_000);
    await change(first.code);
    const next = await spawnAgent();
    try {
      const now = (await keymap()).get(first.code);
      assert.equal(now.split(" ").filter((s) => s !== "NoSymbol").slice(0, 2).join(" "), want, name);
    } finally {
      await next.stop();
      await run("xmodmap", ["-e", `keycode ${first.code} =`]);
    }
  }
});

test("the keycodes taken back at start change the keyboard map once, not once each", async () => {
  // Two characters the layout lacks, on two borrowed keycodes, left behind by a SIGKILL.
  const first = await agentThatTyped("жщ", "U0449");
  const codes = [codeOf(await keymap(), "U0436"), first.code];
  assert.ok(codes[0] && codes[0] !== codes[1], `two borrowed keycodes: ${codes}`);
  process.kill(first.a.pid, "SIGKILL");
  await first.a.waitExit(5_000);
  // Every client of the display is told of each change, and reads its map again for each.
  const observer = await startHelper("raw");
  const from = observer.out.all.length;
  const next = await spawnAgent();
  try {
    const lines = (await observer.out.settle(from, { quietMs: 500 })).filter((l) => l.startsWith("mapping "));
    // The server tells each keyboard device of a change (the core one, XTEST's, Xvfb's): one
    // change is one range, however many times it is told.
    const ranges = [...new Set(lines)];
    assert.equal(ranges.length, 1, lines.join("; "));
    const [lo, n] = ranges[0].split(" ").slice(1).map(Number);
    for (const c of codes) assert.ok(c >= lo && c < lo + n, `keycode ${c} outside the change ${ranges[0]}`);
    const map = await keymap();
    for (const c of codes) assert.equal(map.get(c), "", `keycode ${c}`);
  } finally {
    await next.stop();
    await observer.stop();
  }
});
