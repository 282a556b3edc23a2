# The checks of a table's name column for names beyond ASCII, shared by the black-box tests of
# both programs (report_names_test.sh here and in tests/windows_e2e); sourced after cli_lib.sh.

# characters text: how many characters the UTF-8 text holds.
characters() { printf '%s' "$1" | LC_ALL=C.UTF-8 wc -m; }

# name_cell line: the table line's name column, between its first and its second '|' (or '+').
name_cell() {
  local rest=${1#*[|+]}
  printf '%s' "${rest%%[|+]*}"
}

# expect_aligned_table file devices: the file holds a table of `devices` device rows under the
# header for a name column of $width, each line's name cell $width + 7 characters wide, every
# device row as long as the first.
expect_aligned_table() {
  local file=$1 devices=$2 lines=() header=() i row_length
  mapfile -t lines < "$file"
  mapfile -t header < <(table_header "$width")
  ((${#lines[@]} >= 4 + devices)) || { fail "$file: fewer than $devices rows: $(cat "$file")"; return; }
  [[ ${lines[1]} == "${header[0]}" && ${lines[2]} == "${header[1]}" && ${lines[3]} == "${header[2]}" ]] ||
    fail "$file: no table header for a name column of $width: $(head -n 4 "$file")"
  row_length=$(characters "${lines[4]}")
  for ((i = 1; i < ${#lines[@]}; i++)); do
    [[ $(characters "$(name_cell "${lines[i]}")") == $((width + 7)) ]] ||
      fail "$file line $((i + 1)): the name cell is not $((width + 7)) characters: '${lines[i]}'"
    if ((i >= 4 && i < 4 + devices)); then
      [[ $(characters "${lines[i]}") == "$row_length" ]] ||
        fail "$file line $((i + 1)) is not $row_length characters long: '${lines[i]}'"
    fi
  done
}
