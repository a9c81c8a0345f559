# Times the stages of a run and prints them in a table at its end (sourced by
# scripts/test.sh, scripts/test-windows.sh, scripts/fuzz.sh and .ci/run).
#
# The stages of every script in one run go to the file named by VELNO_STAGE_TIMES.
# The first script of a run (the one a person or CI started) calls stage_times_start,
# which makes that file and prints the table when the script exits, however it exits;
# a script it starts finds the file already named and only adds its own stages. So a
# run of .ci/run ends with one table of all of them, and scripts/test.sh run by hand
# with a table of its own.
#
# Lines of the file, fields separated by tabs:
#   begin  <stage>                          written when a stage starts
#   end    <stage>  <seconds>  <status>     written when it ends
#   tests  <suite>  <CTest JUnit file>      a test run whose slowest tests to list
# A stage with a begin and no end was cut short: the table says so.

# stage_times_start: makes this script the one that prints the table, unless a
# script that started it already is.
stage_times_start() {
  [[ -n "${VELNO_STAGE_TIMES:-}" ]] && return 0
  VELNO_STAGE_TIMES=$(mktemp "${TMPDIR:-/tmp}/velno-stage-times.XXXXXX")
  export VELNO_STAGE_TIMES
  _stage_times_started=$SECONDS
  trap '_stage_times_at_exit' EXIT
}

_stage_times_at_exit() {
  local status=$?
  # The table only reports: nothing in it may change how the run ends.
  set +e
  stage_times_table "$VELNO_STAGE_TIMES" "$((SECONDS - _stage_times_started))" >&2
  rm -f "$VELNO_STAGE_TIMES"
  exit "$status"
}

# stage NAME COMMAND...: runs the command as the stage NAME and returns its status.
# Says on standard error when the stage starts and how it ended; the command's own
# standard output is left alone (the caller may be reading it).
stage() {
  local name=$1 start=$SECONDS status=0
  shift
  echo "--- stage: $name" >&2
  [[ -n "${VELNO_STAGE_TIMES:-}" ]] && printf 'begin\t%s\n' "$name" >>"$VELNO_STAGE_TIMES"
  "$@" || status=$?
  local took=$((SECONDS - start))
  [[ -n "${VELNO_STAGE_TIMES:-}" ]] && printf 'end\t%s\t%s\t%s\n' "$name" "$took" "$status" >>"$VELNO_STAGE_TIMES"
  if [[ $status -eq 0 ]]; then
    echo "--- stage: $name took ${took} s" >&2
  else
    echo "--- stage: $name FAILED (exit status $status) after ${took} s" >&2
  fi
  return "$status"
}

# stage_tests SUITE FILE: the CTest JUnit file of a test run, for the slowest tests.
stage_tests() {
  [[ -n "${VELNO_STAGE_TIMES:-}" ]] && printf 'tests\t%s\t%s\n' "$1" "$2" >>"$VELNO_STAGE_TIMES"
  return 0
}

# The ten slowest tests that ran, of the JUnit files named in FILE: one
# "seconds<tab>suite<tab>test" line each, slowest first. CTest writes each test case
# on one line: its name, then its time, then its status (skipped and disabled tests
# did not run). The list is cut by a reader of all of sort's output: one that stops
# after ten lines (head) leaves sort to die of SIGPIPE on a whole suite's file.
_stage_slowest_tests() {
  local kind suite junit
  while IFS=$'\t' read -r kind suite junit _; do
    [[ $kind == tests && -s $junit ]] || continue
    sed -n 's/.*<testcase name="\([^"]*\)".* time="\([0-9.e+-]*\)" status="\(run\|fail\)".*/\2\t\1/p' "$junit" |
      sed -e 's/&lt;/</g' -e 's/&gt;/>/g' -e 's/&quot;/"/g' -e "s/&apos;/'/g" -e 's/&amp;/\&/g' |
      awk -F'\t' -v suite="$suite" '{ printf "%.1f\t%s\t%s\n", $1, suite, $2 }'
  done <"$1" | sort -t$'\t' -k1,1 -g -r | awk 'NR <= 10'
}

# stage_times_table FILE [TOTAL-SECONDS]: the table of the stages in FILE, the stages
# that failed or were cut short named below it, then the ten slowest tests.
stage_times_table() {
  local file=$1 total=${2:-}
  [[ -f $file ]] || return 0
  echo
  echo "Stage times"
  printf '  %-34s %8s  %s\n' stage seconds result
  awk -F'\t' '
    $1 == "begin" { order[++n] = $2; open[$2] = 1 }
    $1 == "end"   { took[$2] = $3; status[$2] = $4; open[$2] = 0 }
    END {
      for (i = 1; i <= n; i++) {
        name = order[i]
        if (open[name]) { shown = "?"; result = "DID NOT FINISH" }
        else if (status[name] == 0) { shown = took[name]; result = "ok" }
        else { shown = took[name]; result = "FAILED (exit status " status[name] ")" }
        printf "  %-34s %8s  %s\n", name, shown, result
        if (result != "ok") { failed = failed sep name; sep = ", " }
      }
      if (total != "") printf "  %-34s %8s\n", "total", total
      if (failed != "") print "  Failed: " failed
    }' total="$total" "$file"

  local slowest counts
  slowest=$(_stage_slowest_tests "$file")
  if [[ -n $slowest ]]; then
    echo
    echo "Ten slowest tests"
    printf '  %8s  %-20s %s\n' seconds suite test
    while IFS=$'\t' read -r took suite name; do
      printf '  %8s  %-20s %s\n' "$took" "$suite" "$name"
    done <<<"$slowest"
  fi
  # The tests of every run added up, in the closing line CI reads.
  counts=$(_stage_test_counts "$file")
  [[ -n $counts ]] && echo && echo "Tests: $counts"
  return 0
}

# "N passed, N failed, N skipped" over the JUnit files named in FILE; nothing when
# no test run wrote one.
_stage_test_counts() {
  local kind suite junit files=()
  while IFS=$'\t' read -r kind suite junit _; do
    [[ $kind == tests && -s $junit ]] && files+=("$junit")
  done <"$1"
  [[ ${#files[@]} -gt 0 ]] || return 0
  sed -n 's/.*<testcase name=.* status="\([a-z]*\)".*/\1/p' "${files[@]}" |
    awk '{ if ($1 == "run") p++; else if ($1 == "fail") f++; else s++ }
         END { printf "%d passed, %d failed, %d skipped\n", p, f, s }'
}
