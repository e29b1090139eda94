#!/usr/bin/env bash
# Builds the launcher and runs every test: the shipped (static) build with
# the real-JavaFX and Debian package end-to-end tests and the packages on
# fresh Debian systems, a build under AddressSanitizer and
# UndefinedBehaviorSanitizer, the aarch64 build under qemu-user and the
# self-contained arm64 package, and the fuzz targets. Installs missing Debian
# packages when run as root.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=../examples/lib.sh
source "$repo/examples/lib.sh"

BUILD_PACKAGES=(cmake make g++ libgtest-dev python3-pytest groff-base man-db)
ensure_packages "${BUILD_PACKAGES[@]}" "${DEMO_RUNTIME_PACKAGES[@]}" "${MAVEN_EXAMPLE_PACKAGES[@]}"

jobs=$(nproc)

# build_and_test DIR CTEST_ARGS... [-- CMAKE_ARGS...]
build_and_test() {
  local dir=$1
  shift
  local ctest_args=() cmake_args=()
  while (($#)) && [[ $1 != -- ]]; do ctest_args+=("$1"); shift; done
  (($#)) && shift
  cmake_args=("$@")
  cmake -S "$repo" -B "$dir" "${cmake_args[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest -j "$jobs" --output-on-failure "${ctest_args[@]}")
}

echo "== shipped build: $repo/build"
build_and_test "$repo/build" -- -DCMAKE_BUILD_TYPE=Release
echo "== sanitizer build: $repo/build-sanitize"
# The real-JavaFX tests prove the JVM side, the packaging tests and fresh systems the packages;
# none runs the launcher's code differently under the sanitizers.
build_and_test "$repo/build-sanitize" -LE 'real-jvm|deb|fresh' -- -DCMAKE_BUILD_TYPE=Debug -DLAUNCHER_SANITIZE=ON
# The same sources for aarch64 Linux, the tests of the binary run through qemu-user.
"$repo/scripts/test-aarch64.sh"
# The self-contained demo package for arm64, from Debian's arm64 JDK and JavaFX (about 160 MB
# downloaded), and its launcher under qemu-user starting the runtime it carries.
echo "== self-contained arm64 package: $repo/build-arm64-package"
"$repo/scripts/package-demo-arm64.sh" --output "$repo/build-arm64-package"
"$repo/scripts/check-demo-arm64.sh" "$repo/build-arm64-package/demo_1.0.0_arm64.deb"
# The parsers under libFuzzer, about 30 s a target.
"$repo/scripts/fuzz.sh"
