// Wrappers around the Win32 helper programs (tests/wine/helpers/*.c): each one is a Wine
// process that answers line commands with JSON lines.
import { parseJsonLines, sleep } from "./proc.mjs";
import { helper, wine } from "./wine.mjs";

// Windows constants the tests speak in.
export const WM = {
  KEYDOWN: 0x100, KEYUP: 0x101, SYSKEYDOWN: 0x104, SYSKEYUP: 0x105,
  MOUSEMOVE: 0x200, LBUTTONDOWN: 0x201, LBUTTONUP: 0x202, RBUTTONDOWN: 0x204, RBUTTONUP: 0x205,
  MBUTTONDOWN: 0x207, MBUTTONUP: 0x208, MOUSEWHEEL: 0x20a, MOUSEHWHEEL: 0x20e,
};
export const VK_PACKET = 0xe7;
export const LLKHF = { EXTENDED: 0x01, INJECTED: 0x10, ALTDOWN: 0x20, UP: 0x80 };
export const WS = { POPUP: 0x80000000, VISIBLE: 0x10000000, OVERLAPPEDWINDOW: 0x00cf0000 };
export const WS_EX_TOOLWINDOW = 0x80;
export const SW = { HIDE: 0, SHOWNORMAL: 1, SHOWMINNOACTIVE: 7, SHOWNOACTIVATE: 4, SHOW: 5 };

// A helper process with a command/answer protocol: one command at a time, the answer
// being the first JSON line after the command that the caller's test accepts.
class Talker {
  constructor(proc) {
    this.proc = proc;
    this.queue = Promise.resolve();
  }

  ask(command, accept, ms = 5000) {
    const run = async () => {
      const from = this.proc.out.mark();
      this.proc.send(command);
      const line = await this.proc.out.wait(
        (l) => {
          try {
            return accept(JSON.parse(l));
          } catch {
            return false;
          }
        },
        ms,
        `${this.proc.name} to answer "${command}"`,
        from,
      );
      return JSON.parse(line);
    };
    const answer = this.queue.then(run, run);
    this.queue = answer.catch(() => {});
    return answer;
  }

  async ready(ms = 20_000) {
    const line = await this.proc.out.wait((l) => l.includes('"ready":true'), ms, `${this.proc.name} to be ready`).catch((e) => {
      throw new Error(`${e.message}; exited ${JSON.stringify(this.proc.result)}; ${this.proc.err.all.join(" | ")}`);
    });
    return JSON.parse(line);
  }

  stop() {
    return this.proc.stop();
  }
}

// hooklog: low-level hook observer and full-screen backdrop.
export class Hooks extends Talker {
  static async start() {
    const h = new Hooks(wine(helper("hooklog"), [], { name: "hooklog" }));
    h.backdrop = (await h.ready()).backdrop;
    return h;
  }

  mark() {
    return this.proc.out.mark();
  }

  // Input events seen since the mark (all, or only those injected by some process).
  events(from = 0, { injected = true } = {}) {
    return parseJsonLines(this.proc.out.all, from).filter((e) => e.k && (!injected || e.inj));
  }

  // Waits until the events since the mark satisfy done(events); returns them.
  async waitEvents(from, done, ms = 5000, what = "input events") {
    const end = performance.now() + ms;
    for (;;) {
      const evs = this.events(from);
      if (done(evs)) return evs;
      if (performance.now() > end) throw new Error(`timed out after ${ms} ms waiting for ${what}; saw ${JSON.stringify(evs)}`);
      await sleep(30);
    }
  }

  // Key events since the mark.
  keys(from) {
    return this.events(from).filter((e) => e.k === "key");
  }

  async scan(vk) {
    return (await this.ask(`map ${vk}`, (a) => a.map === vk)).scan;
  }

  async keyDown(vk) {
    return (await this.ask(`keystate ${vk}`, (a) => a.keystate === vk)).down;
  }

  async cursor() {
    const [x, y] = (await this.ask("cursor", (a) => Array.isArray(a.cursor))).cursor;
    return { x, y };
  }
}

const hexTitle = (t) => [...Array(t.length).keys()].map((i) => t.charCodeAt(i).toString(16).padStart(4, "0")).join("");

// winmaker: opens windows on request and reads them back.
export class Windows extends Talker {
  static async start() {
    const w = new Windows(wine(helper("winmaker"), [], { name: "winmaker" }));
    await w.ready();
    return w;
  }

  // Opens one window {title, x, y, w, h, show, style, ex}; title is a JS
  // string (UTF-16, so lone surrogates are allowed).
  async make({ title = "", x, y, w = 400, h = 300, show = SW.SHOWNOACTIVATE, style = WS.OVERLAPPEDWINDOW, ex = 0 }) {
    const a = await this.ask(`new ${style} ${ex} ${x} ${y} ${w} ${h} ${show} ${hexTitle(title)}`, (a) => "h" in a || "error" in a);
    if (a.error) throw new Error(`winmaker: ${a.error} (${a.code})`);
    return a.h;
  }

  rect(h) {
    return this.ask(`rect ${h}`, (a) => a.h === h && "l" in a);
  }

  async title(h) {
    return (await this.ask(`title ${h}`, (a) => a.h === h && "title" in a)).title;
  }

  async foreground() {
    return (await this.ask("fg", (a) => "fg" in a)).fg;
  }

  async order() {
    return (await this.ask("order", (a) => Array.isArray(a.order))).order;
  }

  destroy(h) {
    return this.ask(`destroy ${h}`, (a) => a.destroyed === h);
  }
}

// presskey: a key pressed on this PC, from another process than the agent's.
export async function pressKey(vk, holdMs = 200) {
  await holdKey(vk, holdMs).done;
}

// The same, with a promise for the moment the key is down (the helper says so): a check
// made within holdMs of it finds the key held, however long Wine took to start the helper.
export function holdKey(vk, holdMs) {
  const p = wine(helper("presskey"), [String(vk), String(holdMs)], { name: "presskey" });
  const done = p.waitExit(15_000).then((r) => {
    if (r.code !== 0) throw new Error(`presskey ${vk} failed: ${r.code} ${p.out.all.join(" ")}`);
  });
  const down = Promise.race([p.out.wait((l) => l.startsWith('{"down":'), 15_000, `presskey ${vk} to press`), done]);
  down.catch(() => {});  // a caller that waits only for done is told through done
  return { down, done };
}

// msgbox: waits for a message box, reads it and presses OK.
export async function answerMessageBox(timeoutMs = 20_000, caption = null) {
  const p = wine(helper("msgbox"), [String(timeoutMs), ...(caption ? [caption] : [])], { name: "msgbox" });
  const r = await p.waitExit(timeoutMs + 15_000);
  const lines = parseJsonLines(p.out.all);
  if (r.code !== 0) throw new Error(`no message box: ${p.out.all.join(" ")}`);
  return lines.find((l) => "text" in l);
}
