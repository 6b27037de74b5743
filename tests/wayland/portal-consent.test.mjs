// The desktop portal's consent dialog, as GNOME's portal shows one for every session: the
// agent waits for the person at the computer, tells both people what to click, keeps the
// helper's input in order until the answer, and tells both of a refusal; and a grant the
// portal keeps (its restore token) is offered to the next session, from memory only.
// No headless desktop here shows such a dialog (KDE's 5.27 backend grants at once; GNOME's
// needs a person), so a stand-in portal (wl-fake-portal) is the one the agent talks to, on
// run-kde.sh's KWin rig without the real portal. It prints every call it gets.
import assert from "node:assert/strict";
import { resolve } from "node:path";
import { after, before, test } from "node:test";
import { delay, openControl, openEvents, spawnAgent, stopAll } from "../e2e/lib/agent.mjs";
import { buildDir, startProgram, stopHelpers } from "./lib/wayland.mjs";

const consentText = '{"m":"Waiting for the person at this computer to allow remote control: they must switch on ' +
  '\\"Allow remote interaction\\", then click \\"Share\\". Your input is kept until then.","t":"err"}\n';

let agent, events, page, portal;

// What the portal printed from line `from` on: its calls and its own events.
const calls = (from = 0) => portal.out.all.slice(from).filter((l) => l.startsWith("{")).map((l) => JSON.parse(l));
const isNotify = (c) => c.call?.startsWith("Notify");
async function waitCall(match, from, timeoutMs = 5_000) {
  return portal.out.waitFor((l) => l.startsWith("{") && match(JSON.parse(l)), { from, timeoutMs });
}
async function stateIs(name, timeoutMs = 5_000) {
  const end = Date.now() + timeoutMs;
  while (events.names().at(-1) !== name) {
    if (Date.now() > end) throw new Error(`state ${JSON.stringify(events.names().slice(-5))}, not ${JSON.stringify(name)}`);
    await delay(10);
  }
}
const messages = (from) => page.seen.slice(from).map((m) => m.text);
async function waitMessage(text, from, timeoutMs = 3_000) {
  const end = Date.now() + timeoutMs;
  while (!messages(from).includes(text)) {
    if (Date.now() > end) throw new Error(`no ${text.trim()} within ${timeoutMs} ms: ${messages(from).join("")}`);
    await delay(10);
  }
}

before(async () => {
  const p = startProgram(resolve(buildDir, "wl-fake-portal"), ["--version", "2", "--restore-token", "grant-1"],
    (l) => l === "ready");
  portal = p.helper;
  await p.ready;
  agent = await spawnAgent();
  events = await openEvents();
  page = await openControl();
  assert.equal(await page.next(), '{"t":"hello"}\n');
});

after(async () => {
  await stopHelpers();
  await stopAll();
});

test("while the dialog waits: both people are told what to click, and the input waits in order", async () => {
  const from = portal.out.all.length;
  const msgFrom = page.seen.length;
  page.send({ t: "enable" });
  await waitCall((c) => c.ev === "asking", from);
  // The helper goes on working meanwhile.
  page.send({ t: "key", code: "KeyA", down: true });
  page.send({ t: "key", code: "KeyA", down: false });
  page.send({ t: "mv", x: 0.5, y: 0.5 });
  page.send({ t: "key", code: "KeyB", down: true });
  page.send({ t: "key", code: "KeyB", down: false });
  await stateIs("blocked\nconsent");
  await waitMessage(consentText, msgFrom);
  await delay(500);
  assert.equal(messages(msgFrom).filter((m) => m === consentText).length, 1, "told once");
  assert.ok(!calls(from).some(isNotify), "input went out before the answer");

  // The person allows: what waited goes out, in order, and the state is "control".
  portal.proc.stdin.write("allow\n");
  await waitCall((c) => c.call === "NotifyKeyboardKeycode" && c.a === 48 && c.b === 0, from);
  const sent = calls(from).filter(isNotify)
    .map((c) => (c.call === "NotifyPointerMotionAbsolute" ? `move ${c.b},${c.c}` : `key ${c.a} ${c.b}`));
  assert.deepEqual(sent, ["key 30 1", "key 30 0", "move 639,399", "key 48 1", "key 48 0"]);
  await stateIs("control");
});

test("a grant the portal keeps is asked for (persist_mode 2) and its token offered to the next session", async () => {
  const first = calls().filter((c) => c.call === "SelectDevices");
  assert.equal(first.length, 1);
  assert.equal(first[0].types, 3);
  assert.equal(first[0].persist_mode, 2);
  assert.equal(first[0].restore_token, undefined);
  page.send({ t: "disable" });
  await stateIs("linked");
  const from = portal.out.all.length;
  page.send({ t: "enable" });
  const i = await waitCall((c) => c.call === "SelectDevices", from);
  assert.equal(JSON.parse(portal.out.all[i]).restore_token, "grant-1");
  portal.proc.stdin.write("allow\n");
  await stateIs("control");
  // The screen cast asks for the cursor as metadata (the portal's bit 4), of one monitor.
  const sources = calls(from).find((c) => c.call === "SelectSources");
  assert.deepEqual([sources.types, sources.cursor_mode, sources.multiple], [1, 4, false]);
});

test("a refusal is told to both people, control goes off, and the session is closed", async () => {
  page.send({ t: "disable" });
  await stateIs("linked");
  const from = portal.out.all.length;
  const msgFrom = page.seen.length;
  page.send({ t: "enable" });
  await waitCall((c) => c.ev === "asking", from);
  await stateIs("blocked\nconsent");
  portal.proc.stdin.write("refuse\n");
  await waitMessage('{"t":"kill"}\n', msgFrom);
  assert.ok(messages(msgFrom).includes('{"m":"Remote control could not start on this desktop: the person at this ' +
    'computer did not allow remote control.","t":"err"}\n'), messages(msgFrom).join(""));
  await stateIs("linked");
  await waitCall((c) => c.call === "Close", from);
  assert.ok(agent.stderr.all.some((l) => /did not allow remote control/.test(l)), "one log line");
  // Asked again later, it asks the portal again.
  const again = portal.out.all.length;
  page.send({ t: "enable" });
  await waitCall((c) => c.call === "CreateSession", again);
  portal.proc.stdin.write("allow\n");
  await stateIs("control");
});

test("stopping while the dialog waits closes it, and nothing the helper sent goes out", async () => {
  page.send({ t: "disable" });
  await stateIs("linked");
  const from = portal.out.all.length;
  page.send({ t: "enable" });
  await waitCall((c) => c.ev === "asking", from);
  page.send({ t: "key", code: "KeyC", down: true });
  page.send({ t: "disable" });
  await waitCall((c) => c.call === "Close", from);
  await stateIs("linked");
  portal.proc.stdin.write("allow\n");
  await delay(300);
  assert.ok(!calls(from).some(isNotify), JSON.stringify(calls(from)));
});
