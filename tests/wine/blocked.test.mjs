// The real input-desktop and integrity calls never report a block that is not there: with
// ordinary windows of other processes in front (raised by the agent or by their own
// process), control stays "control", no "err" reaches the service page and nothing is
// paused. A call that failed would count as a block (an input desktop that cannot be
// opened, a process or token that cannot be queried), so these scenes also show that the
// calls work. Wine runs every process at one integrity level and has one desktop
// ("Default"), so it cannot show a real block; the simulated desktop's tests cover those.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";

import { SW, WS, WS_EX_TOOLWINDOW, Windows } from "./lib/helpers.mjs";
import { sleep, until } from "./lib/proc.mjs";
import { controlOn, hangUp, startScene } from "./lib/scene.mjs";
import { cleanupWine, pointer, prepareWine, xdotool } from "./lib/wine.mjs";

let ctx;
let scene;
let winmaker;
let ch;
before(async () => {
  ctx = await prepareWine();
  scene = await startScene(ctx);
  winmaker = await Windows.start();
  ch = await controlOn(scene);
});
after(async () => {
  if (ch) await hangUp(scene, ch).catch(() => {});
  await cleanupWine(ctx);
});

// Everything the service page heard since the last look, apart from activity notices.
const heard = () => ch.take().filter((m) => m.t !== "act");

test("windows of other processes in front, raised by the agent or by themselves: no block, no err, no pause", async () => {
  // Everything since control went on counts, also a block raised by whatever was in front then.
  const fromPage = scene.page.names.lastIndexOf("control") + 1;
  const made = [
    // A stand-in for the agent's page window: a browser process, titled as the page is.
    { title: "Tandrel agent", x: 100, y: 100 },
    { title: "An ordinary application", x: 300, y: 200 },
    { title: "A popup", x: 500, y: 300, style: WS.POPUP | WS.VISIBLE },
    { title: "A tool window", x: 700, y: 400, ex: WS_EX_TOOLWINDOW },
  ];
  const handles = [];
  for (const w of made) handles.push(await winmaker.make({ ...w, show: SW.SHOWNOACTIVATE }));
  const fronts = handles.map((h, i) => ({ h, what: made[i].title }));

  for (const { h, what } of fronts) {
    ch.send({ t: "focus", h });
    await until(async () => (await winmaker.foreground()) === h, 3000, `${what} in front`);
    // Ten watcher ticks and more with it in front.
    await sleep(400);
    assert.deepEqual(heard(), [], `${what} in front`);
  }

  // A window that comes to the front by its own process's doing.
  const own = await winmaker.make({ title: "Raised by itself", x: 200, y: 500, show: SW.SHOW });
  await until(async () => (await winmaker.foreground()) === own, 3000, "the self-raised window in front");
  await sleep(400);
  assert.deepEqual(heard(), [], "the self-raised window in front");

  assert.deepEqual(scene.page.names.slice(fromPage), [], "the state changed from control");
  assert.equal(scene.page.names.at(-1), "control");
  for (const h of [...handles, own]) await winmaker.destroy(h);
});

test("with a window of another process in front, local motion still pauses the helper", async () => {
  const h = await winmaker.make({ title: "In front", x: 400, y: 300, show: SW.SHOWNOACTIVATE });
  ch.send({ t: "focus", h });
  await until(async () => (await winmaker.foreground()) === h, 3000, "window in front");
  await sleep(200);
  assert.deepEqual(heard(), [], "window in front");
  const fromPage = scene.page.names.length;
  const start = await pointer();
  await xdotool("mousemove", String(start.x + 40), String(start.y + 40));
  await ch.waitFor((m) => m.t === "paused", 2000, "paused");
  const p = await scene.page.waitFor("paused", 2000, "paused", fromPage);
  await scene.page.waitFor("control", 5000, "control", p.index + 1);
  assert.deepEqual(scene.page.names.slice(fromPage), ["paused", "control"]);
  assert.deepEqual(heard(), [], "an err or another message besides the one pause");
  await winmaker.destroy(h);
});
