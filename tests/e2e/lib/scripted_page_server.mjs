// A loopback stand-in for the agent's page endpoints, so the page script can be driven
// through names the agent never sends and answers it never gives. It serves the files of
// web/ the way the build embeds them (host placeholder filled in), an "/events" stream the
// test writes to by hand, and records every request.
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { join } from "node:path";

const types = {
  "/": ["index.html", "text/html; charset=utf-8"],
  "/app.css": ["app.css", "text/css; charset=utf-8"],
  "/logo.svg": ["logo.svg", "image/svg+xml"],
  "/texts.js": ["texts.js", "text/javascript; charset=utf-8"],
};

export async function startScriptedPageServer({ webDir, host }) {
  const files = new Map();
  for (const [path, [name, type]] of Object.entries(types)) {
    const text = (await readFile(join(webDir, name), "utf8")).replaceAll("{{SERVICE_HOST}}", host);
    files.set(path, { body: text, type });
  }
  // The ways of taking over that the agent fills into the page when it serves "/".
  let takeOver = "mouse pause";

  const streams = new Set();
  let streamsOpened = 0;
  // While set, the stream is down as when the agent has gone: open streams are cut and new
  // ones refused.
  let streamsDown = false;
  // A name sent to each new stream as it opens, as the agent sends its current state.
  let firstName = null;
  const streamWaiters = [];
  const requests = [];
  // How "/stop" and "/quit" answer: a function (req, res, body) the test may replace.
  const answers = { "/stop": okEmpty, "/quit": okEmpty };

  const server = createServer((req, res) => {
    const path = new URL(req.url, "http://x").pathname;
    const chunks = [];
    req.on("data", (c) => chunks.push(c));
    req.on("end", () => {
      const body = Buffer.concat(chunks).toString("utf8");
      requests.push({ method: req.method, path, body });
      if (path === "/events" && streamsDown) {
        req.socket.destroy();
      } else if (path === "/events") {
        res.writeHead(200, { "Content-Type": "text/event-stream" });
        res.flushHeaders();
        streams.add(res);
        streamsOpened += 1;
        if (firstName !== null) res.write(frame(firstName));
        res.on("close", () => streams.delete(res));
        for (const w of streamWaiters.splice(0)) w();
      } else if (answers[path]) {
        answers[path](req, res, body);
      } else if (files.has(path)) {
        const f = files.get(path);
        res.writeHead(200, { "Content-Type": f.type });
        res.end(path === "/" ? f.body.replaceAll("{{TAKE_OVER}}", takeOver) : f.body);
      } else {
        res.writeHead(404);
        res.end();
      }
    });
  });
  const sockets = new Set();
  server.on("connection", (s) => {
    sockets.add(s);
    s.on("close", () => sockets.delete(s));
  });
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  const origin = `http://127.0.0.1:${server.address().port}`;

  return {
    origin,
    requests,
    answers,
    // How many streams have been opened so far, open or not.
    streamsOpened: () => streamsOpened,
    // Resolves once `count` streams have been opened in all (bounded).
    waitForStreams(count, timeoutMs = 5_000) {
      const wait = new Promise((resolve) => {
        const check = () => (streamsOpened >= count ? resolve() : streamWaiters.push(check));
        check();
      });
      return withTimeout(wait, timeoutMs, `no /events stream number ${count} opened`);
    },
    // Sends one state name to every open stream, framed as the agent frames it: one data
    // line per line of the text ("blocked\nsecure" is two).
    push(name) {
      for (const res of streams) res.write(frame(name));
    },
    // What "/" says works on this desktop from now on: "mouse pause", "mouse", "pause" or "".
    setTakeOver(ways) { takeOver = ways; },
    // The name each stream opened from now on gets first (null: none).
    setFirstName(name) { firstName = name; },
    // Sends one event of a named type, e.g. pushNamed("since", '{"linked":1000}').
    pushNamed(type, data) {
      for (const res of streams) res.write(`event: ${type}\ndata: ${data}\n\n`);
    },
    // Takes the stream down (true) or lets it be opened again (false).
    setStreamsDown(down) {
      streamsDown = down;
      if (down) for (const res of streams) res.socket.destroy();
    },
    async close() {
      for (const s of sockets) s.destroy();
      await new Promise((r) => server.close(r));
    },
  };
}

function frame(name) {
  return name.split("\n").map((l) => `data: ${l}\n`).join("") + "\n";
}

function okEmpty(req, res) {
  res.writeHead(200, { "Content-Length": "0" });
  res.end();
}

function withTimeout(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${what} within ${ms} ms`)), ms); }),
  ]).finally(() => clearTimeout(timer));
}
