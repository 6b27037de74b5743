// The agent's life on Windows: its start-up line, who may open the control channel, a
// second start, the command line, the status stream, and the exit once no status page is
// open.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { Channel, http, launchAgent, localOrigin, logLine, openEvents, pageAddress, portTaken, startAgent } from "./lib/agent.mjs";
import { now, sleep, until } from "./lib/proc.mjs";
import { startScene } from "./lib/scene.mjs";
import { agentExe, cleanupWine, prepareWine, repoRoot } from "./lib/wine.mjs";

let ctx;
before(async () => {
  ctx = await prepareWine();
});
after(() => cleanupWine(ctx));

// The service's origin as compiled into the executable under test.
function serviceOrigin() {
  const cache = agentExe.replace(/[^/]+$/, "CMakeCache.txt");
  if (existsSync(cache)) {
    const m = /^TANDREL_SERVICE_ORIGIN:[A-Z]+=(\S+)/m.exec(readFileSync(cache, "utf8"));
    if (m) return m[1];
  }
  return "https://tandrel.example";
}

// The numbers of a local date and time, for comparing with the log line's prefix.
function stampMatchesNow(stamp) {
  const nums = (stamp.match(/\d+/g) ?? []).map(Number);
  const time = /(\d{1,2}):(\d{2}):(\d{2})/.exec(stamp);
  if (!time) return false;
  const d = new Date();
  const dateOk = [d.getFullYear(), d.getMonth() + 1, d.getDate()].every((n) => nums.includes(n));
  const t = new Date(d);
  t.setHours(Number(time[1]), Number(time[2]), Number(time[3]), 0);
  return dateOk && Math.abs(t - d) < 90_000;
}

const browserUrls = () => ctx.browserUrls();

describe("an agent whose status page never opens", () => {
  let agent;
  let loggedAt;
  before(async () => {
    agent = await startAgent();
    loggedAt = now();
  });
  after(() => agent?.stop());

  test("logs one start-up line: local date and time, then the page address", () => {
    const m = logLine.exec(agent.logLine);
    assert.ok(m, agent.logLine);
    assert.ok(stampMatchesNow(m.groups.stamp), `prefix "${m.groups.stamp}" is not the local date and time`);
  });

  test("opens its page through the shell's URL handler when no browser is installed", async () => {
    const urls = await until(async () => ((await browserUrls()).length ? browserUrls() : null), 15_000, "the page to be handed to the browser");
    assert.deepEqual(urls, [pageAddress]);
  });

  test("admits the control channel only from the allowed origins", async () => {
    const service = serviceOrigin();
    for (const origin of [localOrigin, "http://localhost:8787", service]) {
      const ch = await Channel.open(origin);
      await ch.waitFor(() => true, 5000, `hello for ${origin}`);
      assert.equal(ch.raw[0], '{"t":"hello"}\n', origin);
      await ch.close();
    }
    const refused = [
      null,
      "",
      "http://127.0.0.1:8787/",
      "HTTP://127.0.0.1:8787",
      "http://127.0.0.1:8788",
      "http://localhost",
      "http://127.0.0.1:47831",
      service + "/",
      service.replace(/^https:/, "http:"),
      "null",
    ];
    for (const origin of refused) {
      const e = await Channel.open(origin).then(
        () => null,
        (err) => err,
      );
      assert.ok(e, `origin ${JSON.stringify(origin)} was admitted`);
      assert.equal(e.status, 403, `origin ${JSON.stringify(origin)}: ${e.message}`);
      assert.equal(e.body, "Forbidden");
    }
  });

  test("runs a control session on any path", async () => {
    for (const path of ["/control", "/a/b/c?x=1", "/app.css"]) {
      const ch = await Channel.open(localOrigin, path);
      await ch.waitFor(() => true, 5000, `hello on ${path}`);
      assert.equal(ch.raw[0], '{"t":"hello"}\n', path);
      await ch.close();
    }
  });

  test("serves its embedded page files byte for byte, only to its own page", async () => {
    for (const [path, file, type] of [
      ["/", "index.html", "text/html; charset=utf-8"],
      ["/app.css", "app.css", "text/css; charset=utf-8"],
      ["/logo.svg", "logo.svg", "image/svg+xml"],
      ["/texts.js", "texts.js", "text/javascript; charset=utf-8"],
    ]) {
      const r = await http({ path });
      assert.equal(r.status, 200, path);
      assert.equal(r.headers["content-type"], type, path);
      // The build writes the service's host name into the files.
      const host = new URL(serviceOrigin()).hostname;
      let want = readFileSync(join(repoRoot, "web", file), "utf8").replaceAll("{{SERVICE_HOST}}", host);
      // The page is filled in when served with the ways of taking over: on Windows, both.
      if (path === "/") want = want.replace("{{TAKE_OVER}}", "mouse pause");
      assert.equal(r.body, want, `${path} differs from web/${file}`);
      assert.equal(r.headers["last-modified"], undefined);
    }
    for (const headers of [{ Host: "localhost:47831" }, { Origin: serviceOrigin() }]) {
      const r = await http({ path: "/", headers });
      assert.deepEqual([r.status, r.body], [200, ""], JSON.stringify(headers));
    }
  });

  test("exits with status 0 between 15 and 16 seconds after start", async () => {
    const r = await agent.waitExit(25_000);
    const after = (agent.endedAt - loggedAt) / 1000;
    assert.equal(r.code, 0);
    // The log line comes right after the idle task starts; allow Wine's scheduling slack.
    assert.ok(after > 14.8 && after < 17, `exited ${after.toFixed(2)} s after its start-up line`);
    assert.deepEqual(agent.err.all, [agent.logLine], "nothing but the start-up line is logged");
    assert.equal(await portTaken(), false);
  });
});

describe("an agent with its status page open", () => {
  let agent;
  let page;
  before(async () => {
    ({ agent, page } = await startScene(ctx, { hooks: false }));
  });
  after(async () => {
    page?.close();
    await agent?.stop();
  });

  test("a second start opens one more window on the running agent and exits 0", async () => {
    const before = (await browserUrls()).length;
    const ch = await Channel.open();
    let next;
    try {
      await ch.waitFor((m) => m.t === "hello");
      const second = launchAgent();
      const r = await second.waitExit(30_000);
      assert.equal(r.code, 0);
      assert.deepEqual(second.err.all.filter((l) => logLine.test(l)), [], "the second start logs nothing");
      await until(async () => (await browserUrls()).length > before, 10_000, "one more window");
      await sleep(500);
      assert.deepEqual((await browserUrls()).slice(before), [pageAddress]);

      // The running agent was not touched: its session is still there, and it serves.
      assert.equal(ch.isClosed, false);
      assert.deepEqual(ch.take(), []);
      next = await Channel.open();
      await next.waitFor((m) => m.t === "hello");
      // ...and a new page replaces the old one at once.
      await Promise.race([ch.closed, sleep(3000)]);
      assert.equal(ch.isClosed, true, "the replaced connection was dropped");
      assert.equal(agent.running, true);
    } finally {
      await ch.close();
      await next?.close();
    }
  });

  test("command-line help and errors: usage on standard error, no agent started", async () => {
    const usage = "allow Ctrl+Alt+Del from helper (run as admin, then reboot)";
    const before = (await browserUrls()).length;
    for (const [args, status] of [
      [["-h"], 0],
      [["-help"], 0],
      [["--help"], 0],
      [["-nope"], 2],
      [["-enable-sas=maybe"], 2],
    ]) {
      const p = launchAgent({ args });
      const r = await p.waitExit(30_000);
      const err = p.err.all.join("\n");
      assert.equal(r.code, status, `${args}: ${err}`);
      assert.ok(err.includes("-enable-sas") && err.includes(usage), `${args}: no usage text in ${JSON.stringify(err)}`);
      assert.ok(!p.err.all.some((l) => logLine.test(l)), `${args} started an agent`);
    }
    assert.equal((await browserUrls()).length, before, "no window was opened");
    assert.equal(agent.running, true);
  });

  test("every open page follows the state, the first event being the current state", async () => {
    let from = page.names.length;
    const ch = await Channel.open();
    await ch.waitFor((m) => m.t === "hello");
    await page.waitFor("linked", 3000, "linked", from);
    from = page.names.length;
    ch.send({ t: "enable" });
    await page.waitFor("control", 3000, "control", from);

    const second = await openEvents();
    assert.equal(second.type, "text/event-stream");
    assert.equal((await second.waitFor(() => true, 3000)).name, "control");

    from = page.names.length;
    ch.send({ t: "disable" });
    await page.waitFor("linked", 3000, "linked", from);
    await second.waitFor("linked", 3000, "linked", 1);
    await ch.close();
    await page.waitFor("idle", 3000, "idle", from + 1);
    await second.waitFor("idle", 3000, "idle", 2);
    assert.deepEqual(second.names, ["control", "linked", "idle"]);
    assert.deepEqual(page.names.slice(from), ["linked", "idle"]);
    second.close();
  });

  test("exits 15 to 16 seconds after the last page closes, not before", async () => {
    // Alive well past 16 s from start while a page is open.
    const alive = agent.startedAt + 17_000 - now();
    if (alive > 0) await sleep(alive);
    assert.equal(agent.running, true, "exited while a status page was open");
    page.close();
    const closedAt = now();
    const r = await agent.waitExit(25_000);
    const after = (agent.endedAt - closedAt) / 1000;
    assert.equal(r.code, 0);
    assert.ok(after > 14 && after < 17, `exited ${after.toFixed(2)} s after the page closed`);
  });
});
