// The Wine side of the tests: the prefix and display that run-e2e.sh prepared (through
// wine-env.sh: a private Xvfb, a prefix whose browser setting is a recorder), Windows
// paths, and running Windows programs.
import { execFile } from "node:child_process";
import { existsSync, readFileSync } from "node:fs";
import { mkdtemp, readFile, rm } from "node:fs/promises";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

import { killAll, start } from "./proc.mjs";

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), "../../..");
export const helperDir = resolve(repoRoot, process.env.TANDREL_WINE_HELPERS ?? "build/wine-helpers");
export const agentExe = resolve(repoRoot, process.env.TANDREL_AGENT_EXE ?? "build/windows/tandrel-agent.exe");
export const prefix = process.env.WINEPREFIX;
// The 64-bit loader itself: the /usr/bin/wine wrapper adds nothing a test needs.
export const loader = existsSync("/usr/lib/wine/wine64") ? "/usr/lib/wine/wine64" : "wine";
export const screenSize = { w: 1920, h: 1080 };

// Wine reaches the Unix root as drive Z:.
export const winPath = (p) => "Z:" + resolve(p).replaceAll("/", "\\");

// Runs a Windows program; see proc.mjs for the handle.
export function wine(exe, args = [], { env, cwd, name } = {}) {
  return start(loader, [exe, ...args], { env: { ...process.env, ...env }, cwd, name: name ?? exe.split(/[\\/]/).pop() });
}

export const helper = (name) => join(helperDir, `${name}.exe`);

// Runs a Windows program to its end (bounded) and returns {code, out, err}.
export async function wineRun(exe, args = [], { ms = 30_000, env, cwd } = {}) {
  const p = wine(exe, args, { env, cwd });
  const r = await p.waitExit(ms);
  return { code: r.code, signal: r.signal, out: p.out.all, err: p.err.all };
}

export function xdotool(...args) {
  return new Promise((resolve, reject) => {
    execFile("xdotool", args, { timeout: 5000 }, (e, out) =>
      e ? reject(e) : resolve(out.trim()),
    );
  });
}

export async function pointer() {
  const out = await xdotool("getmouselocation");
  const m = /x:(-?\d+) y:(-?\d+)/.exec(out);
  return { x: Number(m[1]), y: Number(m[2]) };
}

// Wine hands http addresses to the Linux program of its browser setting; run-e2e.sh sets
// that to this recorder of its run's folder, which only writes each address to a log
// beside itself, so nothing a test does opens a real browser.
export const browserRecorder = process.env.TANDREL_WINE_BROWSER ?? "";
export const browserLog = join(dirname(browserRecorder), "browser.log");

// What a test file needs before its first Wine program: a check that the scene is set,
// and a fresh work folder. ctx.browserUrls() gives the addresses handed to the browser
// since then.
export async function prepareWine() {
  if (process.env.TANDREL_WINE_READY !== "1" || !process.env.DISPLAY || !prefix) {
    throw new Error("run the Wine tests through tests/wine/run-e2e.sh (it provides the display and the prefix)");
  }
  // Wine's sas.dll aborts the process in SendSAS; the tests need its load to fail.
  if (!/(^|;)sas=d(;|$)/.test(process.env.WINEDLLOVERRIDES ?? "")) throw new Error("WINEDLLOVERRIDES lacks sas=d");
  if (!existsSync(helper("hooklog"))) throw new Error(`${helper("hooklog")} is missing: run tests/wine/build-helpers.sh`);
  if (!browserRecorder || !existsSync(browserRecorder)) throw new Error("no browser recorder: run the Wine tests through tests/wine/run-e2e.sh");
  if (!existsSync(agentExe)) throw new Error(`${agentExe} is missing: build the windows preset`);
  await previousWineEnded();
  const workDir = await mkdtemp(join(tmpdir(), "tandrel-wine-"));
  const from = (await readLines(browserLog)).length;
  return { workDir, browserUrls: async () => (await readLines(browserLog)).slice(from) };
}

// The previous test file's wineserver lingers a few seconds after its last program, and
// ends Wine's own system programs on its way out. A file that starts its first program in
// that moment races the shutdown; each file starts on a wineserver of its own instead.
function previousWineEnded() {
  return new Promise((resolve) => {
    execFile("wineserver", ["-w"], { timeout: 30_000 }, () => resolve());
  });
}

// The Wine and Windows processes of this run's prefix alive now, one line each, for a
// failure message. Another run's, with a prefix of its own, are not this run's business.
export function wineProcesses() {
  return new Promise((resolve) => {
    execFile("ps", ["-eo", "pid,etimes,stat,args", "--no-headers"], { timeout: 5000 }, (e, out) => {
      if (e) return resolve(`(ps failed: ${e.message})`);
      const lines = out.split("\n").filter((l) => /\.exe|wineserver|browser-recorder/i.test(l) && ofThisPrefix(l));
      resolve(lines.map((l) => l.trim()).join(" | ") || "(none)");
    });
  });
}

// The Unix pids of this run's prefix's processes whose command line matches pattern. Wine
// starts a Windows program's child as a Unix process of its own, not as a child of its
// parent's Unix process: this is how a test finds it.
export function winePids(pattern) {
  return new Promise((resolve, reject) => {
    execFile("ps", ["-eo", "pid,args", "--no-headers"], { timeout: 5000 }, (e, out) => {
      if (e) return reject(e);
      resolve(out.split("\n").filter((l) => pattern.test(l) && ofThisPrefix(l)).map((l) => Number.parseInt(l, 10)));
    });
  });
}

function ofThisPrefix(psLine) {
  try {
    const environ = readFileSync(`/proc/${Number.parseInt(psLine, 10)}/environ`, "latin1").split("\0");
    return environ.includes(`WINEPREFIX=${prefix}`);
  } catch {
    return false;  // gone meanwhile, or another user's
  }
}

export async function readLines(file) {
  if (!existsSync(file)) return [];
  return (await readFile(file, "utf8")).split("\n").filter((l) => l !== "");
}

export async function cleanupWine(ctx) {
  await killAll();
  if (ctx?.workDir) await rm(ctx.workDir, { recursive: true, force: true });
}
