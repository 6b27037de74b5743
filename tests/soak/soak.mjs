// Soak and fault test of the Linux agent as a process on 127.0.0.1:47831 (the caller
// holds the port lock (scripts/lib/port-lock.sh)). Loopback only; every loop is bounded in count and time.
//
// 1. Churn: 10,000 control connections, each enabled and sent commands that press keys
//    and buttons, then replaced by the next connection, closed by the page or dropped
//    without a close, with commands still in flight; 1,000 status streams opened and
//    dropped among them. Afterwards the state is "idle", every key and button the agent
//    pressed has been released (the simulated desktop echoes every input record), and
//    the agent's descriptors and resident memory are back near where they were.
// 2. Faults: protocol violations, each on a connection of its own, while a status
//    stream and a page poller stay connected and the poller keeps getting answers; a
//    stalled handshake and a silent connection stay for their 10 s to send a request,
//    and no longer.
import { spawn } from "node:child_process";
import { readdirSync, readFileSync, existsSync } from "node:fs";
import { connect } from "node:net";
import { resolve, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import WebSocket from "ws";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const agentPath = resolve(root, process.env.TANDREL_AGENT ?? "build/linux/tandrel-agent-sim");
const HOST = "127.0.0.1";
const PORT = 47831;
const ORIGIN = "http://127.0.0.1:8787";
const CYCLES = Number(process.env.SOAK_CYCLES ?? 10_000);
const STREAMS = Number(process.env.SOAK_STREAMS ?? 1_000);
const WARMUP = 300;
const DEADLINE = Date.now() + Number(process.env.SOAK_SECONDS ?? 210) * 1000;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const log = (...a) => console.log("soak:", ...a);
let failures = 0;
let checks = 0;
function check(ok, what) {
  checks++;
  if (ok) {
    console.log(`ok - ${what}`);
  } else {
    failures++;
    console.log(`not ok - ${what}`);
  }
  return ok;
}
function inTime() {
  if (Date.now() > DEADLINE) throw new Error("time limit reached");
}
function within(promise, ms, what) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`${what}: not within ${ms} ms`)), ms); }),
  ]).finally(() => clearTimeout(timer));
}

// ---- the agent process ----------------------------------------------------------------

// What the simulated desktop echoes: "input key VK SCAN FLAGS", "input mouse DX DY DATA FLAGS".
const desk = {
  keys: new Set(), buttons: new Set(), records: 0, keyDowns: 0, buttonDowns: 0, partial: "",
  line(l) {
    const f = l.split(" ");
    if (f[0] !== "input") return;
    this.records++;
    if (f[1] === "key") {
      const [vk, scan, flags] = f.slice(2).map(Number);
      const id = flags & 4 ? `u${scan}` : `k${vk}/${flags & 1}`;
      if (flags & 2) this.keys.delete(id);
      else { this.keys.add(id); this.keyDowns++; }
    } else if (f[1] === "mouse") {
      const flags = Number(f[5]);
      for (const [down, up] of [[0x2, 0x4], [0x8, 0x10], [0x20, 0x40]]) {
        if (flags & down) { this.buttons.add(down); this.buttonDowns++; }
        if (flags & up) this.buttons.delete(down);
      }
    }
  },
  feed(chunk) {
    const lines = (this.partial + chunk).split("\n");
    this.partial = lines.pop();
    for (const l of lines) this.line(l);
  },
  held() { return [...this.keys, ...[...this.buttons].map((b) => `button ${b}`)]; },
};

function portTaken() {
  return new Promise((r) => {
    const s = connect({ host: HOST, port: PORT });
    s.once("connect", () => { s.destroy(); r(true); });
    s.once("error", () => r(false));
  });
}

async function startAgent() {
  if (!existsSync(agentPath)) throw new Error(`no agent at ${agentPath}`);
  if (await portTaken()) throw new Error("127.0.0.1:47831 is taken: another agent is running");
  const proc = spawn(agentPath, [], { stdio: ["pipe", "pipe", "pipe"] });
  proc.stdin.on("error", () => {});
  proc.stdout.setEncoding("utf8").on("data", (s) => desk.feed(s));
  let err = "";
  const exited = new Promise((r) => proc.once("exit", (code, signal) => r({ code, signal })));
  exited.then(({ code, signal }) => log(`agent exited: code ${code}, signal ${signal}; stderr: ${err.trim()}`));
  await within(new Promise((ok, bad) => {
    proc.stderr.setEncoding("utf8").on("data", (s) => {
      err += s;
      if (/Tandrel agent running at http:\/\/127\.0\.0\.1:47831\//.test(err)) ok();
    });
    exited.then((e) => bad(new Error(`agent exited at start: ${JSON.stringify(e)} ${err}`)));
  }), 10_000, "agent start");
  return { proc, pid: proc.pid, exited, running: () => proc.exitCode === null && proc.signalCode === null };
}

const fdCount = (pid) => readdirSync(`/proc/${pid}/fd`).length;
function rssKb(pid) {
  const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
  return m ? Number(m[1]) : NaN;
}

// ---- clients --------------------------------------------------------------------------

// A status stream as the agent's own page opens it; events lists the state names received.
function openEvents() {
  return new Promise((ok, bad) => {
    const s = connect({ host: HOST, port: PORT });
    const st = { socket: s, events: [], raw: "", closed: false, waiters: [] };
    s.setEncoding("latin1");
    s.on("data", (d) => {
      st.raw += d;
      for (const m of d.matchAll(/data: (\w+)\n\n/g)) st.events.push(m[1]);
      for (const w of st.waiters.splice(0)) w();
    });
    s.on("close", () => { st.closed = true; for (const w of st.waiters.splice(0)) w(); });
    s.once("error", bad);
    s.once("connect", () => {
      s.write(`GET /events HTTP/1.1\r\nHost: 127.0.0.1:47831\r\n\r\n`);
      ok(st);
    });
  });
}
async function nextEvent(st, ms = 2_000) {
  const end = Date.now() + ms;
  while (st.events.length === 0) {
    if (st.closed || Date.now() > end) throw new Error("no status event");
    await new Promise((r) => { st.waiters.push(r); setTimeout(r, 50); });
  }
  return st.events.shift();
}
async function firstEvent() {
  const st = await openEvents();
  try { return await nextEvent(st); } finally { st.socket.destroy(); }
}

// A control connection through npm ws; messages collects the parsed replies.
function openControl() {
  const ws = new WebSocket(`ws://${HOST}:${PORT}/`, { origin: ORIGIN, perMessageDeflate: false });
  const c = { ws, messages: [], closed: false, waiters: [] };
  ws.on("message", (d) => { c.messages.push(JSON.parse(d.toString())); for (const w of c.waiters.splice(0)) w(); });
  c.done = new Promise((r) => ws.once("close", () => { c.closed = true; r(); }));
  ws.on("error", () => {});
  c.open = new Promise((ok, bad) => { ws.once("open", ok); ws.once("error", bad); ws.once("unexpected-response", () => bad(new Error("refused"))); });
  return c;
}
async function nextMessage(c, pred, ms = 2_000) {
  const end = Date.now() + ms;
  for (;;) {
    const i = c.messages.findIndex(pred);
    if (i >= 0) return c.messages.splice(0, i + 1).pop();
    if (c.closed || Date.now() > end) throw new Error(`no matching message (got ${JSON.stringify(c.messages)})`);
    await new Promise((r) => { c.waiters.push(r); setTimeout(r, 50); });
  }
}
const send = (c, v) => c.ws.send(JSON.stringify(v));

// Commands that leave keys and buttons down on the desktop until control stops.
function pressThings(c, i) {
  send(c, { t: "enable" });
  send(c, { t: "key", code: ["ShiftLeft", "KeyA", "ControlRight", "ArrowUp"][i % 4], down: true });
  send(c, { t: "btn", x: (i % 97) / 97, y: 0.5, b: i % 3, down: true });
  send(c, { t: "mv", x: 0.25 + (i % 50) / 100, y: 0.4 });
  send(c, { t: "text", s: "ok" });
  send(c, { t: "key", code: "AltLeft", down: true });
  send(c, { t: "wheel", dx: 0, dy: -120 });
}

// An agent page request, answered in full; resolves with the status.
function pageRequest(socket) {
  return new Promise((ok) => {
    let buf = "";
    const onData = (d) => {
      buf += d;
      const head = buf.indexOf("\r\n\r\n");
      if (head < 0) return;
      const len = Number(/content-length: (\d+)/i.exec(buf.slice(0, head))?.[1] ?? 0);
      if (buf.length < head + 4 + len) return;
      socket.off("data", onData);
      ok(Number(buf.slice(9, 12)));
    };
    socket.on("data", onData);
    socket.write("GET / HTTP/1.1\r\nHost: 127.0.0.1:47831\r\n\r\n");
  });
}

// Keeps asking for the page on one keep-alive connection; records the longest wait
// between two answers and any answer that is not 200.
function startPoller() {
  const p = { answers: 0, bad: 0, maxGapMs: 0, stop: false };
  p.done = (async () => {
    const s = connect({ host: HOST, port: PORT });
    s.setEncoding("latin1");
    s.on("error", () => {});  // a lost connection shows as a missing answer
    await within(new Promise((r) => s.once("connect", r)), 2_000, "poller connect");
    let last = Date.now();
    while (!p.stop && Date.now() < DEADLINE) {
      const status = await within(pageRequest(s), 2_000, "page answer");
      const now = Date.now();
      p.maxGapMs = Math.max(p.maxGapMs, now - last);
      last = now;
      p.answers++;
      if (status !== 200) p.bad++;
      await sleep(5);
    }
    s.destroy();
  })();
  return p;
}

// ---- raw WebSocket frames -------------------------------------------------------------

function frame(opcode, payload, { fin = true, mask = true, rsv = 0, length } = {}) {
  const data = Buffer.from(payload);
  const n = length ?? data.length;
  let head;
  if (n < 126) head = Buffer.from([(fin ? 0x80 : 0) | rsv | opcode, (mask ? 0x80 : 0) | n]);
  else if (n < 65536) { head = Buffer.alloc(4); head[0] = (fin ? 0x80 : 0) | rsv | opcode; head[1] = (mask ? 0x80 : 0) | 126; head.writeUInt16BE(n, 2); }
  else { head = Buffer.alloc(10); head[0] = (fin ? 0x80 : 0) | rsv | opcode; head[1] = (mask ? 0x80 : 0) | 127; head.writeBigUInt64BE(BigInt(n), 2); }
  if (!mask) return Buffer.concat([head, data]);
  const key = Buffer.from([0x5a, 0x13, 0xc7, 0x88]);
  const body = Buffer.from(data);
  for (let i = 0; i < body.length; i++) body[i] ^= key[i % 4];
  return Buffer.concat([head, key, body]);
}
const text = (s) => frame(1, Buffer.from(s));

const handshake = "GET / HTTP/1.1\r\nHost: 127.0.0.1:47831\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n" +
  "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nOrigin: " + ORIGIN + "\r\n\r\n";

// A control connection on a raw socket, handshake done and greeting read.
async function rawControl() {
  const s = connect({ host: HOST, port: PORT });
  const st = { socket: s, data: Buffer.alloc(0), ended: false };
  st.gone = new Promise((r) => s.once("close", () => { st.ended = true; r(); }));
  s.on("data", (d) => { st.data = Buffer.concat([st.data, d]); });
  s.on("error", () => {});
  await within(new Promise((r) => s.once("connect", r)), 2_000, "connect");
  s.write(handshake);
  const hello = Buffer.from('{"t":"hello"}\n');
  const end = Date.now() + 2_000;
  while (st.data.indexOf(hello) < 0) {
    if (st.ended || Date.now() > end) throw new Error("no greeting on a raw control connection");
    await sleep(5);
  }
  if (!st.data.toString("latin1").startsWith("HTTP/1.1 101")) throw new Error("handshake refused");
  return st;
}

// ---- phase 1: churn -------------------------------------------------------------------

async function churn(agent, cycles, streams, keepAlive) {
  let prev = null;
  let replaced = 0, closedByPage = 0, dropped = 0, answered = 0, streamsOpened = 0;
  const streamEvery = Math.max(1, Math.floor(cycles / Math.max(1, streams)));
  const openStreams = [];
  for (let i = 0; i < cycles; i++) {
    inTime();
    const c = openControl();
    await within(c.open, 5_000, `control connection ${i}`).catch((e) => {
      throw new Error(`control connection ${i} (after ${replaced} replaced, ${closedByPage} closed, ${dropped} dropped): ${e.message}`);
    });
    if (prev) {
      // The older page loses the channel when this one is admitted.
      await within(prev.done, 5_000, `replaced connection ${i - 1} to drop`);
      replaced++;
      prev = null;
    }
    if (i % 100 === 0) {
      // Now and then a full exchange, to see that sessions keep working.
      await nextMessage(c, (m) => m.t === "hello");
      send(c, { t: "enable" });
      send(c, { t: "wins" });
      const w = await nextMessage(c, (m) => m.t === "wins");
      if (Array.isArray(w.list)) answered++;
    }
    pressThings(c, i);
    switch (i % 3) {
      case 0: prev = c; break;                               // replaced by the next one
      case 1: c.ws.close(1000); closedByPage++; break;         // the page closes
      default: c.ws.terminate(); dropped++; break;             // the network connection drops
    }
    if (i % streamEvery === 0 && streamsOpened < streams) {
      const st = await openEvents();
      streamsOpened++;
      if (streamsOpened % 2) {
        await nextEvent(st);
        st.socket.destroy();
      } else {
        // Some stay open a while, a few at a time, and are dropped together.
        openStreams.push(st);
        if (openStreams.length >= 20) for (const o of openStreams.splice(0)) o.socket.destroy();
      }
    }
    if (!agent.running()) throw new Error(`agent exited during cycle ${i}`);
    if (i > 0 && i % 2500 === 0) log(`cycle ${i}`);
    keepAlive.events.length = 0;  // only liveness matters here
  }
  for (const o of openStreams.splice(0)) o.socket.destroy();
  if (prev) { prev.ws.close(1000); closedByPage++; await within(prev.done, 5_000, "last connection to close"); }
  return { replaced, closedByPage, dropped, answered, streamsOpened };
}

// Waits until the descriptor count is back to base, within a time limit.
async function settledFds(pid, base, ms = 5_000) {
  const end = Date.now() + ms;
  let n = fdCount(pid);
  while (n !== base && Date.now() < end) { await sleep(50); n = fdCount(pid); }
  return n;
}

// ---- phase 2: faults ------------------------------------------------------------------

const MiB = 1 << 20;
const violations = [
  { name: "unmasked client frame", bytes: () => frame(1, '{"t":"wins"}', { mask: false }) },
  { name: "reserved bit 1 set (no extension agreed)", bytes: () => frame(1, '{"t":"wins"}', { rsv: 0x40 }) },
  { name: "reserved bits 2 and 3 set", bytes: () => frame(1, '{"t":"wins"}', { rsv: 0x30 }) },
  { name: "ping of 126 bytes (control frames hold at most 125)", bytes: () => frame(9, Buffer.alloc(126, 0x61)) },
  { name: "fragmented ping", bytes: () => frame(9, "ab", { fin: false }) },
  { name: "invalid UTF-8 in a text frame", bytes: () => frame(1, Buffer.from([0x7b, 0xc3, 0x28, 0xff, 0x7d])) },
  { name: "invalid UTF-8 split across fragments",
    bytes: () => Buffer.concat([frame(1, Buffer.from([0x22, 0xe2, 0x82]), { fin: false }), frame(0, Buffer.from([0x41, 0x22]))]) },
  { name: "unknown opcode 3", bytes: () => frame(3, "x") },
  { name: "continuation without a message", bytes: () => frame(0, "x") },
  { name: "new text frame inside a fragmented message",
    bytes: () => Buffer.concat([frame(1, '{"t":', { fin: false }), frame(1, '"wins"}')]) },
  { name: "close frame with a one-byte body", bytes: () => frame(8, Buffer.from([3])) },
  { name: "one frame announcing 16 MiB + 1 (over the message cap)",
    bytes: () => Buffer.concat([frame(2, Buffer.alloc(0), { length: 16 * MiB + 1 }).subarray(0, 14), Buffer.alloc(4096, 0x20)]) },
  { name: "17 fragments of 1 MiB (message over the 16 MiB cap)",
    bytes: () => Buffer.concat(Array.from({ length: 17 }, (_, k) => frame(k === 0 ? 1 : 0, Buffer.alloc(MiB, 0x20), { fin: k === 16 }))),
    big: true },
];

// A well-formed connection fed the same way must stay open: the cases above fail for
// their faults, not for the way they are sent.
const wellFormed = { name: "well-formed ping and close-free silence", bytes: () => frame(9, "still here") };

async function violate(v, bytes, expectEnd) {
  const st = await rawControl();
  // Something held, so the end of the connection has to release it.
  st.socket.write(Buffer.concat([text('{"t":"enable"}'), text('{"t":"key","code":"KeyQ","down":true}'),
                                 text('{"t":"btn","x":0.5,"y":0.5,"b":0,"down":true}')]));
  await sleep(20);
  const wrote = st.socket.write(bytes);
  if (!wrote) await new Promise((r) => { st.socket.once("drain", r); st.socket.once("close", r); });
  const ended = await Promise.race([st.gone.then(() => true), sleep(expectEnd ? 5_000 : 400).then(() => false)]);
  st.socket.destroy();
  await st.gone;
  return ended;
}

async function faults(agent) {
  const stream = await openEvents();
  await nextEvent(stream);
  // A handshake that never finishes, and a connection that never says anything: both
  // stay for the 10 s a request has to arrive while everything else goes on, then go.
  const openedAt = Date.now();
  const stalled = connect({ host: HOST, port: PORT });
  let stalledClosedAt = 0;
  stalled.on("close", () => { stalledClosedAt = Date.now(); });
  stalled.on("error", () => {});
  stalled.write("GET / HTTP/1.1\r\nHost: 127.0.0.1:47831\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n");
  const silent = connect({ host: HOST, port: PORT });
  let silentClosedAt = 0;
  silent.on("close", () => { silentClosedAt = Date.now(); });
  const early = (at) => at !== 0 && at - openedAt < 9_500;
  silent.on("error", () => {});

  // Made before the poller starts, so that building 17 MiB here does not stall it.
  const payloads = violations.map((v) => v.bytes());
  // The page poller is the other client that must be served throughout.
  const poller = startPoller();

  // While a handshake stalls, the current control connection keeps being answered.
  const c = openControl();
  await within(c.open, 2_000, "control connection");
  await nextMessage(c, (m) => m.t === "hello");
  send(c, { t: "enable" });
  let wins = 0;
  for (let k = 0; k < 20; k++) {
    send(c, { t: "wins" });
    await nextMessage(c, (m) => m.t === "wins");
    wins++;
    await sleep(25);
  }
  check(wins === 20 && !c.closed, "a stalled handshake leaves the current control connection served (20 of 20 answers)");
  c.ws.close(1000);
  await within(c.done, 2_000, "control close");

  check(!(await violate(wellFormed, wellFormed.bytes(), false)), `${wellFormed.name}: the connection stays open`);
  for (const [k, v] of violations.entries()) {
    inTime();
    const answersBefore = poller.answers;
    const rssBefore = rssKb(agent.pid);
    const ended = await violate(v, payloads[k], true);
    check(ended, `${v.name}: the agent ends that connection`);
    // The desktop gets its releases on the session's end.
    await sleep(50);
    check(desk.held().length === 0, `${v.name}: nothing held afterwards (${desk.held().join(", ") || "none"})`);
    check(poller.answers > answersBefore, `${v.name}: the page poller was answered meanwhile`);
    check(!stream.closed && !early(stalledClosedAt) && !early(silentClosedAt),
          `${v.name}: the status stream is untouched, the stalled connections stay for their 10 s`);
    if (v.big) log(`${v.name}: VmRSS ${rssBefore} -> ${rssKb(agent.pid)} KiB`);
    // The control channel still works for the next page.
    const n = openControl();
    await within(n.open, 2_000, "control after a violation");
    await nextMessage(n, (m) => m.t === "hello");
    n.ws.close(1000);
    await within(n.done, 2_000, "control close");
  }
  poller.stop = true;
  await poller.done;
  check(poller.bad === 0 && poller.answers > 50,
        `the page poller got ${poller.answers} answers, all 200 (${poller.bad} others)`);
  check(poller.maxGapMs < 1_000, `the page poller never waited 1 s for an answer (longest gap ${poller.maxGapMs} ms)`);
  while ((stalledClosedAt === 0 || silentClosedAt === 0) && Date.now() - openedAt < 13_000) await sleep(50);
  check(stalledClosedAt !== 0 && silentClosedAt !== 0 && !early(stalledClosedAt) && !early(silentClosedAt),
        `the stalled handshake and the silent connection were closed after their 10 s (at ${stalledClosedAt && stalledClosedAt - openedAt} and ${silentClosedAt && silentClosedAt - openedAt} ms)`);
  stalled.destroy();
  silent.destroy();
  stream.socket.destroy();
}

// ---- main -----------------------------------------------------------------------------

async function main() {
  const agent = await startAgent();
  log(`agent pid ${agent.pid}`);
  const watchdog = setTimeout(() => {
    console.log("not ok - soak did not finish in time; stopping the agent");
    agent.proc.kill("SIGKILL");
    process.exit(1);
  }, DEADLINE - Date.now() + 15_000);
  try {
    const keepAlive = await openEvents();
    check((await nextEvent(keepAlive)) === "idle", "a fresh agent's first status event is idle");
    agent.proc.stdin.write("echo on\n");

    // Warm up, so that the baseline counts the allocator's and the agent's steady state.
    await churn(agent, WARMUP, 30, keepAlive);
    await sleep(200);
    const fd0 = fdCount(agent.pid);
    const rss0 = rssKb(agent.pid);
    const rec0 = desk.records;
    log(`baseline after ${WARMUP} warm-up cycles: ${fd0} descriptors, VmRSS ${rss0} KiB`);

    const t0 = Date.now();
    const r = await churn(agent, CYCLES, STREAMS, keepAlive);
    log(`${CYCLES} cycles in ${((Date.now() - t0) / 1000).toFixed(1)} s: ${r.replaced} replaced, ` +
        `${r.closedByPage} closed by the page, ${r.dropped} dropped; ${r.streamsOpened} status streams; ` +
        `${desk.records - rec0} input records (${desk.keyDowns} key and ${desk.buttonDowns} button presses in all)`);
    check(r.replaced + r.closedByPage + r.dropped === CYCLES, `${CYCLES} connections admitted and ended`);
    check(r.answered === Math.ceil(CYCLES / 100), `every sampled session answered "wins" (${r.answered})`);
    check(r.streamsOpened === STREAMS, `${STREAMS} status streams opened and dropped`);
    await sleep(200);
    check((await firstEvent()) === "idle", "after the churn a fresh status stream's first event is idle");
    check(desk.keyDowns > CYCLES && desk.buttonDowns > CYCLES / 2, "the commands reached the desktop");
    check(desk.held().length === 0, `every key and button pressed was released (held: ${desk.held().join(", ") || "none"})`);
    const fd1 = await settledFds(agent.pid, fd0);
    check(fd1 === fd0, `descriptors back to the baseline exactly (${fd0} -> ${fd1})`);
    // Resident memory: the churn's own peak (up to ~20 open streams, sessions in flight)
    // is freed again, but the allocator keeps some pages it once used, so 1 MiB of slack
    // is allowed. A leak of 100 bytes per cycle or more would go past it.
    const rss1 = rssKb(agent.pid);
    check(rss1 - rss0 <= 1024, `VmRSS back near the baseline (${rss0} -> ${rss1} KiB, allowed +1024 KiB)`);

    log("protocol violations");
    await faults(agent);
    await sleep(200);
    check((await firstEvent()) === "idle", "after the faults a fresh status stream's first event is idle");
    check(desk.held().length === 0, "after the faults nothing is held");
    const fd2 = await settledFds(agent.pid, fd0);
    check(fd2 === fd0, `after the faults descriptors are back to the baseline (${fd0} -> ${fd2})`);
    log(`VmRSS after the faults: ${rssKb(agent.pid)} KiB`);
    check(agent.running(), "the agent is still running");
    keepAlive.socket.destroy();
  } catch (err) {
    check(false, `soak ran to the end (${err.message})`);
  } finally {
    clearTimeout(watchdog);
    if (agent.running()) {
      agent.proc.kill("SIGTERM");
      await within(agent.exited, 3_000, "agent stop").catch(() => agent.proc.kill("SIGKILL"));
    }
  }
  console.log(`soak: ${checks - failures} passed, ${failures} failed`);
  process.exit(failures === 0 ? 0 : 1);
}

main();
