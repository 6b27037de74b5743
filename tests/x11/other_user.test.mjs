// Another account of this machine gets nothing of the X11 agent: no greeting on the control
// channel (whatever Origin it writes), no /stop, no /quit, no status stream, also from an
// IPv6 socket or when it closes each connection as soon as it has sent its request; and its
// program listening on 47831 first, whatever it does with the connections it takes, makes a
// starting agent end with status 1, saying so, without opening that program's page. The
// same checks as the agent's own user still pass, from a dual-stack socket too. A page that
// the other account serves on port 8787 (a development origin) gets no hello in this user's
// browser, nor does one whose server has closed.
//
// Makes a local account for the run (useradd, as root) and removes it after. Runs the
// other account's clients as /usr/bin/node through runuser, with only node's own modules.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync } from "node:fs";
import http from "node:http";
import { chmod, mkdir, mkdtemp, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, afterEach, before, describe, test } from "node:test";
import { agentBinary, delay, openControl, openEvents, spawnAgent, stopAll, within } from "../e2e/lib/agent.mjs";
import { launchBrowser } from "../e2e/lib/browser.mjs";

const account = `tandrel-peer${process.pid % 100000}`;
const takenLine = "127.0.0.1:47831 is taken by a program of another user; not opening it";
const hello = '{"t":"hello"}\n';
const live = new Set();
let work;

before(async () => {
  assert.equal(process.getuid(), 0, "this suite makes a local account: run it as root");
  execFileSync("useradd", ["--no-create-home", "--shell", "/usr/sbin/nologin", account]);
  work = await mkdtemp(join(tmpdir(), "tandrel-peer-"));
  await chmod(work, 0o755);
});
afterEach(() => stopAll());
after(async () => {
  for (const p of live) {
    try { process.kill(-p.pid, "SIGKILL"); } catch { /* not a group of its own */ }
    p.kill("SIGKILL");
  }
  await stopAll();
  try { execFileSync("pkill", ["-KILL", "-u", account]); } catch { /* none left */ }
  try { execFileSync("userdel", [account]); } catch { /* already gone */ }
  if (work) await rm(work, { recursive: true, force: true });
});

// Runs a node script as the other account (or as this one); resolves with its output.
function runScript(script, { asOther = true, timeoutMs = 10_000 } = {}) {
  const [cmd, args] = asOther
    ? ["runuser", ["-u", account, "--", "/usr/bin/node", "-e", script]]
    : ["/usr/bin/node", ["-e", script]];
  const proc = spawn(cmd, args, { stdio: ["ignore", "pipe", "pipe"] });
  live.add(proc);
  let out = "";
  let err = "";
  proc.stdout.setEncoding("utf8").on("data", (s) => { out += s; });
  proc.stderr.setEncoding("utf8").on("data", (s) => { err += s; });
  return within(new Promise((resolve) => proc.once("exit", (code) => {
    live.delete(proc);
    resolve({ code, out, err });
  })), timeoutMs, `script as ${asOther ? account : "this user"}`);
}

// Sends each raw request on a connection of its own (to host, which may be an IPv4-mapped
// IPv6 address); prints, per request, the bytes that came back before the connection ended
// (or 1.5 s passed).
const probeScript = (requests, host = "127.0.0.1") => `
const net = require("net");
const asks = ${JSON.stringify(requests)};
(async () => {
  const got = [];
  for (const ask of asks) {
    got.push(await new Promise((resolve) => {
      let data = "";
      const s = net.connect(47831, ${JSON.stringify(host)}, () => s.write(ask));
      const end = (how) => { clearTimeout(t); s.destroy(); resolve({ data, how }); };
      const t = setTimeout(() => end("open"), 1500);
      s.setEncoding("latin1");
      s.on("data", (d) => { data += d; });
      s.on("end", () => end("closed"));
      s.on("error", (e) => end(e.code));
    }));
  }
  console.log(JSON.stringify(got));
})();`;

// Sends each request on a connection of its own and closes it as soon as the request is out,
// not waiting for an answer.
const sendAndCloseScript = (requests) => `
const net = require("net");
const asks = ${JSON.stringify(requests)};
(async () => {
  for (const ask of asks) {
    await new Promise((resolve) => {
      const s = net.connect(47831, "127.0.0.1", () => s.end(ask, () => { s.destroy(); resolve(); }));
      s.on("error", resolve);
    });
  }
  console.log("sent");
})();`;

const upgrade = (origin) =>
  "GET / HTTP/1.1\r\nHost: 127.0.0.1:47831\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n" +
  `Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: ${origin}\r\n\r\n`;
const post = (path) => `POST ${path} HTTP/1.1\r\nHost: 127.0.0.1:47831\r\nContent-Length: 0\r\n\r\n`;
// The same as the status page's own button sends it: a program writes any header it likes.
const pagePost = (path) => `POST ${path} HTTP/1.1\r\nHost: 127.0.0.1:47831\r\nOrigin: http://127.0.0.1:47831\r\n` +
  "Sec-Fetch-Site: same-origin\r\nContent-Length: 0\r\n\r\n";
const get = (path) => `GET ${path} HTTP/1.1\r\nHost: 127.0.0.1:47831\r\n\r\n`;

describe("another user of this machine", () => {
  test("gets no hello, cannot stop or quit, reads no status; the agent's own user still can", async () => {
    const agent = await spawnAgent();
    const events = await openEvents();
    await events.waitFor("idle");
    const page = await openControl();
    assert.equal(await page.next(), hello);
    page.send({ t: "enable" });
    await events.waitFor("control");

    const asks = [upgrade("http://127.0.0.1:8787"), upgrade("http://localhost:8787"),
                  post("/stop"), post("/quit"), pagePost("/stop"), pagePost("/quit"), get("/events"), get("/")];
    const other = await runScript(probeScript(asks));
    assert.equal(other.code, 0, other.err);
    const answers = JSON.parse(other.out);
    answers.forEach((a, i) => {
      assert.equal(a.data, "", `request ${i} was answered: ${JSON.stringify(a.data.slice(0, 80))}`);
      assert.notEqual(a.how, "open", `request ${i}: the connection was left open`);
    });
    // Nothing changed: the page keeps its channel and control, the agent runs on.
    await delay(400);  // "/quit" would have ended the agent by now
    assert.ok(agent.running, "the other user's /quit ended the agent");
    const names = events.names();
    assert.deepEqual(names.slice(names.indexOf("control")), ["control"], `states: ${JSON.stringify(names)}`);
    assert.deepEqual(page.unread(), [], "the page was told something");

    // The same from an IPv6 socket, to the IPv4-mapped address.
    const mapped = JSON.parse((await runScript(probeScript([get("/"), pagePost("/stop")], "::ffff:127.0.0.1"))).out);
    mapped.forEach((a, i) => assert.equal(a.data, "", `mapped request ${i} was answered`));

    // Requests whose connection is closed as soon as they are sent, taken in by the agent only
    // after the close (it is stopped meanwhile; the kernel completes the connections): each
    // client's socket is then a time-wait entry, which the kernel lists with uid 0. A root
    // agent that took that for its own carried them out.
    process.kill(agent.pid, "SIGSTOP");
    let closing;
    try {
      closing = await runScript(sendAndCloseScript([...Array(10).fill(pagePost("/stop")), ...Array(10).fill(pagePost("/quit"))]));
    } finally {
      process.kill(agent.pid, "SIGCONT");
    }
    assert.equal(closing.out.trim(), "sent", closing.err);
    await delay(400);
    assert.ok(agent.running, "a /quit sent and closed at once ended the agent");
    const after = events.names();
    assert.deepEqual(after.slice(after.lastIndexOf("control")), ["control"], `states: ${JSON.stringify(after)}`);
    assert.deepEqual(page.unread(), [], "the page was told something");

    // The agent's own user, with the same requests: served, also from a dual-stack socket.
    const mine = JSON.parse((await runScript(probeScript([get("/"), upgrade("http://127.0.0.1:8787")]),
                                            { asOther: false })).out);
    assert.match(mine[0].data, /^HTTP\/1\.1 200 OK\r\n/);
    assert.match(mine[1].data, /^HTTP\/1\.1 101 /);
    await events.waitFor("linked");
    const mineMapped = JSON.parse((await runScript(probeScript([get("/")], "::ffff:127.0.0.1"), { asOther: false })).out);
    assert.match(mineMapped[0].data, /^HTTP\/1\.1 200 OK\r\n/, "the agent's user's dual-stack client");
  });

  test("a flood of its IPv6-mapped and reset connections, while it holds 5,000 sockets, leaves the agent's own user served within 1 s", async (t) => {
    await spawnAgent();
    // Each of 128 loops connects to the IPv4-mapped address, resets every other connection at
    // once, and connects again as soon as one ends; prints how many connections it made.
    const flood = `
const net = require("net");
const end = Date.now() + 5000;
let made = 0;
function one(reset) {
  if (Date.now() > end) return;
  const s = net.connect(47831, "::ffff:127.0.0.1", () => { ++made; if (reset) s.resetAndDestroy(); });
  s.on("error", () => {});
  s.on("close", () => one(reset));
}
for (let i = 0; i < 128; ++i) one(i % 2 === 0);
setTimeout(() => { console.log(made); process.exit(0); }, 5500);`;
    // And it holds 5,000 sockets, which would make any reading of the whole socket table slow.
    const hold = `
const net = require("net");
let up = 0;
for (let i = 0; i < 5000; ++i) net.createServer().listen(0, "127.0.0.1", () => { if (++up === 5000) console.log("held"); });
setTimeout(() => process.exit(0), 9000);`;
    const holder = spawn("runuser", ["-u", account, "--", "/usr/bin/node", "-e", hold], { stdio: ["ignore", "pipe", "pipe"] });
    live.add(holder);
    await within(new Promise((r) => holder.stdout.once("data", r)), 5_000, "the 5,000 sockets");
    const floods = [runScript(flood), runScript(flood), runScript(flood)];
    await delay(500);
    // How long it took, or why it failed.
    const timed = async (what, work) => {
      const t0 = performance.now();
      try {
        await within(work(), 5_000, `${what} during the flood`);
      } catch (e) {
        return `${what}: ${e.message}`;
      }
      return performance.now() - t0;
    };
    const getRoot = () => new Promise((resolve, reject) => {
      http.get({ host: "127.0.0.1", port: 47831, path: "/", agent: false }, (res) => {
        res.resume();
        res.on("end", () => (res.statusCode === 200 ? resolve() : reject(new Error(`GET / gave ${res.statusCode}`))));
      }).on("error", reject);
    });
    const greeted = async () => {
      const page = await openControl();
      try {
        assert.equal(await page.next(), hello);
      } finally {
        await page.close();
      }
    };
    const mappedGet = async () => {
      const [a] = JSON.parse((await runScript(probeScript([get("/")], "::ffff:127.0.0.1"), { asOther: false })).out);
      assert.match(a.data, /^HTTP\/1\.1 200 OK\r\n/, "the agent's user's dual-stack client");
    };
    const took = [];
    for (let i = 0; i < 4; ++i) {
      took.push(await timed("GET /", getRoot), await timed("a new control channel's hello", greeted));
      await delay(200);
    }
    const made = (await Promise.all(floods)).map((r) => Number(r.out.trim()));
    holder.kill("SIGKILL");
    t.diagnostic(`flood connections ${made}; GET / and hello took ${took.map((x) => (typeof x === "number" ? x.toFixed(1) : x))} ms`);
    assert.ok(took.every((x) => typeof x === "number" && x < 1_000), JSON.stringify(took));
    // The flood was one: thousands of connections, while the user was served.
    for (const n of made) assert.ok(n > 1000, `the flood made only ${made} connections`);
    await mappedGet();
  });

  // A listener on the port before the agent starts: only the agent's own user's is
  // taken for a running agent and gets its page opened.
  const listeners = [
    { owner: "another user", asOther: true, code: 1, opened: false },
    // Its closed connections are time-wait entries, which the kernel lists with uid 0.
    { owner: "another user, closing every connection within 5 ms", asOther: true, closeMs: 5, code: 1, opened: false },
    { owner: "the agent's user", asOther: false, code: 0, opened: true },
  ];
  for (const l of listeners) {
    test(`a listener of ${l.owner} on 47831: exit ${l.code}, page ${l.opened ? "opened" : "not opened"}`, async () => {
      assert.ok(existsSync(agentBinary), `no agent at ${agentBinary}`);
      // It takes connections in and keeps them, as a running program would, or closes each.
      const take = l.closeMs ? `(c) => setTimeout(() => c.destroy(), ${l.closeMs})` : "(c) => kept.push(c)";
      const holder = spawn(l.asOther ? "runuser" : "/usr/bin/node",
        [...(l.asOther ? ["-u", account, "--", "/usr/bin/node"] : []), "-e",
         `const kept = []; require("net").createServer(${take}).listen(47831, "127.0.0.1", () => console.log("ready"));
          setTimeout(() => {}, 60000);`], { stdio: ["ignore", "pipe", "pipe"], detached: true });
      const stopHolder = () => { try { process.kill(-holder.pid, "SIGKILL"); } catch { /* gone */ } };
      live.add(holder);
      await within(new Promise((r) => holder.stdout.once("data", r)), 5_000, "the listener");

      // A browser of the test's own records what it was asked to open.
      const tag = listeners.indexOf(l);
      const bin = join(work, `bin-${tag}`);
      await mkdir(bin);
      const opened = join(work, `opened-${tag}`);
      await writeFile(join(bin, "google-chrome"), `#!/bin/sh\nprintf '%s\\n' "$@" > '${opened}'\n`);
      await chmod(join(bin, "google-chrome"), 0o755);
      const proc = spawn(agentBinary, [], { env: { ...process.env, PATH: bin }, stdio: ["ignore", "ignore", "pipe"] });
      live.add(proc);
      let stderr = "";
      proc.stderr.setEncoding("utf8").on("data", (s) => { stderr += s; });
      const code = await within(new Promise((r) => proc.once("exit", r)), 8_000, "the agent's exit");
      live.delete(proc);
      await delay(500);  // a browser started on the way out would have written by now
      stopHolder();
      assert.equal(code, l.code, stderr);
      if (l.opened) {
        assert.ok(existsSync(opened), "the running agent's page was not opened");
        assert.equal(stderr, "");
      } else {
        assert.ok(!existsSync(opened), "the other user's page was opened");
        const lines = stderr.split("\n").filter((x) => x !== "");
        assert.equal(lines.length, 1, stderr);
        assert.match(lines[0], new RegExp(`^\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} ${takenLine.replace(/\./g, "\\.")}$`));
      }
    });
  }
});

// A page served on port 8787 (a development origin) speaks for the agent's user only while
// that user's program serves the port: another user's page, framed or not, gets no hello,
// nor does a page whose server has closed since. The browser is the user's own.
describe("a browser's page from port 8787", () => {
  let browser;
  before(async () => { browser = await launchBrowser(); });
  after(async () => { await browser?.close(); });

  // Serves one small page on 8787 until killed; with closeAfterOne, stops listening once
  // it has served it. Prints "ready", then "closed".
  const pageServerScript = (closeAfterOne) => `
const server = require("http").createServer((req, res) => {
  res.writeHead(200, { "Content-Type": "text/html" });
  res.end("<!doctype html><title>page</title>");
  // Listening stops at once; the browser may keep its connection a while.
  if (${closeAfterOne}) { server.close(); console.log("closed"); }
});
server.listen(8787, "127.0.0.1", () => console.log("ready"));`;

  // Opens the control channel from the page's own script: the first message, or why none.
  const firstMessage = () => new Promise((resolve) => {
    const ws = new WebSocket("ws://127.0.0.1:47831/");
    const t = setTimeout(() => resolve("no answer"), 3000);
    ws.onmessage = (e) => { clearTimeout(t); resolve(e.data); ws.close(); };
    ws.onerror = () => { clearTimeout(t); resolve("refused"); };
  });

  const cases = [
    { who: "another user's page, framed", asOther: true, host: "127.0.0.1", framed: true, hello: false },
    { who: "another user's page on localhost", asOther: true, host: "localhost", hello: false },
    { who: "a page whose server has closed", asOther: true, host: "127.0.0.1", closed: true, hello: false },
    { who: "the user's own page, framed", asOther: false, host: "127.0.0.1", framed: true, hello: true },
    { who: "the user's own page on localhost", asOther: false, host: "localhost", hello: true },
  ];
  for (const c of cases) {
    test(`${c.who}: ${c.hello ? "a hello" : "no hello"}`, async () => {
      await spawnAgent();
      const server = spawn(c.asOther ? "runuser" : "/usr/bin/node",
        [...(c.asOther ? ["-u", account, "--", "/usr/bin/node"] : []), "-e", pageServerScript(!!c.closed)],
        { stdio: ["ignore", "pipe", "pipe"], detached: true });
      live.add(server);
      let out = "";
      server.stdout.setEncoding("utf8").on("data", (s) => { out += s; });
      const said = (line) => within((async () => { while (!out.split("\n").includes(line)) await delay(20); })(),
        5_000, `the page server's "${line}"`);
      try {
        await said("ready");
        const url = `http://${c.host}:8787/`;
        const page = await browser.context.newPage();
        let frame = page.mainFrame();
        if (c.framed) {
          await page.setContent(`<iframe src="${url}"></iframe>`);
          frame = await within((async () => {
            for (;;) {
              const f = page.frames().find((x) => x.url() === url);
              if (f) return f;
              await delay(20);
            }
          })(), 5_000, "the frame");
          await frame.waitForLoadState();
        } else {
          await page.goto(url);
        }
        if (c.closed) await said("closed");
        const got = await frame.evaluate(firstMessage);
        await page.close();
        assert.equal(got, c.hello ? hello : "refused");
      } finally {
        try { process.kill(-server.pid, "SIGKILL"); } catch { /* gone */ }
        live.delete(server);
      }
    });
  }
});
