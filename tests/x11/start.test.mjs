// How the X11 agent starts, or refuses to: without a display it says so and ends with
// status 1 before it binds the port; on Wayland it runs through XWayland and says what that
// means; the Windows-only policy mode is refused.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { connect } from "node:net";
import { after, test } from "node:test";
import { agentBinary, delay, openControl, within } from "../e2e/lib/agent.mjs";

const live = new Set();
after(() => { for (const p of live) p.kill("SIGKILL"); });

function portOpen() {
  return new Promise((resolve) => {
    const s = connect({ host: "127.0.0.1", port: 47831 });
    const done = (v) => { s.destroy(); resolve(v); };
    s.once("connect", () => done(true));
    s.once("error", () => done(false));
  });
}

// Runs the agent with this environment; polls the port while it lives.
function runAgent(env, args = []) {
  const proc = spawn(agentBinary, args, { env, stdio: ["ignore", "ignore", "pipe"] });
  live.add(proc);
  let stderr = "";
  proc.stderr.setEncoding("utf8").on("data", (s) => { stderr += s; });
  let bound = false;
  let running = true;
  const exited = new Promise((r) => proc.once("exit", (code) => { running = false; live.delete(proc); r(code); }));
  const polling = (async () => {
    while (running) {
      if (await portOpen()) bound = true;
      await delay(5);
    }
  })();
  return {
    proc,
    get stderr() { return stderr; },
    async result(timeoutMs = 5_000) {
      const code = await within(exited, timeoutMs, "agent exit");
      await polling;
      return { code, stderr, bound };
    },
  };
}

const logLine = /^\d{4}\/\d{2}\/\d{2} \d{2}:\d{2}:\d{2} /;

test("without a display: one log line, status 1, the port never bound", async () => {
  const { DISPLAY: _unused, ...noDisplay } = process.env;
  const cases = [
    ["DISPLAY unset", noDisplay, /No X display: DISPLAY is not set/],
    ["a server that is not there", { ...noDisplay, DISPLAY: ":4711" }, /No X display: the X server at DISPLAY=:4711 refused/],
  ];
  for (const [name, env, text] of cases) {
    const r = await runAgent(env).result();
    assert.equal(r.code, 1, name);
    const lines = r.stderr.trimEnd().split("\n");
    assert.equal(lines.length, 1, `${name}: ${r.stderr}`);
    assert.match(lines[0], logLine);
    assert.match(lines[0], text);
    assert.equal(r.bound, false, `${name}: the port was bound`);
    assert.doesNotMatch(r.stderr, /running at/);
  }
});

// A private server of this test's own, so the suite's display stays up.
async function startXvfb() {
  const proc = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "640x480x24", "-nolisten", "tcp"],
    { stdio: ["ignore", "ignore", "ignore", "pipe"] });
  live.add(proc);
  proc.once("exit", () => live.delete(proc));
  let number = "";
  proc.stdio[3].setEncoding("utf8").on("data", (s) => { number += s; });
  for (let i = 0; i < 100 && !number.includes("\n"); ++i) await delay(50);
  assert.match(number, /^\d+\n/, "Xvfb gave no display number");
  return { proc, display: `:${number.trim()}` };
}

test("when the X server goes away the agent says so and ends with status 1", async () => {
  const x = await startXvfb();
  const a = runAgent({ ...process.env, DISPLAY: x.display });
  try {
    for (let i = 0; i < 100 && !/Tandrel agent running at/.test(a.stderr); ++i) await delay(50);
    assert.match(a.stderr, /Tandrel agent running at/);
    x.proc.kill("SIGKILL");
    const r = await a.result(5_000);
    assert.equal(r.code, 1);
    const lines = r.stderr.trimEnd().split("\n");
    assert.match(lines.at(-1), logLine);
    assert.match(lines.at(-1), /The connection to the X display was lost/);
  } finally {
    a.proc.kill("SIGKILL");
    x.proc.kill("SIGKILL");
  }
});

test("-enable-sas exists only on Windows: status 1, the port never bound", async () => {
  const r = await runAgent(process.env, ["-enable-sas"]).result();
  assert.equal(r.code, 1);
  assert.match(r.stderr, /-enable-sas exists only on Windows/);
  assert.equal(r.bound, false);
});

test("in a Wayland session it runs through XWayland and says once what input reaches", async () => {
  const a = runAgent({ ...process.env, WAYLAND_DISPLAY: "wayland-0", XDG_SESSION_TYPE: "wayland" });
  try {
    for (let i = 0; i < 100 && !/Tandrel agent running at/.test(a.stderr); ++i) await delay(50);
    assert.match(a.stderr, /Tandrel agent running at http:\/\/127\.0\.0\.1:47831\//);
    const notes = a.stderr.split("\n").filter((l) => /Wayland/.test(l));
    assert.equal(notes.length, 1, a.stderr);
    assert.match(notes[0], /XWayland.*only X11 programs/);
    const c = await openControl();
    assert.equal(await c.next(), '{"t":"hello"}\n');
    c.drop();
  } finally {
    a.proc.kill("SIGKILL");
    await a.result().catch(() => {});
  }
});
