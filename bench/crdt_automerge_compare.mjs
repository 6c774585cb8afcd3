// Times the npm Automerge package (tests/consumers/automerge, `npm ci` there first) on the
// catalogue documents that bench/crdt_bench saves, next to crdt_bench's own figures:
//
//   node bench/crdt_automerge_compare.mjs build/release/bench/crdt_bench [entries...]
//
// Both load the same bytes; "save" saves the document just loaded; "+change" loads the bytes and
// then a small change logged after them, as a one-message sync does.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const require = createRequire(join(root, 'tests/consumers/automerge/package.json'));
const A = await import(pathToFileURL(require.resolve('@automerge/automerge')).href);

const bench = process.argv[2];
const sizes = process.argv.length > 3 ? process.argv.slice(3).map(Number) : [10000, 100000];
if (!bench) {
  console.error('usage: node bench/crdt_automerge_compare.mjs CRDT_BENCH [entries...]');
  process.exit(2);
}

const out = mkdtempSync(join(tmpdir(), 'lingrove-crdt-compare-'));
const filter = `BM_Catalogue(Load|SaveLoaded|LoadWithSmallChange)/(${sizes.join('|')})$`;
const report = JSON.parse(
  execFileSync(bench, [`--benchmark_filter=${filter}`, '--benchmark_format=json'], {
    env: { ...process.env, LINGROVE_CRDT_BENCH_OUT: out },
    encoding: 'utf8',
    maxBuffer: 1 << 26,
  }),
);
const ours = new Map(report.benchmarks.map((b) => [b.name, b.real_time]));

// Median of a few runs, in milliseconds.
const time = (fn, runs = 5) => {
  const samples = [];
  for (let i = 0; i < runs; i++) {
    const start = process.hrtime.bigint();
    fn();
    samples.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  return samples.sort((a, b) => a - b)[Math.floor(runs / 2)];
};

console.log(
  'entries     bytes   load ours  load automerge   save ours  save automerge  +change ours  +change automerge',
);
for (const n of sizes) {
  const bytes = readFileSync(join(out, `catalogue-${n}.bin`));
  const changePath = join(out, `catalogue-${n}-change.bin`);
  const change = existsSync(changePath) ? readFileSync(changePath) : undefined;
  // Automerge may fail on a large document (its heap is bounded): the row says so.
  let doc, load, save, withChange;
  try {
    load = time(() => { doc = A.load(bytes); });
    save = time(() => A.save(doc));
    if (change) withChange = time(() => A.loadIncremental(A.load(bytes), change));
  } catch (error) {
    console.log(`${String(n).padStart(7)}: automerge failed: ${error.message}`);
  }
  const fmt = (v) => (v === undefined ? '-' : v.toFixed(1)).padStart(10);
  console.log(
    `${String(n).padStart(7)} ${String(bytes.length).padStart(9)}  ${fmt(ours.get(`BM_CatalogueLoad/${n}`))}` +
      `  ${fmt(load).padStart(14)}  ${fmt(ours.get(`BM_CatalogueSaveLoaded/${n}`))}  ${fmt(save).padStart(14)}` +
      `  ${fmt(ours.get(`BM_CatalogueLoadWithSmallChange/${n}`)).padStart(12)}  ${fmt(withChange).padStart(17)}`,
  );
}
rmSync(out, { recursive: true, force: true });
