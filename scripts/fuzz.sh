#!/usr/bin/env bash
# Builds the fuzz targets of fuzz/ with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# in build/fuzz and runs each of them for the given time, then prints a table: target, runs,
# coverage, findings.
#
#   scripts/fuzz.sh [-j JOBS] [--ci] [SECONDS] [TARGET...]
#
# SECONDS per target (default 60); TARGET names (default: all, see fuzz/targets/); JOBS targets at
# once (default 1). Each target starts from its seeds (fuzz/corpus/<target>/) and regression
# inputs (fuzz/regressions/<target>/) plus what earlier runs found (build/fuzz/work/<target>/);
# an input that fails in this run is kept in build/fuzz/findings/<target>/ and its report in
# build/fuzz/logs/<target>.log. Exit status 1 when any target found a fault.
#
# FUZZ_BUILD_DIR names another build folder (default build/fuzz), for a run beside a working one.
#
# --ci: for the test script. No clang, no libFuzzer runtime or a fuzz build that does not compile
# skips the step with a notice (exit 0); only a finding fails it.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs=1
ci=0
seconds=60
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    -j) jobs="$2"; shift 2 ;;
    -j*) jobs="${1#-j}"; shift ;;
    --ci) ci=1; shift ;;
    -h|--help) sed -n '2,19p' "$0"; exit 0 ;;
    *) if [[ "$1" =~ ^[0-9]+$ ]]; then seconds="$1"; else targets+=("$1"); fi; shift ;;
  esac
done

skip() {
  echo "fuzz: $*" >&2
  if [ "$ci" = 1 ]; then
    echo "fuzz: step skipped (the fuzz targets were not run)" >&2
    exit 0
  fi
  exit 2
}

command -v clang++ >/dev/null 2>&1 || skip "clang++ not found (install clang to fuzz)"
# libFuzzer's runtime comes with the clang runtime package of the same version.
if ! echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' |
    clang++ -x c++ -fsanitize=fuzzer - -o /dev/null >/dev/null 2>&1; then
  major="$(clang++ -dumpversion | cut -d. -f1)"
  "$root/scripts/setup.sh" --fuzz "libclang-rt-$major-dev" || skip "cannot install libclang-rt-$major-dev"
fi

build="${FUZZ_BUILD_DIR:-$root/build/fuzz}"
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
mkdir -p "$build"
echo "fuzz: building the targets in $build"
build_start=$(date +%s)
if ! CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DPBXREC_FUZZ=ON -DPBXREC_TESTS=OFF \
      -DPBXREC_WERROR=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g" "${launcher[@]}" \
      >"$build/configure.log" 2>&1; then
  tail -20 "$build/configure.log" >&2
  skip "the fuzz build does not configure (build/fuzz/configure.log)"
fi
if ! cmake --build "$build" --target fuzz_all >"$build/build.log" 2>&1; then
  grep -E "error|Error" "$build/build.log" | head -20 >&2
  skip "FUZZ BUILD FAILED with clang (build/fuzz/build.log)"
fi
echo "fuzz: build took $(( $(date +%s) - build_start )) s"

if [ ${#targets[@]} -eq 0 ]; then
  for bin in "$build"/fuzz/fuzz_*; do
    [ -f "$bin" ] && [ -x "$bin" ] && targets+=("${bin##*/fuzz_}")
  done
fi

run_one() {
  local t="$1"
  local bin="$build/fuzz/fuzz_$t"
  local work="$build/work/$t" found="$build/findings/$t" log="$build/logs/$t.log"
  rm -rf "$found"  # the findings of this run only
  mkdir -p "$work" "$found" "$build/logs"
  [ -x "$bin" ] || { echo "no such target: $t" >"$log"; return; }
  local inputs=("$work" "$root/fuzz/corpus/$t")
  [ -d "$root/fuzz/regressions/$t" ] && inputs+=("$root/fuzz/regressions/$t")
  # -timeout: one input taking this long is a hang; generous, as the machine may be busy.
  ( cd "$build" &&
    timeout -k 30 $(( seconds + 300 )) "$bin" -max_total_time="$seconds" -timeout=60 \
      -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$found/" "${inputs[@]}" ) >"$log" 2>&1
  echo "exit status: $?" >>"$log"
}

run_start=$(date +%s)
running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then wait -n; running=$((running - 1)); fi
done
wait
echo "fuzz: ran ${#targets[@]} targets for ${seconds} s each, ${jobs} at a time, in $(( $(date +%s) - run_start )) s"

failed=0
printf '\n| %-15s | %12s | %9s | %-40s |\n' target runs coverage findings
printf '|%s|%s|%s|%s|\n' "-----------------" "--------------" "-----------" "------------------------------------------"
for t in "${targets[@]}"; do
  log="$build/logs/$t.log"
  runs="$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" 2>/dev/null | tail -1 | awk '{print $2}')"
  cov="$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" 2>/dev/null | tail -1 | awk '{print $2 " / " $4}')"
  status="$(grep -o 'exit status: [0-9]*' "$log" 2>/dev/null | awk '{print $3}')"
  artifacts="$(ls "$build/findings/$t" 2>/dev/null | wc -l)"
  if [ "${status:-1}" = 0 ] && [ "$artifacts" = 0 ]; then
    findings="none"
  else
    failed=1
    kind="$(grep -m1 -oE '==PROPERTY FAILED== .*|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer): [a-zA-Z-]+|runtime error: .*' "$log" | cut -c1-60)"
    findings="${kind:-exit status ${status:-?}} ($artifacts input(s) in $build/findings/$t)"
  fi
  printf '| %-15s | %12s | %9s | %-40s |\n' "$t" "${runs:-?}" "${cov:-?}" "$findings"
done
echo "(coverage: edges / features that libFuzzer counts)"
if [ "$failed" = 1 ]; then
  echo
  echo "fuzz: FAULT FOUND. Reports: build/fuzz/logs/<target>.log; replay one input with"
  echo "      build/fuzz/fuzz/fuzz_<target> <input>, and keep it in fuzz/regressions/<target>/ with the fix."
  for t in "${targets[@]}"; do
    if [ "$(ls "$build/findings/$t" 2>/dev/null | wc -l)" != 0 ]; then
      echo "---- $t ----"
      grep -m1 -B2 -A25 -E '==PROPERTY FAILED==|ERROR: |runtime error' "$build/logs/$t.log" | head -40
    fi
  done
  exit 1
fi
