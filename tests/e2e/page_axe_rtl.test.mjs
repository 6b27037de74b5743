// Accessibility rules (axe-core) on the status page in Arabic, right to left: every state, light and dark,
// the agent gone and the goodbye screen included (tests/e2e/lib/page_axe.mjs).
//
//   node --test tests/e2e/page_axe_rtl.test.mjs
//
// Needs no agent (tests/e2e/lib/page_rig.mjs serves the page with a scripted stream).
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";

import { axeProblems } from "./lib/page_axe.mjs";
import { startPageRig } from "./lib/page_rig.mjs";

describe("status page: accessibility rules", () => {
  let rig;
  before(async () => { rig = await startPageRig(); });
  after(() => rig?.close());

  test("no violations (axe) in any state, light and dark, quit included: in Arabic, right to left", async () => {
    assert.deepEqual(await axeProblems(rig, "ar"), []);
  });
});
