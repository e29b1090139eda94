#!/usr/bin/env bash
# Fuzzes the launcher's parsers with libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer: the init.ini reader (against a plain model of the
# line rules, however the file is cut into reads) and the reader of C++ class
# names in the failure report. Each target runs FUZZ_SECONDS (default 30) from
# the seed corpus in fuzz/corpus. Exits non-zero on a finding, which is kept in
# build-fuzz/findings. Installs clang and libFuzzer when run as root.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=../examples/lib.sh
source "$repo/examples/lib.sh"

seconds=${FUZZ_SECONDS:-30}
build=$repo/build-fuzz

# libFuzzer comes with the compiler runtime of the default clang's version.
ensure_packages cmake make clang libclang-rt-dev

cmake -S "$repo/fuzz" -B "$build" -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

# Values at and just past the longest length read; too big to keep in the repo.
long_seeds=$build/long-seeds
mkdir -p "$long_seeds"
for length in 131071 131072; do
  { printf '\000jdk\n'; head -c "$length" /dev/zero | tr '\0' 'x'; printf '\nMain'; } >"$long_seeds/line-2-of-$length"
done

findings=$build/findings
mkdir -p "$findings"

# fails TARGET LOG: reports a finding of TARGET, whose output is in LOG.
fails() {
  tail -n 40 "$2"
  echo "$1: FINDING, kept in $findings" >&2
  return 1
}

# fuzz TARGET: mutates the target's seeds (and what it learnt before) for $seconds.
fuzz() {
  local target=$1
  local corpus=$build/corpus/$target log=$build/$target.log
  mkdir -p "$corpus"
  echo "== fuzzing $target for $seconds s"
  if ! "$build/$target" -max_total_time="$seconds" -timeout=10 -artifact_prefix="$findings/$target-" \
    "$corpus" "$repo/fuzz/corpus/${target%_fuzzer}" >"$log" 2>&1; then
    fails "$target" "$log"
    return 1
  fi
  grep -E '^Done [0-9]+ runs' "$log" || true
}

status=0
# Run once each, not mutated: inputs this long would slow the search a hundredfold.
"$build/settings_fuzzer" -artifact_prefix="$findings/settings_fuzzer-" "$long_seeds"/* >"$build/long-seeds.log" 2>&1 ||
  fails settings_fuzzer "$build/long-seeds.log" || status=1
fuzz settings_fuzzer || status=1
fuzz class_name_fuzzer || status=1
exit "$status"
