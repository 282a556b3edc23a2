#!/usr/bin/env bash
# Black-box tests of a batch file read while memory runs out. The file is read twice, line by
# line: at start-up, for the output guard to know the devices, and for the device loop. A failed
# allocation in either read ends the run as any other memory failure does (status 26 and its
# message), never as the end of the file: a batch of fewer devices with status 0, or a guard
# that lets the CSV file land on a device it did not learn of.
#   usage: batch_memory_test.sh <test name>
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/cli_lib.sh"

NO_MEMORY='Cannot allocate memory for the run'

test_batch_read_without_memory() {
  [[ -n ${FAULT_MALLOC_LIB:-} ]] || { echo "skipped: allocations cannot fail in a sanitizer build"; exit 77; }
  local a b c
  three_device_batch
  # A comment line of 20,000 bytes: reading it grows the line to 20,001 bytes (with its NUL),
  # a size that nothing else in the run takes, so failing that size fails the read of that line.
  local long
  long="#$(printf '%019999d' 0)"
  local size=$((${#long} + 1))
  # The same batch read in full: the long comment costs no device.
  printf '%s\n' "$a" "$long" "$b" "$c" > long.txt
  rm -f out.csv
  run -s VRT --config long.txt -p 1 -Q 1 -t 20 -c out.csv
  expect_status 0 "the batch with a long comment"
  expect_match out.csv '^Total,3 Devices,' 1

  # lines of the batch | reads of that size that succeed first | CSV file | what fails
  local cases=(
    "L a b c|0|out.csv|the read of the first line"
    "a L b c|0|out.csv|the start-up read of a later line"
    "a L b c|1|out.csv|the device loop's read of a later line"
    "a b L c|0|c.img|the start-up read before the device that the CSV file names"
  )
  local entry lines skip csv what line
  for entry in "${cases[@]}"; do
    IFS='|' read -r lines skip csv what <<< "$entry"
    for line in $lines; do
      case $line in
        L) echo "$long" ;;
        *) echo "${!line}" ;;
      esac
    done > batch.txt
    rm -f out.csv vantrel.log
    PRELOAD=$FAULT_MALLOC_LIB faulty VANTREL_FAULT_MALLOC_MIN="$size" VANTREL_FAULT_MALLOC_MAX="$size" \
      VANTREL_FAULT_MALLOC_SKIP="$skip" -- -s VRT --config "$work/batch.txt" -p 1 -Q 1 -t 20 -c "$csv"
    expect_status 26 "$what"
    expect_line err "$NO_MEMORY"
    ! grep -q '^Total' out out.csv 2> /dev/null || fail "$what: totals of a batch read in part"
    if [[ -f vantrel.log ]]; then
      expect_line vantrel.log "$NO_MEMORY"
      [[ "$(tail -n 1 vantrel.log)" == "Execution terminated" ]] || fail "$what: log end: $(tail -n 1 vantrel.log)"
    fi
  done
}

run_named_test "$@"
