// The service's web page, and pages of other origins, in headless Chromium against the Linux
// agent: which origins get the control channel, and that no other page can read the status
// page, its stream or its files, or reach them under another host name. The presses of the
// status page's buttons from other pages are in service_page_presses.test.mjs.
//
//   bash tests/e2e/run-linux.sh tests/e2e/service_page.test.mjs
//
// Starts the agent (TANDREL_AGENT, default build/linux/tandrel-agent-sim) on its fixed port
// 47831 beside stand-in service pages; see lib/service_rig.mjs.
import { describe, test } from "node:test";
import assert from "node:assert/strict";

import { agentPath, pageOrigin } from "./lib/agent_process.mjs";
import { waitForStatus } from "./lib/browser.mjs";
import { admitted, assertEmptyAnswer, controlOnText, foreign, idle, linked, refused, serviceRig, settleMs }
  from "./lib/service_rig.mjs";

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
  const rig = serviceRig();

  // The agent sends at most one activity notice per 400 ms, whichever connection asked.
  let lastAct = 0;

  for (const { url, origin } of admitted) {
    test(`a service page from ${origin} gets the channel and control, and the status page shows it`, async () => {
      if (rig.service) {
        await rig.service.page.close();
        rig.service = undefined;
        await waitForStatus(rig.status, idle);
      }
      rig.service = await rig.openTab(url);
      const { outcome, handshake } = await rig.openChannel(rig.service);
      assert.equal(outcome, "open");
      assert.deepEqual({ origin: handshake.sent.origin, status: handshake.status }, { origin, status: 101 });

      assert.deepEqual(await rig.waitReceived(rig.service.page, 1), ['{"t":"hello"}\n']);
      await waitForStatus(rig.status, linked);

      await rig.status.waitForTimeout(Math.max(0, lastAct + 450 - Date.now()));
      await rig.service.page.evaluate(() => {
        window.channel.send({ t: "enable" });
        window.channel.send({ t: "mv", x: 0.5, y: 0.5 });
      });
      assert.deepEqual(await rig.waitReceived(rig.service.page, 2), ['{"t":"hello"}\n', '{"t":"act"}\n']);
      lastAct = Date.now();
      await waitForStatus(rig.status, controlOnText);
    });
  }

  for (const { url, origin } of refused) {
    test(`a page from ${url} is refused the channel with 403 and does not displace the service page`, async () => {
      const svc = await rig.controlOn();
      const seen = (await rig.channelState(svc.page)).received.length;
      const tab = await rig.openTab(url);
      try {
        const { outcome, handshake } = await rig.openChannel(tab);
        assert.equal(handshake.sent.origin, origin, "Chromium sent the page's own origin");
        assert.deepEqual({ outcome, status: handshake.status, error: handshake.wsError },
                         { outcome: "error", status: undefined, error: "Error during WebSocket handshake: Unexpected response code: 403" });
        assert.deepEqual((await rig.channelState(tab.page)).received, []);
        await rig.status.waitForTimeout(settleMs);
        await rig.assertUndisturbed(svc, seen, origin);
      } finally {
        await tab.page.close();
      }
    });
  }

  for (const { url: from, origin } of [...admitted, ...foreign]) {
    test(`a page from ${from} cannot read the agent's page, its files or its status stream`, async () => {
      const tab = await rig.openTab(from);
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
    const svc = await rig.controlOn();
    const seen = (await rig.channelState(svc.page)).received.length;
    const origin = "http://localhost:47831";
    const tab = await rig.openTab();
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
        await rig.status.waitForTimeout(settleMs);
        await rig.assertUndisturbed(svc, seen, path);
      }
    } finally {
      await tab.page.close();
    }
  });
});
