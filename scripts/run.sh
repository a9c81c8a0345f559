#!/usr/bin/env bash
# Installs what is missing, builds, and starts Velno on the current X display.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" packages.txt
"$root/scripts/build.sh"
exec "$root/build/bin/velno" "$@"
