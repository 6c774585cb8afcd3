#!/usr/bin/env bash
# compare_import.sh [build-dir] [runs] [megabytes]: whole `lingrove import` processes of one large
# file each (gettext PO, Java properties, XLIFF 1.2, Android resources, i18next JSON, about
# `megabytes` MB, default 100), with their wall times, throughput and peak resident memory as a
# multiple of the file, and beside the PO and XLIFF rows `lconvert` (Debian package
# qttools5-dev-tools) converting the same file to a Qt Linguist catalogue. Not part of CI.
# With LINGROVE_BASELINE set to another lingrove binary, every row is measured for it too, run
# for run beside the build's own, so that both see the same load on the machine.
#
# The files live in $LINGROVE_BENCH_DIR (default /tmp/lingrove-compare-import); each figure is the
# median wall time (and CPU time) of `runs` imports (default 3) after one warm-up; RSS is the
# largest seen.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
runs=${2:-3}
megabytes=${3:-100}
lingrove=$build/cli/lingrove
work=${LINGROVE_BENCH_DIR:-/tmp/lingrove-compare-import}
[[ -x "$lingrove" ]] || { echo "compare_import: $lingrove is missing; build the release first" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "compare_import: /usr/bin/time is missing (Debian package time)" >&2; exit 1; }
lconvert=$(command -v lconvert || true)
mkdir -p "$work"

# One source tree per format, each holding one file of about `megabytes` MB.
if [[ ! -f "$work/.complete-$megabytes" ]]; then
  rm -rf "${work:?}"/src-* "$work"/.complete-*
  python3 - "$work" "$megabytes" <<'EOF'
import os
import sys

work, target = sys.argv[1], int(sys.argv[2]) << 20


def write(path, head, entry, tail=""):
    path = os.path.join(work, path)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    parts, size, i = [head], len(head.encode()), 0
    while size < target:
        part = entry(i)
        parts.append(part)
        size += len(part.encode())
        i += 1
    parts.append(tail)
    with open(path, "w", encoding="utf-8") as out:
        out.write("".join(parts))


def po(i):
    n = str(i)
    if i % 4 == 0:
        return (f"#. files\nmsgid \"%d file {n}\"\nmsgid_plural \"%d files\"\nmsgstr[0] \"%d файл\"\n"
                f"msgstr[1] \"%d файла\"\nmsgstr[2] \"%d файлов\"\n\n")
    return (f"#. A comment\nmsgctxt \"screen\"\nmsgid \"Hello %s, message {n}\"\nmsgstr \"\"\n"
            f"\"Привет, %s, сообщение\\n\"\n\"{n}\"\n\n")


def android(i):
    n = str(i)
    out = (f"    <!-- Shown on screen {n} -->\n    <string name=\"screen_{n}_title\">Hello %1$s, this is "
           f"message {n} &amp; it\\'s fine</string>\n")
    if i % 5 == 0:
        out += (f"    <plurals name=\"files_{n}\">\n        <item quantity=\"one\">%d file</item>\n"
                f"        <item quantity=\"other\">%d files</item>\n    </plurals>\n")
    return out


write("src-po/ru/messages.po",
      "msgid \"\"\nmsgstr \"Language: ru\\nPlural-Forms: nplurals=3; plural=(n%10==1 && n%100!=11 ? 0 : "
      "n%10>=2 && n%10<=4 && (n%100<10 || n%100>=20) ? 1 : 2);\\n\"\n\n", po)
write("src-properties/messages_de.properties", "",
      lambda i: f"# Comment {i}\nscreen.item{i} = Hallo {{name}}, das ist \\u00e9 Nachricht {i}\n")
write("src-xliff/de.xlf",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<xliff version=\"1.2\" xmlns=\"urn:oasis:names:tc:xliff:document:1.2\">\n"
      "<file source-language=\"en\" target-language=\"de\" datatype=\"plaintext\" original=\"app\"><body>\n",
      lambda i: (f"<trans-unit id=\"screen.{i}\"><source>Hello <ph id=\"1\">{{$name}}</ph>, item {i}</source>"
                 f"<target>Hallo <ph id=\"1\">{{$name}}</ph>, Eintrag {i}</target><note>Screen {i}</note>"
                 f"</trans-unit>\n"),
      "</body></file></xliff>\n")
write("src-android/res/values-de/strings.xml",
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<resources>\n", android, "</resources>\n")
write("src-i18next/de/translation.json", "{\n",
      lambda i: (f"  \"screen{i}\": {{\"title\": \"Hello {{{{name}}}}, this is message {i}\", "
                 f"\"files_one\": \"{{{{count}}}} file\", \"files_other\": \"{{{{count}}}} files\"}},\n"),
      "  \"last\": \"x\"\n}\n")
EOF
  touch "$work/.complete-$megabytes"
fi

tool=compare_import
source "$root/bench/measure.sh"

line() {  # line <label> <wall> <kb> <bytes> <cpu>
  printf '%-22s %7.2f s %7.1f MB/s %7.2f CPU-s %6d MB RSS %5.1fx the file\n' "$1" "$2" \
    "$(echo "$4 / 1048576 / $2" | bc -l)" "$5" $(($3 / 1024)) "$(echo "$3 * 1024 / $4" | bc -l)"
}

row() {  # row <format> <file below the tree>
  local format=$1 file=$work/src-$1/$2 bytes wall kb cpu binary label lwall=""
  bytes=$(stat -c %s "$file")
  for binary in "$lingrove" ${LINGROVE_BASELINE:+"$LINGROVE_BASELINE"}; do
    label="$format"
    [[ "$binary" == "$lingrove" ]] || label="  baseline"
    read -r wall kb cpu < <(measure_warm "$binary" import "$work/src-$format" --output "$work/out-$format" --force \
      --source-locale en)
    line "$label" "$wall" "$kb" "$bytes" "$cpu"
    [[ -n "$lwall" ]] || lwall=$wall
  done
  rm -rf "${work:?}/out-$format"
  if [[ -n "$lconvert" && ($format == po || $format == xliff) ]]; then
    read -r wall kb cpu < <(measure_warm "$lconvert" -i "$file" -o "$work/lconvert.ts")
    line "  lconvert" "$wall" "$kb" "$bytes" "$cpu"
    printf '%-22s %7.1fx\n' "  lconvert / lingrove" "$(echo "$wall / $lwall" | bc -l)"
    rm -f "$work/lconvert.ts"
  fi
}

echo "lingrove: $lingrove ($(nproc) logical processors)"
row po ru/messages.po
row properties messages_de.properties
row xliff de.xlf
row android res/values-de/strings.xml
row i18next de/translation.json
