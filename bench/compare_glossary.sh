#!/usr/bin/env bash
# compare_glossary.sh [build-dir] [runs]: whole `lingrove glossary import` and `glossary export`
# processes on a generated CSV of 100,000 terms in 3 locales (and one term with a 120 KB cell),
# with their wall times and peak resident memory, beside the sqlite3 shell loading the same CSV
# into a table. With LINGROVE_BASELINE set to another lingrove binary, every lingrove row is
# measured for it too. Not part of CI.
#
# The release build (default build/release) must exist; everything is generated into
# <build-dir>/bench-glossary, or into $BENCH_WORK_DIR when that is set. Each figure is the median wall time of `runs` runs (default 3);
# RSS is the largest seen.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
runs=${2:-3}
lingrove=$build/cli/lingrove
work=${BENCH_WORK_DIR:-$build/bench-glossary}
[[ -x "$lingrove" ]] || { echo "compare_glossary: $lingrove is missing; build the release first" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "compare_glossary: /usr/bin/time is missing (Debian package time)" >&2; exit 1; }
mkdir -p "$work"

tool=compare_glossary
source "$root/bench/measure.sh"

row() {  # row <label> <seconds> <KB>
  printf '%-50s %8.2f s %8d MB\n' "$1" "$2" "$(($3 / 1024))"
}

if [[ ! -f "$work/terms.csv" ]]; then
  python3 - "$work/terms.csv" "$work/long.csv" <<'EOF'
import sys
with open(sys.argv[1], "w") as out:
    out.write("term,definition,de,fr,es\n")
    for i in range(100000):
        out.write(f'Term number {i},"Definition of term {i}, with a comma",Begriff {i},Terme {i},Termino {i}\n')
with open(sys.argv[2], "w") as out:
    out.write("term,definition,de\n")
    out.write("Long," + "Ab cd ef. " * 12288 + ",Lang\n")
EOF
fi
mkdir -p "$work/project"
printf 'version = 1\n\n[project]\nname = "glossary"\nsource_locale = "en"\nlocales = ["en"]\n' >"$work/project/lingrove.toml"
import_once() {  # import_once <binary> <data dir> <project> <file>
  rm -rf "$2" && mkdir -p "$2"
  (cd "$3" && LINGROVE_DATA_DIR=$2 "$1" glossary import "$4")
}
export -f import_once

binaries=("$lingrove")
[[ -n "${LINGROVE_BASELINE:-}" ]] && binaries+=("$LINGROVE_BASELINE")
for binary in "${binaries[@]}"; do
  echo "== $binary"
  read -r s kb _ < <(measure bash -c "import_once '$binary' '$work/data' '$work/project' '$work/terms.csv'")
  row "glossary import, 100,000 terms x 3 locales" "$s" "$kb"
  id=$(sqlite3 "$work/data/lingrove.db" "SELECT id FROM glossaries LIMIT 1")
  read -r s kb _ < <(measure bash -c "LINGROVE_DATA_DIR='$work/data' '$binary' glossary export '$id' --output '$work/export.csv'")
  row "glossary export, 100,000 terms, CSV" "$s" "$kb"
  read -r s kb _ < <(measure bash -c "import_once '$binary' '$work/data-long' '$work/project' '$work/long.csv'")
  row "glossary import, one 120 KB cell" "$s" "$kb"
done

if command -v sqlite3 >/dev/null; then
  echo "== sqlite3 shell, the SQLite part alone"
  peer_import() {
    rm -f "$1"
    sqlite3 "$1" "PRAGMA journal_mode = WAL" ".import --csv '$2' terms" >/dev/null
  }
  export -f peer_import
  read -r s kb _ < <(measure bash -c "peer_import '$work/peer.db' '$work/terms.csv'")
  row "sqlite3 .import of the same CSV" "$s" "$kb"
fi
