#!/usr/bin/env bash
# compare_db.sh [build-dir] [runs]: whole `lingrove db` and `lingrove glossary` processes on
# generated projects and glossaries, with their wall times and peak resident memory, beside the
# sqlite3 shell doing the SQLite part alone: loading the same glossary CSV into a table, and
# copying the rows a `db init` wrote (entries and search documents, full-text index included)
# into a fresh database of the same schema, and into one without the full-text triggers. Not part
# of CI.
#
# Rows: `db init` of 10,000 messages x 10 locales (10 files each); an unchanged re-sync; one
# changed source file of that project (every target locale recomputed); a second project of that
# size synced into the same database; the first import of one
# 100,000-message file; one changed message in that file, edit after edit, with the size of the
# stored change (and the edit that also rewrites the document's snapshot);
# `glossary import` of 100,000 terms in 3 locales and its export. With DB_COMPARE_LARGE=1 also
# `db init` of 100,000 messages x 10 locales and one changed source file of that project, and of
# 1,000,000 messages in one locale. With LINGROVE_BASELINE set to another lingrove
# binary, every lingrove row is measured for it too.
#
# The release build (default build/release) must exist; everything is generated into
# <build-dir>/bench-db, or DB_COMPARE_WORK when set. DB_COMPARE_EDITS sets the number of
# one-message edits (default 3); the first three and the last are shown. Each figure is the
# median wall time of `runs` runs (default 3); RSS is the largest seen.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
runs=${2:-3}
lingrove=$build/cli/lingrove
work=${DB_COMPARE_WORK:-$build/bench-db}
edits=${DB_COMPARE_EDITS:-3}
[[ -x "$lingrove" ]] || { echo "compare_db: $lingrove is missing; build the release first" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "compare_db: /usr/bin/time is missing (Debian package time)" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "compare_db: the sqlite3 shell is missing (Debian package sqlite3)" >&2; exit 1; }
mkdir -p "$work"

# project <dir> <messages per locale> <files per locale> <locales>: a Fluent project, once.
project() {
  local dir=$1
  [[ -f "$dir/.complete" ]] && return
  rm -rf "$dir"
  python3 - "$@" <<'EOF'
import os, sys
dir, messages, files, locales = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
names = ["en", "de", "fr", "es", "it", "pt-BR", "nl", "sv", "pl", "ja"][:locales]
os.makedirs(dir, exist_ok=True)
with open(os.path.join(dir, "lingrove.toml"), "w") as f:
    f.write('version = 1\n\n[project]\nname = "bench"\nsource_format = "fluent"\nsource_locale = "en"\n')
    f.write("locales = [" + ", ".join(f'"{n}"' for n in names) + "]\n")
per_file = messages // files
for locale in names:
    os.makedirs(os.path.join(dir, "locales", locale), exist_ok=True)
    for file in range(files):
        with open(os.path.join(dir, "locales", locale, f"main-{file}.ftl"), "w") as out:
            out.write(f"### File {file} of {locale}\n\n")
            for m in range(per_file):
                key = f"f{file}-message-{m}"
                out.write(f"# About {key}\n{key} = {locale} text of message {m} for {{ $name }}\n"
                          f"    .title = Title {m}\n")
EOF
  touch "$dir/.complete"
}

tool=compare_db
source "$root/bench/measure.sh"

row() {  # row <label> <seconds> <KB>
  printf '%-58s %8.2f s %8d MB\n' "$1" "$2" "$(($3 / 1024))"
}

# fresh <binary> <project> <data dir>: `db init` into an empty data directory.
fresh_init() {
  rm -rf "$3" && mkdir -p "$3"
  (cd "$2" && LINGROVE_DATA_DIR=$3 "$1" db init)
}
export -f fresh_init

# changed_source_row <project> <label>: one message of one source file changed, every target
# locale recomputed, timed with `binary`; the file is put back after.
changed_source_row() {
  local source_file=$work/$1/locales/en/main-3.ftl
  cp "$source_file" "$work/$1-source.orig"
  sed -i "s/^f3-message-7 = .*/f3-message-7 = en text changed/" "$source_file"
  read -r s kb _ < <(timed bash -c "cd '$work/$1' && LINGROVE_DATA_DIR='$work/data-$1' '$binary' db init")
  row "one changed source file, 9 locales recomputed ($2)" "$s" "$kb"
  cp "$work/$1-source.orig" "$source_file"
}

binaries=("$lingrove")
[[ -n "${LINGROVE_BASELINE:-}" ]] && binaries+=("$LINGROVE_BASELINE")

project "$work/p10k-x10" 10000 10 10
sizes=("p10k-x10:10000")
if [[ -n "${DB_COMPARE_LARGE:-}" ]]; then
  project "$work/p100k-x10" 100000 10 10
  sizes+=("p100k-x10:100000")
fi

for binary in "${binaries[@]}"; do
  echo "== $binary"
  for size in "${sizes[@]}"; do
    name=${size%%:*}
    read -r s kb _ < <(measure bash -c "fresh_init '$binary' '$work/$name' '$work/data-$name'")
    row "db init, ${size##*:} messages x 10 locales" "$s" "$kb"
  done
  read -r s kb _ < <(measure bash -c "cd '$work/p10k-x10' && LINGROVE_DATA_DIR='$work/data-p10k-x10' '$binary' db init")
  row "db init again, nothing changed (10,000 x 10)" "$s" "$kb"
  # A second project of the same size into that database, which already holds search documents
  # and memory rows: its indexes are written row by row, not built in one pass.
  second_init() {
    rm -rf "$3" && cp -a "$2" "$3"
    rm -rf "$3/lingrove.toml" && sed 's/name = "bench"/name = "second"/' "$2/lingrove.toml" >"$3/lingrove.toml"
    cp "$4/lingrove.db" "$5/lingrove.db"
    (cd "$3" && LINGROVE_DATA_DIR=$5 "$1" db init)
  }
  export -f second_init
  mkdir -p "$work/data-second"
  read -r s kb _ < <(measure bash -c "second_init '$binary' '$work/p10k-x10' '$work/p10k-x10-second' '$work/data-p10k-x10' '$work/data-second'")
  row "db init of a second 10,000 x 10 project beside the first" "$s" "$kb"

  # One changed source file (one message of it): every target locale is recomputed.
  changed_source_row p10k-x10 "10,000 x 10"
  # The same at 100,000 x 10: 900,000 translation-state rows recomputed.
  [[ -z "${DB_COMPARE_LARGE:-}" ]] || changed_source_row p100k-x10 "100,000 x 10"

  # One changed message in one 100,000-message file, edit after edit.
  project "$work/p100k-x1" 100000 1 1
  # The first import of that one large file by itself.
  read -r s kb _ < <(measure bash -c "fresh_init '$binary' '$work/p100k-x1' '$work/data-p100k-x1-init'")
  row "db init, 100,000 messages x 1 locale (one file)" "$s" "$kb"
  if [[ -n "${DB_COMPARE_LARGE:-}" ]]; then
    # Ten such files in one locale: a locale ten times larger, against the row above.
    project "$work/p1m-x1" 1000000 10 1
    read -r s kb _ < <(measure bash -c "fresh_init '$binary' '$work/p1m-x1' '$work/data-p1m-x1'")
    row "db init, 1,000,000 messages x 1 locale (10 files)" "$s" "$kb"
    rm -rf "$work/data-p1m-x1"
  fi
  fresh_init "$binary" "$work/p100k-x1" "$work/data-p100k-x1" >/dev/null
  file=$work/p100k-x1/locales/en/main-0.ftl
  cp "$file" "$work/p100k-x1.orig"
  for ((edit = 1; edit <= edits; edit++)); do
    m=$(((edit * 20011) % 100000))
    sed -i "s/^f0-message-$m = .*/f0-message-$m = en text changed in edit $edit/" "$file"
    read -r s kb _ < <(timed bash -c "cd '$work/p100k-x1' && LINGROVE_DATA_DIR='$work/data-p100k-x1' '$binary' db init")
    # Every 64th logged change also rewrites the document's snapshot (its count starts again from
    # 0): with DB_COMPARE_EDITS=64 or more, one of the edits is such a one, shown as well.
    snapshot=$(sqlite3 "$work/data-p100k-x1/lingrove.db" "SELECT change_count = 0 FROM automerge_docs")
    ((edit <= 3 || edit == edits)) || [[ $snapshot == 1 ]] || continue
    bytes=$(sqlite3 "$work/data-p100k-x1/lingrove.db" "SELECT length(change_bytes) FROM automerge_changes ORDER BY id DESC LIMIT 1")
    label="one changed message in a 100,000-message file, edit $edit (change $bytes B)"
    [[ $snapshot == 1 ]] && label="$label, snapshot rewritten"
    row "$label" "$s" "$kb"
  done
  cp "$work/p100k-x1.orig" "$file"

  # Glossary import and export.
  if [[ ! -f "$work/terms.csv" ]]; then
    python3 - "$work/terms.csv" <<'EOF'
import sys
with open(sys.argv[1], "w") as out:
    out.write("term,definition,de,fr,es\n")
    for i in range(100000):
        out.write(f'Term number {i},"Definition of term {i}, with a comma",Begriff {i},Terme {i},Termino {i}\n')
EOF
  fi
  mkdir -p "$work/glossary-project"
  printf 'version = 1\n\n[project]\nname = "glossary"\nsource_locale = "en"\nlocales = ["en"]\n' >"$work/glossary-project/lingrove.toml"
  import_once() {
    rm -rf "$2" && mkdir -p "$2"
    (cd "$3" && LINGROVE_DATA_DIR=$2 "$1" glossary import "$4")
  }
  export -f import_once
  read -r s kb _ < <(measure bash -c "import_once '$binary' '$work/data-glossary' '$work/glossary-project' '$work/terms.csv'")
  row "glossary import, 100,000 terms x 3 locales" "$s" "$kb"
  id=$(sqlite3 "$work/data-glossary/lingrove.db" "SELECT id FROM glossaries LIMIT 1")
  read -r s kb _ < <(measure bash -c "LINGROVE_DATA_DIR='$work/data-glossary' '$binary' glossary export '$id' --output '$work/export.csv'")
  row "glossary export, 100,000 terms, CSV" "$s" "$kb"
done

echo "== sqlite3 shell, the SQLite part alone"
peer_import() {
  rm -f "$1"
  sqlite3 "$1" "PRAGMA journal_mode = WAL" ".import --csv '$2' terms" >/dev/null
}
export -f peer_import
read -r s kb _ < <(measure bash -c "peer_import '$work/peer-csv.db' '$work/terms.csv'")
row "sqlite3 .import of the same glossary CSV" "$s" "$kb"

# The rows of the 10,000 x 10 init copied into a fresh database of the same schema, in one
# transaction: what SQLite alone needs for the entries, their search documents and the index.
schema=$root/core/src/db/schema_v1.sql
peer_copy() {
  rm -f "$1" "$1-wal" "$1-shm"
  sqlite3 "$1" <<EOF >/dev/null
PRAGMA journal_mode = WAL;
PRAGMA synchronous = NORMAL;
.read $3
ATTACH '$2' AS source;
BEGIN;
INSERT INTO projects SELECT * FROM source.projects;
INSERT INTO source_files SELECT * FROM source.source_files;
INSERT INTO entries SELECT * FROM source.entries;
INSERT INTO search_documents SELECT * FROM source.search_documents;
COMMIT;
EOF
}
export -f peer_copy
read -r s kb _ < <(measure bash -c "peer_copy '$work/peer-rows.db' '$work/data-p10k-x10/lingrove.db' '$schema'")
entries=$(sqlite3 "$work/data-p10k-x10/lingrove.db" "SELECT count(*) FROM entries")
docs=$(sqlite3 "$work/data-p10k-x10/lingrove.db" "SELECT count(*) FROM search_documents")
row "sqlite3 copy of the init's $entries entries + $docs search documents" "$s" "$kb"

# The same copy into a schema without the six full-text triggers: what the trigram indexes cost
# SQLite on those rows (the difference to the row above).
schema_plain=$work/schema-without-triggers.sql
python3 - "$schema" "$schema_plain" <<'EOF'
import re, sys
text = open(sys.argv[1]).read()
open(sys.argv[2], "w").write(re.sub(r"CREATE TRIGGER.*?END;", "", text, flags=re.S))
EOF
read -r s kb _ < <(measure bash -c "peer_copy '$work/peer-rows-plain.db' '$work/data-p10k-x10/lingrove.db' '$schema_plain'")
row "the same copy without the full-text triggers" "$s" "$kb"
