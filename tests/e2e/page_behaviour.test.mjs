// The status page as a person hears and uses it, in headless Chromium: the one status
// announcement, the focus, failed buttons, the agent gone and back, and since when.
//
//   node --test tests/e2e/page_behaviour.test.mjs
//
// Needs no agent: it serves web/ (or TANDREL_WEB_DIR) on a free port with a stream the test
// writes by hand (tests/e2e/lib/page_rig.mjs).
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";

import { readStatus } from "./lib/browser.mjs";
import { startPageRig, texts } from "./lib/page_rig.mjs";

describe("status page: heard and used", () => {
  let rig;
  let server;
  before(async () => {
    rig = await startPageRig();
    server = rig.server;
  });
  after(() => rig?.close());
  const withPage = (...args) => rig.withPage(...args);
  const showState = (...args) => rig.showState(...args);

  test("heard right: one atomic status region, read once per change; focus after Stop; Stop first with Tab", () => withPage({}, async (page) => {
    const regions = await page.evaluate(() => ({
      status: [...document.querySelectorAll('[role="status"]')].map((e) => e.id),
      live: document.querySelectorAll("[aria-live]").length,
      atomic: document.getElementById("status").getAttribute("aria-atomic"),
    }));
    assert.deepEqual(regions, { status: ["status"], live: 0, atomic: "true" });

    await page.evaluate(() => {
      window.changes = 0;
      new MutationObserver((records) => { window.changes += records.length > 0 ? 1 : 0; })
        .observe(document.getElementById("status"), { childList: true, subtree: true, characterData: true });
    });
    const changes = () => page.evaluate(() => window.changes);
    await showState(page, "control");
    await page.waitForTimeout(100);
    const afterFirst = await changes();
    assert.ok(afterFirst >= 1);
    assert.equal(await page.locator("#status").textContent(), `${texts.en.control[0]}. ${texts.en.control[1]}`);
    // The same state again (a reconnected stream sends it) changes nothing that is read aloud.
    server.push("control");
    await page.waitForTimeout(300);
    assert.equal(await changes(), afterFirst, "the same words are not announced again");
    await showState(page, "paused");
    await page.waitForTimeout(100);
    assert.ok(await changes() > afterFirst);

    // Keyboard: Stop is the first stop of Tab.
    await showState(page, "control");
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.id), "stop");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => document.activeElement?.id === "status", null, { timeout: 3_000 });
    server.push("linked");
    await page.waitForFunction(() => !document.getElementById("stop").checkVisibility(), null, { timeout: 3_000 });
    assert.equal(await page.evaluate(() => document.activeElement.id), "status", "focus stays on the status once Stop hides");
  }));

  test("Stop and Quit say so when their request does not get through", () => withPage({}, async (page) => {
    const drop = (req, res) => res.socket.destroy();
    const shownText = (id) => page.evaluate((id) => {
      const el = document.getElementById(id);
      return el.checkVisibility() ? el.textContent : "";
    }, id);
    await showState(page, "control");
    server.answers["/stop"] = drop;
    await page.click("#stop");
    await page.waitForFunction(() => document.getElementById("stopfail").textContent !== "", null, { timeout: 5_000 });
    assert.equal(await shownText("stopfail"), texts.en.stopFailed);
    // Stop stays where it was, to try again; the state itself is the stream's to say.
    assert.deepEqual(await readStatus(page), { hs: "Active", t: texts.en.control[0], d: texts.en.control[1], stopShown: true });
    await showState(page, "linked");
    assert.equal(await shownText("stopfail"), "", "the next state clears the message");

    server.answers["/quit"] = drop;
    await page.click("#quit");
    await page.waitForFunction(() => document.getElementById("quitfail").textContent !== "", null, { timeout: 5_000 });
    assert.equal(await shownText("quitfail"), texts.en.quitFailed);
    assert.equal(await page.locator("#quit").isEnabled(), true, "Quit can be pressed again");
    assert.deepEqual(page.errors, []);
  }));

  test("the agent gone: said within 5 s, Stop hidden, and the page comes back by itself", () => withPage({}, async (page) => {
    await showState(page, "control");
    const lost = Date.now();
    server.setStreamsDown(true);
    await page.waitForFunction((h) => document.getElementById("t").textContent === h, texts.en.gone[0], { timeout: 5_000 });
    const took = Date.now() - lost;
    assert.ok(took >= 2_500, `said after ${took} ms: a stream that comes back within 3 s is not a gone agent`);
    assert.deepEqual(await readStatus(page), { hs: "Not running", t: texts.en.gone[0], d: texts.en.gone[1], stopShown: false });
    assert.equal(await page.locator(".card.charge").isVisible(), false, "no promises about an agent that is not there");

    server.setFirstName("linked");
    server.setStreamsDown(false);
    await page.waitForFunction((h) => document.getElementById("t").textContent === h, texts.en.linked[0], { timeout: 5_000 });
    assert.equal(await page.locator(".card.charge").isVisible(), true);
    assert.deepEqual(page.errors, []);
  }));

  test("a stream cut for a moment is not a gone agent", () => withPage({}, async (page) => {
    await showState(page, "control");
    server.setFirstName("control");
    server.setStreamsDown(true);
    await page.waitForTimeout(200);
    server.setStreamsDown(false);
    await page.waitForTimeout(3_500);
    assert.equal((await readStatus(page)).t, texts.en.control[0]);
  }));

  test("since when: the connection and control, in local time, from the agent's figures", () => withPage({}, async (page) => {
    const clock = (ago) => page.evaluate((ago) => {
      const f = new Intl.DateTimeFormat("en-US", { hour: "numeric", minute: "2-digit" });
      // Either side of a minute boundary that may pass while the test runs.
      return [f.format(new Date(Date.now() - ago)), f.format(new Date(Date.now() - ago - 2_000))];
    }, ago);
    const since = () => page.evaluate(() => {
      const el = document.getElementById("since");
      return el.checkVisibility() ? el.textContent : null;
    });
    await showState(page, "idle");
    assert.equal(await since(), null);
    server.pushNamed("since", JSON.stringify({ linked: 3_600_000 }));
    await showState(page, "linked");
    const [linkedAt] = [await clock(3_600_000)];
    assert.ok(linkedAt.map((t) => `Connected since ${t}`).includes(await since()), await since());

    server.pushNamed("since", JSON.stringify({ control: 120_000, linked: 3_600_000 }));
    await showState(page, "control");
    const lines = (await since()).split("\n");
    assert.equal(lines.length, 2);
    assert.ok(linkedAt.map((t) => `Connected since ${t}`).includes(lines[0]), lines[0]);
    assert.ok((await clock(120_000)).map((t) => `Remote control on since ${t}`).includes(lines[1]), lines[1]);

    // Nonsense from the stream shows nothing rather than a wrong time.
    server.pushNamed("since", "not json");
    await showState(page, "paused");
    assert.equal(await since(), null);
    assert.deepEqual(page.errors, []);
  }));

});
