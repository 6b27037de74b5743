// The Linux agent as a process on 127.0.0.1:47831: start-up, the command line, a whole
// control session against its simulated desktop, the local user's take-over, and the ways
// the agent ends.
//
// Run it through tests/e2e/run-linux.sh, which holds the port's lock.
import { after, afterEach, describe, test } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import WebSocket from "ws";

import {
  agentPort, delay, fetchPage, localOrigin, openControl, openEvents, pageOrigin, serviceOrigin,
  spawnAgent, startLine, stopAll, within,
} from "./lib/agent.mjs";

const hello = '{"t":"hello"}\n';
const act = '{"t":"act"}\n';
const kill = '{"t":"kill"}\n';
const paused = '{"ms":3000,"t":"paused"}\n';

// Windows' own numbers, as the echoed records show them.
const rec = {
  moveCentre: "input mouse 32767 32767 0 32769",  // absolute move (0x8001) to 0.5, 0.5
  leftDown: "input mouse 0 0 0 2",
  leftUp: "input mouse 0 0 0 4",
  aDown: "input key 65 30 0",  // virtual key A, scan code 0x1E
  aUp: "input key 65 30 2",
};

afterEach(() => stopAll());
after(() => stopAll());

// An agent with its status stream open (so it does not end by itself), a page on the
// control channel, and every input record echoed on its standard output.
async function session({ echo = true } = {}) {
  const agent = await spawnAgent();
  if (echo) await agent.input("echo on");
  const events = await openEvents();
  await events.waitFor("idle");
  const page = await openControl();
  assert.equal(await page.next(), hello);
  await events.waitFor("linked");
  return { agent, events, page };
}

async function enable(page, events) {
  const from = events.events.length;
  page.send({ t: "enable" });
  await events.waitFor("control", { from });
}

// No input record reaches the desktop between the record lines seen now and `ms` later.
async function noRecordsFor(agent, ms) {
  const before = agent.stdout.all.filter((l) => l.startsWith("input ")).length;
  await delay(ms);
  return agent.stdout.all.filter((l) => l.startsWith("input ")).length - before;
}

describe("start-up and command line", () => {
  test("starts, logs its one line and serves its page on 127.0.0.1:47831", async () => {
    const agent = await spawnAgent();
    assert.match(agent.stderr.all[0], startLine);
    const page = await fetchPage("GET", "/");
    assert.equal(page.status, 200);
    assert.equal(page.headers["content-type"], "text/html; charset=utf-8");
    assert.match(page.body, /<title>Tandrel agent<\/title>/);
    // The same port named localhost is not the agent's own page.
    const other = await fetchPage("GET", "/", { Host: "localhost:47831" });
    assert.equal(other.status, 200);
    assert.equal(other.body, "");
    const service = await fetchPage("GET", "/", { Origin: serviceOrigin() });
    assert.equal(service.body, "");
    assert.deepEqual(agent.stderr.all, [agent.stderr.all[0]], "nothing else is logged");
    assert.deepEqual(agent.stdout.all, []);
  });

  test("a second start exits 0 at once and the first keeps serving", async () => {
    const first = await spawnAgent();
    const second = await spawnAgent({ ready: false });
    const end = await second.waitExit(5_000);
    assert.equal(end.code, 0);
    assert.ok(end.at - second.startedAt < 2_000, `took ${end.at - second.startedAt} ms`);
    assert.deepEqual(second.stderr.all, [], "the second start logs nothing");
    assert.ok(first.running);
    const page = await openControl();
    assert.equal(await page.next(), hello);
    assert.equal((await fetchPage("GET", "/app.css")).status, 200);
    await page.close();
  });

  test("-enable-sas runs beside a running agent without disturbing it", async () => {
    const agent = await spawnAgent();
    const events = await openEvents();
    await events.waitFor("idle");
    const policy = await spawnAgent({ args: ["-enable-sas"], ready: false });
    const end = await policy.waitExit(5_000);
    assert.equal(end.code, 0);
    assert.ok(!policy.stderr.all.some((l) => startLine.test(l)), "the policy mode started an agent");
    assert.ok(agent.running);
    const page = await openControl();
    assert.equal(await page.next(), hello);
    await events.waitFor("linked");
  });

  const usageCases = [
    { args: ["-h"], code: 0 },
    { args: ["-help"], code: 0 },
    { args: ["--help"], code: 0 },
    { args: ["-nope"], code: 2, names: "nope" },
    { args: ["--enable-sas=maybe"], code: 2, names: "maybe" },
  ];
  for (const c of usageCases) {
    test(`${c.args.join(" ")} exits ${c.code} with the usage on standard error`, async () => {
      const run = await spawnAgent({ args: c.args, ready: false });
      const end = await run.waitExit(5_000);
      assert.equal(end.code, c.code);
      const text = run.stderr.all.join("\n");
      assert.match(text, /-enable-sas/);
      assert.ok(text.includes("allow Ctrl+Alt+Del from helper (run as admin, then reboot)"), text);
      if (c.names) assert.ok(text.includes(c.names), `the complaint names ${c.names}: ${text}`);
      assert.ok(!startLine.test(text), "it started serving");
      assert.deepEqual(run.stdout.all, []);
    });
  }
});

describe("a control session", () => {
  test("the typical exchange, with a local take-over in the middle", { timeout: 30_000 }, async () => {
    const { agent, events, page } = await session();
    await enable(page, events);

    // A pointer move earns the activity notice; the key right after does not.
    page.send({ t: "mv", x: 0.25, y: 0.75 });
    const moved = Date.now();
    assert.equal(await page.next(), act);
    let line = await agent.stdout.waitFor("input mouse 16383 49151 0 32769");
    page.send({ t: "key", code: "KeyA", down: true });
    page.send({ t: "key", code: "KeyA", down: false });
    line = await agent.stdout.waitFor(rec.aDown, { from: line });
    await agent.stdout.waitFor(rec.aUp, { from: line });

    // 500 ms after the move: a fresh notice, then the window list.
    await delay(Math.max(0, moved + 500 - Date.now()));
    page.send({ t: "wins" });
    assert.equal(await page.next(), act);
    const winsText = await page.next();
    assert.match(winsText, /^\{"list":\[.*\],"t":"wins"\}\n$/);
    const wins = JSON.parse(winsText);
    assert.ok(wins.list.length > 0);
    for (const w of wins.list) {
      assert.deepEqual(Object.keys(w), ["h", "title", "min"]);
      assert.equal(typeof w.h, "number");
      assert.equal(typeof w.title, "string");
      assert.equal(typeof w.min, "boolean");
    }
    assert.ok(wins.list.some((w) => w.title === "Tandrel agent"), winsText);

    // The local user moves the mouse: the helper is paused for 3 seconds.
    let from = events.events.length;
    await agent.input("cursor 100 100");
    assert.equal(await page.next(), paused);
    const pause = await events.waitFor("paused", { from });
    page.send({ t: "mv", x: 0.5, y: 0.5 });
    page.send({ t: "wins" });
    assert.equal(await noRecordsFor(agent, 1_000), 0, "a command was carried out while paused");
    assert.deepEqual(page.unread(), [], "a command was answered while paused");

    const back = await events.waitFor("control", { from: pause.index, timeoutMs: 5_000 });
    const span = back.at - pause.at;
    assert.ok(span >= 2_900 && span <= 3_400, `paused for ${span} ms`);
    // The dropped commands left nothing behind: the next answer is to the next command.
    const mark = agent.stdout.all.length;
    page.send({ t: "mv", x: 0.5, y: 0.5 });
    assert.equal(await page.next(), act);
    await agent.stdout.waitFor(rec.moveCentre, { from: mark });

    from = events.events.length;
    page.send({ t: "disable" });
    await events.waitFor("linked", { from });
    assert.deepEqual(page.unread(), []);
    assert.deepEqual(events.names(), ["idle", "linked", "control", "paused", "control", "linked"]);
  });

  test("the Pause key switches control off with one kill", async () => {
    const { agent, events, page } = await session();
    await enable(page, events);
    page.send({ t: "key", code: "KeyA", down: true });
    assert.equal(await page.next(), act);
    const pressed = await agent.stdout.waitFor(rec.aDown);

    const from = events.events.length;
    await agent.input("pause 1");
    assert.equal(await page.next(), kill);
    await events.waitFor("linked", { from });
    await agent.stdout.waitFor(rec.aUp, { from: pressed });
    // Held down a while longer: control is off, so nothing more happens.
    page.send({ t: "mv", x: 0.5, y: 0.5 });
    assert.equal(await noRecordsFor(agent, 300), 0);
    await agent.input("pause 0");
    assert.deepEqual(page.unread(), [], "more than one message for one press");

    // Released, the key no longer stops control: the helper can take it again.
    await enable(page, events);
    const mark = agent.stdout.all.length;
    page.send({ t: "mv", x: 0.5, y: 0.5 });
    await agent.stdout.waitFor(rec.moveCentre, { from: mark });
    await delay(100);
    assert.ok(!page.unread().includes(kill), "the released key still stopped control");
  });

  test("a secure screen and an administrator window: named with their kind, told once each, made-up positions never pause", async () => {
    const secureErr = '{"m":"Input blocked: Windows is showing a secure screen.","t":"err"}\n';
    const adminErr = '{"m":"Input blocked: a window running as administrator is in front.","t":"err"}\n';
    const { agent, events, page } = await session();
    await agent.input("cursor 400 400");
    await delay(100);
    await enable(page, events);

    let from = events.events.length;
    await agent.input("desktop Winlogon");
    assert.equal(await page.next(), secureErr);
    const secure = await events.waitFor("blocked\nsecure", { from });
    assert.equal(secure.raw, "data: blocked\ndata: secure\n\n");
    // What the cursor reads while the secure screen is up is no local motion...
    await agent.input("cursor 0 0");
    await delay(150);
    await agent.input("nocursor 1");
    await delay(150);
    // ...and commands are still carried out: Windows decides what gets through.
    let mark = agent.stdout.all.length;
    page.send({ t: "mv", x: 0.5, y: 0.5 });
    assert.equal(await page.next(), act);
    await agent.stdout.waitFor(rec.moveCentre, { from: mark });

    // The screen closes with the pointer elsewhere: that position is the new starting point.
    from = events.events.length;
    await agent.input("cursor 900 600");
    await agent.input("nocursor 0");
    await agent.input("desktop Default");
    await events.waitFor("control", { from });

    from = events.events.length;
    await agent.input("higher 1");
    assert.equal(await page.next(), adminErr);
    const admin = await events.waitFor("blocked\nadmin", { from });
    assert.equal(admin.raw, "data: blocked\ndata: admin\n\n");
    await delay(300);
    await agent.input("higher 0");
    await events.waitFor("control", { from: admin.index });

    // SendInput refusing records with no block known: counted, nothing told, no new state.
    from = events.events.length;
    await agent.input("refuse 1");
    await delay(100);
    mark = agent.stdout.all.length;
    page.send({ t: "key", code: "KeyA", down: true });
    page.send({ t: "key", code: "KeyA", down: false });
    await agent.stdout.waitFor(rec.aUp, { from: mark });
    await delay(300);
    await agent.input("refuse 0");
    assert.equal(events.events.length, from, "a refused record changed the state");
    assert.deepEqual(page.unread(), [act], "only the notice: no pause from the block's positions, no err for refusals");
    await page.next();

    // Local motion counts again.
    await agent.input("cursor 910 600");
    assert.equal(await page.next(), paused);
    await events.waitFor("paused", { from });
    assert.deepEqual(events.names(), ["idle", "linked", "control", "blocked\nsecure", "control", "blocked\nadmin", "control", "paused"]);
  });

  test("a held key and a held button are released when the page's connection drops", async () => {
    const { agent, events, page } = await session();
    await enable(page, events);
    page.send({ t: "mv", x: 0.5, y: 0.5 });
    assert.equal(await page.next(), act);
    let line = await agent.stdout.waitFor(rec.moveCentre);
    page.send({ t: "key", code: "KeyA", down: true });
    page.send({ t: "btn", x: 0.5, y: 0.5, b: 0, down: true });
    line = await agent.stdout.waitFor(rec.aDown, { from: line });
    line = await agent.stdout.waitFor(rec.leftDown, { from: line });

    const from = events.events.length;
    page.drop();
    await agent.stdout.waitFor(rec.aUp, { from: line });
    await agent.stdout.waitFor(rec.leftUp, { from: line });
    await events.waitFor("idle", { from });
    assert.ok(agent.running);
  });

  test("a second page takes over and the first is dropped", async () => {
    const { events, page } = await session({ echo: false });
    await enable(page, events);
    const from = events.events.length;
    const second = await openControl({ origin: serviceOrigin() });
    assert.equal(await second.next(), hello);
    await within(page.closed, 2_000, "drop of the first page");
    await events.waitFor("linked", { from });
    await delay(200);
    // Control is off for the new page, and the agent was never without one.
    assert.deepEqual(events.names(), ["idle", "linked", "control", "linked"]);
    await enable(second, events);
  });

  test("only the allowed origins may open the control channel", async () => {
    const agent = await spawnAgent();
    for (const origin of [null, "http://127.0.0.1:8787/", "http://LOCALHOST:8787", pageOrigin, "null"]) {
      await assert.rejects(openControl({ origin }), /handshake answered 403/, `origin ${origin}`);
    }
    for (const origin of [localOrigin, "http://localhost:8787", serviceOrigin()]) {
      const page = await openControl({ origin });
      assert.equal(await page.next(), hello, `origin ${origin}`);
      await page.close();
    }
    assert.ok(agent.running);
  });
});

describe("the page's buttons and the ends of the agent", () => {
  test("POST /stop turns control off and tells the service page", async () => {
    const { events, page } = await session({ echo: false });
    await enable(page, events);
    const foreign = await fetchPage("POST", "/stop", { Origin: serviceOrigin() });
    assert.equal(foreign.body, "");
    const got = await fetchPage("GET", "/stop");
    assert.equal(got.status, 200);
    const from = events.events.length;
    const stop = await fetchPage("POST", "/stop");
    assert.equal(stop.status, 200);
    assert.equal(stop.body, "");
    assert.equal(await page.next(), kill);
    await events.waitFor("linked", { from });
    assert.deepEqual(page.unread(), [], "the foreign or GET request did something");
    assert.deepEqual(events.names(), ["idle", "linked", "control", "linked"]);
  });

  test("POST /quit answers, releases held input and exits 0 about 200 ms later", async () => {
    const { agent, events, page } = await session();
    await enable(page, events);
    page.send({ t: "key", code: "KeyA", down: true });
    assert.equal(await page.next(), act);
    const pressed = await agent.stdout.waitFor(rec.aDown);

    const asked = Date.now();
    const answer = await fetchPage("POST", "/quit");
    assert.equal(answer.status, 200);
    assert.equal(answer.body, "");
    const end = await agent.waitExit(3_000);
    assert.equal(end.code, 0);
    const took = end.at - asked;
    assert.ok(took >= 200 && took < 1_000, `exited ${took} ms after the request`);
    assert.ok(end.at >= answer.at);
    await agent.stdout.waitFor(rec.aUp, { from: pressed, timeoutMs: 1_000 });
    await within(page.closed, 2_000, "drop of the control channel");
    assert.deepEqual(page.unread(), [], "the service page was told something");
  });

  test("exits 15 to 16 s after the last status stream closes, even with a helper in control", { timeout: 40_000 }, async () => {
    const agent = await spawnAgent();
    const first = await openEvents();
    const last = await openEvents();
    await first.waitFor("idle");
    await last.waitFor("idle");
    const page = await openControl();
    assert.equal(await page.next(), hello);
    await enable(page, last);

    await first.close();
    await delay(2_000);
    assert.ok(agent.running, "ended while a status stream was open");
    const closedAt = await last.close();
    const end = await agent.waitExit(20_000);
    assert.equal(end.code, 0);
    const after = end.at - closedAt;
    assert.ok(after >= 15_000 && after <= 16_300, `exited ${after} ms after the last stream closed`);
  });
});

describe("unusual but valid input from browsers", () => {
  test("a text cut between the halves of an emoji types U+FFFD and the session goes on", async () => {
    const { agent, events, page } = await session();
    await enable(page, events);
    const cut = "ab\u{1F600}".slice(0, 3);
    assert.equal(JSON.stringify(cut), '"ab\\ud83d"', "the browser's JSON for it");
    const mark = agent.stdout.all.length;
    page.send({ t: "text", s: cut });
    assert.equal(await page.next(), act);
    let line = mark - 1;
    for (const unit of [97, 98, 0xfffd]) {
      line = await agent.stdout.waitFor(`input key 0 ${unit} 4`, { from: line + 1 });
      line = await agent.stdout.waitFor(`input key 0 ${unit} 6`, { from: line + 1 });
    }
    // Still the current page, still in control.
    page.send({ t: "mv", x: 0.5, y: 0.5 });
    await agent.stdout.waitFor(rec.moveCentre, { from: line + 1 });
    assert.deepEqual(events.names(), ["idle", "linked", "control"]);
  });

  test("30 KB of cookies reach the page, the stream and the control channel; 100 KB gets 431", async () => {
    await spawnAgent();
    const cookie = (bytes) => Array.from({ length: Math.ceil(bytes / 40) }, (_, i) => `dev${i}=${"x".repeat(32)}`).join("; ").slice(0, bytes);
    const big = cookie(30 * 1024);

    const pageAnswer = await fetchPage("GET", "/", { Cookie: big });
    assert.equal(pageAnswer.status, 200);
    assert.match(pageAnswer.body, /<title>Tandrel agent<\/title>/);

    const first = await within(new Promise((resolve, reject) => {
      const req = http.get({ host: "127.0.0.1", port: agentPort, path: "/events", headers: { Cookie: big }, agent: false }, (res) => {
        res.setEncoding("utf8");
        res.once("data", (chunk) => {
          resolve({ status: res.statusCode, type: res.headers["content-type"], chunk });
          req.destroy();
        });
      });
      req.on("error", reject);
    }), 5_000, "the status stream");
    assert.deepEqual(first, { status: 200, type: "text/event-stream", chunk: "data: idle\n\n" });

    const ws = new WebSocket(`ws://127.0.0.1:${agentPort}/`, { origin: localOrigin, headers: { Cookie: big } });
    const greeting = await within(new Promise((resolve, reject) => {
      ws.once("message", (data) => resolve(data.toString("utf8")));
      ws.once("error", reject);
    }), 5_000, "the greeting");
    assert.equal(greeting, hello);
    ws.terminate();

    for (const path of ["/", "/events"]) {
      const refused = await fetchPage("GET", path, { Cookie: cookie(100 * 1024) });
      assert.equal(refused.status, 431, path);
      assert.equal(refused.headers.connection, "close", path);
    }
  });
});
