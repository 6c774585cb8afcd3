// Reads every file lingrove wrote under the given directories with the consumers apps use:
// .ftl with @fluent/syntax (any Junk fails), ICU v1 JSON maps with formatjs's ICU parser (any
// error fails), and checks the argument names each message expects. With --literals, compares
// what @fluent/bundle prints for a source's messages with what the outputs hold.
'use strict';
const fs = require('fs');
const path = require('path');
const { parse: parseFtl } = require('@fluent/syntax');
const { FluentBundle, FluentResource } = require('@fluent/bundle');
const { parse: parseIcu, TYPE } = require('@formatjs/icu-messageformat-parser');

let failures = 0;
// `--literals SOURCE.ftl OUT`: the messages of a Fluent source, as @fluent/bundle prints them,
// against the same messages read back from the Fluent and ICU v1 outputs under OUT.
const literalsMode = process.argv[2] === '--literals';
const fail = (message) => {
  failures += 1;
  console.error(`FAIL ${message}`);
};

function files(dir) {
  return fs.readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const full = path.join(dir, entry.name);
    return entry.isDirectory() ? files(full) : [full];
  });
}

// Argument names of an ICU message, depth first.
function icuArguments(elements, out = new Set()) {
  for (const element of elements) {
    if ('value' in element && element.type !== TYPE.literal && element.type !== TYPE.pound) out.add(element.value);
    for (const option of Object.values(element.options || {})) icuArguments(option.value, out);
  }
  return out;
}

// Variable names of a Fluent syntax tree.
function ftlVariables(node, out = new Set()) {
  if (node && typeof node === 'object') {
    if (node.type === 'VariableReference') out.add(node.id.name);
    for (const value of Object.values(node)) ftlVariables(value, out);
  }
  return out;
}

const expectedIcu = {
  hello: ['user_name', 'place__'],
  cafe: ['Caf\u00e9'],
  names: ['名前', '_x', 'a_b_2', 'a_b', '\u1e0d\u0307'],
  count: ['item_count', 'user_name'],
  'app.title': ['user_name'],
  greet: ['user_name'],
  emails: ['unread_count', 'user_name'],
  'login.aria-label': ['user_name'],
};
const expectedFtl = {
  hello: ['user-name', 'place-_'],
  cafe: ['Caf_'],
  names: ['v__', 'v_x', 'a_b_2', 'a_b', 'v___2'],
  greet: ['user-name'],
  count: ['item-count', 'user-name'],
  app: ['user-name'],
  emails: ['unread-count', 'user-name'],
  login: ['user-name'],
};

// What a Fluent runtime prints for every message of a resource text (no isolation marks).
function fluentTexts(text, file) {
  const bundle = new FluentBundle('en', { useIsolating: false });
  const errors = bundle.addResource(new FluentResource(text));
  if (errors.length > 0) fail(`${file}: @fluent/bundle rejects the resource: ${errors.join('; ')}`);
  const out = {};
  for (const [, id] of text.matchAll(/^([a-zA-Z][\w-]*) =/gm)) {
    const message = bundle.getMessage(id);
    if (!message || !message.value) continue;
    const problems = [];
    out[id] = bundle.formatPattern(message.value, {}, problems);
    if (problems.length > 0) fail(`${file}: ${id}: ${problems.join('; ')}`);
  }
  return out;
}

// The text of an ICU message without arguments, as formatjs reads it.
function icuText(elements) {
  return elements.map((element) => (element.type === TYPE.literal ? element.value : `<${element.type}>`)).join('');
}

function checkLiterals(sourceFile, out) {
  const want = fluentTexts(fs.readFileSync(sourceFile, 'utf8'), sourceFile);
  if (Object.keys(want).length === 0) fail(`${sourceFile}: no messages`);
  const compare = (file, id, got) => {
    if (got !== want[id]) fail(`${file}: ${id} reads ${JSON.stringify(got)}, a Fluent runtime prints ${JSON.stringify(want[id])}`);
  };
  const ftlFile = path.join(out, 'ftl', 'en.ftl');
  const written = fluentTexts(fs.readFileSync(ftlFile, 'utf8'), ftlFile);
  for (const id of Object.keys(want)) compare(ftlFile, id, written[id]);
  const icuFile = path.join(out, 'icu1', 'en.json');
  const icu = JSON.parse(fs.readFileSync(icuFile, 'utf8'));
  for (const id of Object.keys(want)) {
    try {
      compare(icuFile, id, icuText(parseIcu(icu[id])));
    } catch (error) {
      fail(`${icuFile}: ${id}: formatjs rejects ${JSON.stringify(icu[id])}: ${error.message}`);
    }
  }
  if (failures > 0) {
    console.error(`${failures} failure(s)`);
    process.exit(1);
  }
  console.log(`fluent-icu: ${Object.keys(want).length} literal messages read as @fluent/bundle prints them`);
}

if (literalsMode) {
  checkLiterals(process.argv[3], process.argv[4]);
  process.exit(0);
}

let checked = 0;
for (const root of process.argv.slice(2)) {
  for (const file of files(root)) {
    const text = fs.readFileSync(file, 'utf8');
    if (file.endsWith('.ftl')) {
      const resource = parseFtl(text, { withSpans: false });
      for (const entry of resource.body) {
        if (entry.type === 'Junk') fail(`${file}: Junk ${JSON.stringify(entry.content)}`);
        if (entry.type !== 'Message' || !(entry.id.name in expectedFtl)) continue;
        const got = [...ftlVariables(entry)].sort();
        const want = [...new Set(expectedFtl[entry.id.name])].sort();
        if (JSON.stringify(got) !== JSON.stringify(want)) {
          fail(`${file}: ${entry.id.name} has variables ${JSON.stringify(got)}, expected ${JSON.stringify(want)}`);
        }
      }
      checked += 1;
    } else if (file.endsWith('.json') && file.includes(`${path.sep}icu1${path.sep}`)) {
      for (const [key, message] of Object.entries(JSON.parse(text))) {
        if (key === '$comment') continue;
        let elements;
        try {
          elements = parseIcu(message);
        } catch (error) {
          fail(`${file}: ${key}: formatjs rejects ${JSON.stringify(message)}: ${error.message}`);
          continue;
        }
        if (key in expectedIcu) {
          const got = [...icuArguments(elements)].sort();
          const want = [...new Set(expectedIcu[key])].sort();
          if (JSON.stringify(got) !== JSON.stringify(want)) {
            fail(`${file}: ${key} has arguments ${JSON.stringify(got)}, expected ${JSON.stringify(want)}`);
          }
        }
      }
      checked += 1;
    } else if (file.endsWith('.json') && file.includes(`${path.sep}icu2${path.sep}`)) {
      // MessageFormat 2 compares names under NFC; an app passes the composed form.
      for (const [key, message] of Object.entries(JSON.parse(text))) {
        for (const [, name] of message.matchAll(/\$([^\s{}|:=]+)/gu)) {
          if (name !== name.normalize('NFC')) fail(`${file}: ${key}: variable ${JSON.stringify(name)} is not in NFC`);
        }
      }
      checked += 1;
    }
  }
}
if (checked === 0) fail('no output files found');
if (failures > 0) {
  console.error(`${failures} failure(s)`);
  process.exit(1);
}
console.log(`fluent-icu: ${checked} files accepted by @fluent/syntax and formatjs`);
