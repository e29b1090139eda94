#!/usr/bin/env bash
# Builds the launcher and runs every test: the shipped (static) build with
# the real-JavaFX and Debian package end-to-end tests and the packages on
# fresh Debian systems, a build under AddressSanitizer and
# UndefinedBehaviorSanitizer, the aarch64 build under qemu-user and the
# self-contained arm64 package, and the fuzz targets; the last two beside the others.
#
# First it installs, as root and in one apt-get call, every Debian package the
# tests need (TEST_PACKAGES): no test installs anything while others run. A
# skip counts as a failure unless tests/known-skips names it. Ends with a
# summary of each stage; its last line reads "N passed, N failed, N skipped".
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=../examples/lib.sh
source "$repo/examples/lib.sh"

# Every Debian package that a test, or a script that test.sh runs, needs.
TEST_PACKAGES=(
  # the builds and the unit tests; the packaging tests (pytest)
  cmake make g++ libgtest-dev python3-pytest
  # the manual pages, rendered in the tests
  groff-base man-db
  # the demo and the real-JavaFX tests: the JDK, JavaFX and its natives, a headless X server,
  # screenshots, window properties
  openjdk-17-jdk openjdk-17-jdk-headless default-jre openjfx libopenjfx-java libopenjfx-jni
  xvfb xauth x11-apps x11-utils imagemagick
  # the packages: built, checked, their bundled runtime stripped and their Depends found
  dpkg-dev binutils lintian desktop-file-utils libglib2.0-bin
  # the application with libraries nobody here wrote (examples/libs-app)
  libcontrolsfx-java libcommons-lang3-java liblog4j2-java
  # a library whose JNI part Debian packs apart (make_javafx_deb/shlibs_test.py)
  libxerial-sqlite-jdbc-java
  # the Maven example (examples/maven-app): Debian's Maven, its plugins, its libraries
  "${MAVEN_EXAMPLE_PACKAGES[@]}"
  # the fresh Debian systems
  mmdebstrap
  # the vendor's signed apt repository (apt-ftparchive, gpg; apt at a later date: faketime), its
  # AppStream catalogue and the packages' metainfo files (appstream-generator, appstreamcli)
  apt-utils gnupg faketime appstream-generator appstream
  # its RPM side: packages built, signed and checked (rpm), their metadata (createrepo-c), read
  # by dnf and zypper
  rpm createrepo-c dnf zypper
  # aarch64: the cross build, its tests under emulation and the arm64 package
  g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user-static
  # make-javafx-rpm's packages, checked by rpmlint (rpmbuild writes them, rpm reads them)
  rpmlint
  # privileged copies of the launcher (file capabilities)
  libcap2-bin
  # the fuzz targets: clang and its libFuzzer
  clang libclang-rt-dev
)

# install_test_packages: the missing ones of TEST_PACKAGES, in one apt-get call. A mirror that
# cannot be reached or a package that does not exist ends the run with apt's message.
install_test_packages() {
  local missing update
  mapfile -t missing < <(missing_packages "${TEST_PACKAGES[@]}")
  if ((${#missing[@]} == 0)); then
    log "the ${#TEST_PACKAGES[@]} Debian packages the tests need are installed"
    return
  fi
  ((EUID == 0)) || die "missing Debian packages: ${missing[*]}; run this as root to install them, or: apt-get install ${missing[*]}"
  log "installing the Debian packages the tests need: ${missing[*]}"
  # apt-get update ends with status 0 when a source cannot be fetched; its message says so.
  update=$(DEBIAN_FRONTEND=noninteractive apt-get update -q 2>&1) || true
  printf '%s\n' "$update" >&2
  if grep -qE '^(E:|W: (Failed to fetch|Some index files failed))' <<<"$update"; then
    die "apt-get update failed (above), so these packages cannot be installed: ${missing[*]}"
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    -o DPkg::Lock::Timeout=600 "${missing[@]}" >&2 ||
    die "apt-get could not install the packages the tests need (its message is above): ${missing[*]}"
}

jobs=$(nproc)
results=$repo/build-test-results
rm -rf "$results"
mkdir -p "$results"
STAGES=$results/stages
: >"$STAGES"

# stage NAME RESULTS COMMAND...: runs COMMAND as one stage of the summary; RESULTS is the JUnit
# file its ctest writes, empty for a stage that is one test, or - for one that is no test. A
# failed stage does not stop the others.
stage() {
  local name=$1 junit=$2 start=$SECONDS status=0
  shift 2
  echo "== $name"
  "$@" || status=$?
  printf '%s\t%s\t%s\t%s\n' "$name" $((SECONDS - start)) "$status" "$junit" >>"$STAGES"
  ((status == 0)) || log "== $name: failed (exit status $status)"
}

# build_and_test DIR JUNIT CTEST_ARGS... [-- CMAKE_ARGS...]
build_and_test() {
  local dir=$1 junit=$2
  shift 2
  local ctest_args=() cmake_args=()
  while (($#)) && [[ $1 != -- ]]; do ctest_args+=("$1"); shift; done
  (($#)) && shift
  cmake_args=("$@")
  # Run as a stage (in a || list), where set -e does not stop at a failure.
  cmake -S "$repo" -B "$dir" "${cmake_args[@]}" >/dev/null || return
  cmake --build "$dir" -j "$jobs" || return
  # ctest keeps the end of each test's output in the results, where skips give their reason.
  (cd "$dir" && ctest -j "$jobs" --output-on-failure --output-junit "$junit" \
    --test-output-size-passed 65536 --test-output-truncation head "${ctest_args[@]}")
}

arm64_package() {
  # What is checked is what the package holds and how it runs (see packed_for_content_checks).
  DPKG_DEB_COMPRESSOR_LEVEL=1 "$repo/scripts/package-demo-arm64.sh" --output "$repo/build-arm64-package" &&
    "$repo/scripts/check-demo-arm64.sh" "$repo/build-arm64-package/demo_1.0.0_arm64.deb"
}

# The stages that run beside the others, one after another: the arm64 package waits mostly for
# the mirror and dpkg-deb, and both use processor time that the shipped build's tests leave
# while they wait for the mirror, dpkg and windows. Their output is shown, and their lines join
# the summary, when they are waited for.
side_stages() {
  # The self-contained demo package for arm64, from Debian's arm64 JDK and JavaFX, and its
  # launcher under qemu-user starting the runtime it carries.
  stage arm64-package "" arm64_package
  # The parsers under libFuzzer, about 30 s a target.
  stage fuzz "" "$repo/scripts/fuzz.sh"
}

SIDE_PID=""
# end_side_stages: a run that ends early (a signal, a failure of test.sh itself) leaves none of
# them running.
end_side_stages() {
  [[ -z $SIDE_PID ]] || kill -TERM -- -"$SIDE_PID" 2>/dev/null || true
}

run_start=$SECONDS
stage packages - install_test_packages
# The tests never install packages: what they lack they name, and skip (a failure here).
export NO_APT_INSTALL=1
# pytest lists its skips with their reasons, which the summary reads.
export PYTEST_ADDOPTS="${PYTEST_ADDOPTS:+$PYTEST_ADDOPTS }-rs"
# In a process group of their own (job control), so that end_side_stages ends all they started.
trap end_side_stages EXIT
trap 'exit 130' INT TERM HUP
# Their input is empty: a background process group that read the terminal would be stopped.
set -m
STAGES=$results/side-stages side_stages </dev/null >"$results/side-stages.log" 2>&1 &
SIDE_PID=$!
set +m
stage shipped "$results/shipped.xml" build_and_test "$repo/build" "$results/shipped.xml" -- -DCMAKE_BUILD_TYPE=Release
# The real-JavaFX tests prove the JVM side, the packaging tests and fresh systems the packages;
# none runs the launcher's code differently under the sanitizers.
stage sanitizer "$results/sanitizer.xml" build_and_test "$repo/build-sanitize" "$results/sanitizer.xml" \
  -LE 'real-jvm|deb|fresh' -- -DCMAKE_BUILD_TYPE=Debug -DLAUNCHER_SANITIZE=ON
# The same sources for aarch64 Linux, the tests of the binary run through qemu-user.
stage aarch64 "$results/aarch64.xml" "$repo/scripts/test-aarch64.sh" --output-junit "$results/aarch64.xml"
echo "== waiting for the stages that run beside these: arm64-package, fuzz"
wait "$SIDE_PID" || true
SIDE_PID=""
cat "$results/side-stages.log"
# A stage that left no line (its shell was killed) is a failed stage.
for name in arm64-package fuzz; do
  grep -q "^$name"$'\t' "$results/side-stages" 2>/dev/null ||
    printf '%s\t0\t1\t\n' "$name" >>"$results/side-stages"
done
cat "$results/side-stages" >>"$STAGES"
"$repo/scripts/test-summary" "$STAGES" "$repo/tests/known-skips" $((SECONDS - run_start))
