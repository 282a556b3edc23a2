#!/usr/bin/env bash
# Black-box tests: the run's outputs are settled at start-up. The CSV file is created before any
# device is read, it is never the log file under another name, a closed standard stream never
# lends its descriptor to the log or the CSV file, a run holds its log and CSV file for itself,
# and an earlier run's CSV file stays as it was until the run writes its first line.
#   usage: output_start_test.sh <test name>
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/cli_lib.sh"

SAME_FILE='CSV file (-c) and logfile (--logfile) must not be the same file'
HELD='Another vantrel run or program is using this file'

# run_closing fds args...: run, with the standard descriptors `fds` (say "1" or "0 1 2") closed
# when vantrel starts.
run_closing() {
  local fds=$1 program=$VANTREL
  shift
  VANTREL=bash run -c 'for fd in $1; do eval "exec $fd>&-"; done; shift; exec "$@"' close "$fds" \
    "$program" "$@"
}

test_csv_and_log_on_one_file() {
  make_image dev.img 16
  put dev.img 0 64 text
  mkdir sub
  # -c name | --logfile name (none: the default vantrel.log) | how the names are made
  local cases=(
    "same.out|same.out|"
    "same.out|./same.out|"
    "sub/../same.out|same.out|"
    "$work/same.out|same.out|"
    "vantrel.log|none|"
    "second.out|first.out|hard link"
    "link.out|first.out|symbolic link"
    "first.out|link.out|symbolic link"
  )
  local entry csv log links args
  for entry in "${cases[@]}"; do
    IFS='|' read -r csv log links <<< "$entry"
    rm -f ./*.out vantrel.log
    case "$links" in
      "hard link") echo "earlier report" > first.out && ln first.out second.out ;;
      "symbolic link") echo "earlier report" > first.out && ln -s first.out link.out ;;
    esac
    args=(-s VRT -d dev.img -p 1 -t 20 -Q 5 -c "$csv")
    [[ $log == none ]] && log=vantrel.log || args+=(--logfile "$log")
    run "${args[@]}"
    expect_status 4 "-c $csv --logfile $log"
    # Said on standard error, as every other refusal of the command line, before the log is
    # opened: an earlier report stays whole, and a name that did not exist is not made.
    expect_text err "$SAME_FILE"$'\n'
    expect_text out ""
    if [[ -n $links ]]; then
      expect_text first.out "earlier report"$'\n'
    else
      [[ ! -e $log && ! -e $csv ]] || fail "-c $csv --logfile $log: the refused name was created"
    fi
  done

  # Outputs on a file that is no regular file only share it: the null device takes both.
  run -s VRT -d dev.img -p 1 -t 20 -Q 5 -c /dev/null --logfile /dev/null
  expect_status 0 "CSV and log on the null device"
}

test_closed_standard_streams() {
  make_image dev.img 16
  put dev.img 0 64 text
  # closed descriptors | log file (off: --logfile "") | exit status
  local cases=(
    "1|run.log|18"
    "1|off|18"
    "2|run.log|0"
    "0 1 2|run.log|18"
  )
  local entry fds log code args
  local row='^[0-9]+ +\|dev\.img +\|'
  for entry in "${cases[@]}"; do
    IFS='|' read -r fds log code <<< "$entry"
    rm -f out.csv run.log
    args=(-s VRT -d dev.img -p 1 -t 20 -Q 5 -c out.csv --logfile "${log/#off/}")
    run_closing "$fds" "${args[@]}"
    expect_status "$code" "descriptors $fds closed, log $log"
    # Neither the report table nor a console line lands in the CSV file or the log.
    expect_lines out.csv "$(re "$CSV_HEADER")" '[0-9]+,dev\.img,[-0-9.,]+'
    if [[ $log != off ]]; then
      # A run that failed on its standard output ends its log as a failed run.
      local failed=()
      [[ " $fds " == *" 1 "* ]] && failed=("Cannot write standard output - Bad file descriptor")
      expect_lines run.log "$(re "$(start_line "${args[@]}")")" "Analysis started at: $TS" \
        "${failed[@]}" "$TS Number of non-zeroblocks: 20 .*" "$TS Device size \\(bytes\\) 16777216" \
        "$TS End of run " "Finished vantrel" ${failed:+"Execution terminated"}
    fi
    if [[ " $fds " == *" 1 "* && " $fds " != *" 2 "* ]]; then
      expect_lines err "Analysis started at: $TS" "Cannot write standard output - Bad file descriptor"
    fi
    [[ " $fds " == *" 1 "* ]] || expect_match out "$row" 1
  done
}

test_csv_not_creatable_at_start() {
  make_image dev.img 16
  put dev.img 0 64 text
  make_image second.img 16
  put second.img 0 64 random
  printf '%s\n' "$work/dev.img" "$work/second.img" > devices.txt
  mkdir folder
  echo text > plain.txt
  # -c name | device options | the system's reason
  local cases=(
    "nodir/out.csv|-d dev.img|No such file or directory"
    "folder|-d dev.img|Is a directory"
    "plain.txt/out.csv|-d dev.img|Not a directory"
    "dev.img|-d dev.img|Operation not permitted"
    "nodir/out.csv|--config devices.txt|No such file or directory"
  )
  local entry csv devices reason args message
  for entry in "${cases[@]}"; do
    IFS='|' read -r csv devices reason <<< "$entry"
    # shellcheck disable=SC2206
    args=(-s VRT $devices -p 1 -t 20 -Q 5 -c "$csv")
    run "${args[@]}"
    expect_status 10 "-c $csv"
    message="cannot create csv file$csv"
    # The message on a line of its own, then the reason, and nothing sampled or reported before.
    expect_text err "$message"$'\n'"$message - $reason"$'\n'
    expect_text out ""
    expect_lines vantrel.log "$(re "$(start_line "${args[@]}")")" "$(re "$message - $reason")" \
      "Execution terminated"
  done
}

# A log or CSV file that another holds (here the test, with a lock of its own) refuses the run
# before anything is emptied or read: the held file and the other output stay as they were.
# The null device and a pipe are shared, whoever locks them.
test_outputs_held_elsewhere() {
  make_image dev.img 16
  put dev.img 0 64 text
  # held file | options | status | console message
  local cases=(
    "vantrel.log|-c out.csv|12|Cannot create logfile vantrel.log - $HELD"
    "run.log|--logfile run.log -c out.csv|12|Cannot create logfile run.log - $HELD"
    "out.csv|--logfile run.log -c out.csv|10|cannot create csv fileout.csv"
  )
  local entry held options code message args file
  for entry in "${cases[@]}"; do
    IFS='|' read -r held options code message <<< "$entry"
    # Each as an earlier run left it, so that only the hold refuses it.
    earlier_log vantrel.log && earlier_log run.log && earlier_csv out.csv
    for file in vantrel.log run.log out.csv; do cp "$file" "$file.before"; done
    # shellcheck disable=SC2206
    args=(-s VRT -d dev.img -p 1 -t 20 -Q 5 $options)
    exec 9>> "$held"
    flock -n 9 || fail "the test cannot lock $held"
    run "${args[@]}"
    exec 9>&-
    expect_status "$code" "$held held"
    # A CSV file's refusal is followed by its reason.
    [[ $code == 10 ]] && message+=$'\n'"$message - $HELD"
    expect_text err "$message"$'\n'
    expect_text out ""
    cmp -s "$held" "$held.before" || fail "$held held: it was written"
    cmp -s out.csv out.csv.before || fail "$held held: out.csv was written"
    if [[ $held == out.csv ]]; then
      expect_lines run.log "$(re "$(start_line "${args[@]}")")" "$(re "cannot create csv fileout.csv - $HELD")" \
        "Execution terminated"
    else
      cmp -s vantrel.log vantrel.log.before || fail "$held held: vantrel.log was written"
    fi
  done

  mkfifo pipe
  exec 8<> pipe 9>> /dev/null
  # A shared lock on the null device, which every process shares: enough to refuse an exclusive
  # one, and no bar to another test holding the same.
  flock -n 8 && flock -s -n 9 || fail "the test cannot lock the pipe and the null device"
  run -s VRT -d dev.img -p 1 -t 20 -Q 5 -c pipe --logfile /dev/null
  expect_status 0 "CSV on a locked pipe, log on the locked null device"
  local line=
  read -r -t 1200 -u 8 line
  [[ $line == "$CSV_HEADER" ]] || fail "the pipe got '$line', not the CSV header"
  exec 8<&- 9>&-
}

# A log or CSV file written through standard output is held like any other output file: while
# a first run writes through its standard output into a file, a second run given that file is
# refused, and so is a second run whose standard output leads into a file the first one holds.
test_outputs_through_standard_output_are_held() {
  make_image dev.img 16
  put dev.img 0 64 text
  local args=(-s VRT -d dev.img -p 1 -t 20 -Q 5)
  # first run's outputs (standard output into res.txt) | second run's options | status | message
  local cases=(
    "-c /dev/stdout --logfile ''|--logfile res.txt|12|Cannot create logfile res.txt - $HELD"
    "--logfile /dev/stdout|-c res.txt --logfile ''|10|cannot create csv fileres.txt - $HELD"
  )
  local entry first second code message
  for entry in "${cases[@]}"; do
    IFS='|' read -r first second code message <<< "$entry"
    eval "first=($first)"
    eval "second=($second)"
    start_stalled dev.img res.txt "${args[@]}" "${first[@]}"
    wait_for_line stalled.err '^Analysis started at: ' || return
    run "${args[@]}" "${second[@]}"
    expect_status "$code" "${second[*]} while res.txt is the first run's standard output"
    expect_line err "$message"
    finish_stalled
    expect_status 0 "first run, ${first[*]}"
    expect_match res.txt '^ Sample# ' 1
  done

  # The other way round: the first run holds run.log, the second would write its log there
  # through its standard output.
  start_stalled dev.img first.out "${args[@]}" --logfile run.log
  wait_for_line run.log '^Analysis started at: ' || return
  "$VANTREL" "${args[@]}" --logfile /dev/stdout >> run.log 2> err
  status=$?
  expect_status 12 "--logfile /dev/stdout >> run.log while another run holds run.log"
  expect_line err "Cannot create logfile /dev/stdout - $HELD"
  finish_stalled
  expect_status 0 "the run that holds run.log"
  expect_lines run.log "$(re "$(start_line "${args[@]}" --logfile run.log)")" "Analysis started at: $TS" \
    "$TS Number of non-zeroblocks: 20 .*" "$TS Device size \\(bytes\\) 16777216" \
    "$TS End of run " "Finished vantrel"
}

# Two runs at once in one folder: while the first is held on its device, a second run is
# refused on the log they share (the default vantrel.log) and a third on the CSV file; the
# first run's log and CSV file come out whole.
test_second_run_on_the_same_outputs() {
  make_image dev.img 16
  put dev.img 0 64 text
  local first=(-s VRT -d dev.img -p 1 -t 20 -Q 5 -c out.csv)
  start_stalled dev.img first.out "${first[@]}"
  wait_for_line vantrel.log '^Analysis started at: ' || return

  run -s VRT -d dev.img -p 1 -t 20 -Q 5 -c other.csv
  expect_status 12 "second run on the log"
  expect_text err "Cannot create logfile vantrel.log - $HELD"$'\n'
  [[ ! -e other.csv ]] || fail "the refused run created its CSV file"
  local third=(-s VRT -d dev.img -p 1 -t 20 -Q 5 -c out.csv --logfile third.log)
  run "${third[@]}"
  expect_status 10 "third run on the CSV file"
  expect_text err "cannot create csv fileout.csv"$'\n'"cannot create csv fileout.csv - $HELD"$'\n'
  expect_lines third.log "$(re "$(start_line "${third[@]}")")" \
    "$(re "cannot create csv fileout.csv - $HELD")" "Execution terminated"

  finish_stalled
  expect_status 0 "first run"
  expect_lines vantrel.log "$(re "$(start_line "${first[@]}")")" "Analysis started at: $TS" \
    "$TS Number of non-zeroblocks: 20 .*" "$TS Device size \\(bytes\\) 16777216" \
    "$TS End of run " "Finished vantrel"
  expect_lines out.csv "$(re "$CSV_HEADER")" '20,dev\.img,[-0-9.,]+'
}

# The CSV file is emptied by the run's first line, not at start-up: a run that writes none
# leaves an earlier run's results as they were, and a run that writes one leaves nothing of
# them. A missing CSV file is still created at start-up.
test_csv_kept_without_a_line() {
  make_image dev.img 16
  put dev.img 0 64 text
  make_image zero.img 16
  local earlier="$CSV_HEADER"$'\n3400,/dev/sdb,earlier,run,with,a,long,line\n'
  # device options | status
  local cases=(
    "-d missing.img|15"
    "-d zero.img|0"
    "-d dev.img -u 0.1|4"
  )
  local entry devices code
  for entry in "${cases[@]}"; do
    IFS='|' read -r devices code <<< "$entry"
    printf '%s' "$earlier" > out.csv
    # shellcheck disable=SC2086
    run -s VRT $devices -p 1 -t 20 -Q 5 -c out.csv
    expect_status "$code" "$devices"
    expect_text out.csv "$earlier"
  done

  # Ended by a signal while it samples: its own standard error tells that it has started.
  printf '%s' "$earlier" > out.csv
  start_stalled dev.img first.out -s VRT -d dev.img -p 1 -t 20 -Q 5 -c out.csv
  if wait_for_line stalled.err '^Analysis started at: '; then
    kill -TERM "$stalled_pid"
    finish_stalled
    expect_status 143 "a run ended by SIGTERM"
    expect_text out.csv "$earlier"
  fi

  printf '%s' "$earlier" > out.csv
  run -s VRT -d dev.img -p 1 -t 20 -Q 5 -c out.csv
  expect_status 0 "a run with a line"
  expect_lines out.csv "$(re "$CSV_HEADER")" '20,dev\.img,[-0-9.,]+'

  run -s VRT -d missing.img -c new.csv
  expect_status 15 "a missing device, a new CSV file"
  expect_text new.csv ""
}

# A standard stream that leads into an input named on the command line is refused before a
# byte is written to either stream: the usage text and a parse error too, although a command
# line that fails to parse names no device; the batch file by any spelling of --config.
test_usage_and_parse_errors_never_into_inputs() {
  make_image t.img 16
  put t.img 0 64 text
  echo "$work/t.img" > list.txt
  local refused='It is a device or a file that the run reads'
  # arguments and redirection | the refused stream: out or err
  local cases=(
    "-s VRT -d t.img --bogus --logfile '' 2>> t.img|err"
    "-s VRT -d t.img -t abc --logfile '' 2>> t.img|err"
    "-s VRT -dt.img -p 1 -p 2 2>> t.img|err"
    "-s VRT -vd t.img -t abc 2>> t.img|err"
    "-h -s VRT -d t.img >> t.img|out"
    "-s VRT -d t.img -h 1<> t.img|out"
    "-s VRT --config=list.txt --bogus --logfile '' 2>> list.txt|err"
    "-s VRT --con list.txt -g x 2>> list.txt|err"
    "-s VRT --config list.txt -h >> list.txt|out"
  )
  local entry arguments refused_stream other image_before list_before
  for entry in "${cases[@]}"; do
    IFS='|' read -r arguments refused_stream <<< "$entry"
    image_before=$(md5sum < t.img)
    list_before=$(md5sum < list.txt)
    other=out
    [[ $refused_stream == out ]] && other=err
    eval "\"\$VANTREL\" $arguments $([[ $other == out ]] && echo '> out' || echo '2> err')"
    status=$?
    expect_status 18 "$arguments"
    [[ "$(md5sum < t.img)" == "$image_before" ]] || fail "$arguments wrote into the image"
    [[ "$(md5sum < list.txt)" == "$list_before" ]] || fail "$arguments wrote into the batch file"
    if [[ $refused_stream == err ]]; then
      expect_text out "Cannot write standard error - $refused"$'\n'
    else
      expect_text err "Cannot write standard output - $refused"$'\n'
    fi
    [[ ! -e vantrel.log ]] || fail "$arguments created a log"
  done

  # Everyday runs still write: the usage text into a new file, a parse error appended to
  # another file that holds data, and one run twice in one folder with its report appended.
  "$VANTREL" -h > usage.txt
  status=$?
  expect_status 1 "usage into a new file"
  expect_match usage.txt '^Usage :$' 1
  echo "an earlier line" > errors.txt
  "$VANTREL" -s VRT -d t.img --bogus --logfile '' 2>> errors.txt
  status=$?
  expect_status 4 "parse error appended to another file"
  expect_lines errors.txt 'an earlier line' 'Unable to parse command line: unrecognised option  --bogus '
  local round
  for round in 1 2; do
    "$VANTREL" -s VRT -d t.img -p 1 -t 20 --logfile '' >> report.txt 2> err
    status=$?
    expect_status 0 "run $round with its report appended"
  done
  expect_match report.txt '^ Sample# ' 2
}

# waits_for_reader pid: returns once the process (timeout) runs a child that waits in the open
# of a FIFO for its reader, as the kernel tells (wait_for_partner), or at once where the kernel
# does not tell what a process waits in; returns 1 when the process has ended.
waits_for_reader() {
  local child wchan
  while kill -0 "$1" 2> /dev/null; do
    for child in $(pgrep -P "$1"); do
      wchan=$(cat "/proc/$child/wchan" 2> /dev/null)
      [[ $wchan == wait_for_partner || $wchan == "" || $wchan == 0 ]] && return 0
    done
    sleep 0.05
  done
  return 1
}

# A FIFO as the log or the CSV file is opened as a shell's redirection opens one: the run waits
# for its reader, which may come before or after the run reaches the open, and writes to it as
# to any pipe.
test_fifo_outputs() {
  make_image dev.img 16
  put dev.img 0 64 text
  mkfifo ff
  local args=(-s VRT -d dev.img -p 1 -t 20 -Q 5)
  local log_lines=("$TS Number of non-zeroblocks: 20 .*" "$TS Device size \\(bytes\\) 16777216" "$TS End of run "
    "Finished vantrel")
  # options | which comes first: the run or the reader
  local cases=("--logfile ff|run" "--logfile ff|reader" "-c ff --logfile run.log|run" "-c ff --logfile run.log|reader")
  local entry options first run_pid reader_pid
  for entry in "${cases[@]}"; do
    IFS='|' read -r options first <<< "$entry"
    read -r -a options <<< "$options"
    rm -f got run.log
    # The hang guards are far above any run: a run or a reader left alone waits for ever.
    if [[ $first == reader ]]; then
      timeout 300 cat ff > got &
      reader_pid=$!
      timeout 300 "$VANTREL" "${args[@]}" "${options[@]}" > out 2> err &
      run_pid=$!
    else
      timeout 300 "$VANTREL" "${args[@]}" "${options[@]}" > out 2> err &
      run_pid=$!
      if ! waits_for_reader "$run_pid"; then
        fail "${options[*]}: the run ended before a reader came: $(cat err)"
        continue
      fi
      timeout 300 cat ff > got &
      reader_pid=$!
    fi
    wait "$run_pid"
    status=$?
    wait "$reader_pid"
    expect_status 0 "${options[*]} on a FIFO, the $first first"
    if [[ ${options[0]} == --logfile ]]; then
      expect_lines got "$(re "$(start_line "${args[@]}" "${options[@]}")")" "Analysis started at: $TS" "${log_lines[@]}"
    else
      expect_lines got "$(re "$CSV_HEADER")" '20,dev\.img,[-0-9.,]+'
    fi
  done
}

# The hold on a file written through standard output ends with the run that took it, though
# the shell keeps the stream open: a later run may take the file, and so may flock.
test_standard_output_hold_ends_with_the_run() {
  make_image dev.img 16
  put dev.img 0 64 text
  local args="-s VRT -d dev.img -p 1 -t 20 -Q 5"
  # first run's outputs (its standard output into res.txt) | second run's outputs
  local cases=(
    "-c /dev/stdout --logfile ''|-c res.txt --logfile ''"
    "--logfile /dev/stdout|--logfile res.txt"
  )
  local entry first second
  for entry in "${cases[@]}"; do
    IFS='|' read -r first second <<< "$entry"
    rm -f res.txt
    VANTREL=bash run -c "exec >> res.txt; $(printf %q "$VANTREL") $args $first 2> first.err; echo \$? > first.status
      $(printf %q "$VANTREL") $args $second > /dev/null 2> second.err; echo \$? > second.status
      flock -n res.txt true; echo \$? > flock.status"
    [[ $(cat first.status) == 0 ]] || fail "$first: status $(cat first.status): $(cat first.err)"
    [[ $(cat second.status) == 0 ]] || fail "$second after $first: status $(cat second.status): $(cat second.err)"
    [[ $(cat flock.status) == 0 ]] || fail "flock on res.txt after the runs: status $(cat flock.status)"
  done
}

run_named_test "$@"
