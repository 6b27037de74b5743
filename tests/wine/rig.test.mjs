// The observers themselves, without the agent: the Wine behaviour the other test files
// build on. When one of these fails, the agent's tests that rely on it say nothing about
// the agent.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { Hooks, holdKey } from "./lib/helpers.mjs";
import { sleep, until } from "./lib/proc.mjs";
import { describeEvent } from "./lib/scene.mjs";
import { cleanupWine, pointer, prepareWine, xdotool } from "./lib/wine.mjs";

let ctx;
let hooks;
before(async () => {
  ctx = await prepareWine();
  hooks = await Hooks.start();
});
after(() => cleanupWine(ctx));

test("a local pointer move on the X screen reaches GetCursorPos of another Wine process", async () => {
  for (const [x, y] of [
    [123, 456],
    [1900, 20],
    [7, 1070],
  ]) {
    await xdotool("mousemove", String(x), String(y));
    assert.deepEqual(await pointer(), { x, y });
    const seen = await until(async () => {
      const c = await hooks.cursor();
      return c.x === x && c.y === y ? c : null;
    }, 2000, `GetCursorPos to read ${x},${y}`);
    assert.deepEqual(seen, { x, y });
    assert.deepEqual(hooks.events(0, { injected: true }).filter((e) => e.x === x && e.y === y), [], "a local move was marked injected");
  }
});

test("a key pressed in one Wine process is down for another and seen injected by the hook", async () => {
  const from = hooks.mark();
  const press = holdKey(19, 1000);
  await press.down;
  const down = await until(() => hooks.keyDown(19), 900, "GetAsyncKeyState(19) to see the key down");
  assert.equal(down, true);
  await press.done;
  await sleep(100);
  assert.equal(await hooks.keyDown(19), false);
  const scan = await hooks.scan(19);
  assert.deepEqual(hooks.keys(from).map(describeEvent), [`key down vk 19 scan ${scan}`, `key up vk 19 scan ${scan}`]);
});
