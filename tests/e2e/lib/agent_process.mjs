// Starts the Linux agent as a child process on its fixed port and stops it by its pid.
// The port is fixed, so callers must hold the port lock (scripts/lib/port-lock.sh) (the test runner takes it).
import { spawn } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { connect } from "node:net";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");
export const agentPath = resolve(repoRoot, process.env.TANDREL_AGENT ?? "build/linux/tandrel-agent-sim");
export const pageOrigin = "http://127.0.0.1:47831";

const readyLine = /Tandrel agent running at http:\/\/127\.0\.0\.1:47831\//;

// The service host compiled into the agent: from the build's cache next to the binary,
// else the build's default.
export function serviceHost() {
  if (process.env.TANDREL_SERVICE_HOST) return process.env.TANDREL_SERVICE_HOST;
  const cache = join(dirname(agentPath), "CMakeCache.txt");
  if (existsSync(cache)) {
    const m = /^TANDREL_SERVICE_ORIGIN:[A-Z]+=https:\/\/([^:/\s]+)/m.exec(readFileSync(cache, "utf8"));
    if (m) return m[1];
  }
  return "tandrel.example";
}

function portTaken(port, timeoutMs = 1_000) {
  return new Promise((resolve) => {
    const s = connect({ host: "127.0.0.1", port });
    const done = (taken) => { clearTimeout(timer); s.destroy(); resolve(taken); };
    const timer = setTimeout(() => done(false), timeoutMs);
    s.once("connect", () => done(true));
    s.once("error", () => done(false));
  });
}

export async function startAgent({ readyTimeoutMs = 10_000 } = {}) {
  if (!existsSync(agentPath)) throw new Error(`no agent at ${agentPath} (set TANDREL_AGENT or build it)`);
  if (await portTaken(47831)) {
    throw new Error("127.0.0.1:47831 is already in use: another agent is running " +
                    "(run the suite under flock the port lock (scripts/lib/port-lock.sh))");
  }
  const proc = spawn(agentPath, [], { stdio: ["pipe", "pipe", "pipe"] });
  let log = "";
  proc.stdout.setEncoding("utf8").on("data", (s) => { log += s; });
  proc.stderr.setEncoding("utf8");
  // Writing to a process that has just exited must not crash the test run.
  proc.stdin.on("error", () => {});

  const exited = new Promise((resolve) => {
    proc.once("exit", (code, signal) => resolve({ code, signal }));
  });
  let running = true;
  exited.then(() => { running = false; });

  let marks = 0;
  const agent = {
    pid: proc.pid,
    exited,
    get running() { return running; },
    get log() { return log; },
    // One line for the simulated desktop, e.g. "cursor 100 100" or "pause 1". Resolves
    // (true) once the agent has applied it, so that what the test sends next finds the
    // desktop in that state; false if the agent did not say so within 5 s. Never rejects.
    scene(line) {
      const token = `scene-${++marks}`;
      proc.stdin.write(`${line}\nmark ${token}\n`);
      return new Promise((resolve) => {
        const check = () => {
          if (!log.includes(`mark ${token}\n`)) return false;
          done(true);
          return true;
        };
        const timer = setTimeout(() => done(false), 5_000);
        const done = (ok) => {
          clearTimeout(timer);
          proc.stdout.off("data", check);
          resolve(ok);
        };
        if (!check()) proc.stdout.on("data", check);
      });
    },
    // Waits (bounded) for the process to end by itself.
    async waitExit(timeoutMs) {
      let timer;
      const late = new Promise((_, reject) => {
        timer = setTimeout(() => reject(new Error(`agent (pid ${proc.pid}) still running after ${timeoutMs} ms`)), timeoutMs);
      });
      try { return await Promise.race([exited, late]); } finally { clearTimeout(timer); }
    },
    async stop() {
      if (!running) return exited;
      process.kill(proc.pid, "SIGTERM");
      const soft = await Promise.race([exited, new Promise((r) => setTimeout(() => r(null), 2_000))]);
      if (soft) return soft;
      if (running) process.kill(proc.pid, "SIGKILL");
      return exited;
    },
  };

  try {
    await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`agent not ready within ${readyTimeoutMs} ms; log:\n${log}`)),
                               readyTimeoutMs);
      const onData = (s) => {
        log += s;
        if (readyLine.test(log)) { clearTimeout(timer); resolve(); }
      };
      proc.stderr.on("data", onData);
      proc.once("error", (err) => { clearTimeout(timer); reject(err); });
      exited.then(({ code, signal }) => {
        clearTimeout(timer);
        reject(new Error(`agent exited (code ${code}, signal ${signal}) before it was ready; log:\n${log}`));
      });
    });
  } catch (err) {
    await agent.stop();
    throw err;
  }
  return agent;
}
