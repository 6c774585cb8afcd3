// Checks lingrove's CRDT documents against the reference Automerge implementation, both ways:
// the reference loads what we save (same content, heads and change bytes), and we load what the
// reference saves.
import * as A from '@automerge/automerge';
import { execFileSync } from 'node:child_process';
import { readFileSync, writeFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import assert from 'node:assert/strict';

const tool = process.env.LINGROVE_CRDT_INTEROP;
const work = process.argv[2];
let failures = 0;
const check = (name, fn) => {
  try {
    fn();
    console.log(`ok ${name}`);
  } catch (e) {
    failures++;
    console.log(`FAIL ${name}: ${e.message}`);
  }
};

// The content in the tool's shape: texts as {text}, scalar strings as {str}, keys sorted.
function plain(v) {
  if (v === null || v === undefined) return null;
  if (typeof v === 'bigint') return Number(v);
  if (typeof v === 'string') return { text: v };
  if (A.isImmutableString(v)) return { str: v.val };
  if (Array.isArray(v)) return v.map(plain);
  if (v instanceof A.Uint || v instanceof A.Int || v instanceof A.Float64) return v.value;
  if (typeof v === 'object') {
    const out = {};
    for (const k of Object.keys(v).sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)))) out[k] = plain(v[k]);
    return out;
  }
  return v;
}
const describe = (doc) => ({ content: plain(doc), heads: [...A.getHeads(doc)].sort() });

// 1. What we write, read by the reference.
execFileSync(tool, ['write', join(work, 'ours')]);
for (const name of ['catalogue', 'changes', 'concurrent']) {
  check(`reference loads our ${name}`, () => {
    const bytes = readFileSync(join(work, 'ours', `${name}.bin`));
    const expected = JSON.parse(readFileSync(join(work, 'ours', `${name}.json`), 'utf8'));
    const doc = A.load(bytes);
    assert.deepEqual(describe(doc), { ...expected, heads: [...expected.heads].sort() });
    // The reference's own save of it loads back in ours to the same content.
    const theirs = join(work, 'ours', `${name}.resaved`);
    writeFileSync(theirs, A.save(doc));
    const back = JSON.parse(execFileSync(tool, ['read', theirs], { encoding: 'utf8' }));
    assert.deepEqual(back.content, expected.content);
  });
}
for (const file of readdirSync(join(work, 'ours')).filter((f) => f.endsWith('.chg')).sort()) {
  check(`reference re-encodes our ${file} to the same bytes`, () => {
    const bytes = readFileSync(join(work, 'ours', file));
    const decoded = A.decodeChange(bytes);
    assert.equal(Buffer.compare(Buffer.from(A.encodeChange(decoded)), bytes), 0);
  });
}

// 2. What the reference writes, read by us.
function referenceDocs() {
  let a = A.init();
  a = A.change(a, { message: 'first', time: 1700000000 }, (d) => {
    d.title = 'Grüße 👋🏽 e\u0301';
    d.list = [new A.ImmutableString('x'), 2, null, true, 1.5];
    d.map = { nested: { deep: new A.ImmutableString('v') } };
    d.n = null;
  });
  let b = A.clone(a);
  let c = A.clone(a);
  b = A.change(b, (d) => { d.winner = 'b'; A.splice(d, ['title'], 0, 0, '[b]'); d.list.insertAt(1, new A.ImmutableString('from b')); });
  c = A.change(c, (d) => { d.winner = 'c'; A.splice(d, ['title'], 2, 3); delete d.list[0]; delete d.map.nested; });
  a = A.merge(A.merge(a, b), c);
  a = A.change(a, (d) => { d.after = new A.Uint(7); });
  const changes = Buffer.concat(A.getAllChanges(a).map((x) => Buffer.from(x)));
  return { doc: a, save: A.save(a), changes };
}
const ref = referenceDocs();
writeFileSync(join(work, 'reference.bin'), ref.save);
writeFileSync(join(work, 'reference-changes.bin'), ref.changes);
for (const file of ['reference.bin', 'reference-changes.bin']) {
  check(`we load the reference's ${file}`, () => {
    const ours = JSON.parse(execFileSync(tool, ['read', join(work, file)], { encoding: 'utf8' }));
    assert.deepEqual({ ...ours, heads: [...ours.heads].sort() }, describe(ref.doc));
  });
}

console.log(`${failures === 0 ? 'all passed' : `${failures} failed`}`);
process.exit(failures === 0 ? 0 : 1);
