#!/usr/bin/env bash
# Builds the layers that need no Qt for Windows with mingw-w64 (windows/CMakeLists.txt)
# and runs their tests under wine on a private X display, in build-windows/. GoogleTest
# is built for mingw once, into that folder. Installs the toolchain and wine first
# when missing.
#
#   scripts/test-windows.sh [ctest arguments...]
#
# Ends with the times of its stages and its slowest tests (scripts/stage-times.sh);
# CTest's JUnit file is build-windows/ctest-junit.xml.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/stage-times.sh"
if [[ "${1:-}" != --on-display ]]; then
  stage_times_start
  stage "Windows: install" "$root/scripts/install-deps.sh" windows-packages.txt
  # Wine's windows, focus and clipboard need an X display: a private one for the run.
  # Not exec'd: this process prints the table at its end.
  status=0
  xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$0" --on-display "$@" || status=$?
  exit "$status"
fi
shift
build="$root/build-windows"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
prefix="$build/mingw-prefix"
jobs=$(nproc)

build_for_windows() {
  if [[ ! -f "$prefix/lib/cmake/GTest/GTestConfig.cmake" ]]; then
    echo "Building GoogleTest for mingw-w64"
    cmake -S /usr/src/googletest -B "$build/googletest" -G Ninja --toolchain "$toolchain" \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null || return
    cmake --build "$build/googletest" -j "$jobs" >/dev/null || return
    cmake --install "$build/googletest" >/dev/null || return
  fi
  cmake -S "$root/windows" -B "$build" -G Ninja --toolchain "$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DVELNO_MINGW_PREFIX="$prefix" >/dev/null || return
  cmake --build "$build" -j "$jobs"
}
stage "Windows: build" build_for_windows

# A wine of its own inside the build folder, quiet and without the parts a test never
# needs (.NET, the HTML engine, menu entries).
export WINEPREFIX="$build/wine-prefix" WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"
# One wine server for the whole run, kept alive between tests: one that ends on its own
# a few seconds after its last program can be ending just as the next test connects,
# and that test dies with "Connection reset by peer". Started before the tests, with
# the desktop's background programs, so none of them holds a test's output open and
# keeps CTest waiting.
mkdir -p "$WINEPREFIX"  # the server starts inside it; wineboot fills it the first time
wineserver -p </dev/null >/dev/null 2>&1
wine wineboot </dev/null >/dev/null 2>&1
status=0
junit="$build/ctest-junit.xml"
rm -f "$junit"
stage_tests Windows "$junit"
stage "Windows: tests" ctest --test-dir "$build" --output-on-failure --output-junit "$junit" -j "$jobs" "$@" ||
  status=$?
wineserver -k || true
exit "$status"
