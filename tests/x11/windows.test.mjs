// The window list, focus and gather of the X11 agent, driven over its control channel and
// observed from outside: the windows belong to other X clients (tests/x11/helpers/window.c),
// and what the window manager did is read back with xprop and xwininfo.
//
// gather needs windows beyond the primary monitor yet on the screen (openbox keeps part of
// every window on the screen): the agent runs with a primary monitor of 640x400 at the corner
// of run.sh's 1280x800 screen, made before it starts (so its watcher never sees the change)
// and removed at the end.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { performance } from "node:perf_hooks";
import { delay, fetchPage, openControl, openEvents, spawnAgent, stopAll } from "../e2e/lib/agent.mjs";
import { run, startHelper, stopHelpers, xdotool } from "./lib/x11.mjs";

const monitor = { w: 640, h: 400 };
let agent, events, page;

// A page session with control on.
async function openSession() {
  const from = events.events.length;
  page = await openControl();
  assert.equal(await page.next(), '{"t":"hello"}\n');
  page.send({ t: "enable" });
  await events.waitFor("control", { from });
}

before(async () => {
  await run("xrandr", ["--setmonitor", "*tandrel", `${monitor.w}/170x${monitor.h}/106+0+0`, "none"]);
  agent = await spawnAgent();
  events = await openEvents();  // keeps the agent from its idle exit
  await openSession();
});

after(async () => {
  await stopHelpers();
  await stopAll();
  await run("xrandr", ["--delmonitor", "tandrel"]).catch(() => {});
});

// --- the agent ---------------------------------------------------------------------------

// Sends a command that the agent answers with the window list; returns the raw reply.
// The activity notice that may come first is no answer.
async function listReply(command) {
  while (page.unread().length) await page.next();
  page.send(command);
  for (;;) {
    const text = await page.next();
    if (text === '{"t":"act"}\n') continue;
    assert.match(text, /^\{"list":(\[.*\]|null),"t":"wins"\}\n$/);
    return text;
  }
}

// The listed windows among these handles, in list order.
async function wins(mine, command = { t: "wins" }) {
  const text = await listReply(command);
  const set = new Set(mine.map((w) => w.h));
  return { text, list: (JSON.parse(text).list ?? []).filter((w) => set.has(w.h)) };
}

// --- the outside view ----------------------------------------------------------------------

// Another program's window; h is the handle the page gets (its X id).
async function makeWindow(args) {
  const helper = await startHelper("window", args);
  const m = /^window (0x[0-9a-f]+)$/.exec(helper.out.all.find((l) => l.startsWith("window ")) ?? "");
  assert.ok(m, helper.out.all.join("\n"));
  return { h: Number.parseInt(m[1], 16), helper };
}

const ids = (text) => [...text.matchAll(/0x[0-9a-f]+/g)].map((m) => Number.parseInt(m[0], 16));

async function activeWindow() {
  return ids(await run("xprop", ["-root", "_NET_ACTIVE_WINDOW"]))[0] ?? 0;
}

// Managed windows, front to back (the property runs bottom to top).
async function stacking() {
  return ids(await run("xprop", ["-root", "_NET_CLIENT_LIST_STACKING"])).reverse();
}

async function minimised(h) {
  const state = await run("xprop", ["-id", String(h), "_NET_WM_STATE", "WM_STATE"]);
  return /_NET_WM_STATE_HIDDEN/.test(state) || /window state: Iconic/.test(state);
}

// The frame's outer rectangle relative to the primary monitor (at the screen's corner), as
// the agent's gather places it.
async function outerRect(h) {
  const info = await run("xwininfo", ["-id", String(h)]);
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)[1]);
  // "_NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom"; none without a frame.
  const m = /= (\d+), (\d+), (\d+), (\d+)/.exec(await run("xprop", ["-id", String(h), "_NET_FRAME_EXTENTS"]));
  const ext = m ? m.slice(1).map(Number) : [0, 0, 0, 0];
  const [l, r, t, b] = ext;
  const x = num("Absolute upper-left X") - l, y = num("Absolute upper-left Y") - t;
  return { x, y, w: num("Width") + l + r, h: num("Height") + t + b };
}

// Polls until check() holds, for at most limitMs; returns whether it did.
async function until(check, limitMs = 3_000) {
  const end = Date.now() + limitMs;
  for (;;) {
    if (await check()) return true;
    if (Date.now() >= end) return false;
    await delay(30);
  }
}

async function closeAll(list) {
  await Promise.all(list.map((w) => w.helper.stop()));
  // The window manager forgets them before the next test looks.
  const gone = new Set(list.map((w) => w.h));
  await until(async () => (await stacking()).every((h) => !gone.has(h)));
}

// --- the tests -----------------------------------------------------------------------------

describe("the window list", () => {
  test("titled windows front to back, exact titles, minimised marked; tool, other-workspace and untitled windows left out", async () => {
    const nonAscii = "Grüße ✓ 😀 日本語 — \"quoted\" \\ tab\there";
    const made = [];
    try {
      const plain = await makeWindow(["--title", "Plain window", "--at", "20,20,200,150"]);
      const utility = await makeWindow(["--title", "Utility palette", "--type", "UTILITY", "--at", "60,60,120,80"]);
      const text = await makeWindow(["--title", nonAscii, "--at", "40,40,200,150"]);
      const mini = await makeWindow(["--title", "Minimised one", "--iconic", "--at", "80,80,200,150"]);
      const elsewhere = await makeWindow(["--title", "On workspace 2", "--workspace", "1", "--at", "30,30,200,150"]);
      const untitled = await makeWindow(["--at", "90,90,200,150"]);
      made.push(plain, utility, text, mini, elsewhere, untitled);

      const { text: raw, list } = await wins(made);
      // Front to back as the window manager stacks them; the later plain window is in front.
      const order = (await stacking()).filter((h) => [plain.h, text.h, mini.h].includes(h));
      assert.deepEqual(list.map((w) => w.h), order);
      assert.ok(order.indexOf(text.h) < order.indexOf(plain.h), `stacking ${order}`);
      assert.deepEqual(
        [...list].sort((a, b) => a.h - b.h),
        [
          { h: plain.h, title: "Plain window", min: false },
          { h: text.h, title: nonAscii, min: false },
          { h: mini.h, title: "Minimised one", min: true },
        ].sort((a, b) => a.h - b.h),
      );
      // Each entry as the page reads it: keys in this order, the title as UTF-8 itself.
      assert.ok(raw.includes(`{"h":${text.h},"title":${JSON.stringify(nonAscii)},"min":false}`), raw);
      assert.ok(raw.includes(`{"h":${mini.h},"title":"Minimised one","min":true}`), raw);
    } finally {
      await closeAll(made);
    }
  });
});

describe("focus", () => {
  test("brings a window to the front, and restores a minimised one", async () => {
    const made = [];
    try {
      const back = await makeWindow(["--title", "Back window", "--at", "20,20,200,150"]);
      const front = await makeWindow(["--title", "Front window", "--at", "60,60,200,150"]);
      made.push(back, front);
      assert.ok(await until(async () => (await stacking())[0] === front.h), "the new window is not in front");

      page.send({ t: "focus", h: back.h });
      assert.ok(await until(async () => (await activeWindow()) === back.h && (await stacking())[0] === back.h),
        `active ${await activeWindow()}, stacking ${await stacking()}`);
      assert.deepEqual((await wins(made)).list.map((w) => w.h), [back.h, front.h]);

      // The local user minimises the front window; focus brings it back.
      await xdotool("windowminimize", String(front.h));
      assert.ok(await until(() => minimised(front.h)), "xdotool did not minimise the window");
      assert.deepEqual((await wins(made)).list.find((w) => w.h === front.h).min, true);
      page.send({ t: "focus", h: front.h });
      assert.ok(await until(async () => !(await minimised(front.h)) && (await activeWindow()) === front.h),
        `still minimised: ${await minimised(front.h)}, active ${await activeWindow()}`);
      assert.deepEqual((await wins(made)).list, [
        { h: front.h, title: "Front window", min: false },
        { h: back.h, title: "Back window", min: false },
      ]);
    } finally {
      await closeAll(made);
    }
  });

  test("a handle that is not a current window changes nothing, and the agent stays up", async () => {
    const made = [];
    try {
      const mini = await makeWindow(["--title", "Kept minimised", "--iconic", "--at", "20,20,200,150"]);
      const back = await makeWindow(["--title", "Kept behind", "--at", "40,40,200,150"]);
      const front = await makeWindow(["--title", "Kept in front", "--at", "60,60,200,150"]);
      const gone = await makeWindow(["--title", "Gone", "--at", "80,80,200,150"]);
      made.push(mini, back, front);
      await closeAll([gone]);
      page.send({ t: "focus", h: front.h });
      assert.ok(await until(async () => (await activeWindow()) === front.h && (await stacking())[0] === front.h));
      const root = ids(await run("xwininfo", ["-root"]))[0];
      // The frame openbox put around the window behind: a real window, but no client's.
      const frame = ids(/Parent window id: (0x[0-9a-f]+)/.exec(await run("xwininfo", ["-tree", "-id", String(back.h)]))[1])[0];
      const before = { active: await activeWindow(), stack: await stacking(), list: (await wins(made)).list };
      assert.equal(before.list.find((w) => w.h === mini.h).min, true);

      const cases = [
        ["0", "0"],
        ["the largest handle", "18446744073709551615"],
        ["a minimised window's id plus 2^32", String(BigInt(mini.h) + (1n << 32n))],
        ["the window behind's id plus 2^32", String(BigInt(back.h) + (1n << 32n))],
        ["the root window", String(root)],
        ["a window manager frame", String(frame)],
        ["a window that has gone", String(gone.h)],
      ];
      for (const [name, h] of cases) {
        page.send(`{"t":"focus","h":${h}}`);
        // The list request is answered after the focus has been handled; a restore or a
        // raise the window manager would still carry out shows within this time.
        const after = (await wins(made)).list;
        await delay(300);
        assert.ok(agent.running, `${name}: the agent ended`);
        assert.deepEqual(after, before.list, name);
        assert.equal(await activeWindow(), before.active, name);
        assert.deepEqual(await stacking(), before.stack, name);
        assert.equal(await minimised(mini.h), true, name);
      }
    } finally {
      await closeAll(made);
    }
  });
  test("a handle that is no unsigned 64-bit number ends the session and changes nothing; the agent serves the next one", async () => {
    const made = [];
    try {
      const mini = await makeWindow(["--title", "Still minimised", "--iconic", "--at", "20,20,200,150"]);
      const front = await makeWindow(["--title", "Still in front", "--at", "60,60,200,150"]);
      made.push(mini, front);
      page.send({ t: "focus", h: front.h });
      assert.ok(await until(async () => (await activeWindow()) === front.h));
      const before = { active: await activeWindow(), stack: await stacking() };
      // The low 64 bits of 2^64 + id and the two's complement of -id would name the windows.
      const cases = [
        ["beyond 64 bits", String((1n << 64n) + BigInt(mini.h))],
        ["negative", `-${mini.h}`],
        ["a fraction", `${mini.h}.5`],
      ];
      for (const [name, h] of cases) {
        page.send(`{"t":"focus","h":${h}}`);
        const closed = await Promise.race([page.closed, delay(3_000).then(() => null)]);
        assert.ok(closed, `${name}: the session did not end`);
        await delay(300);
        assert.ok(agent.running, `${name}: the agent ended`);
        assert.equal(await activeWindow(), before.active, name);
        assert.deepEqual(await stacking(), before.stack, name);
        assert.equal(await minimised(mini.h), true, name);
        await openSession();
        assert.deepEqual((await wins(made)).list.map((w) => [w.h, w.min]), [[front.h, false], [mini.h, true]], name);
      }
    } finally {
      await closeAll(made);
    }
  });
});

describe("gather", () => {
  test("windows beyond the primary monitor come onto it in a cascade; the reply lists them after the move", async () => {
    const made = [];
    try {
      // Outer rectangles relative to the 640x400 primary monitor at the screen's corner.
      const onIt = await makeWindow(["--title", "On the monitor", "--at", "100,100,200,150"]);
      const straddling = await makeWindow(["--title", "Straddling its edge", "--at", "560,250,200,150"]);
      const farRight = await makeWindow(["--title", "Far right", "--at", "900,100,200,150"]);
      const below = await makeWindow(["--title", "Below", "--at", "100,550,200,150"]);
      const corner = await makeWindow(["--title", "Far corner", "--at", "1000,600,200,150"]);
      const mini = await makeWindow(["--title", "Minimised on the monitor", "--iconic", "--at", "50,50,200,150"]);
      made.push(onIt, straddling, farRight, below, corner, mini);
      const rects = {};
      for (const w of [onIt, straddling, farRight, below, corner]) rects[w.h] = await outerRect(w.h);
      assert.ok(rects[straddling.h].x < monitor.w && rects[straddling.h].x + rects[straddling.h].w > monitor.w,
        `straddling at ${JSON.stringify(rects[straddling.h])}`);
      for (const w of [farRight, below, corner]) {
        const r = rects[w.h];
        assert.ok(r.x >= monitor.w || r.y >= monitor.h, `not beyond the monitor: ${JSON.stringify(r)}`);
      }
      const listed = (await wins(made)).list;
      assert.equal(listed.find((w) => w.h === mini.h).min, true);

      const reply = await wins(made, { t: "gather" });
      // The off-monitor windows in list order, 40 pixels apart, at 70 % of 640x400.
      const off = listed.map((w) => w.h).filter((h) => [farRight.h, below.h, corner.h].includes(h));
      const size = { w: Math.trunc(monitor.w * 7 / 10), h: Math.trunc(monitor.h * 7 / 10) };
      const want = Object.fromEntries(off.map((h, i) => [h, { x: 40 * i, y: 40 * i, ...size }]));
      // The window manager carries the moves out after the reply: poll for them.
      const placed = async () => {
        for (const h of off) if (JSON.stringify(await outerRect(h)) !== JSON.stringify(want[h])) return false;
        return true;
      };
      assert.ok(await until(placed), `placed at ${JSON.stringify(await Promise.all(off.map(outerRect)))}, want ${JSON.stringify(want)}`);
      for (const w of [onIt, straddling]) assert.deepEqual(await outerRect(w.h), rects[w.h], "a window on the monitor moved");
      // The minimised window was restored and left where it was.
      assert.equal(await minimised(mini.h), false);
      assert.deepEqual(reply.list.find((w) => w.h === mini.h), { h: mini.h, title: "Minimised on the monitor", min: false });
      assert.deepEqual(reply.list.map((w) => w.h).sort(), made.map((w) => w.h).sort());
      // Taken after the restore and the moves: the same list a later request gets.
      assert.deepEqual(reply.list, (await wins(made)).list);
    } finally {
      await closeAll(made);
    }
  });
  test("a gather of minimised windows waits for the window manager on a timer: the page answers meanwhile", async () => {
    const made = [];
    try {
      // Minimised beyond the monitor: each is restored, given time to come to rest (openbox
      // slides it in), then moved.
      for (let i = 0; i < 4; ++i)
        made.push(await makeWindow(["--title", `Minimised beyond ${i}`, "--iconic", "--at", `${800 + 40 * i},100,200,150`]));
      // The cascade follows the list as it was before (restoring raises a window).
      const listed = (await wins(made)).list;
      let done = false;
      const replied = listReply({ t: "gather" }).finally(() => { done = true; });
      let longest = 0, asked = 0;
      while (!done) {
        const t0 = performance.now();
        assert.equal((await fetchPage("GET", "/")).status, 200);
        longest = Math.max(longest, performance.now() - t0);
        ++asked;
        await delay(20);
      }
      assert.ok(longest < 150, `GET / took up to ${Math.round(longest)} ms during the gather (${asked} asked)`);
      const reply = JSON.parse(await replied).list.filter((w) => made.some((m) => m.h === w.h));
      assert.equal(reply.length, made.length);
      for (const w of reply) assert.equal(w.min, false, w.title);
      const size = { w: Math.trunc(monitor.w * 7 / 10), h: Math.trunc(monitor.h * 7 / 10) };
      const want = Object.fromEntries(listed.map((w, i) => [w.h, { x: 40 * i, y: 40 * i, ...size }]));
      const placed = async () => {
        for (const w of listed) if (JSON.stringify(await outerRect(w.h)) !== JSON.stringify(want[w.h])) return false;
        return true;
      };
      assert.ok(await until(placed), `placed at ${JSON.stringify(await Promise.all(listed.map((w) => outerRect(w.h))))}`);
    } finally {
      await closeAll(made);
    }
  });
});
