// Pages of the service's and of other origins, in headless Chromium, try to press the Linux
// agent's status-page buttons (/stop, /quit) as a cross-origin form or fetch can: none gets
// through, and the service page's session and control stay as they were.
//
//   bash tests/e2e/run-linux.sh tests/e2e/service_page_presses.test.mjs
//
// Starts the agent (TANDREL_AGENT, default build/linux/tandrel-agent-sim) on its fixed port
// 47831 beside stand-in service pages; see lib/service_rig.mjs.
import { describe, test } from "node:test";
import assert from "node:assert/strict";

import { agentPath, pageOrigin } from "./lib/agent_process.mjs";
import { admitted, agentHost, assertEmptyAnswer, foreign, serviceRig, settleMs } from "./lib/service_rig.mjs";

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

describe(`pages press the buttons of the agent on port 47831 (${agentPath})`, () => {
  const rig = serviceRig();

  // "/stop" before "/quit": a quit that got through would end every test after it.
  for (const path of ["/stop", "/quit"]) {
    for (const { url: from, origin } of [...admitted, ...foreign]) {
      test(`a page from ${from} cannot press ${path}`, async () => {
        const url = pageOrigin + path;
        const tab = await rig.openTab();
        try {
          for (const { way, press } of presses) {
            const svc = await rig.controlOn();
            const seen = (await rig.channelState(svc.page)).received.length;
            await tab.page.goto(from);
            const mark = tab.traffic.mark();
            await press(tab.page, url);
            const entry = await tab.traffic.settled(url, { after: mark, method: "POST" });
            assert.deepEqual({ origin: entry.sent.origin, host: entry.sent.host }, { origin, host: agentHost },
                             `${way}: what Chromium sent`);
            assertEmptyAnswer(entry, way);
            await rig.status.waitForTimeout(settleMs);
            await rig.assertUndisturbed(svc, seen, way);
          }
        } finally {
          await tab.page.close();
        }
      });
    }
  }
});
