#!/usr/bin/env bash
# Builds the libFuzzer binaries of tests/fuzz with clang (ASan + UBSan +
# coverage) in a build folder of their own and fuzzes the targets. Not part
# of CI: ctest only replays the committed corpora.
#
# Usage: tools/fuzz.sh [options] [target...]     (default: every target)
#   -m MINUTES   fuzz each target this long (default 10); 0 builds only, or
#                with --merge merges what the last run found
#   -j JOBS      targets fuzzed at once, one core each (default 4)
#   --merge      afterwards, add to tests/fuzz/corpus/<target>/ the few new
#                inputs that reach the most code the committed corpus does
#                not: at most CQ_FUZZ_MERGE_MAX (10), each reaching at least
#                CQ_FUZZ_MERGE_MIN_EDGES (3) new edges, each at most
#                CQ_FUZZ_MERGE_BYTES (512) long; nothing is ever removed
#   --list       print the targets and exit
#
# Each target runs on a scratch copy of its corpus in
# <build>/work/<target>/corpus; findings (crash-*, leak-*, timeout-*, oom-*)
# are saved in <build>/work/<target>/findings/, the log in
# <build>/work/<target>/fuzz.log. A finding's input belongs in the committed
# corpus once its fault is mended. Exit status 1 when anything was found.
#
# Environment: CQ_FUZZ_BUILD_DIR (default build/fuzz), CQ_FUZZ_BUILD_JOBS
# (default 3), CQ_FUZZ_MERGE_*, CQ_FUZZ_ARGS (extra libFuzzer flags).
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

MINUTES=10
JOBS=4
MERGE=0
LIST=0
TARGETS=()
while (($#)); do
  case $1 in
    -m) MINUTES=$2; shift 2 ;;
    -j) JOBS=$2; shift 2 ;;
    --merge) MERGE=1; shift ;;
    --list) LIST=1; shift ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    -*) echo "fuzz: unknown option $1" >&2; exit 2 ;;
    *) TARGETS+=("$1"); shift ;;
  esac
done

BUILD_DIR=${CQ_FUZZ_BUILD_DIR:-build/fuzz}
BUILD_JOBS=${CQ_FUZZ_BUILD_JOBS:-3}
MERGE_BYTES=${CQ_FUZZ_MERGE_BYTES:-512}
MERGE_MAX=${CQ_FUZZ_MERGE_MAX:-10}
MERGE_MIN_EDGES=${CQ_FUZZ_MERGE_MIN_EDGES:-3}
CORPUS_ROOT=$ROOT/tests/fuzz/corpus
DICT_ROOT=$ROOT/tests/fuzz/dict
WORK=$ROOT/$BUILD_DIR/work

GENERATOR=()
if command -v ninja >/dev/null 2>&1; then GENERATOR=(-G Ninja); fi
# Optimised a little, with debug lines for readable stacks; asserts stay on.
mkdir -p "$BUILD_DIR"
CC=clang-14 CXX=clang++-14 cmake -S . -B "$BUILD_DIR" "${GENERATOR[@]}" \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG="-O1 -g" -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
  -DCQ_BUILD_TESTS=ON -DCQ_SANITIZE=ON -DCQ_FUZZ=ON -DCQ_WERROR=OFF >"$BUILD_DIR/configure.log" 2>&1 ||
  { cat "$BUILD_DIR/configure.log" >&2; exit 1; }

mapfile -t ALL < "$BUILD_DIR/fuzz-targets.txt"
if ((LIST)); then printf '%s\n' "${ALL[@]}"; exit 0; fi
if ((${#TARGETS[@]} == 0)); then TARGETS=("${ALL[@]}"); fi
for t in "${TARGETS[@]}"; do
  if ! printf '%s\n' "${ALL[@]}" | grep -qx -- "$t"; then
    echo "fuzz: no target $t (targets: ${ALL[*]})" >&2
    exit 2
  fi
done

cmake --build "$BUILD_DIR" -j "$BUILD_JOBS" --target "${TARGETS[@]/%/_fuzzer}"
if [[ $MINUTES == 0 ]] && ((!MERGE)); then
  echo "fuzz: built ${TARGETS[*]/%/_fuzzer} in $BUILD_DIR"
  exit 0
fi

# Same sanitizer settings as the tests; leaks are findings too.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:halt_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:abort_on_error=1}

fuzz_one() {
  local t=$1 dir=$WORK/$1
  rm -rf "$dir"
  mkdir -p "$dir/corpus" "$dir/findings"
  cp -a "$CORPUS_ROOT/$t/." "$dir/corpus/"
  local args=(-max_total_time=$((MINUTES * 60)) -timeout=10 -rss_limit_mb=2048
    -print_final_stats=1 -artifact_prefix="$dir/findings/")
  if [[ -f $DICT_ROOT/$t.dict ]]; then args+=(-dict="$DICT_ROOT/$t.dict"); fi
  local start=$SECONDS
  # shellcheck disable=SC2086
  "$ROOT/$BUILD_DIR/tests/fuzz/${t}_fuzzer" "${args[@]}" ${CQ_FUZZ_ARGS:-} "$dir/corpus" \
    >"$dir/fuzz.log" 2>&1 || true
  echo $((SECONDS - start)) >"$dir/seconds"
}

found=0
if [[ $MINUTES != 0 ]]; then
  echo "fuzz: ${TARGETS[*]} for $MINUTES min each, $JOBS at a time; logs in $WORK/<target>/fuzz.log"
  for t in "${TARGETS[@]}"; do
    while (($(jobs -rp | wc -l) >= JOBS)); do wait -n || true; done
    fuzz_one "$t" &
  done
  wait
fi

stat_of() { sed -n "s/^stat::$2: *//p" "$WORK/$1/fuzz.log" | tail -1; }
printf '%-20s %8s %10s %12s %9s %s\n' target minutes "exec/s" executions "new units" findings
for t in "${TARGETS[@]}"; do
  if [[ ! -f $WORK/$t/seconds ]]; then
    echo "fuzz: $t has not been fuzzed in $WORK" >&2
    exit 2
  fi
  mapfile -t findings < <(find "$WORK/$t/findings" -type f | sort)
  minutes=$(awk '{ printf "%.1f", $1 / 60 }' "$WORK/$t/seconds")
  printf '%-20s %8s %10s %12s %9s %s\n' "$t" "$minutes" "$(stat_of "$t" average_exec_per_sec)" \
    "$(stat_of "$t" number_of_executed_units)" "$(stat_of "$t" new_units_added)" "${#findings[@]}"
  for f in "${findings[@]}"; do
    echo "  finding: $f"
    found=1
  done
  if ((${#findings[@]})); then
    grep -m 3 -E "^(==[0-9]+==ERROR|SUMMARY|.*runtime error|fuzz: property|.*what\(\):)" "$WORK/$t/fuzz.log" | sed 's/^/    /' || true
  fi
done

if ((MERGE)); then
  for t in "${TARGETS[@]}"; do
    dir=$WORK/$t
    rm -rf "$dir/small" "$dir/merge-base" "$dir/merge.control"
    mkdir -p "$dir/small" "$dir/merge-base"
    find "$dir/corpus" -type f -size -$((MERGE_BYTES + 1))c -exec cp -t "$dir/small" {} +
    cp -a "$CORPUS_ROOT/$t/." "$dir/merge-base/"
    # libFuzzer records which code each input reaches; the committed corpus
    # is the first (already covered) one. Its own pick is far too large for
    # a committed corpus, so the choice is made greedily here.
    "$ROOT/$BUILD_DIR/tests/fuzz/${t}_fuzzer" -merge=1 -merge_control_file="$dir/merge.control" \
      "$dir/merge-base" "$dir/small" >"$dir/merge.log" 2>&1
    added=0
    while IFS=$'\t' read -r gain path; do
      ((gain >= MERGE_MIN_EDGES)) || break
      cp "$path" "$CORPUS_ROOT/$t/"
      added=$((added + 1))
    done < <(awk -v max="$MERGE_MAX" -f "$ROOT/tools/fuzz-greedy-merge.awk" "$dir/merge.control")
    echo "fuzz: merged $added new inputs into tests/fuzz/corpus/$t" \
      "($(find "$CORPUS_ROOT/$t" -type f | wc -l) in all)"
  done
fi
exit $found
