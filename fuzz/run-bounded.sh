#!/usr/bin/env bash
# Replays every harness's seed corpus, then fuzzes with a fixed seed and run
# count, so CI stays deterministic. Usage: run-bounded.sh <fuzz build dir> [runs]
set -euo pipefail
build=${1:?build dir}
runs=${2:-20000}
here=$(cd "$(dirname "$0")" && pwd)
status=0
for src in "$here"/*_fuzz.cpp; do
  name=$(basename "$src" .cpp)
  corpus="$here/corpus/${name%_fuzz}"
  bin="$build/fuzz/$name"
  [ -x "$bin" ] || { echo "missing harness binary $bin" >&2; status=1; continue; }
  work=$(mktemp -d)
  # Fuzz into a scratch copy so the committed corpus stays as it is.
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/ 2>/dev/null || true
  echo "== $name: corpus $(ls "$work" | wc -l) files, $runs runs"
  if ! "$bin" -seed=1 -runs="$runs" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=0 "$work" > "$work.log" 2>&1; then
    tail -n 40 "$work.log" >&2
    status=1
  fi
  rm -rf "$work" "$work.log"
done
exit $status
