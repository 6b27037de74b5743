// The service's web page, and pages of other origins, in headless Chromium against the Linux
// agent: which origins get the control channel, and that no other page can press the status
// page's buttons, read its stream or files, or reach them under another host name.
//
//   bash tests/e2e/run-linux.sh tests/e2e/service_page.test.mjs
//
// Starts the agent (TANDREL_AGENT, default build/linux/tandrel-agent-sim) on its fixed port 47831
// and serves stand-in pages on 127.0.0.1:8787 (an origin the agent admits) and 127.0.0.1:8788
// (one it does not); each is also reached as localhost. Every Origin and Host header here is
// the one Chromium itself sends; the answers are read from Chromium's network layer.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";

import { agentPath, pageOrigin, startAgent } from "./lib/agent_process.mjs";
import { launchBrowser, readStatus, waitForStatus } from "./lib/browser.mjs";
import { installChannel, startServicePage } from "./lib/service_pages.mjs";
import { watchTraffic } from "./lib/service_traffic.mjs";

const channelUrl = "ws://127.0.0.1:47831/";
const agentHost = "127.0.0.1:47831";

const idle = { hs: "Ready", t: "Waiting for your Tandrel page" };
const linked = { hs: "Ready", t: "Connected. Control is off" };
const controlOnText = { hs: "Active", t: "Remote control is ON" };

// Pages by address, with the Origin header Chromium sends for them. The last admitted one is
// left holding the channel for the tests after it.
const at = (url, origin = new URL(url).origin) => ({ url, origin });
const admitted = [at("http://localhost:8787/"), at("http://127.0.0.1:8787/")];
const foreign = [at("http://127.0.0.1:8788/"), at("http://localhost:8788/"),
                 at("http://127.0.0.1:8788/sandboxed", "null")];
// The agent's own page may use the stream and buttons, but not the control channel.
const refused = [...foreign, at(pageOrigin + "/")];

// Longer than a watcher tick plus a stream event, and than the 200 ms before "/quit" exits,
// so that a press that did get through has shown its effect.
const settleMs = 500;

// The answer the agent gives to everything that is not for it: 200, no type, no body.
function assertEmptyAnswer(entry, what) {
  assert.deepEqual({ status: entry.status, type: entry.headers?.["content-type"], length: entry.headers?.["content-length"] },
                   { status: 200, type: undefined, length: "0" },
                   `${what}: the agent's answer should be an empty 200; got ${JSON.stringify(entry)}`);
}

// Ways a page can send a POST to another origin without reading the answer; Chromium puts the
// page's origin on both.
const presses = [
  {
    way: "a form POST",
    async press(page, url) {
      await Promise.all([
        page.waitForURL(url, { timeout: 5_000 }),
        page.evaluate((url) => {
          const form = Object.assign(document.createElement("form"), { method: "POST", action: url });
          document.body.append(form);
          form.submit();
        }, url),
      ]);
      // The form navigated the page to whatever the agent answered.
      assert.equal(await page.evaluate(() => document.documentElement.textContent), "", `${url} showed nothing`);
    },
  },
  {
    way: 'fetch(…, {method: "POST", mode: "no-cors"})',
    press: (page, url) => page.evaluate((url) => fetch(url, { method: "POST", mode: "no-cors" }).then(() => {}, () => {}), url),
  },
];

// In the page: fetches url and reports what its script could read.
const readFromPage = (page, url) => page.evaluate((url) =>
  fetch(url).then(async (r) => ({ status: r.status, text: await r.text() }), () => "blocked"), url);

// In the page: listens to url as a status stream until it fails or 1.5 s pass.
const listenFromPage = (page, url) => page.evaluate((url) => new Promise((resolve) => {
  const names = [];
  const source = new EventSource(url);
  const done = () => { source.close(); resolve(names); };
  source.onmessage = (e) => names.push(e.data);
  source.onerror = done;
  setTimeout(done, 1_500);
}), url);

describe(`service page and foreign pages against the agent on port 47831 (${agentPath})`, () => {
  let agent;
  let browser;
  let status;
  let service;
  const servers = [];

  before(async () => {
    for (const port of [8787, 8788]) servers.push(await startServicePage(port));
    browser = await launchBrowser();
    agent = await startAgent();
    // The agent quits 15 s after no status page is open; this one stays open throughout.
    status = await browser.context.newPage();
    await status.goto(pageOrigin + "/");
    await waitForStatus(status, idle);
  });
  after(async () => {
    await browser?.close().catch(() => {});
    await agent?.stop();
    for (const s of servers) await s.close();
  });

  async function openTab(url) {
    const page = await browser.context.newPage();
    const traffic = await watchTraffic(browser.context, page);
    if (url) await page.goto(url);
    return { page, traffic };
  }

  // Opens the channel from the tab's document; resolves with "open" or "error" and the
  // handshake as Chromium saw it.
  async function openChannel(tab) {
    await tab.page.evaluate(installChannel);
    const from = tab.traffic.mark();
    const outcome = await tab.page.evaluate((url) => window.channel.open(url), channelUrl);
    const handshake = await tab.traffic.settled(channelUrl, { after: from });
    return { outcome, handshake };
  }

  const channelState = (page) => page.evaluate(() =>
    ({ open: window.channel.ws?.readyState === WebSocket.OPEN, received: window.channel.received.slice() }));

  async function waitReceived(page, count, timeoutMs = 5_000) {
    try {
      await page.waitForFunction((n) => window.channel.received.length >= n, count, { timeout: timeoutMs, polling: 20 });
    } catch (err) {
      throw new Error(`the service page did not get ${count} messages within ${timeoutMs} ms; got ` +
                      JSON.stringify((await channelState(page)).received), { cause: err });
    }
    return (await channelState(page)).received;
  }

  // A service page on 127.0.0.1:8787 holding the channel with control on; reused while it is.
  async function controlOn() {
    assert.equal(agent.running, true, "the agent is running");
    if (service && !service.page.isClosed() && (await channelState(service.page)).open) {
      if ((await readStatus(status)).t !== controlOnText.t) {
        await service.page.evaluate(() => window.channel.send({ t: "enable" }));
        await waitForStatus(status, controlOnText);
      }
      return service;
    }
    await service?.page.close();
    service = await openTab("http://127.0.0.1:8787/");
    assert.equal((await openChannel(service)).outcome, "open");
    await waitReceived(service.page, 1);
    await service.page.evaluate(() => window.channel.send({ t: "enable" }));
    await waitForStatus(status, controlOnText);
    return service;
  }

  // What a refused request must leave untouched: the agent, control, the service page's channel.
  async function assertUndisturbed(svc, seen, what) {
    assert.equal(agent.running, true, `${what}: the agent is still running`);
    const now = await channelState(svc.page);
    assert.equal(now.open, true, `${what}: the service page's channel is still open`);
    assert.deepEqual(now.received.slice(seen), [], `${what}: the service page got no message`);
    assert.equal((await readStatus(status)).t, controlOnText.t, `${what}: control is still on`);
  }

  // The agent sends at most one activity notice per 400 ms, whichever connection asked.
  let lastAct = 0;

  for (const { url, origin } of admitted) {
    test(`a service page from ${origin} gets the channel and control, and the status page shows it`, async () => {
      if (service) {
        await service.page.close();
        service = undefined;
        await waitForStatus(status, idle);
      }
      service = await openTab(url);
      const { outcome, handshake } = await openChannel(service);
      assert.equal(outcome, "open");
      assert.deepEqual({ origin: handshake.sent.origin, status: handshake.status }, { origin, status: 101 });

      assert.deepEqual(await waitReceived(service.page, 1), ['{"t":"hello"}\n']);
      await waitForStatus(status, linked);

      await status.waitForTimeout(Math.max(0, lastAct + 450 - Date.now()));
      await service.page.evaluate(() => {
        window.channel.send({ t: "enable" });
        window.channel.send({ t: "mv", x: 0.5, y: 0.5 });
      });
      assert.deepEqual(await waitReceived(service.page, 2), ['{"t":"hello"}\n', '{"t":"act"}\n']);
      lastAct = Date.now();
      await waitForStatus(status, controlOnText);
    });
  }

  for (const { url, origin } of refused) {
    test(`a page from ${url} is refused the channel with 403 and does not displace the service page`, async () => {
      const svc = await controlOn();
      const seen = (await channelState(svc.page)).received.length;
      const tab = await openTab(url);
      try {
        const { outcome, handshake } = await openChannel(tab);
        assert.equal(handshake.sent.origin, origin, "Chromium sent the page's own origin");
        assert.deepEqual({ outcome, status: handshake.status, error: handshake.wsError },
                         { outcome: "error", status: undefined, error: "Error during WebSocket handshake: Unexpected response code: 403" });
        assert.deepEqual((await channelState(tab.page)).received, []);
        await status.waitForTimeout(settleMs);
        await assertUndisturbed(svc, seen, origin);
      } finally {
        await tab.page.close();
      }
    });
  }

  // "/stop" before "/quit": a quit that got through would end every test after it.
  for (const path of ["/stop", "/quit"]) {
    for (const { url: from, origin } of [...admitted, ...foreign]) {
      test(`a page from ${from} cannot press ${path}`, async () => {
        const url = pageOrigin + path;
        const tab = await openTab();
        try {
          for (const { way, press } of presses) {
            const svc = await controlOn();
            const seen = (await channelState(svc.page)).received.length;
            await tab.page.goto(from);
            const mark = tab.traffic.mark();
            await press(tab.page, url);
            const entry = await tab.traffic.settled(url, { after: mark, method: "POST" });
            assert.deepEqual({ origin: entry.sent.origin, host: entry.sent.host }, { origin, host: agentHost },
                             `${way}: what Chromium sent`);
            assertEmptyAnswer(entry, way);
            await status.waitForTimeout(settleMs);
            await assertUndisturbed(svc, seen, way);
          }
        } finally {
          await tab.page.close();
        }
      });
    }
  }

  for (const { url: from, origin } of [...admitted, ...foreign]) {
    test(`a page from ${from} cannot read the agent's page, its files or its status stream`, async () => {
      const tab = await openTab(from);
      try {
        // An agent that skipped the origin test would send the content; one that also allowed
        // CORS would let the page's script read it. The network layer sees the first, the
        // script the second.
        for (const path of ["/", "/app.css", "/logo.svg"]) {
          const url = pageOrigin + path;
          const mark = tab.traffic.mark();
          assert.equal(await readFromPage(tab.page, url), "blocked", `${path}: script could read it`);
          const entry = await tab.traffic.settled(url, { after: mark });
          assert.equal(entry.sent.origin, origin, `${path}: Chromium sent the page's own origin`);
          assertEmptyAnswer(entry, path);
        }

        const url = pageOrigin + "/events";
        const mark = tab.traffic.mark();
        assert.deepEqual(await listenFromPage(tab.page, url), [], "state names reached the foreign page");
        const entry = await tab.traffic.settled(url, { after: mark });
        assert.equal(entry.sent.origin, origin);
        assertEmptyAnswer(entry, "/events");
      } finally {
        await tab.page.close();
      }
    });
  }

  test("a request naming localhost:47831 as its host gets an empty answer, also from that page's own script", async () => {
    const svc = await controlOn();
    const seen = (await channelState(svc.page)).received.length;
    const origin = "http://localhost:47831";
    const tab = await openTab();
    try {
      const mark = tab.traffic.mark();
      const response = await tab.page.goto(origin + "/");
      const entry = await tab.traffic.settled(origin + "/", { after: mark });
      assert.deepEqual({ host: entry.sent.host, origin: entry.sent.origin }, { host: "localhost:47831", origin: undefined });
      assertEmptyAnswer(entry, "navigation to localhost:47831");
      assert.equal((await response.body()).length, 0);
      assert.equal(await tab.page.evaluate(() => document.documentElement.textContent), "");

      // To Chromium this page is same-origin with every answer under localhost:47831, so its
      // script reads whatever the agent sends: the rebinding attacker's view.
      for (const path of ["/", "/app.css", "/logo.svg"]) {
        assert.deepEqual(await readFromPage(tab.page, path), { status: 200, text: "" }, path);
      }
      assert.deepEqual(await listenFromPage(tab.page, "/events"), [], "/events");
      for (const path of ["/stop", "/quit"]) {
        const mark = tab.traffic.mark();
        const answer = await tab.page.evaluate((p) => fetch(p, { method: "POST" }).then(async (r) => ({ status: r.status, text: await r.text() })), path);
        assert.deepEqual(answer, { status: 200, text: "" }, path);
        const entry = await tab.traffic.settled(origin + path, { after: mark, method: "POST" });
        assert.deepEqual({ host: entry.sent.host, origin: entry.sent.origin }, { host: "localhost:47831", origin });
        await status.waitForTimeout(settleMs);
        await assertUndisturbed(svc, seen, path);
      }
    } finally {
      await tab.page.close();
    }
  });
});
