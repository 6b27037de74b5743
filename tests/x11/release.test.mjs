// A held key is released on the keycode it was pressed on, even when the keyboard map
// changed while it was down (a layout switch, xmodmap, another agent): otherwise the release
// goes to another keycode, or nowhere, and the pressed one stays down in the X server.
import assert from "node:assert/strict";
import { after, test } from "node:test";
import { delay, openControlled, spawnAgent, stopAll } from "../e2e/lib/agent.mjs";
import { run } from "./lib/x11.mjs";

after(stopAll);

async function keysDown() {
  const out = await run("xinput", ["query-state", "Virtual core XTEST keyboard"]);
  return [...out.matchAll(/key\[(\d+)\]=down/g)].map((m) => Number(m[1]));
}

// The keycodes whose first keysym is sym.
async function codesOf(sym) {
  return (await run("xmodmap", ["-pke"])).split("\n")
    .filter((l) => new RegExp(`^keycode\\s+\\d+ = ${sym}( |$)`).test(l))
    .map((l) => Number(/^keycode\s+(\d+)/.exec(l)[1]));
}

async function until(check, timeoutMs, what) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(what);
    await delay(50);
  }
}

// [name, the page's key code, its keysym]: a key of the layout, and one the layout lacks,
// which the agent presses on a borrowed keycode.
const cases = [
  ["a key of the layout", "KeyA", "a"],
  ["a key on a borrowed keycode", "F20", "F20"],
];

for (const [name, code, sym] of cases) {
  test(`${name} held while its keycode is remapped is released there when the page goes`, async () => {
    const a = await spawnAgent();
    let pressedOn = 0, before = "";
    try {
      const { events, page } = await openControlled();
      page.send({ t: "key", code, down: true });
      pressedOn = await until(async () => {
        const down = await keysDown();
        return (await codesOf(sym)).find((k) => down.includes(k));
      }, 3_000, `${sym} not seen down`);
      before = (await run("xmodmap", ["-pke"])).split("\n").find((l) => new RegExp(`^keycode\\s+${pressedOn} =`).test(l));
      // Another client gives the held keycode other keysyms.
      await run("xmodmap", ["-e", `keycode ${pressedOn} = b B`]);
      await delay(100);
      page.drop();
      await until(async () => !(await keysDown()).includes(pressedOn), 2_000,
        `keycode ${pressedOn} still down after the page went`);
      await events.close();
    } finally {
      if (before) await run("xmodmap", ["-e", before.replace(/\s+$/, "")]);
      await a.stop();
    }
  });
}
