#!/usr/bin/env bash
# Replays every harness's seed corpus, then fuzzes with a fixed seed and run
# count, so CI stays deterministic. Usage: run-bounded.sh <fuzz build dir> [runs]
# The last line says how many harnesses ran and whether all passed.
set -euo pipefail
usage="usage: bash fuzz/run-bounded.sh <fuzz build dir, e.g. build/fuzz> [runs per harness, default 20000]"
if [ $# -lt 1 ] || [ $# -gt 2 ] || [ -z "$1" ]; then
  echo "$usage" >&2
  exit 2
fi
build=$1
runs=${2:-20000}
here=$(cd "$(dirname "$0")" && pwd)
ran=0
failed=()
current=""
work=""
# Also on an unexpected stop, so the last line always tells what happened.
summary() {
  local rc=$?
  [ -n "$work" ] && rm -rf "$work" "$work.log"
  if [ -n "$current" ]; then
    echo "fuzz: stopped in $current (exit $rc) after $ran harnesses, ${#failed[@]} of them failed${failed[*]:+: ${failed[*]}}"
  elif [ "${#failed[@]}" -eq 0 ]; then
    echo "fuzz: all $ran harnesses passed ($runs runs each)"
  else
    echo "fuzz: ${#failed[@]} of $ran harnesses failed: ${failed[*]}"
  fi
}
trap summary EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
for src in "$here"/*_fuzz.cpp; do
  name=$(basename "$src" .cpp)
  corpus="$here/corpus/${name%_fuzz}"
  bin="$build/fuzz/$name"
  if [ ! -x "$bin" ]; then
    echo "missing harness binary $bin" >&2
    failed+=("$name")
    ran=$((ran + 1))
    continue
  fi
  current=$name
  work=$(mktemp -d)
  # Fuzz into a scratch copy so the committed corpus stays as it is.
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/ 2>/dev/null || true
  echo "== $name: corpus $(ls "$work" | wc -l) files, $runs runs"
  if ! "$bin" -seed=1 -runs="$runs" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=0 "$work" > "$work.log" 2>&1; then
    tail -n 40 "$work.log" >&2
    failed+=("$name")
  fi
  rm -rf "$work" "$work.log"
  work=""
  current=""
  ran=$((ran + 1))
done
[ "${#failed[@]}" -eq 0 ]
