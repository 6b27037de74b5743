// The Linux agent as a process, and clients for its three faces: the control channel, the
// status stream and the page's plain HTTP endpoints.
//
// The agent's port is fixed, so whoever uses spawnAgent must hold the port lock (scripts/lib/port-lock.sh)
// (tests/e2e/run-linux.sh takes it). Every process started here is stopped by its pid:
// call stopAll() in an after() hook; a process left running when node exits is killed too.
import { spawn } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import http from "node:http";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import WebSocket from "ws";

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");
export const agentBinary = resolve(repoRoot, process.env.TANDREL_AGENT ?? "build/linux/tandrel-agent-sim");
export const agentPort = 47831;
export const pageAddress = `http://127.0.0.1:${agentPort}/`;
export const pageOrigin = `http://127.0.0.1:${agentPort}`;
export const localOrigin = "http://127.0.0.1:8787";

// "2024/05/01 12:34:56 Tandrel agent running at http://127.0.0.1:47831/"
export const startLine = /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} Tandrel agent running at http:\/\/127\.0\.0\.1:47831\/$/;

// The service origin the agent was built with, from the build's cache beside the binary.
export function serviceOrigin() {
  if (process.env.TANDREL_SERVICE_ORIGIN) return process.env.TANDREL_SERVICE_ORIGIN;
  const cache = join(dirname(agentBinary), "CMakeCache.txt");
  if (existsSync(cache)) {
    const m = /^TANDREL_SERVICE_ORIGIN:[A-Z]+=(\S+)$/m.exec(readFileSync(cache, "utf8"));
    if (m) return m[1];
  }
  return "https://tandrel.example";
}

// Rejects after ms unless the promise settles first.
export function within(promise, ms, what) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`no ${what} within ${ms} ms`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

export const delay = (ms) => new Promise((r) => setTimeout(r, ms));

// Lines of one output stream, with a bounded wait for the next one that matches.
class lines {
  constructor(name) {
    this.name = name;
    this.all = [];
    this.partial = "";
    this.waiters = new Set();
  }
  feed(text) {
    this.partial += text;
    const parts = this.partial.split("\n");
    this.partial = parts.pop();
    this.all.push(...parts);
    for (const w of [...this.waiters]) w();
  }
  // Resolves with the index of the first line at or after `from` that matches (a RegExp
  // or an exact string).
  waitFor(match, { from = 0, timeoutMs = 5_000 } = {}) {
    const test = (l) => (match instanceof RegExp ? match.test(l) : l === match);
    return new Promise((resolve, reject) => {
      const check = () => {
        const i = this.all.findIndex((l, k) => k >= from && test(l));
        if (i < 0) return false;
        done();
        resolve(i);
        return true;
      };
      const timer = setTimeout(() => {
        done();
        reject(new Error(`no ${this.name} line ${match} within ${timeoutMs} ms; got:\n${this.all.slice(from).join("\n")}`));
      }, timeoutMs);
      const done = () => { clearTimeout(timer); this.waiters.delete(check); };
      if (!check()) this.waiters.add(check);
    });
  }
}

const live = new Set();

function killLive() {
  for (const p of live) {
    try { process.kill(p.pid, "SIGKILL"); } catch { /* already gone */ }
  }
}
process.on("exit", killLive);
// A run stopped from outside (a time-out, Ctrl+C) must not leave an agent on the port.
for (const signal of ["SIGTERM", "SIGINT"]) {
  process.once(signal, () => {
    killLive();
    process.exit(128 + (signal === "SIGTERM" ? 15 : 2));
  });
}

// Starts the agent with a pipe on its standard input (the simulated desktop's controls).
// With ready, waits for the start-up line; otherwise returns at once.
// detached: the agent leads a process group of its own, which a test may signal whole.
export async function spawnAgent({ args = [], ready = true, readyTimeoutMs = 10_000, detached = false } = {}) {
  if (!existsSync(agentBinary)) throw new Error(`no agent at ${agentBinary}: build it first`);
  const startedAt = Date.now();
  const proc = spawn(agentBinary, args, { stdio: ["pipe", "pipe", "pipe"], detached });
  live.add(proc);
  const out = new lines("stdout");
  const err = new lines("stderr");
  proc.stdout.setEncoding("utf8").on("data", (s) => out.feed(s));
  proc.stderr.setEncoding("utf8").on("data", (s) => err.feed(s));
  proc.stdin.on("error", () => {});  // writing to an agent that just ended is no failure
  let running = true;
  const exited = new Promise((resolve) => {
    proc.once("exit", (code, signal) => {
      running = false;
      live.delete(proc);
      resolve({ code, signal, at: Date.now() });
    });
  });
  const spawnError = new Promise((_, reject) => proc.once("error", reject));

  let marks = 0;
  let marked = 0;  // the stdout line of the last mark seen: the next one comes after it
  const agent = {
    pid: proc.pid,
    startedAt,
    stdout: out,
    stderr: err,
    exited,
    get running() { return running; },
    // One line for the simulated desktop: "cursor X Y", "pause 1", "echo on", ... Resolves
    // (true) once the agent has applied it, so that what the test sends next finds the
    // desktop in that state; false if the agent did not say so within 5 s. Never rejects.
    input(line) {
      const token = ++marks;
      proc.stdin.write(`${line}\nmark ${token}\n`);
      return out.waitFor(`mark ${token}`, { from: marked, timeoutMs: 5_000 }).then((i) => {
        marked = Math.max(marked, i);
        return true;
      }, () => false);
    },
    waitExit(timeoutMs) { return within(exited, timeoutMs, `exit of agent ${proc.pid}`); },
    async stop() {
      if (!running) return exited;
      proc.kill("SIGTERM");
      const soft = await Promise.race([exited, delay(2_000).then(() => null)]);
      if (soft) return soft;
      if (running) proc.kill("SIGKILL");
      return exited;
    },
  };
  if (ready) {
    try {
      await within(Promise.race([err.waitFor(startLine, { timeoutMs: readyTimeoutMs }), spawnError,
        exited.then((e) => { throw new Error(`agent ended (code ${e.code}, signal ${e.signal}) before it was ready:\n${err.all.join("\n")}`); })]),
        readyTimeoutMs + 500, "start-up line");
    } catch (e) {
      await agent.stop();
      throw e;
    }
  }
  return agent;
}

export async function stopAll() {
  await Promise.all([...live].map((p) => {
    const gone = new Promise((r) => p.once("exit", r));
    p.kill("SIGKILL");
    return gone;
  }));
}

// The service page's end of the control channel. Messages are kept as raw text, so tests
// can hold the agent to its exact bytes.
export async function openControl({ origin = localOrigin, path = "/", timeoutMs = 5_000 } = {}) {
  const ws = new WebSocket(`ws://127.0.0.1:${agentPort}${path}`, origin === null ? {} : { origin });
  ws.on("error", () => {});  // failures show as a refused open or as the close below
  const inbox = [];
  const seen = [];
  let wake = () => {};
  ws.on("message", (data, isBinary) => {
    const m = { text: data.toString("utf8"), binary: isBinary, at: Date.now() };
    inbox.push(m);
    seen.push(m);
    wake();
  });
  const closed = new Promise((resolve) => ws.once("close", (code) => { resolve({ code, at: Date.now() }); wake(); }));
  await within(new Promise((resolve, reject) => {
    ws.once("open", resolve);
    ws.once("error", reject);
    ws.once("unexpected-response", (req, res) => {
      res.resume();
      req.destroy();
      reject(new Error(`handshake answered ${res.statusCode}`));
    });
  }), timeoutMs, "WebSocket handshake");
  let isClosed = false;
  closed.then(() => { isClosed = true; });

  return {
    ws,
    closed,
    // Every message received so far, oldest first.
    seen,
    // The next unread message's raw text.
    async next(timeoutMs = 5_000) {
      const deadline = Date.now() + timeoutMs;
      while (inbox.length === 0) {
        const left = deadline - Date.now();
        if (isClosed) throw new Error("control channel closed while waiting for a message");
        if (left <= 0) throw new Error(`no control message within ${timeoutMs} ms`);
        await new Promise((r) => {
          const t = setTimeout(r, left);
          wake = () => { clearTimeout(t); r(); };
        });
      }
      return inbox.shift().text;
    },
    unread: () => inbox.map((m) => m.text),
    send(value) { ws.send(typeof value === "string" ? value : JSON.stringify(value)); },
    // Drops the TCP connection without a close frame.
    drop() { ws.terminate(); },
    async close(timeoutMs = 2_000) {
      if (isClosed) return;
      ws.close();
      const t = setTimeout(() => ws.terminate(), timeoutMs);
      await closed;
      clearTimeout(t);
    },
  };
}

// A status stream and a service page with control on, as most scenes begin.
export async function openControlled(options = {}) {
  const events = await openEvents();
  const page = await openControl(options);
  const hello = await page.next();
  if (hello !== '{"t":"hello"}\n') throw new Error(`the page was greeted with ${JSON.stringify(hello)}`);
  page.send({ t: "enable" });
  await events.waitFor("control");
  return { events, page };
}

// A status stream on "/events": the names in arrival order, with their times.
export async function openEvents({ timeoutMs = 5_000 } = {}) {
  const events = [];
  let body = "";
  let wake = () => {};
  const req = http.get({ host: "127.0.0.1", port: agentPort, path: "/events", agent: false });
  const res = await within(new Promise((resolve, reject) => {
    req.once("response", resolve);
    req.once("error", reject);
  }), timeoutMs, "status stream answer");
  const ended = new Promise((resolve) => {
    res.once("close", resolve);
    req.once("error", resolve);
  });
  res.setEncoding("utf8");
  res.on("data", (s) => {
    body += s;
    let end;
    while ((end = body.indexOf("\n\n")) >= 0) {
      const block = body.slice(0, end);
      body = body.slice(end + 2);
      // As EventSource reads it: the data lines' values joined by "\n".
      const lines = block.split("\n");
      const name = lines.every((l) => l.startsWith("data: ")) ? lines.map((l) => l.slice(6)).join("\n") : `?${block}`;
      events.push({ name, raw: block + "\n\n", at: Date.now() });
    }
    wake();
  });
  return {
    res,
    events,
    names: () => events.map((e) => e.name),
    // Resolves with the first event named `name` at index `from` or later.
    async waitFor(name, { from = 0, timeoutMs: limit = 5_000 } = {}) {
      const deadline = Date.now() + limit;
      for (;;) {
        const i = events.findIndex((e, k) => k >= from && e.name === name);
        if (i >= 0) return { index: i, ...events[i] };
        const left = deadline - Date.now();
        if (left <= 0) throw new Error(`no "${name}" event within ${limit} ms; got ${JSON.stringify(this.names())}`);
        await new Promise((r) => {
          const t = setTimeout(r, left);
          wake = () => { clearTimeout(t); r(); };
        });
      }
    },
    async close() {
      req.destroy();
      await within(ended, 2_000, "end of the status stream");
      return Date.now();
    },
  };
}

// One plain HTTP request on a connection of its own; resolves with status, headers, body.
export function fetchPage(method, path, headers = {}, { timeoutMs = 5_000 } = {}) {
  return within(new Promise((resolve, reject) => {
    const req = http.request({ host: "127.0.0.1", port: agentPort, method, path, headers, agent: false }, (res) => {
      let body = "";
      res.setEncoding("utf8");
      res.on("data", (s) => { body += s; });
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body, at: Date.now() }));
      res.on("error", reject);
    });
    req.on("error", reject);
    req.end();
  }), timeoutMs, `answer to ${method} ${path}`);
}
