// Stop in view at 360 x 240 and at 200 % zoom, the languages written in Latin script (tests/e2e/lib/page_reach.mjs).
//
//   node --test tests/e2e/page_reach.test.mjs
//
// Needs no agent (tests/e2e/lib/page_rig.mjs serves the page with a scripted stream).
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";

import { stopWithinReach } from "./lib/page_reach.mjs";
import { startPageRig } from "./lib/page_rig.mjs";

describe("status page: Stop within reach", () => {
  let rig;
  before(async () => { rig = await startPageRig(); });
  after(() => rig?.close());

  test("Stop fully in view, at least 44 x 44, first with Tab, no sideways scrolling: en, de, fr, es, pt-BR, it, nl, pl", async () => {
    assert.deepEqual(await stopWithinReach(rig, ["en", "de", "fr", "es", "pt-BR", "it", "nl", "pl"]), []);
  });
});
