#!/usr/bin/env bash
# Black-box tests of the mount table as the output guard uses it: a file on a file system whose
# files carry a number of no device (tmpfs, btrfs) is followed through the mount it lives on,
# whose source the process's mount table tells. The table is read once per run, however many
# inputs and outputs are judged: a table of a thousand mounts read for each of them costs
# seconds.
#   usage: mount_table_test.sh <test name>
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/cli_lib.sh"

skip() { echo "skipped: $*" >&2; exit 77; }

test_mount_table_read_once_per_run() {
  unshare -m true 2> /dev/null || skip "no mount namespace can be made here (unshare -m)"
  local a b c
  three_device_batch
  mkdir t
  # In a mount namespace of its own, on a tmpfs: the images, the batch file, and a CSV file and a
  # log that a first run made, so that the second run judges both against every input. Only the
  # second run is counted (mount(8) reads the table too).
  local setup="mount -t tmpfs none t && cp a.img b.img c.img t/"
  setup+=" && printf '%s\n' $work/t/a.img $work/t/b.img $work/t/c.img > t/devices.txt"
  setup+=' && "$@" > first.out 2>&1'
  local counted='VANTREL_FAULT_OPENS_OF=/proc/self/mountinfo VANTREL_FAULT_OPENS_TALLY=tally LD_PRELOAD="$FAULT_LIB"'
  counted+=' ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"'
  unshare -m bash -c "$setup && exec env $counted \"\$@\"" _ "$VANTREL" -s VRT --config "$work/t/devices.txt" \
    -p 1 -Q 1 -t 20 -c "$work/t/out.csv" --logfile "$work/t/run.log" > out 2> err
  status=$?
  expect_status 0 "a batch on a tmpfs"
  expect_match out '^[0-9]+(\*\*)? *\|' 3
  local opens
  opens=$(cat tally 2> /dev/null | wc -l)
  [[ $opens == 1 ]] || fail "the mount table was opened $opens times, expected once"
}

run_named_test "$@"
