// Compares catalogues that `lingrove db materialize` wrote with the originals they were synced
// from, as their real readers see them: Fluent through @fluent/syntax (no Junk, equal ASTs),
// MessageFormat 2 bodies through the messageformat 4 parser (equal data models).
import { readFileSync } from 'node:fs';
import { parse } from '@fluent/syntax';
import { parseMessage } from 'messageformat';

// With "kept", the written file replaced the original in place: junk and comments without an
// entry must still be there, in their order among the entries.
const [original, written, mode] = process.argv.slice(2);
const failures = [];

function stripSpans(node) {
  if (Array.isArray(node)) return node.map(stripSpans);
  if (node && typeof node === 'object') {
    const out = {};
    for (const [k, v] of Object.entries(node)) if (k !== 'span') out[k] = stripSpans(v);
    return out;
  }
  return node;
}

// The .mf2 catalogue: "key = body" lines, indented continuation lines with their shared
// indentation removed, blank lines kept when more continuation lines follow.
function mf2Bodies(text) {
  const lines = text.split('\n').map((l) => l.replace(/\r$/, ''));
  if (lines.at(-1) === '') lines.pop();
  const bodies = new Map();
  const indented = (l) => l.startsWith(' ') || l.startsWith('\t');
  const blank = (l) => /^[ \t]*$/.test(l);
  for (let i = 0; i < lines.length; ) {
    const line = lines[i];
    const eq = line.indexOf('=');
    if (blank(line) || line.startsWith('#') || indented(line) || eq < 0) { i++; continue; }
    let end = i + 1;
    while (end < lines.length) {
      if (indented(lines[end])) { end++; continue; }
      if (!blank(lines[end])) break;
      let next = end;
      while (next < lines.length && blank(lines[next])) next++;
      if (next === lines.length || !indented(lines[next])) break;
      end = next;
    }
    while (end > i + 1 && blank(lines[end - 1])) end--;
    const cont = lines.slice(i + 1, end);
    const indent = Math.min(...cont.filter((l) => !blank(l)).map((l) => l.match(/^[ \t]*/)[0].length), Infinity);
    const parts = [];
    const head = line.slice(eq + 1).replace(/^[ \t]+/, '');
    if (head !== '') parts.push(head);
    for (const l of cont) {
      if (blank(l)) { if (parts.length) parts.push(''); continue; }
      parts.push(l.slice(indent));
    }
    bodies.set(line.slice(0, eq).trim(), parts.join('\n'));
    i = end;
  }
  return bodies;
}

if (original.endsWith('.ftl')) {
  const before = parse(readFileSync(original, 'utf8'), { withSpans: false });
  const after = parse(readFileSync(written, 'utf8'), { withSpans: false });
  const junk = after.body.filter((entry) => entry.type === 'Junk');
  if (mode === 'kept') {
    // Junk runs up to the next entry, so empty lines after it are not part of what was written.
    const shown = (res) =>
      JSON.stringify(res.body.map((e) => (e.type === 'Junk' ? { junk: e.content.trimEnd() } : stripSpans(e))));
    if (!junk.length) failures.push(`${written}: the junk of ${original} is gone`);
    if (shown(before) !== shown(after)) {
      failures.push(`${written}: differs from ${original}\n${shown(before)}\n${shown(after)}`);
    }
  } else if (junk.length) {
    failures.push(`${written}: Junk ${JSON.stringify(junk.map((j) => j.content))}`);
  }
  // Messages and terms each keep their order; the database writes a file's terms after its
  // messages, as the model keeps them apart.
  const entries = (res) => ['Message', 'Term'].flatMap((type) => res.body.filter((e) => e.type === type).map(stripSpans));
  const a = JSON.stringify(entries(before));
  const b = JSON.stringify(entries(after));
  if (a !== b) failures.push(`${written}: entries differ from ${original}\n${a}\n${b}`);
} else {
  const before = mf2Bodies(readFileSync(original, 'utf8'));
  const after = mf2Bodies(readFileSync(written, 'utf8'));
  for (const [key, body] of before) {
    if (!after.has(key)) { failures.push(`${written}: ${key} is missing`); continue; }
    try {
      const a = JSON.stringify(parseMessage(body));
      const b = JSON.stringify(parseMessage(after.get(key)));
      if (a !== b) failures.push(`${written}: ${key} differs\n${a}\n${b}`);
    } catch (error) {
      failures.push(`${written}: ${key}: ${error.message}`);
    }
  }
}

if (failures.length) {
  console.error(failures.join('\n'));
  process.exit(1);
}
