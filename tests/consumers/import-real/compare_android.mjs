// Our imported Android texts against what aapt compiled from the same values files.
// Usage: node compare_android.mjs <aapt dump --values resources> <imported Fluent project>
//        <res dir the dump was compiled from> <config=locale>...
// aapt keeps printf conversions as written (String.format resolves them at run time), so its
// texts are formatted here with every argument shown as {argN}, the way the import names them.
import fs from "node:fs";
import path from "node:path";
import { readProject } from "./fluent_texts.mjs";

const [dumpFile, project, resDir, ...pairs] = process.argv.slice(2);
const localeOf = new Map(pairs.map((pair) => pair.split("=")));
const categories = { 4: "other", 5: "zero", 6: "one", 7: "two", 8: "few", 9: "many" };

function unquoteDump(text) {
  return text.replace(/\\(.)/g, (_, c) => (c === "n" ? "\n" : c));
}

// config -> Map(name -> {text} | {variants})
function readDump(file) {
  const configs = new Map();
  let config = null, resource = null;
  for (const line of fs.readFileSync(file, "utf8").split("\n")) {
    let m;
    if ((m = /^\s+config (\S+):$/.exec(line))) {
      if (localeOf.has(m[1]) && !configs.has(m[1])) configs.set(m[1], new Map());
      config = configs.get(m[1]) ?? null;
      resource = null;
    } else if ((m = /^\s+resource 0x\w+ [^:]+:(string|plurals)\/(\S+): (t=0x03|<bag>)/.exec(line))) {
      resource = config ? { type: m[1], name: m[2] } : null;
      if (resource && resource.type === "plurals") config.set(resource.name, { variants: {} });
    } else if (/^\s+resource /.test(line)) {
      resource = null;
    } else if (resource && resource.type === "string" && (m = /^\s+\(string(?:8|16)\) "(.*)"$/.exec(line))) {
      config.set(resource.name, { text: unquoteDump(m[1]) });
      resource = null;
    } else if (resource && (m = /^\s+#\d+ \(Key=0x0100000(\d)\): \(string(?:8|16)\) "(.*)"$/.exec(line))) {
      config.get(resource.name).variants[categories[m[1]]] = unquoteDump(m[2]);
    }
  }
  return configs;
}

// Names of the entries marked formatted="false": their text is shown as written.
function unformatted(config) {
  const names = new Set();
  const dir = path.join(resDir, config === "(default)" ? "values" : `values-${config}`);
  for (const file of fs.existsSync(dir) ? fs.readdirSync(dir) : []) {
    const text = fs.readFileSync(path.join(dir, file), "utf8");
    for (const m of text.matchAll(/<(?:string|plurals)\b[^>]*>/g)) {
      const name = /\bname="([^"]*)"/.exec(m[0]);
      if (name && /\bformatted="false"/.test(m[0])) names.add(name[1]);
    }
  }
  return names;
}

function format(text) {
  let out = "", next = 0;
  for (let i = 0; i < text.length; ) {
    if (text[i] !== "%") { out += text[i++]; continue; }
    if (text[i + 1] === "%") { out += "%"; i += 2; continue; }
    const m = /^%(?:(\d+)\$)?(?! )[-#+ 0,(]*\d*(?:\.\d+)?[bBhHsScCdoxXeEfgGaA]/.exec(text.slice(i));
    if (!m) { out += "%"; i++; continue; }
    out += `{arg${m[1] ?? ++next}}`;
    i += m[0].length;
  }
  return out;
}

const dump = readDump(dumpFile);
const { locales, junk } = readProject(project);
const failures = [...junk];
let compared = 0;
for (const [config, entries] of dump) {
  const locale = localeOf.get(config);
  const ours = locales.get(locale);
  if (!ours) { failures.push(`${config}: no locale ${locale} was imported`); continue; }
  const plain = unformatted(config);
  for (const [name, theirs] of entries) {
    compared++;
    // "{0}" (MessageFormat's argument 0) is imported as the variable arg0.
    const show = (text) => (plain.has(name) ? text : format(text)).replace(/\{(\d+)\}/g, "{arg$1}");
    const mine = ours.get(name);
    const where = `${config} ${name}`;
    if (!mine) { failures.push(`${where}: not imported`); continue; }
    if (theirs.text !== undefined) {
      if (mine.text !== show(theirs.text)) failures.push(`${where}: aapt ${JSON.stringify(show(theirs.text))}, imported ${JSON.stringify(mine.text ?? mine)}`);
      continue;
    }
    const expected = Object.fromEntries(Object.entries(theirs.variants).map(([k, v]) => [k, show(v)]));
    const got = mine.variants ?? {};
    // The plural selects on an argument its forms print (getQuantityString formats the count as
    // one of them), or on $count when they print none.
    const printed = new Set(Object.values(got).flatMap((v) => v.match(/\{arg\d+\}/g) ?? []));
    const selector = printed.size > 0 ? printed.has(mine.selector) : mine.selector === "{count}";
    const same = selector && Object.keys(expected).length === Object.keys(got).length &&
      Object.entries(expected).every(([k, v]) => got[k] === v);
    if (!same) failures.push(`${where}: aapt ${JSON.stringify(expected)}, imported ${JSON.stringify(mine)}`);
  }
}
for (const failure of failures.slice(0, 40)) console.error(failure);
if (compared < 10 || failures.length > 0) {
  console.error(`android: ${failures.length} of ${compared} compiled strings differ from the import`);
  process.exit(1);
}
console.log(`android: ${compared} strings and plurals equal what aapt compiled`);
