#!/usr/bin/env bash
# Builds and runs the benchmarks in the private test session; prints their figures.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" packages.txt test-packages.txt
"$root/scripts/build.sh"
"$root/tests/run-in-session.sh" "$root/build/bin/startup_bench" "$@"
"$root/tests/run-in-session.sh" "$root/build/bin/proofread_bench" "$@"
"$root/tests/run-in-session.sh" "$root/build/bin/proofread_soak_bench"
"$root/tests/run-in-session.sh" "$root/build/bin/interrupted_action_bench"
"$root/tests/run-in-session.sh" "$root/build/bin/recorder_first_block" "$@"
"$root/tests/run-in-session.sh" "$root/build/bin/dictation_bench" "$@"
"$root/tests/run-in-session.sh" "$root/build/bin/page_switch_bench" "$@"
"$root/tests/run-in-session.sh" "$root/build/bin/history_page_bench" "$@"
"$root/tests/run-in-session.sh" "$root/build/bin/idle_bench"
