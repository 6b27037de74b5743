// The status page's texts (web/texts.js) as the page's script sees them.
import { readFile } from "node:fs/promises";
import { join } from "node:path";
import vm from "node:vm";

export async function loadPageTexts(webDir) {
  const code = await readFile(join(webDir, "texts.js"), "utf8");
  // Through JSON, so the objects belong to this realm (and hold only plain data).
  return JSON.parse(vm.runInNewContext(`${code}\n;JSON.stringify(pageTexts)`, {}, { filename: "texts.js" }));
}

// Which texts each state name shows, and whether Stop is offered there.
export const stateTexts = {
  idle: { key: "idle", stop: false, title: "titleIdle" },
  linked: { key: "linked", stop: false, title: "titleLinked" },
  control: { key: "control", stop: true, title: "titleControl" },
  paused: { key: "paused", stop: true, title: "titlePaused" },
  "blocked\nsecure": { key: "secure", stop: true, title: "titleBlocked" },
  "blocked\nadmin": { key: "admin", stop: true, title: "titleBlocked" },
  "blocked\nlocked": { key: "locked", stop: true, title: "titleBlocked" },
  "blocked\nconsent": { key: "consent", stop: true, title: "titleBlocked" },
};

// A locale a browser of each language's readers would report.
export const localeOf = {
  en: "en-US", de: "de-DE", fr: "fr-FR", es: "es-ES", "pt-BR": "pt-BR", it: "it-IT", nl: "nl-NL",
  pl: "pl-PL", tr: "tr-TR", ru: "ru-RU", uk: "uk-UA", ar: "ar", "zh-Hans": "zh-CN", ja: "ja-JP", ko: "ko-KR",
};
