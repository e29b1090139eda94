#!/usr/bin/env bash
# Cross-builds the launcher for aarch64 Linux and runs the tests of the built
# binary against it through qemu-user. The tests and the stand-in Java program
# stay native: only the launcher runs emulated, as the binary a vendor ships.
# Installs the cross compiler and qemu with apt-get when run as root.
#
#   ./scripts/test-aarch64.sh [CTEST_ARGUMENTS...]
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=../examples/lib.sh
source "$repo/examples/lib.sh"

ensure_packages cmake make g++ libgtest-dev g++-aarch64-linux-gnu qemu-user-static

cross_dir=$repo/build-aarch64
tests_dir=$repo/build-aarch64-tests
installed=$tests_dir/install/bin/launcher
max_size=$((1024 * 1024))

# Tests of behaviours that qemu-user does not reproduce: the aarch64 rows of tests/known-skips,
# which says why. As ctest patterns: a name up to its first blank, * matching any text.
mapfile -t emulation_skips < <(awk '$1 == "aarch64" { print $2 }' "$repo/tests/known-skips")

# check_shipped_binary FILE: an aarch64 executable, static, stripped, at most 1 MiB.
check_shipped_binary() {
  local file=$1 headers size
  headers=$(readelf --file-header --program-headers --section-headers "$file")
  grep -q 'Machine:[[:space:]]*AArch64' <<<"$headers" || die "$file is not an aarch64 program"
  ! grep -q 'INTERP' <<<"$headers" || die "$file is linked dynamically"
  ! grep -q '\.symtab' <<<"$headers" || die "$file is not stripped"
  size=$(stat -c %s "$file")
  ((size <= max_size)) || die "$file has $size bytes, more than $max_size"
  log "aarch64 launcher: static, stripped, $size bytes"
}

echo "== aarch64 cross build: $cross_dir"
cmake --toolchain "$repo/cmake/aarch64-linux-gnu.cmake" -S "$repo" -B "$cross_dir" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$cross_dir" -j 2 --target launcher
cmake --install "$cross_dir" --prefix "$tests_dir/install" >/dev/null
check_shipped_binary "$installed"

echo "== tests of the aarch64 launcher under qemu-aarch64-static: $tests_dir"
cmake -S "$repo" -B "$tests_dir" -DCMAKE_BUILD_TYPE=Release \
  -DLAUNCHER_UNDER_TEST="$installed" -DLAUNCHER_EMULATOR="$(command -v qemu-aarch64-static)" >/dev/null
cmake --build "$tests_dir" -j 2 --target launcher_tests fake_java
log "skipped under emulation: ${emulation_skips[*]}"
skipped=$(printf '%s\n' "${emulation_skips[@]}" | sed -e 's/[.^$+?()|[\]/\\&/g' -e 's/\*/.*/g' -e 's/.*/^&( |$)/' | paste -sd '|')
# Further arguments go to ctest (scripts/test.sh: --output-junit FILE).
(cd "$tests_dir" && ctest -j 2 --output-on-failure -L launcher-binary -E "$skipped" "$@")
