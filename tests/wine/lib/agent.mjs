// The agent under test and its three faces: the process (started under Wine, stopped by
// pid), the control channel (a WebSocket client with an Origin header) and the local
// endpoints (plain HTTP, the status stream).
import { request } from "node:http";
import { connect } from "node:net";
import WebSocket from "ws";

import { Lines, now, sleep, start, within } from "./proc.mjs";
import { agentExe, helper, loader, wine, winPath } from "./wine.mjs";

export const port = 47831;
export const pageAddress = "http://127.0.0.1:47831/";
export const localOrigin = "http://127.0.0.1:8787";
// The start-up line: a local date and time, then the fixed words.
export const logLine = /^(?<stamp>\S.*?) Tandrel agent running at http:\/\/127\.0\.0\.1:47831\/$/;

export function portTaken(ms = 1000) {
  return new Promise((resolve) => {
    const s = connect({ host: "127.0.0.1", port });
    const done = (taken) => {
      clearTimeout(timer);
      s.destroy();
      resolve(taken);
    };
    const timer = setTimeout(() => done(false), ms);
    s.once("connect", () => done(true));
    s.once("error", () => done(false));
  });
}

// Starts the agent and waits for its start-up line (on standard error; Wine passes it on).
export async function startAgent() {
  if (await portTaken()) {
    throw new Error("127.0.0.1:47831 is in use: another agent is running (run the suite under flock the port lock (scripts/lib/port-lock.sh))");
  }
  const p = launchAgent();
  p.logLine = await p.err.wait((l) => logLine.test(l), 30_000, "the agent's start-up line").catch((e) => {
    throw new Error(`${e.message}; exited: ${JSON.stringify(p.result)}; stderr: ${p.err.all.join(" | ")}`);
  });
  return p;
}

// Starts the agent without waiting for anything. With env, it is started through envlaunch
// so that those Windows environment variables reach it (Wine sets its own otherwise); its
// standard error then arrives through envlaunch.
export function launchAgent({ args = [], env = null, cwd } = {}) {
  if (!env) return wine(agentExe, args, { cwd, name: "tandrel-agent" });
  const vars = Object.entries(env).map(([k, v]) => `${k}=${v}`);
  return start(loader, [helper("envlaunch"), ...(cwd ? ["-cwd", winPath(cwd)] : []), ...vars, "--", winPath(agentExe), ...args], {
    name: "envlaunch tandrel-agent",
  });
}

// One control-channel connection. Every message is kept in order, raw and parsed (with
// its arrival time as a non-enumerable "at", so comparisons ignore it); waitFor() and
// take() look at messages after a read position that only moves forward.
export class Channel {
  static open(origin = localOrigin, path = "/", ms = 10_000) {
    return within(
      new Promise((resolve, reject) => {
        const headers = origin === null ? {} : { Origin: origin };
        const ws = new WebSocket(`ws://127.0.0.1:${port}${path}`, { headers, perMessageDeflate: false });
        const ch = new Channel(ws);
        ws.once("open", () => resolve(ch));
        ws.once("unexpected-response", (req, res) => {
          let body = "";
          res.setEncoding("utf8");
          res.on("data", (s) => (body += s));
          res.on("end", () => {
            const e = new Error(`handshake refused: ${res.statusCode}`);
            e.status = res.statusCode;
            e.body = body;
            reject(e);
          });
        });
        ws.once("error", reject);
      }),
      ms,
      `control channel from ${origin}`,
    );
  }

  constructor(ws) {
    this.ws = ws;
    this.raw = [];
    this.msgs = [];
    this.pos = 0;
    this.lines = new Lines();
    this.closed = new Promise((resolve) => ws.once("close", (code) => resolve({ code, at: now() })));
    this.isClosed = false;
    this.closed.then(() => (this.isClosed = true));
    ws.on("message", (data, isBinary) => {
      const text = isBinary ? data.toString("latin1") : data.toString("utf8");
      this.raw.push(text);
      let v;
      try {
        v = JSON.parse(text);
      } catch {
        v = { unparsed: text };
      }
      if (v !== null && typeof v === "object") Object.defineProperty(v, "at", { value: now() });
      this.msgs.push(v);
      this.lines.push(text);
    });
    ws.on("error", () => {});
  }

  send(obj) {
    this.ws.send(typeof obj === "string" ? obj : JSON.stringify(obj));
  }

  // The next message satisfying pred after the read position; the position moves past it.
  async waitFor(pred, ms = 5000, what = "a message") {
    const from = this.pos;
    const i = await this.lines.waitIndex(
      (_, i) => pred(this.msgs[i]),
      ms,
      () => `${what} (got ${JSON.stringify(this.raw.slice(from))})`,
      from,
    );
    this.pos = i + 1;
    return this.msgs[i];
  }

  // Messages that arrived after the read position, without waiting; moves the position.
  take() {
    const got = this.msgs.slice(this.pos);
    this.pos = this.msgs.length;
    return got;
  }

  async close() {
    if (this.isClosed) return;
    this.ws.close();
    await Promise.race([this.closed, sleep(2000)]);
    if (!this.isClosed) this.ws.terminate();
    await Promise.race([this.closed, sleep(1000)]);
  }
}

// A plain HTTP request to the agent; resolves to {status, headers, body}.
export function http({ method = "GET", path = "/", headers = {}, ms = 5000 } = {}) {
  return within(
    new Promise((resolve, reject) => {
      const req = request({ host: "127.0.0.1", port, method, path, headers, agent: false }, (res) => {
        let body = "";
        res.setEncoding("utf8");
        res.on("data", (s) => (body += s));
        res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body }));
      });
      req.on("error", reject);
      req.end();
    }),
    ms,
    `${method} ${path}`,
  );
}

// The status stream "/events", as the agent's page opens it. names holds every state name
// received, with its arrival time in times.
export function openEvents(ms = 5000) {
  return within(
    new Promise((resolve, reject) => {
      const ev = { names: [], times: [], ended: false };
      const lines = new Lines();
      const req = request({ host: "127.0.0.1", port, path: "/events", agent: false }, (res) => {
        ev.status = res.statusCode;
        ev.type = res.headers["content-type"];
        let buf = "";
        res.setEncoding("utf8");
        res.on("data", (s) => {
          buf += s;
          let i;
          while ((i = buf.indexOf("\n\n")) >= 0) {
            const block = buf.slice(0, i);
            buf = buf.slice(i + 2);
            // As EventSource reads it: the data lines' values joined by "\n".
            const parts = block.split("\n");
            ev.names.push(parts.every((l) => l.startsWith("data: ")) ? parts.map((l) => l.slice(6)).join("\n") : `?${block}`);
            ev.times.push(now());
            lines.push(block);
          }
        });
        res.on("end", () => (ev.ended = true));
        res.on("error", () => (ev.ended = true));
        resolve(ev);
      });
      req.on("error", (e) => (ev.status === undefined ? reject(e) : (ev.ended = true)));
      req.end();
      // The next name at index >= from that pred accepts: {name, at, index}.
      ev.waitFor = async (pred, waitMs, what, from = 0) => {
        const p = typeof pred === "string" ? (n) => n === pred : pred;
        const i = await lines.waitIndex((_, i) => p(ev.names[i]), waitMs,
          () => `status ${what ?? JSON.stringify(pred)} (got ${JSON.stringify(ev.names.slice(from))})`, from);
        return { name: ev.names[i], at: ev.times[i], index: i };
      };
      ev.close = () => req.destroy();
    }),
    ms,
    "GET /events",
  );
}
