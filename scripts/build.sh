#!/usr/bin/env bash
# Configures and builds Velno (and its tests) into build/.
#   --sanitize address   ASan + UBSan build into build-asan/
#   --sanitize thread    TSan build into build-tsan/
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sanitize=""
if [[ "${1:-}" == --sanitize ]]; then
  sanitize=${2:?"--sanitize needs address or thread"}
  shift 2
fi
case "$sanitize" in
  "") dir=build ;;
  address) dir=build-asan ;;
  thread) dir=build-tsan ;;
  *) echo "unknown sanitizer '$sanitize' (address or thread)" >&2; exit 2 ;;
esac
cmake -S "$root" -B "$root/$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELNO_SANITIZE="$sanitize" >/dev/null
cmake --build "$root/$dir" -j "$(nproc)"
