#!/usr/bin/env bash
# Builds the bench preset, runs every benchmark program of bench/ and prints
# one table: time per call, throughput, the library's time as a multiple of
# the bare library (or the floor) doing the same work in the same process,
# the same ratio taken pair by pair, and the peak heap growth of one call as
# a multiple of its input.
#
#   bash bench/run.sh [--quick] [--reps N] [--full] [--no-build] [--filter REGEX] [--keep DIR]
#
#   --quick      2 repetitions instead of 5 (figures noisier)
#   --reps N     N repetitions (more pairs for a noisy machine)
#   --full       also the decoder's 128 MiB blocks (about 80 s a repetition)
#   --no-build   use the programs already in build/bench
#   --filter R   only benchmarks whose name matches R (Google Benchmark regex)
#   --keep DIR   keep the JSON results in DIR
#
# Each case (the rows "<case>/zelk", "<case>/bare", "<case>/floor", ...) runs
# in a process of its own after a short warm-up of every row, its
# repetitions in random interleaving, so that repetition k of each row runs
# close in time to repetition k of the others. The table shows the fastest
# repetition of each row (load from elsewhere only adds time) and, per pair
# of rows, the median of the per-repetition ratios zelk_k/other_k with the
# lowest and highest of them: load that hits both of a pair cancels out.
# Logging is off for the run (ZELK_LOG_* unset).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/.." && pwd)"
reps=5
build=1
filter=""
keep=""
full=0
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) reps=2 ;;
    --reps) reps="$2"; shift ;;
    --no-build) build=0 ;;
    --filter) filter="$2"; shift ;;
    --keep) keep="$2"; shift ;;
    --full) full=1 ;;
    -h|--help) sed -n '2,24p' "$0"; exit 0 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
  shift
done

cd "$root"
if [ "$build" = 1 ]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench >/dev/null
fi
bin="$root/build/bench/bench"
# The programs of the sources now in bench/ (a stale binary of a removed
# source is not run), in the order of the table.
programs=()
for name in envelope keystore handle compression decoder; do
  [ ! -f "$here/${name}_bench.cpp" ] || programs+=("$bin/${name}_bench")
done
for src in "$here"/*_bench.cpp; do
  name="$(basename "$src" .cpp)"
  case " ${programs[*]} " in *"/$name "*) ;; *) programs+=("$bin/$name") ;; esac
done
if [ ${#programs[@]} -eq 0 ]; then
  echo "no benchmark programs in $bin" >&2
  exit 1
fi

out="${keep:-$(mktemp -d)}"
mkdir -p "$out"
[ -n "$keep" ] || trap 'rm -rf "$out"' EXIT

# The table's part: groups benchmark names into cases and prints the table.
cat >"$out/table.py" <<'PY'
import glob, json, os, re, sys

# Programs outside the naming convention: (regex, row name) pairs that map
# their names onto it. Every program follows it today.
RENAME = []

STRIP = (r"/(iterations:\d+|real_time|manual_time|min_time:[^/]+|min_warmup_time:[^/]+|repeats:\d+"
         r"|threads:\d+)")

def base_names(names):
    # raw name -> row name. An old name whose new form the program also
    # emits keeps its own variant name ("decoder_16MiB/BM_Decode"), so that
    # two rows never merge into one.
    plain = {n: re.sub(STRIP, "", n) for n in names}
    native = set(plain.values())
    out = {}
    for n, base in plain.items():
        to = base
        for pattern, target in RENAME:
            to = re.sub(pattern, target, to)
        if to != base and to in native:
            to = to.rpartition("/")[0] + "/" + base.partition("/")[0]
        out[n] = to
    return out

def case_of(base):
    case, _, _ = base.rpartition("/")
    return case or base

if sys.argv[1] == "cases":
    # Names as --benchmark_list_tests prints them; one regex per case that
    # matches exactly the names of its rows.
    names = [line.strip() for line in sys.stdin if line.strip()]
    base = base_names(names)
    groups = {}
    for name in names:
        groups.setdefault(case_of(base[name]), []).append(name)
    special = set(".^$|?*+()[]{}\\")
    esc = lambda n: "".join("\\" + c if c in special else c for c in n)
    for names in groups.values():
        print("^(" + "|".join(esc(n) for n in names) + ")$")
    sys.exit(0)

rows = {}   # name -> dict(time_s, input, peak_x, peak_bytes, where, bps, runs)
order = []
for program in sys.argv[3:]:
    first = len(order)
    results = []
    for path in sorted(glob.glob(os.path.join(sys.argv[2], program + ".*.json"))):
        try:
            with open(path) as f:
                results += json.load(f).get("benchmarks", [])
        except (OSError, ValueError):
            continue
    base_of = base_names({b.get("run_name", b["name"]) for b in results})
    for b in results:
        base = base_of[b.get("run_name", b["name"])]
        r = rows.setdefault(base, {})
        if base not in order:
            order.append(base)
        if b.get("error_occurred"):
            r["error"] = b.get("error_message", "error")
        scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
        if b.get("run_type") == "aggregate":
            continue
        # In order of execution: repetition k of a row is its k-th run.
        r.setdefault("runs", []).append((b.get("repetition_index", len(r.get("runs", []))),
                                         b["real_time"] * scale))
        for k in ("input", "peak_x", "peak_bytes", "bytes_per_second"):
            if k in b:
                r[k] = b[k]
        if "input" not in b and b.get("bytes_per_second"):
            r["input_est"] = round(b["bytes_per_second"] * b["real_time"] * scale)
        if b.get("label"):
            r["where"] = b["label"]
    # A program's rows in name order.
    order[first:] = sorted(order[first:])
for r in rows.values():
    r["runs"] = [t for _, t in sorted(r.get("runs", []))]
# The fastest repetition: a busy machine only ever adds time, to either side.
for r in rows.values():
    if r.get("runs"):
        r["time_s"] = min(r["runs"])
        r["spread"] = (sorted(r["runs"])[len(r["runs"]) // 2] - r["time_s"]) / r["time_s"]
    # Without an input counter, the bytes one call works on from its rate.
    if "input" not in r and "input_est" in r:
        r["input"] = r["input_est"]

def t(s):
    if s is None:
        return "-"
    for unit, f in (("s", 1.0), ("ms", 1e-3), ("us", 1e-6)):
        if s >= f:
            return "%.3g %s" % (s / f, unit)
    return "%.3g ns" % (s / 1e-9)

def mibs(r):
    if not r or not r.get("input") or not r.get("time_s"):
        return "-"
    return "%.1f" % (r["input"] / r["time_s"] / 2**20)

def peak(r):
    if not r or "peak_bytes" not in r:
        return "-"
    if r.get("input"):
        return "%.2fx" % r["peak_x"]
    return "%.0f KiB" % (r["peak_bytes"] / 1024)

def spread(*rs):
    v = [r["spread"] for r in rs if r and "spread" in r]
    return "%.0f%%" % (100 * max(v)) if v else "-"

def pairs(z, b):
    # The median of the per-repetition ratios and their range.
    if not z or not b:
        return "-"
    q = sorted(x / y for x, y in zip(z.get("runs", []), b.get("runs", [])) if y > 0)
    if not q:
        return "-"
    n = len(q)
    med = q[n // 2] if n % 2 else (q[n // 2 - 1] + q[n // 2]) / 2
    return "%.3f [%.2f-%.2f]" % (med, q[0], q[-1])

def size(n):
    if not n:
        return "-"
    for unit, f in (("MiB", 2**20), ("KiB", 2**10)):
        if n >= f:
            return "%.4g %s" % (n / f, unit)
    return "%d B" % n

table = []
cases = []
for name in order:
    case, _, variant = name.rpartition("/")
    if case and case not in cases:
        cases.append(case)
for case in cases:
    z = rows.get(case + "/zelk")
    others = [n for n in order if n.startswith(case + "/") and n != case + "/zelk"]
    if z is None:
        continue
    for n in others or [None]:
        b = rows.get(n) if n else None
        ratio = "-"
        if b and z.get("time_s") and b.get("time_s"):
            ratio = "%.2f" % (z["time_s"] / b["time_s"])
        table.append([case, n.rpartition("/")[2] if n else "-", size(z.get("input")), t(z.get("time_s")),
                      t(b.get("time_s")) if b else "-", mibs(z), mibs(b), ratio, pairs(z, b), spread(z, b), peak(z),
                      peak(b),
                      z.get("error") or (b or {}).get("error") or z.get("where", "")])
# Benchmarks outside the naming convention: their own figures only.
for name in order:
    case, _, variant = name.rpartition("/")
    if case in cases and rows.get(case + "/zelk") is not None:
        continue
    r = rows[name]
    m = "%.1f" % (r["bytes_per_second"] / 2**20) if r.get("bytes_per_second") else "-"
    table.append([name, "-", size(r.get("input")), t(r.get("time_s")), "-", m, "-", "-", "-", spread(r, None), peak(r),
                  "-",
                  r.get("error") or r.get("where", "")])

head = ["benchmark", "bare", "input", "zelk/op", "bare/op", "zelk MiB/s", "bare MiB/s", "zelk/bare", "per pair", "spread",
        "peak zelk", "peak bare", "zelk at its peak (x input, or KiB): our function>library call>allocator"]
w = [max(len(str(x[i])) for x in table + [head]) for i in range(len(head) - 1)]
fmt = lambda row: "  ".join(str(c).ljust(w[i]) if i < 2 else str(c).rjust(w[i])
                            for i, c in enumerate(row[:-1])) + "  " + str(row[-1])
print(fmt(head))
print("  ".join("-" * x for x in w) + "  " + "-" * 20)
for row in table:
    print(fmt(row))
PY

unset ZELK_LOG_LEVEL ZELK_LOG_CATEGORIES ZELK_LOG_FILE ZELK_LOG_CRYPT
for p in "${programs[@]}"; do
  name="$(basename "$p")"
  if [ ! -x "$p" ]; then
    echo "$name is not built" >&2
    exit 1
  fi
  select=()
  if [ -n "$filter" ]; then
    select=(--benchmark_filter="$filter")
  elif [ "$name" = decoder_bench ] && [ "$full" = 0 ]; then
    select=(--benchmark_filter='_(1|16)MiB/')
  fi
  if ! "$p" --benchmark_list_tests=true "${select[@]}" >"$out/$name.list" 2>"$out/$name.log"; then
    echo "$name failed:" >&2
    tail -n 20 "$out/$name.log" >&2
    exit 1
  fi
  # One line per case: the exact names of its rows as one regex.
  i=0
  while IFS= read -r regex; do
    i=$((i + 1))
    echo "running $name, case $i ..." >&2
    args=(--benchmark_filter="$regex" --benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true
          --benchmark_min_warmup_time=0.1 --benchmark_out="$out/$name.$i.json" --benchmark_out_format=json)
    if ! "$p" "${args[@]}" </dev/null >"$out/$name.$i.log" 2>&1; then
      echo "$name failed:" >&2
      tail -n 20 "$out/$name.$i.log" >&2
      exit 1
    fi
  done < <(python3 "$out/table.py" cases <"$out/$name.list")
done

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "repetitions: $reps; times are the fastest repetition, \"spread\" how far the median lies above it;"
echo "\"per pair\": median of zelk_k/other_k over the $reps interleaved pairs, [lowest-highest] of those ratios"
python3 "$out/table.py" table "$out" "${programs[@]##*/}"
