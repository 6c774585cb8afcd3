// Prints, as JSON, every message and term of the .ftl files under each directory given, keyed by
// id, as @fluent/syntax serializes it without its comment; Junk entries are listed apart.
const fs = require("fs");
const path = require("path");
const { FluentParser, Resource, serialize } = require("@fluent/syntax");

function walk(dir, out) {
  for (const name of fs.readdirSync(dir).sort()) {
    const full = path.join(dir, name);
    if (fs.statSync(full).isDirectory()) walk(full, out);
    else if (name.endsWith(".ftl")) out.push(full);
  }
  return out;
}

const result = {};
for (const dir of process.argv.slice(2)) {
  const entries = {}, junk = [];
  for (const file of fs.existsSync(dir) ? walk(dir, []) : []) {
    const resource = new FluentParser({ withSpans: false }).parse(fs.readFileSync(file, "utf8"));
    for (const entry of resource.body) {
      if (entry.type === "Junk") junk.push(`${path.relative(dir, file)}: ${entry.content.slice(0, 80)}`);
      if (entry.type !== "Message" && entry.type !== "Term") continue;
      entry.comment = null;
      const id = (entry.type === "Term" ? "-" : "") + entry.id.name;
      (entries[id] = entries[id] || []).push(serialize(new Resource([entry]), {}));
    }
  }
  for (const id of Object.keys(entries)) entries[id].sort();
  result[dir] = { entries, junk };
}
process.stdout.write(JSON.stringify(result));
