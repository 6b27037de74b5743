// Ctrl+Alt+Del on Windows: the "sas" command where sas.dll cannot be loaded, and the
// one-time policy mode behind -enable-sas with its message box.
import assert from "node:assert/strict";
import { copyFile, mkdir } from "node:fs/promises";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";

import { Channel, launchAgent, logLine } from "./lib/agent.mjs";
import { answerMessageBox } from "./lib/helpers.mjs";
import { sleep } from "./lib/proc.mjs";
import { hangUp, startScene, withPage } from "./lib/scene.mjs";
import { cleanupWine, helper, prepareWine, wineRun } from "./lib/wine.mjs";

let ctx;
let scene;
before(async () => {
  ctx = await prepareWine();
  scene = await startScene(ctx, { hooks: false });
});
after(() => cleanupWine(ctx));

const policyKey = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
const done = "Done. Reboot to finish enabling Ctrl+Alt+Del.";
const failed = "Could not enable Ctrl+Alt+Del: ";

test("sas answers the loader's failure, in the system's words, and nothing else", async () => {
  // What loading sas.dll in this environment says, asked of the system directly.
  const probe = await wineRun(helper("loadlib"), ["sas.dll"]);
  const load = JSON.parse(probe.out.find((l) => l.startsWith("{")));
  assert.equal(load.ok, false, "sas.dll loaded: run with WINEDLLOVERRIDES=sas=d (Wine's SendSAS aborts)");

  await withPage(scene, async (ch) => {
    ch.send({ t: "sas" });
    await ch.waitFor((m) => m.t === "err", 5000, "err");
    assert.equal(ch.raw[ch.pos - 1], JSON.stringify({ m: `Failed to load sas.dll: ${load.text}`, t: "err" }) + "\n");
    assert.ok(!/\s$/.test(load.text) && load.text.length > 0);
    await sleep(400);
    assert.deepEqual(ch.take(), []);
    assert.equal(scene.page.names.at(-1), "control");

    // With control off the command is dropped like any other.
    ch.send({ t: "disable" });
    ch.send({ t: "sas" });
    await sleep(400);
    assert.deepEqual(ch.take(), []);
  });
});

describe("the policy mode", () => {
  // A page stays connected through it (control off: the message box appearing under the
  // X pointer tells Wine where the pointer really is, which would look like a local move).
  let ch;
  before(async () => {
    ch = await Channel.open();
    await ch.waitFor((m) => m.t === "hello");
    await scene.page.waitFor("linked", 3000);
  });
  after(() => hangUp(scene, ch));

  // Runs -enable-sas (optionally from a chosen working folder), answers its message box and
  // checks that the running agent noticed nothing.
  async function policyMode({ cwd } = {}) {
    const urls = (await ctx.browserUrls()).length;
    await wineRun("reg", ["delete", policyKey, "/v", "SoftwareSASGeneration", "/f"]);
    const p = launchAgent({ args: ["-enable-sas"], cwd });
    const box = await answerMessageBox(30_000, "Tandrel");
    const r = await p.waitExit(15_000);
    const query = await wineRun("reg", ["query", policyKey, "/v", "SoftwareSASGeneration"]);

    assert.equal(box.caption, "Tandrel");
    assert.ok(!p.err.all.some((l) => logLine.test(l)), "the policy mode logged a start-up line");
    assert.equal((await ctx.browserUrls()).length, urls, "the policy mode opened a window");
    assert.equal(ch.isClosed, false, "the running agent's session was disturbed");
    assert.deepEqual(ch.take(), []);
    assert.equal(scene.page.names.at(-1), "linked");
    return { text: box.text, code: r.code, value: query.out.join("\n") };
  }

  test("-enable-sas reports its outcome in a message box and exits to match", async () => {
    const { text, code, value } = await policyMode();
    if (text === done) {
      assert.equal(code, 0);
      assert.match(value, /SoftwareSASGeneration\s+REG_DWORD\s+0x3\b/);
    } else {
      assert.ok(text.startsWith(failed) && text.endsWith(" (run as administrator)"), JSON.stringify(text));
      assert.equal(code, 1);
      assert.doesNotMatch(value, /SoftwareSASGeneration/);
    }
  });

  test("-enable-sas runs the system's reg, not one in its working folder", async () => {
    const dir = join(ctx.workDir, "planted");
    await mkdir(dir, { recursive: true });
    // A recorder under the name of the tool: it would log its start and exit 0.
    await copyFile(helper("fakebrowser"), join(dir, "reg.exe"));
    const { text } = await policyMode({ cwd: dir });
    assert.equal(existsSync(join(dir, "reg.exe.log")), false, "the planted reg.exe ran");
    assert.ok(text === done || text.startsWith(failed), JSON.stringify(text));
  });
});
