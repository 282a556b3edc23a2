#!/usr/bin/env bash
# Black-box tests of the table's name column for names beyond ASCII: the column is as wide as
# the longest name in characters, every row's name cell ends where the header's does, and a
# batch whose names each widen the column reports the same bytes as the same names in reverse.
#   usage: report_names_test.sh <test name>
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/cli_lib.sh"
source "$(dirname "${BASH_SOURCE[0]}")/report_names_lib.sh"

# images_named names...: a 1 MiB image of numbers as text under each name, its path listed in
# devices.txt in that order; the width the name column takes for them (the longest path in
# characters less 6) in $width.
images_named() {
  local name length
  data_image base.img 1
  width=0
  : > devices.txt
  for name; do
    cp base.img "$name"
    echo "$work/$name" >> devices.txt
    length=$(characters "$work/$name")
    ((length - 6 > width)) && width=$((length - 6))
  done
  rm base.img
}

# ---- tests --------------------------------------------------------------------------------

test_utf8_names_align() {
  # ASCII, 2-, 3- and 4-byte characters and a mix of them; the longest name in characters is
  # not the longest in bytes.
  local names=(a.img Ωμέγα.img 日本語.img Диск.img 💾.img x-Ωμ-日本-Д.img Zeichensatz-ÄÖÜ.img) width
  images_named "${names[@]}"
  run -s VRT --config devices.txt -p 1 -Q 1 -t 50 -c out.csv
  expect_status 0 "batch of UTF-8 names"
  ((status == 0)) || return
  expect_aligned_table out ${#names[@]}

  # The CSV file names each device as it is, and each row shows the CSV line's figures.
  local csv=() lines=() i
  mapfile -t csv < out.csv
  mapfile -t lines < out
  for i in "${!names[@]}"; do
    [[ ${csv[i + 1]} == *",$work/${names[i]},"* ]] || fail "CSV line $((i + 2)): ${csv[i + 1]}"
    check_row "${lines[i + 4]}" "${csv[i + 1]}" "$width"
  done

  # A single device: its one row under its own header, verbose progress rows too.
  images_named 日本語.img
  run -s VRT -d "$work/日本語.img" -p 1 -Q 1 -t 50
  expect_status 0 "single device of a UTF-8 name"
  expect_aligned_table out 1
  run -s VRT -d "$work/日本語.img" -p 1 -Q 1 -t 50 -v
  expect_status 0 "single device of a UTF-8 name, verbose"
  grep -E '^([0-9]|-------------\+| Sample#|             \|)' out > table.txt
  local rows
  rows=$(grep -cE '^[0-9]' table.txt)
  ((rows >= 1)) || fail "no progress row: $(cat out)"
  { echo; cat table.txt; } > verbose.txt
  expect_aligned_table verbose.txt "$rows"
}

test_growing_names_report_bytes() {
  # Each name one character longer than the one before, so that each widens the column as its
  # device starts: the report is that of the names in reverse order, where the first one sets
  # the column, its rows in reverse.
  local added=(Ω 日 Д 💾 a é 本 Ж b ß 語 x) names=() name=g i width
  for i in "${!added[@]}"; do
    name+=${added[i]}
    names+=("$name.img")
  done
  images_named "${names[@]}"
  tac devices.txt > reversed.txt
  run -s VRT --config reversed.txt -p 1 -Q 1 -t 50 -c reversed.csv
  expect_status 0 "names in reverse"
  mv out reversed.out
  run -s VRT --config devices.txt -p 1 -Q 1 -t 50 -c out.csv
  expect_status 0 "growing names"
  ((status == 0)) || return

  local n=${#names[@]}
  expect_aligned_table out "$n"
  expect_text out "$(head -n 4 reversed.out; sed -n "5,$((4 + n))p" reversed.out | tac; tail -n +$((5 + n)) reversed.out)
"
  expect_text out.csv "$(head -n 1 reversed.csv; sed -n "2,$((1 + n))p" reversed.csv | tac; tail -n +$((2 + n)) reversed.csv)
"
}

run_named_test "$@"
