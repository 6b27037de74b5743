// Child processes of the Wine tests: every one is tracked by its pid and stopped by that
// pid when the test file ends (also when it fails or is interrupted), and every wait is
// bounded in time.
import { spawn } from "node:child_process";

const live = new Set();

// Milliseconds on a monotonic clock.
export const now = () => performance.now();
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Rejects after ms with a message that says what was awaited (what may be a function, to
// describe the state at the time-out).
export function within(promise, ms, what) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms: ${typeof what === "function" ? what() : what}`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// Polls fn (sync or async) every stepMs until it returns a truthy value; bounded by ms.
export async function until(fn, ms, what, stepMs = 50) {
  const end = now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (now() > end) throw new Error(`timed out after ${ms} ms: ${what}`);
    await sleep(stepMs);
  }
}

// The lines a stream produced, kept in order, with bounded waits for the next match.
export class Lines {
  constructor(stream = null) {
    this.all = [];
    this.waiters = new Set();
    if (!stream) return; // filled by push()
    let rest = "";
    stream.setEncoding("utf8");
    stream.on("data", (chunk) => {
      rest += chunk;
      let i;
      while ((i = rest.indexOf("\n")) >= 0) {
        this.push(rest.slice(0, i).replace(/\r$/, ""));
        rest = rest.slice(i + 1);
      }
    });
    stream.on("end", () => {
      if (rest) this.push(rest);
      rest = "";
    });
  }

  push(line) {
    this.all.push(line);
    for (const w of this.waiters) w();
  }

  // Position to search from later: lines from here on are "new".
  mark() {
    return this.all.length;
  }

  // The index of the first line at index >= from for which pred(line, index) holds.
  waitIndex(pred, ms, what, from = 0) {
    let check;
    const found = new Promise((resolve) => {
      check = () => {
        for (let i = from; i < this.all.length; i++) {
          if (pred(this.all[i], i)) return resolve(i);
        }
      };
    });
    this.waiters.add(check);
    check();
    return within(found, ms, what).finally(() => this.waiters.delete(check));
  }

  // The first line at index >= from for which pred(line) holds.
  async wait(pred, ms, what, from = 0) {
    return this.all[await this.waitIndex(pred, ms, what, from)];
  }
}

// JSON lines of a helper; lines that are not JSON are skipped.
export function parseJsonLines(lines, from = 0, to = lines.length) {
  const out = [];
  for (const l of lines.slice(from, to)) {
    try {
      out.push(JSON.parse(l));
    } catch {
      // not ours (e.g. a Wine message)
    }
  }
  return out;
}

// Starts a program; returns a handle whose out/err are Lines and whose exited resolves to
// {code, signal}. The process is stopped by killAll() if it is still running then.
export function start(file, args, { env, cwd, name = file } = {}) {
  const child = spawn(file, args, { env, cwd, stdio: ["pipe", "pipe", "pipe"], detached: false });
  const p = {
    name,
    child,
    pid: child.pid,
    out: new Lines(child.stdout),
    err: new Lines(child.stderr),
    running: true,
    result: null,
    startedAt: now(),
    endedAt: null,
  };
  child.stdin.on("error", () => {});
  p.exited = new Promise((resolve) => {
    child.once("error", (e) => {
      p.running = false;
      p.result = { code: null, signal: null, error: e };
      resolve(p.result);
    });
    child.once("exit", (code, signal) => {
      p.running = false;
      p.endedAt = now();
      p.result = { code, signal };
      live.delete(p);
      resolve(p.result);
    });
  });
  p.send = (line) => child.stdin.write(line + "\n");
  p.waitExit = (ms) => within(p.exited, ms, `${name} (pid ${p.pid}) to exit`);
  p.stop = () => stop(p);
  live.add(p);
  return p;
}

// Stops one process by its pid: SIGTERM, then SIGKILL if it is still there after a moment.
export async function stop(p, graceMs = 1500) {
  if (!p.running) return p.result;
  try {
    process.kill(p.pid, "SIGTERM");
  } catch {
    // already gone
  }
  const soft = await Promise.race([p.exited, sleep(graceMs).then(() => null)]);
  if (soft) return soft;
  try {
    process.kill(p.pid, "SIGKILL");
  } catch {
    // already gone
  }
  return within(p.exited, 5000, `${p.name} (pid ${p.pid}) to die after SIGKILL`);
}

export async function killAll() {
  await Promise.all([...live].map((p) => stop(p).catch(() => {})));
}

// A test run that is interrupted still takes its children with it.
process.once("exit", () => {
  for (const p of live) {
    try {
      process.kill(p.pid, "SIGKILL");
    } catch {
      // already gone
    }
  }
});
for (const sig of ["SIGINT", "SIGTERM"]) {
  process.once(sig, () => {
    killAll().finally(() => process.exit(130));
  });
}
