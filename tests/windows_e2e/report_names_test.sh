#!/usr/bin/env bash
# End-to-end test of the Windows program's table for names beyond ASCII, under Wine: a batch of
# two images whose names hold 2- and 3-byte UTF-8 characters (the longer one in characters the
# shorter in bytes) gets a name column as wide as the longer name in characters, and every line
# of the table ends its name cell in the same column. The program is started through the
# launcher, which reads its full exit status.
# Environment: WINE (Wine's loader), LAUNCH (launch.exe), VANTREL_WIN (vantrel_Win32.exe).
#   usage: report_names_test.sh <test name>
: "${WINE:?Wine loader}" "${LAUNCH:?launch.exe}" "${VANTREL_WIN:?vantrel_Win32.exe}"
VANTREL=vantrel FAULT_LIB=none source "$(dirname "$0")/../frontend_cli/cli_lib.sh"
source "$(dirname "$0")/../frontend_cli/report_names_lib.sh"

# winpath path: the Windows name of a Linux path, on Wine's drive Z:.
winpath() { local full; full=$(realpath -m "$1"); printf 'Z:%s' "${full//\//\\}"; }

# winrun args...: runs the Windows program; stdout in out, stderr in err (carriage returns
# removed), the full exit status in $status.
winrun() {
  rm -f status
  "$WINE" "$LAUNCH" "$(winpath status)" "$VANTREL_WIN" "$@" > out.raw 2> err.raw
  status=$(cat status 2> /dev/null || echo "no status")
  tr -d '\r' < out.raw > out
  tr -d '\r' < err.raw > err
}

test_wide_names_align() {
  data_image 日本語日本語.img 1
  data_image Ωμέγα-Δ.img 1
  local prefix="\\\\?\\$(winpath .)" name longest=0 length width
  : > batch.txt
  for name in 日本語日本語.img Ωμέγα-Δ.img; do
    printf '%s\r\n' "$prefix\\$name" >> batch.txt
    length=$(characters "$prefix\\$name")
    ((length > longest)) && longest=$length
  done
  width=$((longest - 6))
  winrun -s VRT --config "$(winpath batch.txt)" -p 1 -t 20 -Q 3
  expect_status 0 "a batch of wide names"
  expect_match out "^[0-9]+ +\\|$(re "$prefix\\日本語日本語.img") +\\|" 1
  expect_aligned_table out 2
}

run_named_test "$@"
