// The messages of an imported MessageFormat 2 project as plain texts: a variable (annotated or
// not) reads "{name}", a .match message one text per variant key. It reads what the import writes
// (entries "key = pattern" with indented continuation lines), not every MF2 text.
import fs from "node:fs";
import path from "node:path";

function unquote(pattern) {
  if (pattern.startsWith("{{") && pattern.endsWith("}}")) pattern = pattern.slice(2, -2);
  let out = "";
  for (let i = 0; i < pattern.length; i++) {
    const c = pattern[i];
    if (c === "\\" && i + 1 < pattern.length) { out += pattern[++i]; continue; }
    if (c !== "{") { out += c; continue; }
    let end = i + 1, depth = 0;
    for (; end < pattern.length; end++) {
      if (pattern[end] === "\\") { end++; continue; }
      if (pattern[end] === "|") depth ^= 1;
      else if (pattern[end] === "}" && !depth) break;
    }
    const inside = pattern.slice(i + 1, end).trim();
    let m;
    if ((m = /^\$([^\s}]+)/.exec(inside))) out += `{${m[1]}}`;
    else if ((m = /^\|((?:[^|\\]|\\.)*)\|/.exec(inside))) out += m[1].replace(/\\(.)/g, "$1");
    else out += `{?${inside}}`;
    i = end;
  }
  return out;
}

function message(lines) {
  if (lines.length === 1) return { text: unquote(lines[0]) };
  const body = lines.slice(1).map((line) => line.replace(/^ {4}/, ""));
  if (!/^\.(input|match|local)\b/.test(body[0])) return { text: unquote(body.join("\n")) };
  const variants = {};
  let selector = null, current = null;
  for (const line of body) {
    let m;
    if ((m = /^\.match \$(\S+)/.exec(line))) { selector = `{${m[1]}}`; continue; }
    if (line.startsWith(".")) continue;
    if (current) { current.text += "\n" + line; } else if ((m = /^(\S+) (\{\{.*)$/s.exec(line))) {
      current = { key: m[1] === "*" ? "other" : m[1], text: m[2] };
    }
    if (current && current.text.endsWith("}}") && !current.text.endsWith("\\}}")) {
      variants[current.key] ??= unquote(current.text);
      current = null;
    }
  }
  return { selector, variants };
}

// locale -> Map(key -> rendered message) of every .mf2 file under <project>/locales.
export function readProject(project) {
  const locales = new Map();
  const root = path.join(project, "locales");
  for (const locale of fs.existsSync(root) ? fs.readdirSync(root).sort() : []) {
    const messages = new Map();
    locales.set(locale, messages);
    for (const file of fs.readdirSync(path.join(root, locale)).sort()) {
      if (!file.endsWith(".mf2")) continue;
      let key = null, lines = [];
      const flush = () => { if (key !== null) messages.set(key, message(lines)); key = null; lines = []; };
      for (const line of fs.readFileSync(path.join(root, locale, file), "utf8").split("\n")) {
        let m;
        if (line.startsWith("    ") && key !== null) { lines.push(line); continue; }
        flush();
        if ((m = /^(\S+) =(?: (.*))?$/.exec(line))) { key = m[1]; lines = m[2] === undefined ? [""] : [m[2]]; }
      }
      flush();
    }
  }
  return locales;
}
