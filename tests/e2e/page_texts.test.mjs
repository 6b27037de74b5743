// The status page's texts (web/texts.js): every language complete, the English ones as the
// page has always shown them, and the static page agreeing with them.
//
//   node --test tests/e2e/page_texts.test.mjs
//
// Needs no browser and no agent.
import { describe, test } from "node:test";
import assert from "node:assert/strict";
import { readFile } from "node:fs/promises";
import { join } from "node:path";

import { repoRoot } from "./lib/agent_process.mjs";
import { loadPageTexts } from "./lib/page_texts.mjs";

const webDir = process.env.TANDREL_WEB_DIR ?? join(repoRoot, "web");
const texts = await loadPageTexts(webDir);

// The English texts the page is defined to show, word for word. A change here is a change
// of what people have been told, not a translation.
const english = {
  brand: "Tandrel agent",
  lineStarting: "Starting...",
  lineReady: "Ready",
  lineActive: "Active",
  idle: ["Waiting for your Tandrel page",
         "Open {host} in your browser, start a session and click \u201cAllow remote control\u201d."],
  linked: ["Connected. Control is off", "Your friend can see your screen but cannot control it."],
  control: ["Remote control is ON", "Your friend can move the mouse and type on this PC."],
  paused: ["You took over", "Your friend is paused for a moment."],
  stop: "Stop remote control",
  charge: "You are always in charge",
  quit: "Quit agent",
  closing: "Closing this window also quits the agent.",
  goodbye: "Agent stopped. You can close this window.",
  // The blocks, the agent gone and the locked screen, as their issues word them.
  lineOnHold: "On hold",
  secure: ["Windows is showing a secure screen", "Only you can use it. Your friend's input resumes when it closes."],
  admin: ["A window running as administrator is in front",
          "Your friend's clicks and keys cannot reach it. Use it yourself, or move it aside."],
  locked: ["The screen is locked", "Only you can unlock it. Your friend's input resumes when it is unlocked."],
  consent: ["Your desktop asks whether to allow remote control",
            "In its dialog, switch on \u201cAllow remote interaction\u201d, then click \u201cShare\u201d."],
  gone: ["The Tandrel agent is not running", "Remote control has ended. You can close this window."],
  titleControl: "Tandrel agent: remote control is ON",
};
// The take-over paragraph, which the page builds from its sentences.
const takeOver = "Move your mouse to take over for 3 seconds. Press Pause/Break to stop remote control at once.";

const languages = ["en", "de", "fr", "es", "pt-BR", "it", "nl", "pl", "tr", "ru", "uk", "ar", "zh-Hans", "ja", "ko"];
const placeholders = (s) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
const flat = (v) => (Array.isArray(v) ? v : [v]);

describe("status page texts", () => {
  test("the page speaks every language it promises", () => {
    assert.deepEqual(Object.keys(texts).sort(), [...languages].sort());
  });

  test("every language has every key, of the same shape and with the same placeholders", () => {
    const keys = Object.keys(texts.en).sort();
    for (const lang of languages) {
      const t = texts[lang];
      assert.deepEqual(Object.keys(t).sort(), keys, `${lang}: keys`);
      for (const key of keys) {
        const want = texts.en[key];
        const got = t[key];
        assert.equal(Array.isArray(got), Array.isArray(want), `${lang}.${key}: shape`);
        assert.equal(flat(got).length, flat(want).length, `${lang}.${key}: parts`);
        flat(got).forEach((s, i) => {
          assert.equal(typeof s, "string", `${lang}.${key}[${i}]`);
          assert.ok(s.trim().length > 0 || key === "sep", `${lang}.${key}[${i}] is empty`);
          assert.deepEqual(placeholders(s), placeholders(flat(want)[i]), `${lang}.${key}[${i}]: placeholders`);
          assert.ok(!/\{\{|\}\}/.test(s), `${lang}.${key}[${i}]: a build placeholder`);
        });
      }
    }
  });

  test("no English text the page has always shown has changed", () => {
    for (const [key, want] of Object.entries(english)) assert.deepEqual(texts.en[key], want, key);
    assert.equal(`${texts.en.wayMouse} ${texts.en.wayPause}`, takeOver);
  });

  test("each translation is translated, and keeps the service page's own words", () => {
    // Words that are names stay as they are; everything a person reads is in their language.
    const asIs = new Set(["sep"]);
    for (const lang of languages.filter((l) => l !== "en")) {
      const t = texts[lang];
      for (const key of Object.keys(texts.en).filter((k) => !asIs.has(k))) {
        flat(t[key]).forEach((s, i) => assert.notEqual(s, flat(texts.en[key])[i], `${lang}.${key}[${i}] is the English text`));
      }
      // The button on the service page is named as that page shows it.
      assert.ok(t.idle[1].includes("Allow remote control"), `${lang}: the idle text names the service page's button`);
      assert.ok(t.titleControl.startsWith(t.brand), `${lang}: the title starts with the name`);
    }
  });

  test("the page before its script runs shows the English texts", async () => {
    const html = await readFile(join(webDir, "index.html"), "utf8");
    const t = texts.en;
    for (const s of [t.brand, t.lineStarting, t.stop, t.charge, t.quit, t.closing,
                     `${takeOver} ${t.only.replace("{host}", "{{SERVICE_HOST}}")}`, `<title>${t.brand}</title>`]) {
      assert.ok(html.includes(s), `index.html shows ${JSON.stringify(s)}`);
    }
    assert.match(html, /<html lang="en" /);
    assert.match(html, /<script src="\/texts\.js"><\/script>/);
  });
});
