// Which browser the agent opens its page in: Edge or Chrome from the program folders
// named by the environment, in a fixed order, else the shell's URL handler. Each case
// starts a second agent with chosen folders (so it only opens the window and exits)
// while a first one owns the port; copies of fakebrowser record how they were started.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { copyFile, mkdir, writeFile } from "node:fs/promises";
import { dirname, join } from "node:path";
import { after, before, test } from "node:test";

import { launchAgent, pageAddress } from "./lib/agent.mjs";
import { sleep, until } from "./lib/proc.mjs";
import { startScene } from "./lib/scene.mjs";
import { cleanupWine, helper, prepareWine, readLines, winPath, wineRun } from "./lib/wine.mjs";

let ctx;
before(async () => {
  ctx = await prepareWine();
  await startScene(ctx, { hooks: false });
});
after(() => cleanupWine(ctx));

const edge = (base) => join(base, "Microsoft", "Edge", "Application", "msedge.exe");
const chrome = (base) => join(base, "Google", "Chrome", "Application", "chrome.exe");
const STARTF_USESHOWWINDOW = 1;
const SW_HIDE = 0;

// place: candidate paths to fill, as [folder, kind, how] with folder one of pf86, pf, la,
// kind edge or chrome, how "works", "broken" (a file that is no program) or "folder" (a
// folder of the program's name).
const cases = [
  ["Edge in the 32-bit program folder wins over Chrome in the local folder", [["pf86", "edge"], ["la", "chrome"]], ["pf86", "edge"]],
  ["folders come first: Chrome in the 32-bit folder beats Edge in the 64-bit one", [["pf86", "chrome"], ["pf", "edge"]], ["pf86", "chrome"]],
  ["the 64-bit program folder comes before the local one", [["la", "edge"], ["pf", "chrome"]], ["pf", "chrome"]],
  ["within one folder Edge comes before Chrome", [["la", "chrome"], ["la", "edge"]], ["la", "edge"]],
  ["a candidate that fails to start is passed over", [["pf86", "edge", "broken"], ["la", "chrome"]], ["la", "chrome"]],
  ["a folder named like a browser is passed over", [["pf86", "edge", "folder"], ["pf", "chrome", "folder"], ["la", "chrome"]], ["la", "chrome"]],
  ["with neither browser, the shell's URL handler gets the address", [], null],
];

let n = 0;
for (const [what, place, expected] of cases) {
  test(what, async () => {
    const root = join(ctx.workDir, `launch-${n++}`);
    const base = { pf86: join(root, "pf86"), pf: join(root, "pf"), la: join(root, "la") };
    const all = [];
    for (const folder of Object.values(base)) all.push(edge(folder), chrome(folder));
    for (const [folder, kind, how = "works"] of place) {
      const path = (kind === "edge" ? edge : chrome)(base[folder]);
      await mkdir(dirname(path), { recursive: true });
      if (how === "folder") await mkdir(path);
      else if (how === "broken") await writeFile(path, "not a program\n");
      else await copyFile(helper("fakebrowser"), path);
    }
    // A program under the URL handler's name in the working folder must never run.
    const cwd = join(root, "cwd");
    await mkdir(cwd, { recursive: true });
    await copyFile(helper("fakebrowser"), join(cwd, "rundll32.exe"));

    const urlsBefore = (await ctx.browserUrls()).length;
    const second = launchAgent({
      cwd,
      env: {
        "ProgramFiles(x86)": winPath(base.pf86),
        ProgramFiles: winPath(base.pf),
        ProgramW6432: winPath(base.pf),
        LocalAppData: winPath(base.la),
      },
    });
    const r = await second.waitExit(30_000);
    assert.equal(r.code, 0, `second start: ${second.out.all.join(" ")} ${second.err.all.join(" ")}`);

    const logOf = (path) => readLines(path + ".log");
    if (expected) {
      const path = (expected[1] === "edge" ? edge : chrome)(base[expected[0]]);
      const [line] = await until(async () => {
        const lines = await logOf(path);
        return lines.length ? lines : null;
      }, 10_000, `${path} to be started`);
      const rec = JSON.parse(line);
      assert.equal(rec.exe.toLowerCase(), winPath(path).toLowerCase());
      assert.deepEqual(rec.args, [`--app=${pageAddress}`, "--window-size=480,640"]);
      assert.ok(rec.flags & STARTF_USESHOWWINDOW, `start-up flags ${rec.flags} ask for no show state`);
      assert.equal(rec.show, SW_HIDE);
    } else {
      await until(async () => (await ctx.browserUrls()).length > urlsBefore, 10_000, "the URL handler to pass the address on");
    }
    // Exactly one launch, and only of the expected program.
    await sleep(500);
    for (const path of all) {
      const want = expected && path === (expected[1] === "edge" ? edge : chrome)(base[expected[0]]) ? 1 : 0;
      assert.equal((await logOf(path)).length, want, `starts of ${path}`);
    }
    assert.deepEqual((await ctx.browserUrls()).slice(urlsBefore), expected ? [] : [pageAddress]);
    assert.deepEqual(await logOf(join(cwd, "rundll32.exe")), [], "a rundll32.exe from the working folder ran");
  });
}

// The binding the launcher asks: a candidate is present only as a file. (A folder of that
// name would only fail later, when started, so the launcher's outcome alone cannot show
// that it was never tried.)
test("the Win32 binding counts a file as present, and a folder of that name not", async () => {
  const probe = helper("desktopprobe");
  assert.ok(existsSync(probe), `${probe} is missing: build the windows preset, then tests/wine/build-helpers.sh`);
  const root = join(ctx.workDir, "probe");
  const folder = edge(join(root, "a"));
  const file = chrome(join(root, "b"));
  await mkdir(folder, { recursive: true });
  await mkdir(dirname(file), { recursive: true });
  await copyFile(helper("fakebrowser"), file);
  const paths = [folder, file, edge(join(root, "none")), dirname(folder)];
  const r = await wineRun(probe, ["fileExists", ...paths.map(winPath)]);
  assert.equal(r.code, 0, r.err.join("\n"));
  assert.deepEqual(r.out.map((l) => l.trim()), ["0", "1", "0", "0"]);
});
