// The Wayland suite's observers and tools, on the private compositor of run.sh: the observer
// window (wl-observer: every pointer and keyboard event a Wayland client receives, one JSON
// object a line), the local user's own remote-desktop session (wl-remote), and a look at
// mutter's sessions on the bus. Every process started here is stopped by its pid.
import { execFile, spawn } from "node:child_process";
import { dirname, resolve } from "node:path";
import { agentBinary, delay, within } from "../../e2e/lib/agent.mjs";

export const buildDir = process.env.TANDREL_WL_HELPERS ?? dirname(agentBinary);

const live = new Set();
process.on("exit", () => {
  for (const p of live) {
    try { process.kill(p.pid, "SIGKILL"); } catch { /* gone */ }
  }
});

// Lines of a helper's standard output, with bounded waits.
function lineLog(name) {
  return {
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
    // The index of the first line at or after `from` for which match holds.
    waitFor(match, { from = 0, timeoutMs = 5_000 } = {}) {
      return new Promise((resolveWait, reject) => {
        const check = () => {
          const i = this.all.findIndex((l, k) => k >= from && match(l));
          if (i < 0) return false;
          clearTimeout(timer);
          this.wake.delete(check);
          resolveWait(i);
          return true;
        };
        const timer = setTimeout(() => {
          this.wake.delete(check);
          reject(new Error(`${name}: no line as wanted within ${timeoutMs} ms; got:\n${this.all.slice(from).join("\n")}`));
        }, timeoutMs);
        if (!check()) this.wake.add(check);
      });
    },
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
}

// A program of the suite with its lines; ready resolves once readyLine matches one.
export function startProgram(program, args, readyLine) {
  const proc = spawn(program, args, { stdio: ["pipe", "pipe", "pipe"] });
  live.add(proc);
  const out = lineLog(program);
  let err = "";
  proc.stdout.setEncoding("utf8").on("data", (s) => out.feed(s));
  proc.stderr.setEncoding("utf8").on("data", (s) => { err += s; });
  proc.stdin.on("error", () => {});
  const exited = new Promise((r) => {
    proc.once("exit", (code) => { live.delete(proc); r(code); });
    proc.once("error", (e) => { live.delete(proc); err += e.message; r(null); });
  });
  const helper = {
    proc,
    out,
    exited,
    get err() { return err; },
    async stop() {
      if (!live.has(proc)) return;
      proc.kill("SIGKILL");
      await exited;
    },
  };
  const ready = within(Promise.race([out.waitFor(readyLine, { timeoutMs: 10_000 }),
    exited.then((c) => { throw new Error(`${program} ended (${c}): ${err}`); })]), 10_500, `${program} ready`);
  return { helper, ready };
}

// The observer window; its events as parsed objects in events().
export async function startObserver() {
  const { helper, ready } = startProgram(resolve(buildDir, "wl-observer"), [],
    (l) => l.startsWith('{"ev":"ready"'));
  try {
    await ready;
  } catch (e) {
    await helper.stop();
    throw e;
  }
  helper.events = (from = 0) => helper.out.all.slice(from).map((l) => JSON.parse(l));
  // Waits for an event from `from` on for which match holds; its index.
  helper.waitEvent = (match, opts = {}) => helper.out.waitFor((l) => match(JSON.parse(l)), opts);
  return helper;
}

// The local user's own mouse and keyboard: a remote-desktop session of another program.
// say() sends one command and waits for its "ok".
// (On KWin, program is wl-portal-remote: a desktop portal session of its own.)
export async function startLocal({ program = "wl-remote" } = {}) {
  const { helper, ready } = startProgram(resolve(buildDir, program), [], (l) => l.startsWith("ready"));
  try {
    await ready;
  } catch (e) {
    await helper.stop();
    throw e;
  }
  helper.say = async (line) => {
    const from = helper.out.all.length;
    helper.proc.stdin.write(`${line}\n`);
    const i = await helper.out.waitFor((l) => l === "ok" || l.startsWith("error"), { from, timeoutMs: 5_000 });
    if (helper.out.all[i] !== "ok") throw new Error(`wl-remote ${line}: ${helper.out.all[i]}`);
  };
  // mutter makes a session's devices at their first use: a seat with a keyboard and a
  // pointer from the start, as a real one has.
  await helper.say("tap 194");
  await helper.say("move 640 400");
  return helper;
}

export async function stopHelpers() {
  await Promise.all([...live].map((p) => {
    const gone = new Promise((r) => p.once("exit", r));
    p.kill("SIGKILL");
    return gone;
  }));
}

export function run(program, args, { timeoutMs = 10_000 } = {}) {
  return new Promise((resolveRun, reject) => {
    execFile(program, args, { timeout: timeoutMs }, (error, stdout, stderr) => {
      if (error) reject(new Error(`${program} ${args.join(" ")}: ${error.message} ${stderr}`));
      else resolveRun(stdout);
    });
  });
}

// The remote-desktop sessions mutter holds now, by object path.
export async function mutterSessions() {
  const out = await run("busctl", ["--user", "--list", "tree", "org.gnome.Mutter.RemoteDesktop"]);
  // mutter serves its screen-cast objects on the same connection: only RemoteDesktop's count.
  return out.split("\n").map((l) => l.trim()).filter((l) => /^\/org\/gnome\/Mutter\/RemoteDesktop\/Session\/[^/]+$/.test(l));
}

// Events of the observer for a motion (or the enter that carries one) at exactly x, y.
export const isAt = (x, y) => (e) => (e.ev === "motion" || e.ev === "enter") && e.x === x && e.y === y;
export const isKey = (code, down) => (e) => e.ev === "key" && e.code === code && e.down === down;
