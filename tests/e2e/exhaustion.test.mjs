// An agent at the usual desktop limit of 1,024 descriptors, with 2,000 idle connections and
// 500 half-sent requests held against it, still answers its page and a new control channel
// within a second: the oldest idle connections make room.
//
//   bash tests/e2e/run-linux.sh tests/e2e/exhaustion.test.mjs
import { after, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";

import { agentBinary, agentPort, delay, fetchPage, openControl, startLine, within } from "./lib/agent.mjs";

let agent;
let flood;
after(() => {
  flood?.kill("SIGKILL");
  agent?.kill("SIGKILL");
});

// The other program: opens the connections, says "held", and holds them until killed. A
// process of its own, so that its work on the connections the agent drops is not counted
// in the page's time.
const floodScript = `
const net = require("net");
const held = [];
const hold = (bytes) => new Promise((resolve) => {
  const s = net.connect(${agentPort}, "127.0.0.1", () => { if (bytes) s.write(bytes); resolve(true); });
  s.on("error", () => resolve(false));
  s.on("data", () => {});
  held.push(s);
});
const made = [];
for (let i = 0; i < 2000; i++) made.push(hold(""));
for (let i = 0; i < 500; i++) made.push(hold("GET / HTTP/1.1\\r\\nHost: 127.0.0.1:47831\\r\\nX-Slow: "));
Promise.all(made).then((ok) => console.log(ok.filter(Boolean).length === 2500 ? "held" : "short"));
setInterval(() => {}, 60000);`;

test("2,000 idle and 500 half-sent connections leave the page and the channel answered within 1 s", { timeout: 60_000 }, async () => {
  agent = spawn("prlimit", ["--nofile=1024:1024", agentBinary], { stdio: ["pipe", "ignore", "pipe"] });
  let err = "";
  agent.stderr.setEncoding("utf8");
  await within(new Promise((resolve) => agent.stderr.on("data", (s) => {
    err += s;
    if (err.split("\n").some((l) => startLine.test(l))) resolve();
  })), 10_000, "start-up line");

  flood = spawn(process.execPath, ["-e", floodScript], { stdio: ["ignore", "pipe", "inherit"] });
  flood.stdout.setEncoding("utf8");
  const said = await within(new Promise((resolve) => flood.stdout.once("data", resolve)), 20_000, "the flood");
  assert.equal(said.trim(), "held", "the test could not open its connections");
  // Held, as an attacker holds them: the agent has taken in every one from its listen queue.
  const queued = () => Number(execFileSync("ss", ["-Hltn", `sport = :${agentPort}`], { encoding: "utf8" }).trim().split(/\s+/)[1]);
  const drainBy = Date.now() + 15_000;
  while (queued() > 0 && Date.now() < drainBy) await delay(50);
  assert.equal(queued(), 0, "the agent left connections in its listen queue");

  let t = Date.now();
  const res = await fetchPage("GET", "/", {}, { timeoutMs: 5_000 });
  const pageMs = Date.now() - t;
  assert.equal(res.status, 200);
  assert.match(res.body, /<html/);
  t = Date.now();
  const page = await openControl({ timeoutMs: 5_000 });
  assert.equal(await page.next(2_000), '{"t":"hello"}\n');
  const channelMs = Date.now() - t;
  assert.ok(pageMs < 1_000, `the page took ${pageMs} ms`);
  assert.ok(channelMs < 1_000, `the control channel took ${channelMs} ms`);
  // Held on: still answered.
  t = Date.now();
  assert.equal((await fetchPage("GET", "/app.css", {}, { timeoutMs: 5_000 })).status, 200);
  assert.ok(Date.now() - t < 1_000, `the second request took ${Date.now() - t} ms`);
  assert.equal(agent.exitCode, null, `the agent ended: ${err}`);
  await page.close();
});
