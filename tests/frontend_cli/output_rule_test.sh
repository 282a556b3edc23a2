#!/usr/bin/env bash
# Black-box tests of the rule for what a log or CSV file may empty: an existing file that holds
# data only when a vantrel run wrote it; any other is refused before anything is written, with
# the output's status. Re-runs in one folder work as before, with or without /proc, and every
# open for writing reaches the file that was judged. A batch never samples the run's own
# outputs, and a failure before the standard streams are judged writes nothing into them.
#   usage: output_rule_test.sh <test name>
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/cli_lib.sh"

skip() { echo "skipped: $*" >&2; exit 77; }

# digest file: what the file holds, for telling whether a run wrote it.
digest() { md5sum < "$1"; }

test_existing_files_of_other_data_never_emptied() {
  data_image dev.img 16
  data_image other.img 16
  local args=(-s VRT -d dev.img -p 1 -t 20 -Q 5)
  # Made by earlier runs at the levels that leave out the start line, and with a mark.
  "$VANTREL" "${args[@]}" --loglevel 0 --logfile level0.log > /dev/null 2>&1
  "$VANTREL" "${args[@]}" --loglevel 1 --logfile level1.log > /dev/null 2>&1
  earlier_log earlier.log
  earlier_csv earlier.csv
  { printf '\xEF\xBB\xBF'; cat earlier.csv; } > marked.csv
  printf 'notes\n' > notes.txt
  printf 'Sample#,Device Name\n1,x\n' > short.csv
  printf '\n%s\n' "$(cat earlier.log)" > late.log
  : > empty.out
  # file | taken: yes (written, status 0) or no (kept, refused)
  local cases=(
    "other.img|no" "notes.txt|no" "short.csv|no" "late.log|no"
    "level0.log|yes" "level1.log|yes" "earlier.log|yes" "earlier.csv|yes" "marked.csv|yes" "empty.out|yes"
  )
  local entry file taken option before
  for entry in "${cases[@]}"; do
    IFS='|' read -r file taken <<< "$entry"
    for option in --logfile -c; do
      cp "$file" "try.$file"
      before=$(digest "try.$file")
      if [[ $option == --logfile ]]; then
        run "${args[@]}" --logfile "try.$file"
      else
        run "${args[@]}" -c "try.$file" --logfile ''
      fi
      if [[ $taken == yes ]]; then
        expect_status 0 "$option $file"
        if [[ $option == --logfile ]]; then
          expect_line "try.$file" "Finished vantrel"
        else
          expect_lines "try.$file" "$(re "$CSV_HEADER")" '20,dev\.img,[-0-9.,]+'
        fi
      elif [[ $option == --logfile ]]; then
        expect_status 12 "$option $file"
        expect_text err "Cannot create logfile try.$file - $NOT_VANTREL"$'\n'
      else
        expect_status 10 "$option $file"
        expect_text err "cannot create csv filetry.$file"$'\n'"cannot create csv filetry.$file - $NOT_VANTREL"$'\n'
      fi
      [[ $taken == yes || "$(digest "try.$file")" == "$before" ]] || fail "$option $file: the file was written"
      rm -f "try.$file"
    done
  done
  # The log of a command line that cannot be parsed has a fixed name, which an image may have.
  cp other.img Orvane_Tessaline_6170_Vantrel.log
  before=$(digest Orvane_Tessaline_6170_Vantrel.log)
  run -s VRT -d dev.img --bogus
  expect_status 12 "a parse error beside an image named as its log"
  expect_line err "Cannot create logfile Orvane_Tessaline_6170_Vantrel.log - $NOT_VANTREL"
  [[ "$(digest Orvane_Tessaline_6170_Vantrel.log)" == "$before" ]] || fail "the parse error's log replaced the image"
  # The same command again in one folder: its own log and CSV file from the run before.
  local round
  for round in 1 2 3; do
    run "${args[@]}" -c again.csv
    expect_status 0 "run $round of the same command"
  done
  expect_match vantrel.log '^starting Orvane Tessaline 6170 Vantrel: ' 1
}

# in_view setup args...: runs vantrel in a mount namespace of its own after the shell commands
# `setup` (standard output in out, standard error in err, status in $status).
in_view() {
  local setup=$1
  shift
  unshare -m bash -c "$setup"' && exec "$@"' _ "$VANTREL" "$@" > out 2> err
  status=$?
}

test_reruns_without_proc() {
  [[ -n ${FAULT_MALLOC_LIB:-} ]] || skip "a sanitizer's runtime cannot start without its /proc"
  unshare -m true 2> /dev/null || skip "no mount namespace can be made here (unshare -m)"
  data_image dev.img 16
  local args=(-s VRT -d dev.img -p 1 -t 20 -Q 5 -c out.csv)
  # A /proc that shows nothing of this process: none at all, or one with an empty fd folder.
  local setup
  for setup in 'mount -t tmpfs none /proc' 'mount -t tmpfs none /proc && mkdir -p /proc/self/fd'; do
    rm -f vantrel.log out.csv
    local round
    for round in 1 2; do
      in_view "$setup" "${args[@]}"
      expect_status 0 "run $round under '$setup'"
    done
    expect_match vantrel.log '^starting Orvane Tessaline 6170 Vantrel: ' 1
    expect_line vantrel.log "Finished vantrel"
    expect_match out.csv '^20,dev\.img,' 1
  done
}

# A /proc that is no procfs, whose descriptor names lead to another file: the log is written to
# the file that was judged, never through those names.
test_reopen_checked_under_a_false_proc() {
  [[ -n ${FAULT_MALLOC_LIB:-} ]] || skip "a sanitizer's runtime cannot start without its /proc"
  unshare -m true 2> /dev/null || skip "no mount namespace can be made here (unshare -m)"
  data_image dev.img 16
  data_image victim.img 16
  earlier_log exist.log
  earlier_csv exist.csv
  local before setup='mount -t tmpfs none /proc && mkdir -p /proc/self/fd && for n in $(seq 0 64); do ln -s '"$work"'/victim.img /proc/self/fd/$n; done'
  before=$(digest victim.img)
  in_view "$setup" -s VRT -d dev.img -p 1 -t 20 -Q 5 --logfile exist.log -c exist.csv
  expect_status 0 "outputs under a false /proc"
  [[ "$(digest victim.img)" == "$before" ]] || fail "the file behind the false /proc was written"
  expect_line exist.log "Finished vantrel"
  expect_match exist.csv '^20,dev\.img,' 1
}

# A batch listed before the run may name the run's own log or CSV file: neither is sampled or
# counted, and a line says why.
test_batch_never_samples_its_own_outputs() {
  data_image a.img 16
  data_image b.img 16
  printf '%s\n' "$work/a.img" "$work/vantrel.log" "$work/b.img" "$work/out.csv" > list.txt
  run -s VRT --config list.txt -p 2 -t 20 -Q 5 -c out.csv
  expect_status 0 "a batch that lists its own outputs"
  local name
  for name in vantrel.log out.csv; do
    expect_line err "Skipping $work/$name - It is a log or CSV file of this run"
    expect_match vantrel.log "^$TS $(re "Skipping $work/$name - It is a log or CSV file of this run")$" 1
  done
  expect_match out '^Total +\| *2 Devices' 1
  expect_line out.csv "Total,2 Devices,$(grep '^Total,' out.csv | cut -d, -f3-)"
  expect_match out.csv "$(re "$work")/(vantrel\.log|out\.csv)" 0

  # A single device that is the run's own log ends as one that cannot be sized.
  rm -f run.log
  run -s VRT -d run.log -p 1 -t 20 --logfile run.log
  expect_status 15 "-d naming the run's own log"
  expect_line err "Skipping run.log - It is a log or CSV file of this run"
}

# A memory failure before the standard streams are judged (an address-space limit) writes no
# line into a standard error that is the input image; under every limit the image is kept.
test_memory_failure_before_streams_judged() {
  [[ -n ${FAULT_MALLOC_LIB:-} ]] || skip "a sanitizer build cannot start under a low address-space limit"
  data_image in.img 16
  local before limit ran=0
  before=$(digest in.img)
  for limit in $(seq 2000 1000 40000); do
    (ulimit -v "$limit" && exec "$VANTREL" -s VRT -d in.img -p 1 -Q 1 -t 20 --logfile '' > out 2>> in.img)
    status=$?
    # 127: the system could not even load the program, and its loader said so (not vantrel).
    if [[ $status == 127 ]]; then
      data_image in.img 16
      continue
    fi
    ran=$((ran + 1))
    ((status < 128)) || fail "limit $limit KiB: ended by signal $((status - 128))"
    [[ "$(digest in.img)" == "$before" ]] || { fail "limit $limit KiB (status $status): the image was written"; return; }
  done
  ((ran > 0)) || fail "the program never loaded under any of the limits"
}

run_named_test "$@"
