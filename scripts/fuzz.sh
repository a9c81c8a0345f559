#!/usr/bin/env bash
# Fuzzes every parser of outside input (the targets in fuzz/) with libFuzzer under
# the address and undefined-behaviour sanitizers.
#
#   scripts/fuzz.sh [seconds]     each target runs until `seconds` (default 600) or
#                                 10 million inputs, whichever comes first
#   scripts/fuzz.sh --build-only  installs and builds, runs nothing
#
# Builds into build-fuzz/ (clang-14, every layer instrumented), runs two targets at a
# time over a copy of fuzz/corpus/<target>/ (the committed seeds stay as they are),
# logs to build-fuzz/fuzz-logs/<target>.log and keeps what a target reports under
# build-fuzz/fuzz-artifacts/<target>/. Exits non-zero when any target reported.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
seconds=600
build_only=false
case "${1:-}" in
  "") ;;
  --build-only) build_only=true ;;
  *[!0-9]* | 0) echo "usage: $0 [seconds | --build-only]" >&2; exit 2 ;;
  *) seconds=$1 ;;
esac
max_runs=10000000
parallel=2

"$root/scripts/install-deps.sh" packages.txt fuzz-packages.txt

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DVELNO_FUZZ=ON -DBUILD_TESTING=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$parallel" --target fuzz_targets
$build_only && exit 0

targets=()
for source in "$root"/fuzz/*.cpp; do
  name=$(basename "$source" .cpp)
  [[ $name == fuzz_support ]] || targets+=("$name")
done

logs="$build/fuzz-logs"
work="$build/fuzz-work"
artifacts="$build/fuzz-artifacts"
rm -rf "$logs" "$work" "$artifacts"
mkdir -p "$logs" "$work" "$artifacts"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# One target: its own copy of the seeds, its own artifact folder, its own log; the
# time it took and its exit status go beside the log.
run_target() {
  local name=$1
  local corpus="$work/$name"
  mkdir -p "$corpus" "$artifacts/$name"
  [[ -d "$root/fuzz/corpus/$name" ]] && cp -R "$root/fuzz/corpus/$name/." "$corpus/"
  local start=$SECONDS status=0
  "$build/fuzz/$name" "$corpus" -max_total_time="$seconds" -runs="$max_runs" -rss_limit_mb=2048 -timeout=60 \
    -print_final_stats=1 -handle_xfsz=0 \
    -artifact_prefix="$artifacts/$name/" >"$logs/$name.log" 2>&1 || status=$?
  echo "$((SECONDS - start)) $status" >"$logs/$name.status"
}

running=0
for name in "${targets[@]}"; do
  if ((running >= parallel)); then
    wait -n || true
    running=$((running - 1))
  fi
  echo "fuzzing $name (up to ${seconds}s or $max_runs inputs)"
  run_target "$name" &
  running=$((running + 1))
done
wait || true

failed=0
printf '\n%-22s %12s %8s  %s\n' target executions seconds result
for name in "${targets[@]}"; do
  read -r took status <"$logs/$name.status" || { took=?; status=?; }
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$logs/$name.log" | tail -1 | awk '{print $2}')
  report=$(find "$artifacts/$name" -type f | head -1)
  if [[ $status == 0 && -z $report ]]; then
    result=clean
  else
    failed=1
    result=${report:-"exit status $status, see $logs/$name.log"}
  fi
  printf '%-22s %12s %8s  %s\n' "$name" "${runs:-?}" "$took" "$result"
done
exit "$failed"
