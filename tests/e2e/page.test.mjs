// The agent's status page in headless Chromium.
//
//   node --test tests/e2e/page.test.mjs
//
// The second group starts the Linux agent (TANDREL_AGENT, default build/linux/tandrel-agent-sim)
// on its fixed port 47831, so run it only through tests/e2e/run-linux.sh, which takes the
// port lock (scripts/lib/port-lock.sh), e.g.
//   bash tests/e2e/run-linux.sh tests/e2e/page.test.mjs
// Screenshots of the page in both colour schemes go to build/artifacts/.
// The first group needs no agent: it serves web/ (or TANDREL_WEB_DIR) itself on a free port.
import { after, before, describe, test } from "node:test";
import assert from "node:assert/strict";
import { mkdir } from "node:fs/promises";
import http from "node:http";
import { join } from "node:path";

import { agentPath, pageOrigin, repoRoot, serviceHost, startAgent } from "./lib/agent_process.mjs";
import { launchBrowser, readStatus, waitForStatus } from "./lib/browser.mjs";
import { openControl } from "./lib/control_client.mjs";
import { startScriptedPageServer } from "./lib/scripted_page_server.mjs";

const goodbye = "Agent stopped. You can close this window.";

// What the page shows for each state name. The idle explanation is checked by what it must
// name (the service's host and the button to click), the others word for word.
const shown = {
  idle: { hs: "Ready", t: "Waiting for your Tandrel page", stopShown: false },
  linked: { hs: "Ready", t: "Connected. Control is off",
            d: "Your friend can see your screen but cannot control it.", stopShown: false },
  control: { hs: "Active", t: "Remote control is ON",
             d: "Your friend can move the mouse and type on this PC.", stopShown: true },
  paused: { hs: "Ready", t: "You took over", d: "Your friend is paused for a moment.", stopShown: true },
  "blocked\nsecure": { hs: "On hold", t: "Windows is showing a secure screen",
                       d: "Only you can use it. Your friend's input resumes when it closes.", stopShown: true },
  "blocked\nadmin": { hs: "On hold", t: "A window running as administrator is in front",
                      d: "Your friend's clicks and keys cannot reach it. Use it yourself, or move it aside.", stopShown: true },
  "blocked\nlocked": { hs: "On hold", t: "The screen is locked",
                       d: "Only you can unlock it. Your friend's input resumes when it is unlocked.", stopShown: true },
  "blocked\nconsent": { hs: "On hold", t: "Your desktop asks whether to allow remote control",
                        d: "In its dialog, switch on \u201cAllow remote interaction\u201d, then click \u201cShare\u201d.",
                        stopShown: true },
};

async function expectShown(page, name, host, timeoutMs = 5_000) {
  const want = shown[name];
  const seen = await waitForStatus(page, want, timeoutMs);
  if (name === "idle") {
    assert.ok(seen.d.includes(host), `idle explanation names ${host}: ${JSON.stringify(seen.d)}`);
    assert.ok(seen.d.includes("Allow remote control"), `idle explanation names the button: ${JSON.stringify(seen.d)}`);
  } else {
    assert.equal(seen.d, want.d, `explanation for "${name}"`);
  }
  assert.equal(seen.stopShown, want.stopShown, `stop button visibility for "${name}"`);
}

function within(promise, ms, what) {
  let timer;
  const late = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`no ${what} within ${ms} ms`)), ms); });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// A page that remembers every request it made and every script error it hit.
async function openPage(context, url) {
  const page = await context.newPage();
  const requests = [];
  const errors = [];
  page.on("request", (r) => requests.push(r.url()));
  page.on("pageerror", (e) => errors.push(e.message));
  page.on("requestfailed", (r) => {
    // The stream is cut when the page goes away or the agent ends; anything else is a fault.
    if (new URL(r.url()).pathname !== "/events") errors.push(`request failed: ${r.url()} ${r.failure()?.errorText}`);
  });
  page.on("response", (r) => { if (r.status() >= 400) errors.push(`${r.status()} for ${r.url()}`); });
  if (url) await page.goto(url);
  return { page, requests, errors };
}

function assertOwnOriginOnly(requests, origin) {
  const foreign = requests.filter((u) => !u.startsWith(origin + "/"));
  assert.deepEqual(foreign, [], "the page loads nothing from other origins");
}

// In the page: what the goodbye screen consists of.
const goodbyeShape = () => ({
  text: document.body.textContent,
  elements: [...document.body.children].map((e) => e.tagName),
  h1: document.querySelector("main h1")?.textContent,
  focused: document.activeElement?.tagName,
});

// The card below the status names the one site that may connect.
const chargeText = (page) => page.locator(".card", { hasText: "You are always in charge" }).locator("p.mut").first().textContent();

describe("status page script, driven by a scripted stream", () => {
  const host = "help.tandrel.test";
  let server;
  let browser;

  before(async () => {
    server = await startScriptedPageServer({ webDir: process.env.TANDREL_WEB_DIR ?? join(repoRoot, "web"), host });
    browser = await launchBrowser();
  });
  after(async () => {
    await browser?.close();
    await server?.close();
  });

  // Runs fn with a fresh page whose own stream is open; closes the page and restores the
  // server's default answers afterwards, pass or fail.
  async function withPage(fn) {
    const opened = server.streamsOpened();
    const tab = await openPage(browser.context, server.origin + "/");
    const defaults = { ...server.answers };
    try {
      await server.waitForStreams(opened + 1);
      await fn(tab);
    } finally {
      Object.assign(server.answers, defaults);
      await tab.page.close();
    }
  }

  // Polls (bounded) until the server has seen a request for path after index `from`.
  async function requestsAfter(from, path, page) {
    const deadline = Date.now() + 3_000;
    while (!server.requests.slice(from).some((r) => r.path === path) && Date.now() < deadline) {
      await page.waitForTimeout(20);
    }
    return server.requests.slice(from);
  }

  test("reads Starting... until the first event, then shows each state's texts", () => withPage(async ({ page, requests, errors }) => {
    assert.deepEqual(await readStatus(page), { hs: "Starting...", t: "", d: "", stopShown: false });

    for (const name of ["idle", "linked", "control", "paused", "control", "linked", "paused", "idle",
                        "control", "blocked\nsecure", "blocked\nadmin", "blocked\nsecure", "paused",
                        "blocked\nadmin", "control", "blocked\nlocked", "paused", "blocked\nlocked", "blocked\nconsent",
                        "control", "linked"]) {
      server.push(name);
      await expectShown(page, name, host);
    }

    assert.match(await chargeText(page), new RegExp(`\\b${host.replaceAll(".", "\\.")}\\b.*connect`));
    assert.ok(!(await page.content()).includes("{{"), "no placeholder left in the page");
    assertOwnOriginOnly(requests, server.origin);
    assert.deepEqual(errors, []);
  }));

  test("a name outside the table gets the idle texts", () => withPage(async ({ page, errors }) => {
    // Near misses of real names, and names that exist on every JavaScript object.
    // Also a block without its kind, or with one the page does not know.
    for (const name of ["bogus", "Control", "PAUSED", "control ", "constructor", "__proto__", "toString", "hasOwnProperty",
                        "blocked", "blocked\n", "blocked\nother", "blocked\nSecure", "control\nsecure", "blocked\nsecure\n",
                        "blocked\nLocked", "locked", "gone"]) {
      server.push("control");
      await expectShown(page, "control", host);
      server.push(name);
      await expectShown(page, "idle", host).catch((err) => {
        throw new Error(`name ${JSON.stringify(name)}: ${err.message}`, { cause: err });
      });
    }
    assert.deepEqual(errors, []);
  }));

  test("Stop remote control posts to /stop with no body and ignores the answer", () => withPage(async ({ page, errors }) => {
    const answers = {
      "200 empty": (req, res) => { res.writeHead(200, { "Content-Length": "0" }); res.end(); },
      "500 with text": (req, res) => { res.writeHead(500, { "Content-Type": "text/plain" }); res.end("broken"); },
      "connection dropped": (req, res) => { res.socket.destroy(); },
    };
    for (const [label, answer] of Object.entries(answers)) {
      server.answers["/stop"] = answer;
      server.push("control");
      await expectShown(page, "control", host);
      const from = server.requests.length;
      await page.click("#stop");
      const sent = await requestsAfter(from, "/stop", page);
      // Chromium itself repeats a request whose reused connection drops before any answer.
      const clicks = label === "connection dropped" ? sent.slice(0, 1) : sent;
      assert.deepEqual(clicks, [{ method: "POST", path: "/stop", body: "" }], label);
      assert.deepEqual(sent, sent.map(() => clicks[0]), label);
      // Only the stream changes what the page shows.
      await page.waitForTimeout(300);
      await expectShown(page, "control", host);
      assert.equal(page.url(), server.origin + "/", label);
      server.push("linked");
      await expectShown(page, "linked", host);
    }
    // A failed fetch must not surface as a script error either.
    assert.deepEqual(errors.filter((e) => !e.startsWith("request failed") && !e.startsWith("500")), []);
  }));

  test("Quit agent replaces the whole page once /quit has answered", () => withPage(async ({ page, errors }) => {
    let answer;
    server.answers["/quit"] = (req, res) => { answer = res; };
    server.push("control");
    await expectShown(page, "control", host);
    const from = server.requests.length;
    await page.click("#quit");
    assert.deepEqual(await requestsAfter(from, "/quit", page), [{ method: "POST", path: "/quit", body: "" }]);

    // Nothing changes before the answer...
    await page.waitForTimeout(200);
    await expectShown(page, "control", host);

    // ...and afterwards the body holds that one text and nothing else, whatever the stream says:
    // still a page, with its main landmark and the text as its heading.
    answer.writeHead(200, { "Content-Length": "0" });
    answer.end();
    await page.waitForFunction((text) => document.body.textContent === text, goodbye, { timeout: 5_000 });
    server.push("linked");
    await page.waitForTimeout(200);
    assert.deepEqual(await page.evaluate(goodbyeShape), { text: goodbye, elements: ["MAIN"], h1: goodbye, focused: "H1" });
    assert.deepEqual(errors, []);
  }));

  test("each colour scheme gets its colour set and a 3px accent focus ring", () => withPage(async ({ page }) => {
    const schemes = [
      { colorScheme: "light", bg: "rgb(246, 247, 244)", card: "rgb(255, 255, 255)", text: "rgb(20, 33, 31)",
        mut: "rgb(86, 99, 96)", accent: "rgb(15, 118, 110)", danger: "rgb(185, 28, 28)" },
      { colorScheme: "dark", bg: "rgb(12, 18, 17)", card: "rgb(20, 28, 27)", text: "rgb(232, 240, 238)",
        mut: "rgb(155, 173, 169)", accent: "rgb(45, 212, 191)", danger: "rgb(248, 113, 113)" },
    ];
    server.push("control");
    await expectShown(page, "control", host);
    for (const s of schemes) {
      await page.emulateMedia({ colorScheme: s.colorScheme });
      // Keyboard focus, so the ring is the one a keyboard user sees.
      await page.evaluate(() => document.activeElement?.blur());
      for (const id of ["stop", "quit"]) {
        for (let i = 0; i < 6 && (await page.evaluate(() => document.activeElement?.id)) !== id; i++) {
          await page.keyboard.press("Tab");
        }
        const seen = await page.evaluate(() => {
          const cs = (el) => getComputedStyle(typeof el === "string" ? document.querySelector(el) : el);
          const focused = document.activeElement;
          return {
            // The first card takes the colours of the state; the second keeps the plain set.
            bg: cs("body").backgroundColor, card: cs(".card.charge").backgroundColor, text: cs("body").color,
            mut: cs(".card.charge .mut").color, danger: cs("#stop").backgroundColor,
            focusedId: focused?.id,
            ring: `${cs(focused).outlineWidth} ${cs(focused).outlineStyle} ${cs(focused).outlineColor}`,
          };
        });
        assert.deepEqual(seen, { bg: s.bg, card: s.card, text: s.text, mut: s.mut, danger: s.danger,
                                 focusedId: id, ring: `3px solid ${s.accent}` }, `${s.colorScheme}, focus on ${id}`);
      }
    }
  }));

  test("the status dot pulses unless reduced motion is asked for", () => withPage(async ({ page }) => {
    for (const [reducedMotion, animation] of [["no-preference", "pulse"], ["reduce", "none"]]) {
      await page.emulateMedia({ reducedMotion });
      const seen = await page.evaluate(() => {
        const dot = getComputedStyle(document.getElementById("hs"), "::before");
        return { animation: dot.animationName, duration: dot.animationDuration };
      });
      assert.equal(seen.animation, animation, reducedMotion);
      if (animation !== "none") assert.equal(seen.duration, "1.6s");
    }
  }));
});

describe(`status page served by the agent on port 47831 (${agentPath})`, () => {
  const host = serviceHost();
  let browser;
  let agent;
  let tab;
  let control;

  before(async () => {
    browser = await launchBrowser();
    // The agent exits 15 s after start when no page is open: open one straight away.
    agent = await startAgent();
    tab = await openPage(browser.context);
  });
  after(async () => {
    await control?.close().catch(() => {});
    await browser?.close().catch(() => {});
    await agent?.stop();
  });

  test("goes live: Starting... until the stream answers, then idle", async () => {
    const { page } = tab;
    // Hold the stream back so the state before the first event can be seen.
    let held;
    const streamAsked = new Promise((resolve) => { held = resolve; });
    const isStream = (url) => url.pathname === "/events";
    await page.route(isStream, (route) => held(route));
    await page.goto(pageOrigin + "/");
    const stream = await within(streamAsked, 5_000, "the page opening /events");
    assert.deepEqual(await readStatus(page), { hs: "Starting...", t: "", d: "", stopShown: false });
    await stream.continue();
    await expectShown(page, "idle", host);
    await page.unroute(isStream);

    assert.ok((await chargeText(page)).includes(host), "the second card names the service's host");
    const assets = await page.evaluate(() => {
      const img = document.querySelector(".brand img");
      return { logo: img.complete && img.naturalWidth > 0, styled: getComputedStyle(document.body).margin };
    });
    assert.deepEqual(assets, { logo: true, styled: "0px" }, "logo and stylesheet arrived from the agent");
    const texts = await page.evaluate(() => fetch("/texts.js").then((r) => ({ type: r.headers.get("content-type"), ok: r.ok })));
    assert.deepEqual(texts, { type: "text/javascript; charset=utf-8", ok: true }, "the translations arrived from the agent");
  });

  test("follows the control channel and the local user through linked, control, paused and back", async () => {
    const { page } = tab;
    control = await openControl("ws://127.0.0.1:47831/");
    assert.deepEqual(await control.next(() => true), { t: "hello" });
    await expectShown(page, "linked", host);

    await agent.scene("cursor 100 100");
    control.send({ t: "enable" });
    await expectShown(page, "control", host);

    // The local user moves the mouse: the helper is paused for 3 s, then has control again.
    await agent.scene("cursor 110 100");
    assert.deepEqual(await control.next((m) => m.t === "paused"), { ms: 3000, t: "paused" });
    await expectShown(page, "paused", host, 2_000);
    await expectShown(page, "control", host, 6_000);

    // The Pause key switches control off.
    await agent.scene("pause 1");
    await control.next((m) => m.t === "kill");
    await agent.scene("pause 0");
    await expectShown(page, "linked", host);

    control.send({ t: "enable" });
    await expectShown(page, "control", host);
    control.send({ t: "disable" });
    await expectShown(page, "linked", host);

    await control.close();
    control = undefined;
    await expectShown(page, "idle", host);
  });

  test("Stop remote control ends control and tells the service page", async () => {
    const { page } = tab;
    control = await openControl("ws://127.0.0.1:47831/");
    await control.next((m) => m.t === "hello");
    control.send({ t: "enable" });
    await expectShown(page, "control", host);

    await page.click("#stop");
    await control.next((m) => m.t === "kill");
    await expectShown(page, "linked", host);

    // Leave control on for the screenshots and the quit test.
    control.send({ t: "enable" });
    await expectShown(page, "control", host);
  });

  test("since when: the page shows since what local time the service page is connected and control is on, from the agent's clock", async () => {
    const { page } = tab;
    await expectShown(page, "control", host);
    const since = await page.evaluate(() => {
      const f = new Intl.DateTimeFormat("en-US", { hour: "numeric", minute: "2-digit" });
      // The connection and control both began in the last minutes of this run.
      const recent = Array.from({ length: 4 }, (_, i) => f.format(new Date(Date.now() - i * 60_000)));
      return { text: document.getElementById("since").textContent, recent };
    });
    const [connected, control] = since.text.split("\n");
    assert.ok(since.recent.map((t) => `Connected since ${t}`).includes(connected), JSON.stringify(since));
    assert.ok(since.recent.map((t) => `Remote control on since ${t}`).includes(control), JSON.stringify(since));

    // What the agent sends: the page's stream has the since events, a plain stream none.
    const read = (path) => new Promise((resolve, reject) => {
      const req = http.get({ host: "127.0.0.1", port: 47831, path, agent: false }, (res) => {
        let body = "";
        res.setEncoding("utf8");
        res.on("data", (s) => { body += s; if (body.includes("data: control\n\n")) { req.destroy(); resolve(body); } });
      });
      req.on("error", reject);
      setTimeout(() => { req.destroy(); reject(new Error(`no control event on ${path}`)); }, 3_000);
    });
    assert.equal(await read("/events"), "data: control\n\n");
    assert.match(await read("/events?since"), /^event: since\ndata: \{"control":\d+,"linked":\d+\}\n\ndata: control\n\n$/);
  });

  test("the second card promises only the ways of taking over that this desktop has", async () => {
    const { page } = tab;
    const cases = [
      ["0 1", "pause", "Press Pause/Break to stop remote control at once."],
      ["1 0", "mouse", "Move your mouse to take over for 3 seconds."],
      ["0 0", "", "While remote control is on, \u201cStop remote control\u201d ends it at once."],
      ["1 1", "mouse pause", "Move your mouse to take over for 3 seconds. Press Pause/Break to stop remote control at once."],
    ];
    for (const [scene, words, said] of cases) {
      await agent.scene(`takeover ${scene}`);
      // The agent fills the ways in each time it serves the page.
      await page.waitForFunction(async (w) => (await (await fetch("/")).text()).includes(`data-takeover="${w}"`), words,
                                 { timeout: 3_000, polling: 50 });
      await page.reload();
      await expectShown(page, "control", host);
      assert.equal(await page.locator("#ways").textContent(), `${said} Only ${host} can connect to this agent.`, scene);
    }
  });

  test("a secure screen or an administrator window in front: told on the page and once to the service page; Stop still works", async () => {
    const { page } = tab;
    const secureErr = { m: "Input blocked: Windows is showing a secure screen.", t: "err" };
    const adminErr = { m: "Input blocked: a window running as administrator is in front.", t: "err" };
    const errs = () => control.unread().filter((m) => m.t === "err");
    const from = errs().length;

    await agent.scene("desktop Winlogon");
    await expectShown(page, "blocked\nsecure", host);
    await agent.scene("desktop Default");
    await agent.scene("higher 1");
    await expectShown(page, "blocked\nadmin", host);
    await agent.scene("higher 0");
    await expectShown(page, "control", host);
    // The input desktop cannot even be opened: a secure screen as well.
    await agent.scene("desktop -");
    await expectShown(page, "blocked\nsecure", host);
    await page.waitForTimeout(300);
    assert.deepEqual(errs().slice(from), [secureErr, adminErr, secureErr], "one err per change of kind, none repeated");
    assert.deepEqual(control.unread().filter((m) => m.t === "paused" || m.t === "kill"), [], "a block paused the helper");

    // Nothing gets through, but the local user can still end control from the page.
    await page.click("#stop");
    await control.next((m) => m.t === "kill");
    await expectShown(page, "linked", host);
    await agent.scene("desktop Default");
    control.send({ t: "enable" });
    await expectShown(page, "control", host);
  });

  test("the agent killed: within 5 s the page says so and hides Stop; a new agent brings it back", async () => {
    const { page } = tab;
    await expectShown(page, "control", host);
    const killed = Date.now();
    process.kill(agent.pid, "SIGKILL");
    await agent.waitExit(3_000);
    const gone = "The Tandrel agent is not running";
    await page.waitForFunction((h) => document.getElementById("t").textContent === h, gone,
                               { timeout: Math.max(500, 5_000 - (Date.now() - killed)), polling: 20 });
    assert.deepEqual(await readStatus(page),
                     { hs: "Not running", t: gone, d: "Remote control has ended. You can close this window.", stopShown: false });
    assert.equal(await page.title(), "Tandrel agent: not running");
    await within(control.closed, 3_000, "the control channel closing");
    control = undefined;

    // Nothing to do for the person: the page finds the next agent by itself.
    agent = await startAgent();
    await expectShown(page, "idle", host, 5_000);
    assert.equal(await page.title(), "Tandrel agent: waiting");
    control = await openControl("ws://127.0.0.1:47831/");
    await control.next((m) => m.t === "hello");
    control.send({ t: "enable" });
    await expectShown(page, "control", host);
  });

  test("screenshots in the light and dark colour schemes", async () => {
    const { page } = tab;
    const dir = join(repoRoot, "build", "artifacts");
    await mkdir(dir, { recursive: true });
    // Off the buttons, so neither is drawn in its hover state.
    await page.mouse.move(1, 1);
    const states = [
      { file: "status-page", scene: [], name: "control" },
      { file: "status-page-blocked-secure", scene: ["desktop Winlogon"], name: "blocked\nsecure" },
      { file: "status-page-blocked-admin", scene: ["desktop Default", "higher 1"], name: "blocked\nadmin" },
    ];
    for (const st of states) {
      for (const line of st.scene) await agent.scene(line);
      await expectShown(page, st.name, host);
      for (const colorScheme of ["light", "dark"]) {
        await page.emulateMedia({ colorScheme });
        await page.screenshot({ path: join(dir, `${st.file}-${colorScheme}.png`), animations: "disabled" });
      }
    }
    await agent.scene("higher 0");
    await expectShown(page, "control", host);
    await page.emulateMedia({ colorScheme: null });
  });

  test("Quit agent shows the goodbye text and the agent exits with status 0", async () => {
    const { page, requests, errors } = tab;
    await page.click("#quit");
    await page.waitForFunction((text) => document.body.textContent === text, goodbye, { timeout: 5_000 });
    assert.deepEqual(await page.evaluate(goodbyeShape), { text: goodbye, elements: ["MAIN"], h1: goodbye, focused: "H1" });
    assert.deepEqual(await agent.waitExit(3_000), { code: 0, signal: null });
    // The service page's connection simply drops.
    await within(control.closed, 3_000, "the control channel closing");
    control = undefined;
    assertOwnOriginOnly(requests, pageOrigin);
    assert.deepEqual(errors, []);
  });
});
