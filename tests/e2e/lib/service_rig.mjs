// What the service-page tests share: the agent on its fixed port 47831, stand-in pages on
// 127.0.0.1:8787 (an origin the agent admits) and 127.0.0.1:8788 (one it does not), each also
// reached as localhost, one headless Chromium, and the agent's status page open throughout.
// Every Origin and Host header is the one Chromium itself sends; the answers are read from
// Chromium's network layer.
import { after, before } from "node:test";
import assert from "node:assert/strict";

import { pageOrigin, startAgent } from "./agent_process.mjs";
import { launchBrowser, readStatus, waitForStatus } from "./browser.mjs";
import { installChannel, startServicePage } from "./service_pages.mjs";
import { watchTraffic } from "./service_traffic.mjs";

export const channelUrl = "ws://127.0.0.1:47831/";
export const agentHost = "127.0.0.1:47831";

export const idle = { hs: "Ready", t: "Waiting for your Tandrel page" };
export const linked = { hs: "Ready", t: "Connected. Control is off" };
export const controlOnText = { hs: "Active", t: "Remote control is ON" };

// Pages by address, with the Origin header Chromium sends for them.
const at = (url, origin = new URL(url).origin) => ({ url, origin });
export const admitted = [at("http://localhost:8787/"), at("http://127.0.0.1:8787/")];
export const foreign = [at("http://127.0.0.1:8788/"), at("http://localhost:8788/"),
                        at("http://127.0.0.1:8788/sandboxed", "null")];
// The agent's own page may use the stream and buttons, but not the control channel.
export const refused = [...foreign, at(pageOrigin + "/")];

// Longer than a watcher tick plus a stream event, and than the 200 ms before "/quit" exits,
// so that a press that did get through has shown its effect.
export const settleMs = 500;

// The answer the agent gives to everything that is not for it: 200, no type, no body.
export function assertEmptyAnswer(entry, what) {
  assert.deepEqual({ status: entry.status, type: entry.headers?.["content-type"], length: entry.headers?.["content-length"] },
                   { status: 200, type: undefined, length: "0" },
                   `${what}: the agent's answer should be an empty 200; got ${JSON.stringify(entry)}`);
}

// Starts the rig before the file's tests and ends it after them. The returned record's
// fields are filled in by then; its methods drive tabs against the agent.
export function serviceRig() {
  const rig = {
    agent: undefined,
    browser: undefined,
    status: undefined,   // the agent's own status page
    service: undefined,  // the service page holding the channel, once one does
    servers: [],

    async openTab(url) {
      const page = await rig.browser.context.newPage();
      const traffic = await watchTraffic(rig.browser.context, page);
      if (url) await page.goto(url);
      return { page, traffic };
    },

    // Opens the channel from the tab's document; resolves with "open" or "error" and the
    // handshake as Chromium saw it.
    async openChannel(tab) {
      await tab.page.evaluate(installChannel);
      const from = tab.traffic.mark();
      const outcome = await tab.page.evaluate((url) => window.channel.open(url), channelUrl);
      const handshake = await tab.traffic.settled(channelUrl, { after: from });
      return { outcome, handshake };
    },

    channelState: (page) => page.evaluate(() =>
      ({ open: window.channel.ws?.readyState === WebSocket.OPEN, received: window.channel.received.slice() })),

    async waitReceived(page, count, timeoutMs = 5_000) {
      try {
        await page.waitForFunction((n) => window.channel.received.length >= n, count, { timeout: timeoutMs, polling: 20 });
      } catch (err) {
        throw new Error(`the service page did not get ${count} messages within ${timeoutMs} ms; got ` +
                        JSON.stringify((await rig.channelState(page)).received), { cause: err });
      }
      return (await rig.channelState(page)).received;
    },

    // A service page on 127.0.0.1:8787 holding the channel with control on; reused while it is.
    async controlOn() {
      assert.equal(rig.agent.running, true, "the agent is running");
      const held = rig.service;
      if (held && !held.page.isClosed() && (await rig.channelState(held.page)).open) {
        if ((await readStatus(rig.status)).t !== controlOnText.t) {
          await held.page.evaluate(() => window.channel.send({ t: "enable" }));
          await waitForStatus(rig.status, controlOnText);
        }
        return held;
      }
      await held?.page.close();
      rig.service = await rig.openTab("http://127.0.0.1:8787/");
      assert.equal((await rig.openChannel(rig.service)).outcome, "open");
      await rig.waitReceived(rig.service.page, 1);
      await rig.service.page.evaluate(() => window.channel.send({ t: "enable" }));
      await waitForStatus(rig.status, controlOnText);
      return rig.service;
    },

    // What a refused request must leave untouched: the agent, control, the service page's channel.
    async assertUndisturbed(svc, seen, what) {
      assert.equal(rig.agent.running, true, `${what}: the agent is still running`);
      const now = await rig.channelState(svc.page);
      assert.equal(now.open, true, `${what}: the service page's channel is still open`);
      assert.deepEqual(now.received.slice(seen), [], `${what}: the service page got no message`);
      assert.equal((await readStatus(rig.status)).t, controlOnText.t, `${what}: control is still on`);
    },
  };

  before(async () => {
    for (const port of [8787, 8788]) rig.servers.push(await startServicePage(port));
    rig.browser = await launchBrowser();
    rig.agent = await startAgent();
    // The agent quits 15 s after no status page is open; this one stays open throughout.
    rig.status = await rig.browser.context.newPage();
    await rig.status.goto(pageOrigin + "/");
    await waitForStatus(rig.status, idle);
  });
  after(async () => {
    await rig.browser?.close().catch(() => {});
    await rig.agent?.stop();
    for (const s of rig.servers) await s.close();
  });
  return rig;
}
