#!/bin/sh
# Short runs of the libFuzzer targets under ASan and UBSan (about a minute of fuzzing in all):
# jet_open_fuzzer over our writer's small files and patches of them, sql_parse_fuzzer over
# SQL texts, text_match_fuzzer over stored text values, jet_roundtrip_fuzzer over CSV text
# written by mkdb and read back, lookup_record_fuzzer over the records kelmora-lookup reads and
# writes, number_parse_fuzzer over written numbers. Exits non-zero on any crash, sanitizer
# report, hang or disagreement; the input that caused it is left in
# $KELMORA_FUZZ_BUILD/fuzz-smoke/.
# Needs clang and libFuzzer (Debian: clang libclang-rt-14-dev).
#   KELMORA_FUZZ_BUILD    build folder (default build/fuzz)
#   KELMORA_FUZZ_SECONDS  seconds per target (default 15)
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${KELMORA_FUZZ_BUILD:-$root/build/fuzz}
seconds=${KELMORA_FUZZ_SECONDS:-15}

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz smoke: clang++ not found (apt-get install -y clang libclang-rt-14-dev)" >&2
  exit 1
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DKELMORA_BUILD_FUZZERS=ON -DKELMORA_SANITIZE=ON \
  -DKELMORA_BUILD_UI=OFF -DKELMORA_BUILD_BENCHMARKS=OFF >/dev/null
ninja -C "$build" -j2 jet_open_fuzzer sql_parse_fuzzer text_match_fuzzer jet_roundtrip_fuzzer \
  lookup_record_fuzzer number_parse_fuzzer jet_fuzz_seeds

work=$build/fuzz-smoke
rm -rf "$work"
mkdir -p "$work/jet_seeds" "$work/sql_seeds" "$work/jet_corpus" "$work/sql_corpus" \
  "$work/text_corpus" "$work/roundtrip_corpus"
"$build/tests/fuzz/jet_fuzz_seeds" "$work/jet_seeds" "$work/sql_seeds"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
"$build/tests/fuzz/jet_open_fuzzer" -max_total_time="$seconds" -max_len=262145 -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/" \
  "$work/jet_corpus" "$work/jet_seeds"
"$build/tests/fuzz/sql_parse_fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -print_final_stats=1 -artifact_prefix="$work/" "$work/sql_corpus" "$work/sql_seeds"
"$build/tests/fuzz/text_match_fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -print_final_stats=1 -artifact_prefix="$work/" "$work/text_corpus"
mkdir -p "$work/record_corpus"
"$build/tests/fuzz/lookup_record_fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -print_final_stats=1 -artifact_prefix="$work/" "$work/record_corpus"
mkdir -p "$work/number_corpus" "$work/number_seeds"
printf '+86 138-0013-8000' >"$work/number_seeds/written"
printf '\357\274\221\357\274\223\357\274\230 0013 8000' >"$work/number_seeds/full_width"
printf '0086 19212345678' >"$work/number_seeds/country"
printf '\346\211\213\346\234\272\357\274\23213800138000.0' >"$work/number_seeds/label_float"
printf '+421 2/212 345 67' >"$work/number_seeds/slash"
printf '86-10-12345678-8001' >"$work/number_seeds/no_plus"
printf '0378-1234567' >"$work/number_seeds/retired"
printf '1.38001E+10' >"$work/number_seeds/scientific"
"$build/tests/fuzz/number_parse_fuzzer" -max_total_time="$seconds" -max_len=64 -timeout=10 \
  -print_final_stats=1 -artifact_prefix="$work/" "$work/number_corpus" "$work/number_seeds"
"$build/tests/fuzz/jet_roundtrip_fuzzer" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -print_final_stats=1 -artifact_prefix="$work/" "$work/roundtrip_corpus"
echo "fuzz smoke: no findings"
