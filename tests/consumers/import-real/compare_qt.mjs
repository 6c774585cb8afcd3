// Our import of a Qt .ts file against lconvert's .po of the same .qm: every message keyed by
// context and source ("Context.source"), and where two messages of a context share their source,
// those with a disambiguating comment (lconvert's msgctxt "Context|comment") by context, source
// and comment; its text the translation (the source where there is none), its numerus forms a
// plural. Usage: node compare_qt.mjs <po> <project> [<po> <project>]...
import fs from "node:fs";
import { readProject } from "./mf2_texts.mjs";

const escapes = { n: "\n", t: "\t", r: "\r", a: "\x07", b: "\b", f: "\f", v: "\v" };
function poString(lines) {
  return lines.map((l) => l.slice(1, -1).replace(/\\(.)/g, (_, c) => escapes[c] ?? c)).join("");
}

function readPo(file) {
  const entries = [];
  for (const block of fs.readFileSync(file, "utf8").split(/\n\s*\n/)) {
    const fields = {};
    let current = null;
    for (const line of block.split("\n")) {
      let m;
      if ((m = /^(msgctxt|msgid|msgid_plural|msgstr(?:\[\d+\])?) (".*")$/.exec(line))) {
        current = m[1];
        fields[current] = [m[2]];
      } else if (/^"/.test(line) && current) {
        fields[current].push(line);
      } else if (!line.startsWith("#")) {
        current = null;
      }
    }
    if (!fields.msgid) continue;
    const entry = Object.fromEntries(Object.entries(fields).map(([k, v]) => [k, poString(v)]));
    if (entry.msgid === "" && !entry.msgctxt) continue;
    entries.push(entry);
  }
  return entries;
}

// The rule by which the import writes a key its catalogue syntax cannot hold.
function writtenKey(key) {
  if (key === "") return "key";
  const keep = (c) => /[A-Za-z0-9._-]/.test(c);
  const chars = [...key];
  let out = /[A-Za-z]/.test(chars[0]) ? chars[0] : "k_" + (keep(chars[0]) ? chars[0] : "_");
  for (const c of chars.slice(1)) out += keep(c) ? c : "_";
  return out.replace(/\.+$/, (dots) => "_".repeat(dots.length));
}

function qtText(text) {
  return text.replace(/%(n|\d+)/g, (_, what) => (what === "n" ? "{n}" : `{arg${what}}`));
}
const blank = (text) => text.trim() === "";

function expected(entry) {
  const forms = Object.keys(entry).filter((k) => k.startsWith("msgstr[")).sort().map((k) => entry[k]);
  if (entry.msgid_plural !== undefined && forms.some((f) => !blank(f))) {
    return { forms: forms.map(qtText).sort() };
  }
  return { text: qtText(entry.msgstr !== undefined && !blank(entry.msgstr) ? entry.msgstr : entry.msgid) };
}

function same(theirs, mine) {
  if (!mine) return false;
  if (theirs.text !== undefined) return mine.text === theirs.text;
  if (mine.selector !== "{n}") return false;
  const got = Object.values(mine.variants).sort();
  // A form whose category the language has twice is kept once.
  return got.every((form) => theirs.forms.includes(form)) && got.length > 0;
}

const failures = [];
let compared = 0, ambiguous = 0;
const args = process.argv.slice(2);
for (let i = 0; i < args.length; i += 2) {
  const [po, project] = [args[i], args[i + 1]];
  const bySource = new Map();
  for (const entry of readPo(po)) {
    const [contextPart, ...commentParts] = (entry.msgctxt ?? "").split("|");
    const context = contextPart.trim();
    const key = context ? `${context}.${entry.msgid.trim()}` : entry.msgid.trim();
    if (!bySource.has(key)) bySource.set(key, []);
    bySource.get(key).push({ comment: commentParts.join("|").trim(), text: expected(entry) });
  }
  const byKey = new Map();
  for (const [key, entries] of bySource) {
    for (const { comment, text } of entries) {
      const told = entries.length > 1 && comment !== "" ? `${key}.${comment}` : key;
      if (!byKey.has(told)) byKey.set(told, []);
      byKey.get(told).push(text);
    }
  }
  const locales = [...readProject(project).values()].filter((m) => m.size > 0);
  if (locales.length !== 1) { failures.push(`${po}: ${locales.length} locales imported, not one`); continue; }
  const ours = locales[0];
  if (ours.size !== byKey.size) failures.push(`${po}: ${byKey.size} messages, ${ours.size} imported`);
  const written = new Map();
  for (const key of byKey.keys()) {
    const name = writtenKey(key);
    written.set(name, (written.get(name) ?? 0) + 1);
  }
  for (const [key, candidates] of byKey) {
    compared++;
    if (candidates.length > 1) ambiguous++;
    const name = writtenKey(key);
    // Keys written alike are told apart by a counter: any of them may hold this one.
    const names = [name];
    for (let n = 2; n <= written.get(name); n++) names.push(`${name}_${n}`);
    if (!names.some((n) => candidates.some((c) => same(c, ours.get(n))))) {
      failures.push(`${po} ${JSON.stringify(key)}: lconvert ${JSON.stringify(candidates)}, imported ${JSON.stringify(ours.get(name))}`);
    }
  }
}
for (const failure of failures.slice(0, 40)) console.error(failure);
if (compared < 100 || failures.length > 0) {
  console.error(`qt: ${failures.length} differences in ${compared} messages`);
  process.exit(1);
}
console.log(`qt: ${compared} messages of ${args.length / 2} files equal lconvert's .po (${ambiguous} keys shared by messages with different comments)`);
