#!/usr/bin/env bash
# The Proofread soak many times at once on a busy machine: several private test
# sessions side by side (each its own X display, sound server and D-Bus, and its own
# network namespace, so their velnos do not meet on the loopback ports), each pinned
# to two cores that it shares with a busy loop. Timing faults that one quiet run never
# meets show up here. Each session prints velno's last log lines and every thread's
# stack at the first moment an action goes wrong.
#
#   bench/proofread_soak_under_load.sh [sessions] [actions per session]
#                                                   (default 4 sessions, 500 actions)
#
# Needs root (or unprivileged user namespaces) for the network namespaces. Logs go
# to build/soak-under-load/; the summary counts the actions that ran clean.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sessions=${1:-4}
actions=${2:-500}
bench="$root/build/bin/proofread_soak_bench"
[[ -x "$bench" ]] || { echo "build first: bash scripts/build.sh" >&2; exit 2; }
command -v gdb >/dev/null || echo "gdb is not installed: a stalled velno's threads will not be shown" >&2

# The programs are copied, so a rebuild while the soak runs cannot pull them away
# (nor their symbols from gdb).
logs="$root/build/soak-under-load"
rm -rf "$logs"
mkdir -p "$logs/bin"
cp -a "$root/build/bin/." "$logs/bin/"

if [[ $(id -u) -eq 0 ]]; then netns=(unshare -n); else netns=(unshare -r -n); fi
cores=$(nproc)
pids=()
hogs=()
for ((i = 0; i < sessions; i++)); do
  first=$(((2 * i) % cores))
  second=$(((2 * i + 1) % cores))
  taskset -c "$first" nice -n 5 sh -c 'while :; do :; done' &
  hogs+=($!)
  "${netns[@]}" sh -c 'ip link set lo up && exec taskset -c "$1" "$2" "$3" "$4" "$5"' sh \
    "$first,$second" "$root/tests/run-in-session.sh" "$logs/bin/proofread_soak_bench" "$actions" \
    "$((RANDOM * 32768 + RANDOM))" >"$logs/session-$i.log" 2>&1 &
  pids+=($!)
done

failed=0
for ((i = 0; i < sessions; i++)); do
  wait "${pids[$i]}" || failed=$((failed + 1))
done
kill "${hogs[@]}" 2>/dev/null || true
wait 2>/dev/null || true

total=0
clean=0
for ((i = 0; i < sessions; i++)); do
  log="$logs/session-$i.log"
  # "<n> actions in <s> s ..." and one FAULT line per broken promise, naming its action.
  ran=$(sed -n 's/^\([0-9]*\) actions in .*/\1/p' "$log" | tail -n 1)
  ran=${ran:-0}
  faulty=$(sed -n 's/^FAULT action \([0-9]*\):.*/\1/p' "$log" | sort -u | wc -l)
  total=$((total + ran))
  clean=$((clean + ran - faulty))
  seed=$(sed -n 's/^seed //p' "$log" | head -n 1)
  printf 'session %d (seed %s): %d of %d actions ran, %d clean\n' "$i" "${seed:-?}" "$ran" "$actions" \
    "$((ran - faulty))"
  grep '^FAULT ' "$log" | sed 's/^/  /' || true
done
printf '\n%d sessions, %d actions, %d clean, %d with a fault; logs in %s\n' "$sessions" "$total" "$clean" \
  "$((total - clean))" "$logs"
[[ $failed -eq 0 && $clean -eq $total && $total -eq $((sessions * actions)) ]]
