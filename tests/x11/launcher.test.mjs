// The X11 agent opens its page in the first browser on PATH, and that browser inherits
// nothing of the agent: once the agent has gone, port 47831 is free although the browser
// still runs. The browser is a fake one on a PATH of the test's own; it records how it was
// started and then sleeps until the test ends it.
//
// Needs: DISPLAY set to a private X server with a window manager, the X11 agent at
// TANDREL_AGENT (default build/linux/tandrel-agent), and the port lock (scripts/lib/port-lock.sh) held by
// the runner (the agent's port is fixed).
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";
import { chmod, mkdir, mkdtemp, readFile, readdir, readlink, rm, writeFile } from "node:fs/promises";
import net from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { after, test } from "node:test";
import { fileURLToPath } from "node:url";

const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const agentBinary = resolve(repoRoot, process.env.TANDREL_AGENT ?? "build/linux/tandrel-agent");
const pageAddress = "http://127.0.0.1:47831/";

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(check, ms, what) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error(`no ${what} within ${ms} ms`);
    await sleep(20);
  }
}

const pids = new Set();  // everything started here, stopped by its pid
let work;
after(async () => {
  for (const pid of pids) {
    try { process.kill(pid, "SIGKILL"); } catch { /* already gone */ }
  }
  if (work) await rm(work, { recursive: true, force: true });
});

// Fields of /proc/PID/stat after the command name.
async function procStat(pid) {
  const s = await readFile(`/proc/${pid}/stat`, "utf8");
  const [state, ppid, pgrp, session] = s.slice(s.lastIndexOf(")") + 2).split(" ");
  return { state, ppid: Number(ppid), pgrp: Number(pgrp), session: Number(session) };
}

async function descriptors(pid) {
  const out = [];
  for (const fd of await readdir(`/proc/${pid}/fd`)) {
    try { out.push(`${fd} ${await readlink(`/proc/${pid}/fd/${fd}`)}`); } catch { /* closed meanwhile */ }
  }
  return out;
}

function portFree(port) {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.once("error", () => resolve(false));
    s.listen(port, "127.0.0.1", () => s.close(() => resolve(true)));
  });
}

test("the browser on PATH gets the page, its own session and no socket of the agent", async () => {
  assert.ok(existsSync(agentBinary), `no agent at ${agentBinary}`);
  assert.ok(process.env.DISPLAY, "DISPLAY is not set");
  assert.ok(await portFree(47831), "port 47831 is taken before the test");
  work = await mkdtemp(join(tmpdir(), "tandrel-x11-launch-"));
  const bin = join(work, "bin");
  await mkdir(bin);
  // google-chrome comes before chromium in the agent's order; chromium-browser after it.
  for (const [name, tag] of [["google-chrome", "chrome"], ["chromium-browser", "late"]]) {
    const rec = join(work, tag);
    await writeFile(join(bin, name), [
      "#!/bin/sh",
      "PATH=/usr/bin:/bin",
      `printf '%s\\n' "$@" > '${rec}.args'`,
      `echo $$ > '${rec}.tmp' && mv '${rec}.tmp' '${rec}.pid'`,
      "exec sleep 120",
      "",
    ].join("\n"));
    await chmod(join(bin, name), 0o755);
  }

  const agent = spawn(agentBinary, [], {
    env: { ...process.env, PATH: bin },
    stdio: ["ignore", "pipe", "pipe"],
  });
  pids.add(agent.pid);
  let log = "";
  agent.stdout.on("data", (b) => { log += b; });
  agent.stderr.on("data", (b) => { log += b; });
  const exited = new Promise((r) => agent.once("exit", (code, signal) => r({ code, signal })));

  const pid = Number(await until(async () => {
    try { return (await readFile(join(work, "chrome.pid"), "utf8")).trim(); } catch { return null; }
  }, 15_000, `the fake browser (agent said: ${log})`));
  pids.add(pid);
  assert.deepEqual((await readFile(join(work, "chrome.args"), "utf8")).split("\n").filter(Boolean),
    [`--app=${pageAddress}`, "--window-size=480,640"]);
  assert.ok(!existsSync(join(work, "late.pid")), "a second browser was started");

  // Once the shell has become sleep: only /dev/null on 0, 1 and 2.
  await until(async () => (await readFile(`/proc/${pid}/comm`, "utf8")) === "sleep\n", 5_000, "exec of sleep");
  const fds = await until(async () => {
    const d = await descriptors(pid);
    return d.every((l) => /^[012] /.test(l)) ? d : null;
  }, 3_000, "the browser's descriptors to be only 0, 1, 2");
  assert.deepEqual(fds.sort(), ["0 /dev/null", "1 /dev/null", "2 /dev/null"]);
  const browser = await procStat(pid);
  const agentStat = await procStat(agent.pid);
  assert.notEqual(browser.session, agentStat.session, "the browser shares the agent's session");
  assert.notEqual(browser.ppid, agent.pid, "the browser is still the agent's child");

  // The agent goes; the browser stays and the port is free at once.
  process.kill(agent.pid, "SIGTERM");
  await Promise.race([exited, sleep(10_000).then(() => { throw new Error("the agent did not end"); })]);
  pids.delete(agent.pid);
  process.kill(pid, 0);  // throws if the browser went with the agent
  assert.ok(await portFree(47831), "port 47831 is still held after the agent ended");
  // No zombie of the agent's making: the browser runs, it is not defunct.
  assert.notEqual((await procStat(pid)).state, "Z");
});

// Started with its standard streams closed (from a desktop file, a service manager, `cmd
// <&- >&- 2>&-`): 0, 1 and 2 are /dev/null, not the X connection or a socket that the next
// log line would be written into, and a browser that cannot be executed is still passed over
// for the desktop's own handler, which the agent can tell only through its exec report.
test("with descriptors 0, 1 and 2 closed, a browser that fails to start still falls back to xdg-open", async () => {
  assert.ok(existsSync(agentBinary), `no agent at ${agentBinary}`);
  assert.ok(await portFree(47831), "port 47831 is taken before the test");
  const dir = await mkdtemp(join(tmpdir(), "tandrel-x11-closed-"));
  try {
    const bin = join(dir, "bin");
    await mkdir(bin);
    // There, but not executable: exec fails with EACCES.
    await writeFile(join(bin, "google-chrome"), "#!/bin/sh\nexit 0\n", { mode: 0o644 });
    const rec = join(dir, "opener");
    await writeFile(join(bin, "xdg-open"), [
      "#!/bin/sh",
      "PATH=/usr/bin:/bin",
      `printf '%s\\n' "$@" > '${rec}.tmp' && mv '${rec}.tmp' '${rec}.args'`,
      "",
    ].join("\n"), { mode: 0o755 });
    const agent = spawn("/bin/sh", ["-c", 'exec "$0" 0<&- 1>&- 2>&-', agentBinary], {
      env: { ...process.env, PATH: bin },
      stdio: ["ignore", "ignore", "ignore"],
    });
    pids.add(agent.pid);
    const exited = new Promise((r) => agent.once("exit", (code, signal) => r({ code, signal })));
    const args = await until(async () => {
      try { return (await readFile(`${rec}.args`, "utf8")).split("\n").filter(Boolean); } catch { return null; }
    }, 10_000, "xdg-open's start");
    assert.deepEqual(args, [pageAddress]);
    const standard = (await descriptors(agent.pid)).filter((l) => /^[012] /.test(l)).sort();
    assert.deepEqual(standard, ["0 /dev/null", "1 /dev/null", "2 /dev/null"]);
    process.kill(agent.pid, "SIGTERM");
    await Promise.race([exited, sleep(10_000).then(() => { throw new Error("the agent did not end"); })]);
    pids.delete(agent.pid);
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
});
