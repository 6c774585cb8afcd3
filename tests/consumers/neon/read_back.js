// Decodes NEON files with neon-js as Nette applications read them. Argument: a JSON file of
// { "trees": {path: expected tree}, "load": [paths that must decode] }. Prints one FAIL line per
// mismatch and exits 1 when there is any.
"use strict";
const fs = require("fs");
const path = require("path");
const neon = require(path.join(__dirname, "node_modules", "neon-js"));

// neon-js returns its own ordered map type; plain objects compare with the expectation.
function plain(value) {
  if (value && typeof value.toObject === "function" && typeof value.keys === "function") {
    const out = {};
    for (const key of value.keys()) out[key] = plain(value.get(key));
    return out;
  }
  return value;
}

const spec = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
let failures = 0;
function decode(file) {
  try {
    return { value: plain(neon.decode(fs.readFileSync(file, "utf8"))) };
  } catch (e) {
    failures++;
    console.log(`FAIL: ${file}: neon-js: ${e.message}`);
    return null;
  }
}
for (const [file, want] of Object.entries(spec.trees)) {
  const got = decode(file);
  if (got === null) continue;
  const a = JSON.stringify(got.value);
  const b = JSON.stringify(want);
  if (a !== b) {
    failures++;
    console.log(`FAIL: ${file}: got ${a}, expected ${b}`);
  }
}
for (const file of spec.load) decode(file);
console.log(`${Object.keys(spec.trees).length + spec.load.length} NEON files, ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
