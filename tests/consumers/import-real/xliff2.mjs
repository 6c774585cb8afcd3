// XLIFF 2.0 both ways with npm xliff. Usage: node xliff2.mjs write <file>
//   writes a js2xliff document with the units below;
// node xliff2.mjs imported <project>: our import of it holds the texts the units were given;
// node xliff2.mjs ours <xlf>...: xliff2js reads the files `lingrove build` wrote with the texts
//   of the project in this check.
import fs from "node:fs";
import { createRequire } from "node:module";
import { readProject } from "./mf2_texts.mjs";

const require = createRequire(import.meta.url);
const js2xliff = require("xliff/cjs/js2xliff");
const xliff2js = require("xliff/cjs/xliff2js");

const ph = (attributes) => ({ Standalone: { id: "1", ...attributes } });
// key: [source, target, imported source, imported target]
const units = {
  plain: ["Hello", "Hallo", "Hello", "Hallo"],
  markup: ["Fish & chips <b>", "Fisch & Pommes <b>", "Fish & chips <b>", "Fisch & Pommes <b>"],
  spaced: ["  two  ", "  zwei  ", "  two  ", "  zwei  "],
  lines: ["one\ntwo", "eins\nzwei", "one\ntwo", "eins\nzwei"],
  equiv: [["Hi ", ph({ equiv: "{name}", disp: "name" }), "!"], ["Hallo ", ph({ equiv: "{name}" }), "!"],
    "Hi {name}!", "Hallo {name}!"],
  disp: [["Hi ", ph({ disp: "{user}" })], ["Hallo ", ph({ disp: "{user}" })], "Hi {user}", "Hallo {user}"],
  printf: [[ph({ equiv: "%d" }), " files"], [ph({ equiv: "%d" }), " Dateien"], "{arg1} files", "{arg1} Dateien"],
  span: [["Click ", { GenericSpan: { id: "1", contents: "here" } }], ["Klick ", { GenericSpan: { id: "1", contents: "hier" } }],
    "Click here", "Klick hier"],
  brace: ["Hello {name}", "Hallo {name}", "Hello {name}", "Hallo {name}"],
};

const [mode, ...args] = process.argv.slice(2);
const failures = [];
if (mode === "write") {
  const resources = { app: {} };
  for (const [key, [source, target]] of Object.entries(units)) resources.app[key] = { source, target };
  resources.app.group = { groupUnits: { inner: { source: "In group", target: "In Gruppe" } } };
  resources.app.noted = { source: "Save", target: "Sichern", note: "Button label" };
  fs.writeFileSync(args[0], await js2xliff({ sourceLanguage: "en-US", targetLanguage: "de-CH", resources }));
} else if (mode === "imported") {
  const locales = readProject(args[0]);
  const expect = (locale, key, text) => {
    const got = locales.get(locale)?.get(key);
    if (!got || got.text !== text) failures.push(`${locale} ${key}: expected ${JSON.stringify(text)}, imported ${JSON.stringify(got)}`);
  };
  for (const [key, [, , source, target]] of Object.entries(units)) {
    expect("en-US", key, source);
    expect("de-CH", key, target);
  }
  expect("de-CH", "inner", "In Gruppe");
  expect("de-CH", "noted", "Sichern");
  if (!fs.readFileSync(`${args[0]}/locales/de-CH/app.mf2`, "utf8").includes("# Button label\nnoted =")) {
    failures.push("the unit's note is no comment of its message");
  }
} else if (mode === "ours") {
  // Our writer's placeholders carry the MF2 text as their equiv.
  const render = (value) => (typeof value === "string" ? value
    : value.map((part) => (typeof part === "string" ? part : part.Standalone?.equiv ?? JSON.stringify(part))).join(""));
  const expected = {
    source: { hello: "Hello, {$name}!", plain: "Fish & chips <b>now</b>", spaced: "  two spaces  ",
      lines: "First line\nsecond line", "items.one": "One item", "items.other": "{$count} items" },
    target: { hello: "Hallo, {$name}!", plain: "Fisch & Pommes <b>jetzt</b>", spaced: "  zwei Leerzeichen  ",
      lines: "Erste Zeile\nzweite Zeile", "items.one": "Ein Artikel", "items.other": "{$count} Artikel" },
  };
  for (const file of args) {
    const js = await xliff2js(fs.readFileSync(file, "utf8"));
    const flat = {};
    for (const [key, unit] of Object.entries(js.resources.messages ?? {})) {
      if (unit.groupUnits) Object.assign(flat, unit.groupUnits); else flat[key] = unit;
    }
    const target = js.targetLanguage !== undefined;
    for (const side of target ? ["source", "target"] : ["source"]) {
      for (const [key, text] of Object.entries(expected[side])) {
        const got = flat[key]?.[side];
        if (got === undefined || render(got) !== text) {
          failures.push(`${file} ${key} ${side}: expected ${JSON.stringify(text)}, xliff2js read ${JSON.stringify(got)}`);
        }
      }
    }
  }
}
for (const failure of failures) console.error(failure);
if (failures.length > 0) process.exit(1);
if (mode !== "write") console.log(`xliff2 ${mode}: as expected`);
