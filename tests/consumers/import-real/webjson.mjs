// Locale files of web libraries against our import of them: every string under its dotted key,
// whole, its placeholders ({{name}}, {{- name}}, {name}) as variables.
// Usage: node webjson.mjs <project> <minimum files compared> <locale>=<json file>...
import fs from "node:fs";
import { readProject } from "./mf2_texts.mjs";

const [project, minimum, ...pairs] = process.argv.slice(2);
const locales = readProject(project);

function flatten(object, prefix, out) {
  for (const [name, value] of Object.entries(object)) {
    const key = prefix ? `${prefix}.${name}` : name;
    if (typeof value === "string") out.set(key, value);
    else if (value && typeof value === "object" && !Array.isArray(value)) flatten(value, key, out);
  }
  return out;
}
// What the libraries put in: i18next's {{name}}, unescaped {{- name}} and formatted
// {{name, datetime}} (the format is not kept: the value stays a variable), vee-validate's {name}.
// A name that is none in our catalogues ("_field_") is kept as the import names it ("argfield_").
const variable = (name) => (/^[A-Za-z]/.test(name) ? name : `arg${/^[0-9]/.test(name) ? name[0] : ""}${name.slice(1)}`);
const expected = (text) =>
  text.replace(/\{\{-?\s*([^{},]*?)\s*(?:,[^{}]*)?\}\}/g, (_, name) => `{${variable(name)}}`)
    .replace(/(?<!\{)\{([^{}\s,]+)\}(?!\})/g, (_, name) => `{${variable(name)}}`);

const failures = [], missing = [];
let files = 0, strings = 0;
for (const pair of pairs) {
  const [locale, file] = pair.split("=");
  const ours = locales.get(locale);
  if (!ours) { missing.push(file); continue; }
  files++;
  const theirs = flatten(JSON.parse(fs.readFileSync(file, "utf8")), "", new Map());
  for (const [key, text] of theirs) {
    strings++;
    const got = ours.get(key);
    if (!got || got.text !== expected(text)) {
      failures.push(`${file} ${key}: ${JSON.stringify(expected(text))}, imported ${JSON.stringify(got)}`);
    }
  }
  for (const key of ours.keys()) if (!theirs.has(key)) failures.push(`${file}: imported ${key}, which the file lacks`);
}
for (const failure of failures.slice(0, 40)) console.error(failure);
if (missing.length) console.log(`not compared (their names are no locales): ${missing.join(" ")}`);
if (failures.length > 0 || files < Number(minimum)) {
  console.error(`${project}: ${failures.length} differences in ${strings} strings of ${files} files`);
  process.exit(1);
}
console.log(`${project}: ${strings} strings of ${files} files import whole`);
