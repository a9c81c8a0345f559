#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test in a private X11 + D-Bus
# session. Extra arguments go to ctest (for example -R Settings).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" packages.txt test-packages.txt
"$root/scripts/build.sh"
"$root/tests/run-in-session.sh" ctest --test-dir "$root/build" --output-on-failure -j "$(nproc)" "$@"
