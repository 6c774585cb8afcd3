#!/usr/bin/env bash
# compare_build.sh [build-dir] [runs]: whole `lingrove build` processes on generated projects, with
# their wall times, peak resident memory and, for the one-locale project, the ratio against
# `formatjs compile --ignore-tag` on the same messages as ICU MessageFormat JSON. Not part of CI.
# With LINGROVE_BASELINE set to another lingrove binary, every row is measured for it too, run
# for run beside the build's own, so that both see the same load on the machine.
#
# The release build (default build/release) must exist. The projects (and formatjs, npm package
# @formatjs/cli, when the consumer suite has none) live in <build-dir>/bench-compare. Each figure is the
# median wall time of `runs` builds (default 5) after one warm-up build; RSS is the largest seen.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
runs=${2:-5}
lingrove=$build/cli/lingrove
work=$build/bench-compare
generate="$root/bench/generate_projects.py"
[[ -x "$lingrove" ]] || { echo "compare_build: $lingrove is missing; build the release first" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "compare_build: /usr/bin/time is missing (Debian package time)" >&2; exit 1; }
mkdir -p "$work"

# The consumer suite's formatjs, pinned by its package-lock.json (`npm ci` in that folder), is the
# one measured; without it a copy is installed here.
formatjs=$root/tests/consumers/web-js/node_modules/.bin/formatjs
[[ -x "$formatjs" ]] || formatjs=$work/formatjs/node_modules/.bin/formatjs
if [[ ! -x "$formatjs" ]]; then
  echo "compare_build: installing @formatjs/cli into $work/formatjs" >&2
  mkdir -p "$work/formatjs"
  (cd "$work/formatjs" && npm install --no-audit --no-fund --loglevel=error @formatjs/cli >/dev/null)
fi

# project <name> <generator arguments...>: generates the project once.
project() {
  local name=$1; shift
  [[ -f "$work/$name/.complete" ]] && return
  rm -rf "${work:?}/$name"
  python3 "$generate" "$1" "$work/$name" "${@:2}"
  touch "$work/$name/.complete"
}

tool=compare_build
source "$root/bench/measure.sh"

source_bytes() { du -sb "$work/$1/locales" | cut -f1; }

row() {  # row <label> <project>
  local label=$1 name=$2 bytes wall kb cpu binary
  bytes=$(source_bytes "$name")
  for binary in "$lingrove" ${LINGROVE_BASELINE:+"$LINGROVE_BASELINE"}; do
    read -r wall kb cpu < <(measure_warm "$binary" build --config "$work/$name/lingrove.toml")
    [[ "$binary" == "$lingrove" ]] || label="  baseline"
    printf '%-34s %8.3f s %8.2f CPU-s %8d MB RSS %6.1fx sources (%d MB)\n' "$label" "$wall" "$cpu" $((kb / 1024)) \
      "$(echo "$kb * 1024 / $bytes" | bc -l)" $((bytes / 1048576))
  done
}

# timed_stderr <null|file|pipe> <command...>: as timed, with standard error sent to /dev/null, to a
# file or through a pipe (`| cat > /dev/null`).
timed_stderr() {
  local mode=$1; shift
  local clock=(/usr/bin/time -o "$work/.time" -f "%e %M %U %S")
  case $mode in
    null) "${clock[@]}" "$@" >/dev/null 2>/dev/null ;;
    file) "${clock[@]}" "$@" >/dev/null 2>"$work/.stderr" ;;
    pipe) "${clock[@]}" "$@" 2>&1 >/dev/null | cat >/dev/null ;;
  esac || { echo "$tool: failed: $*" >&2; exit 1; }
  rm -f "$work/.stderr"
  awk '{ print $1, $2, $3 + $4 }' "$work/.time"
}
# stderr_row <label> <project>: as row, once for each way of sending standard error, for a build
# that prints millions of warnings.
stderr_row() {
  local label=$1 name=$2 mode binary wall kb cpu walls cpus rss
  "$lingrove" build --config "$work/$name/lingrove.toml" >/dev/null 2>&1 || { echo "$tool: $name failed" >&2; exit 1; }
  for mode in null file pipe; do
    for binary in "$lingrove" ${LINGROVE_BASELINE:+"$LINGROVE_BASELINE"}; do
      walls=() cpus=() rss=0
      for ((i = 0; i < runs; i++)); do
        read -r wall kb cpu < <(timed_stderr "$mode" "$binary" build --config "$work/$name/lingrove.toml")
        walls+=("$wall") cpus+=("$cpu")
        if ((kb > rss)); then rss=$kb; fi
      done
      wall=$(printf '%s\n' "${walls[@]}" | median) cpu=$(printf '%s\n' "${cpus[@]}" | median)
      printf '%-34s %8.3f s %8.2f CPU-s %8d MB RSS\n' \
        "$([[ "$binary" == "$lingrove" ]] && echo "$label, stderr $mode" || echo "  baseline")" "$wall" "$cpu" \
        $((rss / 1024))
    done
  done
}

project one20k mf2 20000 1
project fj20k icu-json 20000
project ten5k mf2 5000 10
project ten50k mf2 50000 10
project ten100k mf2 100000 10
project ring100k ring 100000

echo "lingrove: $lingrove ($(nproc) logical processors)"
read -r lwall lkb _ < <(measure_warm "$lingrove" build --config "$work/one20k/lingrove.toml")
read -r fwall fkb _ < <(measure_warm "$formatjs" compile "$work/fj20k/en.json" --ignore-tag --out-file "$work/fj20k/out.json")
printf '%-34s %8.3f s %8d MB RSS\n' "20k messages, 1 locale, icu_v1" "$lwall" $((lkb / 1024))
printf '%-34s %8.3f s %8d MB RSS\n' "formatjs compile --ignore-tag" "$fwall" $((fkb / 1024))
printf '%-34s %8.1fx\n' "ratio formatjs / lingrove" "$(echo "$fwall / $lwall" | bc -l)"
if [[ -n "${LINGROVE_BASELINE:-}" ]]; then
  read -r bwall bkb _ < <(measure_warm "$LINGROVE_BASELINE" build --config "$work/one20k/lingrove.toml")
  printf '%-34s %8.3f s %8d MB RSS (ratio formatjs / baseline %.1fx)\n' "  baseline" "$bwall" $((bkb / 1024)) \
    "$(echo "$fwall / $bwall" | bc -l)"
fi
row "5k x 10 locales, 4 targets" ten5k
row "50k x 10 locales, 4 targets" ten50k
# The same sources built to no target: what reading them and the model alone hold.
project none50k mf2 50000 10
sed -i '/^\[\[targets\]\]/,$d' "$work/none50k/lingrove.toml"
row "50k x 10 locales, no target" none50k
# The same sources built to one of the four targets at a time: what each adds to the sources alone.
for format in icu_v1 fluent rust_keys; do
  if [[ ! -f "$work/only_$format/.complete" ]]; then
    rm -rf "${work:?}/only_$format"
    mkdir -p "$work/only_$format"
    cp -al "$work/none50k/locales" "$work/only_$format/locales"
    output=build/out
    [[ "$format" == rust_keys ]] && output=build/message_keys.rs
    { cat "$work/none50k/lingrove.toml"
      printf '[[targets]]\nid = "only"\nformat = "%s"\noutput = "%s"\n' "$format" "$output"; } \
      > "$work/only_$format/lingrove.toml"
    touch "$work/only_$format/.complete"
  fi
  row "50k x 10 locales, $format only" "only_$format"
done
row "100k x 10 locales, 4 targets" ten100k
# The same builds held to eight cores, where the machine has more.
if command -v taskset >/dev/null && (($(nproc) > 8)); then
  row_eight() {  # row_eight <label> <project>: as row, each build under `taskset -c 0-7`
    local label=$1 name=$2 bytes wall kb cpu binary
    bytes=$(source_bytes "$name")
    for binary in "$lingrove" ${LINGROVE_BASELINE:+"$LINGROVE_BASELINE"}; do
      read -r wall kb cpu < <(measure_warm taskset -c 0-7 "$binary" build --config "$work/$name/lingrove.toml")
      [[ "$binary" == "$lingrove" ]] || label="  baseline"
      printf '%-34s %8.3f s %8.2f CPU-s %8d MB RSS %6.1fx sources (%d MB)\n' "$label" "$wall" "$cpu" $((kb / 1024)) \
        "$(echo "$kb * 1024 / $bytes" | bc -l)" $((bytes / 1048576))
    done
  }
  row_eight "50k x 10, 4 targets, 8 cores" ten50k
  row_eight "100k x 10, 4 targets, 8 cores" ten100k
fi
row "100k Fluent reference ring" ring100k
project all50k mf2-all 50000 10
stderr_row "50k x 10, 44 targets" all50k
# The sources alone and the 44 targets held to eight cores as well, where the machine has more.
if command -v taskset >/dev/null && (($(nproc) > 8)); then
  row_eight "50k x 10, no target, 8 cores" none50k
  row_eight "50k x 10, 44 targets, 8 cores" all50k
fi
# Start-up, averaged over many runs: /usr/bin/time only resolves 10 ms.
startup() {
  local start end n=200
  start=$(date +%s%N)
  for ((i = 0; i < n; i++)); do "$lingrove" "$@" >/dev/null; done
  end=$(date +%s%N)
  echo "($end - $start) / $n / 1000000" | bc -l
}
printf '%-34s %8.2f ms\n' "lingrove --version" "$(startup --version)" "lingrove --help" "$(startup --help)"
if [[ -n "${LINGROVE_BASELINE:-}" ]]; then
  printf '%-34s %8.2f ms\n' "  baseline --version" "$(lingrove=$LINGROVE_BASELINE startup --version)" \
    "  baseline --help" "$(lingrove=$LINGROVE_BASELINE startup --help)"
fi
printf '%-34s %8.2f ms\n' "/bin/true (process floor)" "$(lingrove=/bin/true startup)"
