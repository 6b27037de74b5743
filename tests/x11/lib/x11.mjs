// The X11 suite's observers and tools: the helper X clients of tests/x11/helpers (built in
// the agent's build folder), xdotool and xrandr, all on the private display of run.sh.
// Every process started here is stopped by its pid (stopHelpers), also when a test fails.
import { execFile, spawn } from "node:child_process";
import { dirname, resolve } from "node:path";
import { agentBinary, delay, within } from "../../e2e/lib/agent.mjs";

export const buildDir = dirname(agentBinary);

const live = new Set();
process.on("exit", () => {
  for (const p of live) {
    try { process.kill(p.pid, "SIGKILL"); } catch { /* gone */ }
  }
});

// Lines of a helper's standard output, with a bounded wait for the next matching one.
function lineLog(name) {
  const log = {
    all: [],
    partial: "",
    wake: new Set(),
    feed(s) {
      this.partial += s;
      const parts = this.partial.split("\n");
      this.partial = parts.pop();
      this.all.push(...parts);
      for (const w of [...this.wake]) w();
    },
    // Resolves with the index of the first line at or after `from` that matches.
    waitFor(match, { from = 0, timeoutMs = 5_000 } = {}) {
      const test = (l) => (match instanceof RegExp ? match.test(l) : l === match);
      return new Promise((resolveWait, reject) => {
        const check = () => {
          const i = this.all.findIndex((l, k) => k >= from && test(l));
          if (i < 0) return false;
          clearTimeout(timer);
          this.wake.delete(check);
          resolveWait(i);
          return true;
        };
        const timer = setTimeout(() => {
          this.wake.delete(check);
          reject(new Error(`${name}: no line ${match} within ${timeoutMs} ms; got:\n${this.all.slice(from).join("\n")}`));
        }, timeoutMs);
        if (!check()) this.wake.add(check);
      });
    },
    // Waits until no new line came for quietMs, then returns the lines from `from` on.
    async settle(from = 0, { quietMs = 300, timeoutMs = 10_000 } = {}) {
      const end = Date.now() + timeoutMs;
      let count = -1;
      while (Date.now() < end && count !== this.all.length) {
        count = this.all.length;
        await delay(quietMs);
      }
      return this.all.slice(from);
    },
  };
  return log;
}

// Starts tests/x11/helpers/NAME.c's program and waits for its "ready" line. With input, the
// helper's standard input is a pipe that helper.write feeds.
export async function startHelper(name, args = [], { input = false } = {}) {
  const proc = spawn(resolve(buildDir, `x11-${name}`), args, { stdio: [input ? "pipe" : "ignore", "pipe", "pipe"] });
  live.add(proc);
  const out = lineLog(name);
  let err = "";
  proc.stdout.setEncoding("utf8").on("data", (s) => out.feed(s));
  proc.stderr.setEncoding("utf8").on("data", (s) => { err += s; });
  const exited = new Promise((r) => {
    proc.once("exit", (code) => { live.delete(proc); r(code); });
    // A program that cannot be started (not built) gives no exit: end here, not at a time-out.
    proc.once("error", (e) => { live.delete(proc); err += e.message; r(null); });
  });
  const helper = {
    out,
    write(text) { proc.stdin.write(text); },
    async stop() {
      if (!live.has(proc)) return;
      proc.kill("SIGKILL");
      await exited;
    },
  };
  try {
    await within(Promise.race([out.waitFor("ready", { timeoutMs: 10_000 }),
      exited.then((c) => { throw new Error(`x11-${name} ended (${c}): ${err}`); })]), 10_500, `${name} ready`);
  } catch (e) {
    await helper.stop();
    throw e;
  }
  return helper;
}

export async function stopHelpers() {
  await Promise.all([...live].map((p) => {
    const gone = new Promise((r) => p.once("exit", r));
    p.kill("SIGKILL");
    return gone;
  }));
}

// Runs a program to its end (bounded); resolves with its standard output.
export function run(program, args, { timeoutMs = 10_000 } = {}) {
  return new Promise((resolveRun, reject) => {
    execFile(program, args, { timeout: timeoutMs }, (error, stdout, stderr) => {
      if (error) reject(new Error(`${program} ${args.join(" ")}: ${error.message} ${stderr}`));
      else resolveRun(stdout);
    });
  });
}

export const xdotool = (...args) => run("xdotool", args);

// The X pointer's position on the root window, as the server has it.
export async function pointer() {
  const out = await xdotool("getmouselocation", "--shell");
  const x = /X=(-?\d+)/.exec(out), y = /Y=(-?\d+)/.exec(out);
  return { x: Number(x[1]), y: Number(y[1]) };
}

// The observer's events of one kind ("key", "button"), as [kind, dir, name] rows.
export function rows(lines, kind) {
  return lines.filter((l) => l.startsWith(`${kind} `)).map((l) => l.split(" ").slice(0, 3).join(" "));
}

// The characters a typist saw, in order.
export function typed(lines) {
  const cps = [];
  for (const l of lines) {
    const m = /^press \S+ (\S+)$/.exec(l);
    if (!m || m[1] === "-") continue;
    for (const u of m[1].split(",")) cps.push(Number.parseInt(u.slice(2), 16));
  }
  return String.fromCodePoint(...cps);
}
