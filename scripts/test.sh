#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test in a private X11 + D-Bus
# session. Extra arguments go to ctest (for example -R Settings).
#
# The normal run also builds the Debian package (scripts/package.sh, which checks it
# with desktop-file-validate, appstreamcli and lintian) and installs it with apt-get:
# the InstalledPackage tests start /usr/bin/velno as a user of the package would.
# Without arguments it ends with the Windows build and its tests under wine
# (scripts/test-windows.sh).
#
#   --sanitize address   the whole suite built with ASan + UBSan (build-asan/)
#   --sanitize thread    the tests that run work on several threads, built with
#                        TSan (build-tsan/)
#
# Under a sanitizer every program writes its reports to files in
# <build>/sanitizer-reports: the test programs and the programs they start (velno,
# the stand-ins), whose own exit status a test may not look at. A report fails the
# test it stopped (the sanitizers halt on the first one) and, whichever program
# wrote it, the whole run: its files are printed at the end.
#
# The run ends with a table of how long each stage took (install, build, engines,
# package, Linux suite, Windows) and its ten slowest tests (scripts/stage-times.sh);
# CTest's JUnit file of the run is <build>/ctest-junit.xml.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/stage-times.sh"
sanitize=""
if [[ "${1:-}" == --sanitize ]]; then
  sanitize=${2:?"--sanitize needs address or thread"}
  shift 2
fi
stage_times_start
# A sanitizer run's stages are told from the normal run's in a table of both.
label=${sanitize:+"$sanitize sanitizer: "}
stage "${label}install" "$root/scripts/install-deps.sh" packages.txt test-packages.txt
stage "${label}build" "$root/scripts/build.sh" ${sanitize:+--sanitize "$sanitize"}
# The real llama.cpp and whisper.cpp programs the real-engine tests drive: built once
# into a cache outside the clone (about a quarter of an hour on two cores), found
# there on later runs. A failed build stops the run here.
VELNO_TEST_ENGINES=$(stage "${label}engines" "$root/scripts/build-engines.sh")
export VELNO_TEST_ENGINES
# The package, installed as a user would, for the tests of the installed program.
build_and_install_package() {
  local deb sudo_cmd=()
  deb=$("$root/scripts/package.sh") || return
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --reinstall --no-install-recommends \
    "$deb" </dev/null >/dev/null
}
if [[ -z "$sanitize" ]]; then
  stage package build_and_install_package
  export VELNO_INSTALLED_PROGRAM=/usr/bin/velno
fi

selection=()
case "$sanitize" in
  "") dir=build ;;
  address) dir=build-asan ;;
  thread)
    dir=build-tsan
    # Dispatch from other threads, history under concurrent adds, the thread pool,
    # the local model server's start/stop race and the AI client's pool, hotkey
    # listener restarts, the text-action busy lock and its workers, dictation.
    selection=(-L 'unit|integration|ui' -R '^(Transports/)?(Dispatch|ThreadPool|History|LocalModel|UnifiedApiClient|Hotkeys|TextAction|DictationTest|Controller|Recording|RecordingLimit|HttpClientTest)\.')
    ;;
  *) echo "unknown sanitizer '$sanitize' (address or thread)" >&2; exit 2 ;;
esac

if [[ -n "$sanitize" ]]; then
  supp="$root/tests/sanitizers"
  reports="$root/$dir/sanitizer-reports"
  rm -rf "$reports"
  mkdir -p "$reports"
  common="log_path=$reports/report:log_exe_name=1:exitcode=66"
  export ASAN_OPTIONS="$common:halt_on_error=1:detect_leaks=1:check_initialization_order=1:suppressions=$supp/asan.supp"
  export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="$common:halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp"
  export TSAN_OPTIONS="$common:halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp"
fi

status=0
junit="$root/$dir/ctest-junit.xml"
rm -f "$junit"
if [[ -n "$sanitize" ]]; then
  suite="${label}tests"
  stage_tests "$sanitize sanitizer" "$junit"
else
  suite="Linux suite"
  stage_tests Linux "$junit"
fi
stage "$suite" "$root/tests/run-in-session.sh" ctest --test-dir "$root/$dir" \
  --output-on-failure --output-junit "$junit" -j "$(nproc)" "${selection[@]}" "$@" || status=$?

# A whole run (no sanitizer, no test selection) also builds the layers that need no Qt
# for Windows and runs their tests under wine.
if [[ -z "$sanitize" && $# -eq 0 ]]; then
  "$root/scripts/test-windows.sh" || status=$?
fi

print_sanitizer_reports() {
  compgen -G "$reports/report*" >/dev/null || return 0
  for report in "$reports"/report*; do
    echo "=== $report"
    cat "$report"
  done
  echo "The sanitizer wrote the reports above." >&2
  return 1
}
if [[ -n "$sanitize" ]]; then
  stage "${label}reports" print_sanitizer_reports || { [[ $status -ne 0 ]] || status=1; }
fi
exit "$status"
