#!/usr/bin/env bash
# Fuzzes every parser of outside input (the targets in fuzz/) with libFuzzer under
# the address and undefined-behaviour sanitizers.
#
#   scripts/fuzz.sh [seconds]     each target runs until `seconds` (default 600) or
#                                 10 million inputs, whichever comes first
#   scripts/fuzz.sh --short       the pass CI runs: each target runs the number of
#                                 inputs fuzz/short-runs.txt gives it (about 20 s each
#                                 on two cores) from one fixed seed (VELNO_FUZZ_SEED,
#                                 default 1): every run does the same amount of work,
#                                 over much the same inputs
#   scripts/fuzz.sh --build-only  installs and builds, runs nothing
#
# Builds into build-fuzz/ (clang-14, every layer instrumented), runs two targets at a
# time over a copy of fuzz/corpus/<target>/ (the committed seeds stay as they are),
# logs to build-fuzz/fuzz-logs/<target>.log and keeps what a target reports under
# build-fuzz/fuzz-artifacts/<target>/. Exits non-zero when any target reported: a
# crash, a leak, a broken property, a hang or running out of memory. For each such
# target it prints the report, the command that runs the input again and the input
# itself (base64), since a CI machine's folders may be gone by the time it is read.
# Ends with the times of its stages (scripts/stage-times.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/stage-times.sh"
build="$root/build-fuzz"
seconds=600
short=false
build_only=false
case "${1:-}" in
  "") ;;
  --short) short=true ;;
  --build-only) build_only=true ;;
  *[!0-9]* | 0) echo "usage: $0 [seconds | --short | --build-only]" >&2; exit 2 ;;
  *) seconds=$1 ;;
esac
max_runs=10000000
seed=${VELNO_FUZZ_SEED:-1}
# A short pass that takes this long on one target is on a machine far slower than
# the counts were made for; it ends there rather than holding up the run.
short_time_limit=300
parallel=2

stage_times_start
stage "fuzz: install" "$root/scripts/install-deps.sh" packages.txt fuzz-packages.txt

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
build_targets() {
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DVELNO_FUZZ=ON -DBUILD_TESTING=OFF "${launcher[@]}" >/dev/null || return
  cmake --build "$build" -j "$parallel" --target fuzz_targets
}
stage "fuzz: build" build_targets
$build_only && exit 0

targets=()
for source in "$root"/fuzz/*.cpp; do
  name=$(basename "$source" .cpp)
  [[ $name == fuzz_support ]] || targets+=("$name")
done

# The short pass's count of inputs for each target; a target without one is an
# error, so a new target cannot drop out of CI unnoticed.
declare -A short_runs=()
if $short; then
  while read -r name count _; do
    [[ -z $name || $name == \#* ]] && continue
    short_runs[$name]=$count
  done <"$root/fuzz/short-runs.txt"
  for name in "${targets[@]}"; do
    [[ ${short_runs[$name]:-} =~ ^[1-9][0-9]*$ ]] ||
      { echo "fuzz/short-runs.txt gives no count of inputs for the target $name" >&2; exit 2; }
  done
fi

logs="$build/fuzz-logs"
work="$build/fuzz-work"
artifacts="$build/fuzz-artifacts"
rm -rf "$logs" "$work" "$artifacts"
mkdir -p "$logs" "$work" "$artifacts"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
# llvm-14 installs its symbolizer under a versioned name only, which the sanitizers
# do not look for.
if [[ -z "${ASAN_SYMBOLIZER_PATH:-}" && -x /usr/lib/llvm-14/bin/llvm-symbolizer ]]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
fi
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# One target: its own copy of the seeds, its own artifact folder, its own log; the
# time it took and its exit status go beside the log.
run_target() {
  local name=$1 limits
  if $short; then
    limits=(-runs="${short_runs[$name]}" -seed="$seed" -max_total_time="$short_time_limit")
  else
    limits=(-runs="$max_runs" -max_total_time="$seconds")
  fi
  local corpus="$work/$name"
  mkdir -p "$corpus" "$artifacts/$name"
  [[ -d "$root/fuzz/corpus/$name" ]] && cp -R "$root/fuzz/corpus/$name/." "$corpus/"
  local start=$SECONDS status=0
  "$build/fuzz/$name" "$corpus" "${limits[@]}" -rss_limit_mb=2048 -timeout=60 \
    -print_final_stats=1 -handle_xfsz=0 \
    -artifact_prefix="$artifacts/$name/" >"$logs/$name.log" 2>&1 || status=$?
  echo "$((SECONDS - start)) $status" >"$logs/$name.status"
}

run_targets() {
  local name running=0
  for name in "${targets[@]}"; do
    if ((running >= parallel)); then
      wait -n || true
      running=$((running - 1))
    fi
    if $short; then
      echo "fuzzing $name (${short_runs[$name]} inputs from seed $seed)"
    else
      echo "fuzzing $name (up to ${seconds}s or $max_runs inputs)"
    fi
    run_target "$name" &
    running=$((running + 1))
  done
  wait || true
}

# What a target that reported left: the fuzzer's report from its first line on, the
# command that runs the input again, and the input itself.
show_finding() {
  local name=$1 status=$2 report=$3 log="$logs/$name.log"
  echo
  echo "=== fuzz target $name reported (exit status $status); its log: $log"
  local first
  first=$(grep -n -m1 -E '^==[0-9]+==|^property broken|: runtime error: |deadly signal|^ALARM: working on the last Unit|^(INFO|ERROR): .*(leak|timeout|out-of-memory|rss limit)' \
    "$log" | cut -d: -f1 || true)
  if [[ -n $first ]]; then
    tail -n +"$first" "$log" | head -n 150
  else
    tail -n 40 "$log"
  fi
  grep -m1 '^INFO: Seed: ' "$log" || true
  [[ -n $report ]] || return 0
  local bytes
  bytes=$(stat -c %s "$report")
  echo "--- the input: $report ($bytes bytes). Run it again with"
  echo "      bash scripts/fuzz.sh --build-only && build-fuzz/fuzz/$name $report"
  if ((bytes <= 65536)); then
    echo "--- or make it from its base64 below: base64 -d >input <<'EOF' ... EOF"
    base64 -w 76 "$report"
  else
    echo "--- too long to print ($bytes bytes); it is kept in the folder above"
  fi
}

# The table of all targets, then each finding in full; fails when a target reported.
report_targets() {
  local name took status runs report result failed=()
  printf '\n%-22s %12s %8s  %s\n' target executions seconds result
  for name in "${targets[@]}"; do
    read -r took status <"$logs/$name.status" || { took=?; status=?; }
    runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$logs/$name.log" | tail -1 | awk '{print $2}')
    report=$(find "$artifacts/$name" -type f 2>/dev/null | head -1)
    if [[ $status == 0 && -z $report ]]; then
      result=clean
      if $short && [[ ${runs:-0} -lt ${short_runs[$name]} ]]; then
        result="clean, but cut short after ${short_time_limit}s"
      fi
    else
      failed+=("$name")
      result=${report:-"exit status $status, see $logs/$name.log"}
    fi
    printf '%-22s %12s %8s  %s\n' "$name" "${runs:-?}" "$took" "$result"
  done
  [[ ${#failed[@]} -eq 0 ]] && return 0
  for name in "${failed[@]}"; do
    read -r took status <"$logs/$name.status" || status=?
    show_finding "$name" "$status" "$(find "$artifacts/$name" -type f 2>/dev/null | head -1)"
  done
  echo
  echo "Fuzz targets that reported: ${failed[*]}" >&2
  return 1
}

run_and_report() {
  run_targets
  report_targets
}
stage "fuzz: run" run_and_report
