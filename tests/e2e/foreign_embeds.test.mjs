// A page of another origin embedding the agent: an <iframe> of its status stream, its files
// as images, a no-cors fetch. Such requests carry no Origin header, so only what Chromium
// says of their source (Sec-Fetch-Site, Sec-Fetch-Dest) tells them from the agent's own
// page. Each gets the empty answer, and the frame does not keep the agent alive: it ends
// about 15 s after its own window closed.
//
//   bash tests/e2e/run-linux.sh tests/e2e/foreign_embeds.test.mjs
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";

import { pageOrigin, startAgent } from "./lib/agent_process.mjs";
import { launchBrowser, waitForStatus } from "./lib/browser.mjs";
import { startServicePage } from "./lib/service_pages.mjs";
import { watchTraffic } from "./lib/service_traffic.mjs";

const idle = { hs: "Ready", t: "Waiting for your Tandrel page" };

describe("embeds of the agent in a page of another origin", () => {
  let agent;
  let browser;
  let foreignSite;

  before(async () => {
    foreignSite = await startServicePage(8788);
    browser = await launchBrowser();
    agent = await startAgent();
  });
  after(async () => {
    await browser?.close().catch(() => {});
    await agent?.stop();
    await foreignSite?.close();
  });

  test("get the empty answer, and the agent ends 15 s after its window closed", { timeout: 45_000 }, async () => {
    // The agent's window.
    const own = await browser.context.newPage();
    await own.goto(pageOrigin + "/");
    await waitForStatus(own, idle);

    // Every answer to the foreign tab, as Playwright sees it (frames of other sites included).
    const answers = [];
    const tab = await browser.context.newPage();
    tab.on("requestfinished", async (req) => {
      if (!req.url().startsWith(pageOrigin)) return;
      const res = await req.response();
      const sent = await req.allHeaders();
      const headers = res ? await res.allHeaders() : {};
      answers.push({ url: req.url(), dest: sent["sec-fetch-dest"], site: sent["sec-fetch-site"],
                     origin: sent.origin, status: res?.status(), type: headers["content-type"],
                     body: res ? (await res.body()).length : -1 });
    });
    const traffic = await watchTraffic(browser.context, tab);
    await tab.goto("http://127.0.0.1:8788/");
    const mark = traffic.mark();
    await tab.evaluate((agent) => {
      const frame = Object.assign(document.createElement("iframe"), { src: agent + "/events" });
      document.body.append(frame);
      for (const p of ["/logo.svg", "/app.css", "/"]) document.body.append(Object.assign(new Image(), { src: agent + p }));
      for (const p of ["/", "/events", "/texts.js"]) fetch(agent + p, { mode: "no-cors" }).catch(() => {});
    }, pageOrigin);
    // The frame (a process of its own) and the images, as Playwright sees them.
    const embeds = ["/events", "/logo.svg", "/app.css", "/"].length;
    const deadline = Date.now() + 10_000;
    while (answers.length < embeds && Date.now() < deadline) await tab.waitForTimeout(50);
    assert.equal(answers.length, embeds, `answers: ${JSON.stringify(answers)}`);
    for (const a of answers) {
      assert.notEqual(a.site, "same-origin", `${a.url}: Chromium took it for the agent's own page`);
      assert.deepEqual({ status: a.status, type: a.type, body: a.body }, { status: 200, type: undefined, body: 0 },
                       `${a.url} as ${a.dest}: ${JSON.stringify(a)}`);
    }
    // The no-cors fetches, whose opaque answers Chromium keeps from the page: the raw answer
    // from its network layer.
    const fetched = (p) => traffic.entries.slice(mark).find((e) => e.url === pageOrigin + p && e.status !== undefined &&
                                                              e.sent?.["sec-fetch-dest"] === "empty");
    for (const p of ["/", "/events", "/texts.js"]) {
      const until = Date.now() + 5_000;
      while (!fetched(p) && Date.now() < until) await tab.waitForTimeout(50);
      const e = fetched(p);
      assert.ok(e, `no answer seen for the no-cors fetch of ${p}`);
      assert.equal(e.sent["sec-fetch-mode"], "no-cors");
      assert.deepEqual({ status: e.status, type: e.headers?.["content-type"], length: e.headers?.["content-length"] },
                       { status: 200, type: undefined, length: "0" }, `no-cors ${p}: ${JSON.stringify(e)}`);
    }
    assert.ok(answers.some((a) => a.dest === "iframe" && a.origin === undefined), "the frame's request carried an Origin");
    assert.ok(agent.running);

    // The window closes; the foreign tab and its frame stay.
    const closedAt = Date.now();
    await own.close();
    const end = await agent.waitExit(25_000);
    const after = Date.now() - closedAt;
    assert.equal(end.code, 0);
    assert.ok(after >= 14_000 && after <= 18_000, `the agent ended ${after} ms after its window closed`);
    assert.equal(tab.isClosed(), false);
  });
});
