#!/usr/bin/env bash
# arguments.sh WINE_RUN WINE_PREFIX WINDOWS_BUILD LINUX_BUILD DATABASE
#
# The Windows tools take their command line as Unicode: each case of the table below runs the
# Windows program under wine and the Linux program of the same tree with the same arguments, in
# folders holding the same files (Chinese names among them), and the two must agree on the exit
# status, the standard output, the standard error (or, where the system's own words differ,
# the part named in the table) and the files written. Before, the Windows programs got their
# arguments in the ANSI code page: 号码.txt came as ??.txt, café.txt ended the whole run with an
# exception, a Chinese LIKE found no row, and a full-width '－' could be bent into an option's
# '-'.
set -euo pipefail

# The cases run in folders of their own: every path given is made absolute first.
absolute() { case $1 in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac }
wine_run=$(absolute "$1")
prefix=$(absolute "$2")
windows=$(absolute "$3")
linux=$(absolute "$4")
database=$(absolute "$5")

export LC_ALL=C.UTF-8   # wine reads the Unix command line in the locale's character set
work=$(mktemp -d "${TMPDIR:-/tmp}/kelmora-args.XXXXXX")
trap 'rm -rf "$work"' EXIT

declare -A exe=(
  [jet-sql]="$windows/tools/jet-sql/jet-sql.exe:$linux/tools/jet-sql/jet-sql"
  [kelmora-lookup]="$windows/tools/lookup/kelmora-lookup.exe:$linux/tools/lookup/kelmora-lookup"
  [kelmora-mkdb]="$windows/tools/mkdb/kelmora-mkdb.exe:$linux/tools/mkdb/kelmora-mkdb"
  [kelmora-encode-phone]="$windows/tools/encode-phone/kelmora-encode-phone.exe:$linux/tools/encode-phone/kelmora-encode-phone"
)

# The same files for both systems, each in its own folder.
make_files() {
  local dir=$1
  mkdir -p "$dir/数据" "$dir/模式"
  cp "$database" "$dir/数据/号码库.mdb"
  printf '13800138000\n15912345678\n' >"$dir/号码.txt"
  printf '18612345678\n' >"$dir/café.txt"
  printf '13912345678\n' >"$dir/全角　空格.txt"   # an ideographic space in the name
  printf 'prefix,AttrID\n1380013,1\n1591234,2\n' >"$dir/前缀.csv"
  printf 'title,diqu,youbian,quhao\n北京,北京,100000,010\n沈阳,辽宁沈阳,110000,024\n' \
    >"$dir/模式/邮编.csv"
  cat >"$dir/模式/表.json" <<'JSON'
{
 "format": "V2000",
 "tables": [
  {
   "name": "YouBian",
   "csv": "邮编.csv",
   "columns": [
    {"name": "id", "type": "Autonumber"},
    {"name": "title", "type": "Text(10)", "compressed": false, "sortOrder": 2052},
    {"name": "diqu", "type": "Text(25)", "compressed": false, "sortOrder": 2052},
    {"name": "youbian", "type": "Text(10)", "compressed": false, "sortOrder": 2052},
    {"name": "quhao", "type": "Text(5)", "compressed": false, "sortOrder": 2052}
   ],
   "indexes": [{"name": "id", "columns": ["id"]}]
  }
 ]
}
JSON
}

# One case: NAME, PROGRAM, STDERR (same: both programs' standard error is the same text;
# otherwise text that both must contain), OUTFILE (a file both must write alike, or -),
# then the arguments.
failures=0
cases=0
run_case() {
  local name=$1 program=$2 stderr_rule=$3 outfile=$4
  shift 4
  local win=${exe[$program]%%:*} lin=${exe[$program]#*:}
  local w=$work/$name/windows l=$work/$name/linux
  make_files "$w"
  make_files "$l"
  local ws=0 ls=0
  (cd "$w" && "$wine_run" "$prefix" "$win" "$@" >"$w.out" 2>"$w.err") || ws=$?
  (cd "$l" && "$lin" "$@" >"$l.out" 2>"$l.err") || ls=$?
  # The programs name themselves alike; wine adds nothing of its own with WINEDEBUG=-all.
  local bad=()
  [ "$ws" = "$ls" ] || bad+=("exit status $ws on Windows, $ls on Linux")
  cmp -s "$w.out" "$l.out" || bad+=("standard output differs: $(diff "$w.out" "$l.out" | head -5 || true)")
  if [ "$stderr_rule" = same ]; then
    cmp -s "$w.err" "$l.err" ||
      bad+=("standard error differs: Windows '$(cat "$w.err")', Linux '$(cat "$l.err")'")
  else
    grep -qF -- "$stderr_rule" "$w.err" || bad+=("Windows' standard error lacks '$stderr_rule': $(cat "$w.err")")
    grep -qF -- "$stderr_rule" "$l.err" || bad+=("Linux' standard error lacks '$stderr_rule': $(cat "$l.err")")
  fi
  if [ "$outfile" != - ]; then
    if [ ! -f "$w/$outfile" ] || [ ! -f "$l/$outfile" ]; then
      bad+=("$outfile not written by both (Windows: $([ -f "$w/$outfile" ] && echo yes || echo no))")
    elif ! cmp -s "$w/$outfile" "$l/$outfile"; then
      bad+=("$outfile differs")
    fi
  fi
  cases=$((cases + 1))
  if [ ${#bad[@]} -gt 0 ]; then
    failures=$((failures + 1))
    echo "FAIL $name ($program $*)"
    printf '  %s\n' "${bad[@]}"
  else
    echo "ok   $name"
  fi
  # Hand the outputs to checks of their own below.
  cp "$l.out" "$work/$name.linux.out"
  cp "$w.out" "$work/$name.windows.out"
}

lookup=kelmora-lookup
run_case like_chinese jet-sql same - \
  数据/号码库.mdb "Select * from Attribution where City like '%阳%'"
run_case chinese_database_name jet-sql same - \
  数据/号码库.mdb "Select * from YouBian where diqu like '%北京%'"
run_case missing_chinese_database jet-sql 缺少.mdb - \
  缺少.mdb "Select * from YouBian"
run_case fullwidth_in_sql jet-sql same - \
  数据/号码库.mdb "Select * from YouBian where diqu like '%ＢＪ%'"
run_case lookup_chinese_file $lookup same - -f 号码.txt
run_case lookup_code_page_file $lookup same - -f café.txt -f 号码.txt
run_case lookup_ideographic_space $lookup same - --file=全角　空格.txt
run_case lookup_missing_file_keeps_the_rest $lookup "缺少.txt: cannot open" - \
  -f 号码.txt -f 缺少.txt -f café.txt
run_case lookup_fullwidth_option_is_no_option $lookup same - －－help
run_case lookup_fullwidth_f_is_no_option $lookup same - －ｆ 号码.txt
run_case lookup_hyphen_lookalike_is_no_option $lookup same - ‐f 号码.txt
run_case lookup_fullwidth_digits $lookup same - １３８００１３８０００ 13800138000
run_case lookup_output_to_a_chinese_name $lookup same 结果.csv \
  -f 号码.txt --format csv --bom -o 结果.csv
run_case encode_phone_chinese_names kelmora-encode-phone same 号码表.csv 前缀.csv 号码表.csv
run_case encode_phone_missing_input kelmora-encode-phone 缺少.csv - 缺少.csv 号码表.csv
run_case mkdb_chinese_names kelmora-mkdb same "库 1.mdb" --schema 模式/表.json --out "库 1.mdb"
run_case mkdb_fullwidth_option kelmora-mkdb same - －－schema 模式/表.json --out 库.mdb

# What the agreeing outputs hold, so that both failing alike cannot pass.
expect() {
  local what=$1
  shift
  if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
  cases=$((cases + 1))
}
rows() { tail -n +2 "$work/$1.windows.out" | wc -l; }
expect "the Chinese LIKE finds 161 rows" test "$(rows like_chinese)" = 161
expect "the database under a Chinese name answers for 北京" \
  grep -q $'\t北京\t100000\t010' "$work/chinese_database_name.windows.out"
expect "a record for each number of 号码.txt" test "$(rows lookup_chinese_file)" = 2
expect "café.txt and 号码.txt both read" test "$(rows lookup_code_page_file)" = 3
expect "the records of the files around a missing one are kept" \
  test "$(rows lookup_missing_file_keeps_the_rest)" = 3
expect "－－help is looked up as a number, not taken as --help" \
  grep -q $'^－－help\tinvalid\t' "$work/lookup_fullwidth_option_is_no_option.windows.out"
expect "‐f is a number to look up, 号码.txt too" test "$(rows lookup_hyphen_lookalike_is_no_option)" = 2
expect "kelmora-lookup.exe refuses --format xlsx and says why (no libxlsxwriter for Windows)" \
  grep -q 'kelmora-lookup: --format xlsx is not available in this build' \
  <(cd "$work" && "$wine_run" "$prefix" "${exe[kelmora-lookup]%%:*}" --format xlsx -o x.xlsx 1 \
    2>&1 || true)
expect "the refused workbook is not there" test ! -e "$work/x.xlsx"

# On a console (here wine's, on a terminal that script(1) gives it) the text arrives as
# characters, and the terminal shows 北京; UTF-8 bytes would be read in the console's code page
# and come out as other characters.
on_console() {
  local command
  command=$(printf '%q ' "$wine_run" "$prefix" "$@")
  (cd "$work/like_chinese/windows" && script -qec "$command" /dev/null 2>&1) || true
}
expect "a console shows jet-sql's rows as characters" grep -q '北京.*100000' \
  <(on_console "${exe[jet-sql]%%:*}" 数据/号码库.mdb "Select * from YouBian where diqu like '%北京%'")
expect "a console shows kelmora-lookup's records as characters" grep -q '北京' \
  <(on_console "${exe[kelmora-lookup]%%:*}" 13800138000)
expect "a console shows an error's Chinese file name" grep -q '缺少.txt: cannot open' \
  <(on_console "${exe[kelmora-lookup]%%:*}" -f 缺少.txt)

echo "$((cases - failures)) passed, $failures failed"
[ "$failures" = 0 ]
