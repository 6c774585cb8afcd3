# Timing functions of the compare_*.sh scripts, which set `work` (their scratch directory), `runs`
# and `tool` (their name, for errors) before sourcing this.

# timed <command...>: runs it once; prints "<wall seconds> <max RSS KB> <CPU seconds>".
timed() {
  /usr/bin/time -o "$work/.time" -f "%e %M %U %S" "$@" >/dev/null 2>&1 || { echo "$tool: failed: $*" >&2; exit 1; }
  awk '{ print $1, $2, $3 + $4 }' "$work/.time"
}

# median: the middle one of the numbers on stdin, a line each.
median() {
  sort -n | sed -n "$(((runs + 1) / 2))p"
}

# measure <command...>: runs it `runs` times; prints "<median wall seconds> <max RSS KB> <median CPU
# seconds>".
measure() {
  local walls=() cpus=() rss=0 wall kb cpu
  for ((i = 0; i < runs; i++)); do
    read -r wall kb cpu < <(timed "$@")
    walls+=("$wall")
    cpus+=("$cpu")
    if ((kb > rss)); then rss=$kb; fi
  done
  printf '%s %s %s\n' "$(printf '%s\n' "${walls[@]}" | median)" "$rss" "$(printf '%s\n' "${cpus[@]}" | median)"
}

# measure_warm <command...>: measure after one run that warms the caches (its output shown if it fails).
measure_warm() {
  "$@" >/dev/null 2>&1 || { echo "$tool: failed: $*" >&2; "$@" >/dev/null; exit 1; }
  measure "$@"
}
