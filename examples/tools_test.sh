#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The project's own package, javafx-launcher-tools (scripts/package-tools.sh), as a vendor
# meets it: lintian accepts it, its publish-javafx-repo runs, and the make-javafx-deb it
# installs, run from the unpacked package, takes the launcher the package installs for the architecture of the package it makes.
#
#   tools_test.sh package LAUNCHER WORKDIR   builds WORKDIR/deb/javafx-launcher-tools_*.deb with
#                                            LAUNCHER for amd64 and an arm64 launcher cross-built
#                                            here; compiles the demo into WORKDIR/classes (the
#                                            fresh-system test packs it with the installed tools)
set -euo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PKG=jfxlauncher-tools-demo

# cross_built_launcher: the arm64 launcher, built in WORKDIR; prints its path.
cross_built_launcher() {
  local tree="$WORK/arm64-launcher"
  cmake --toolchain "$REPO/cmake/aarch64-linux-gnu.cmake" -S "$REPO" -B "$tree" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >&2
  cmake --build "$tree" --target launcher --parallel "$(nproc)" >&2
  printf '%s\n' "$tree/launcher"
}

# pack_demo ROOT OUTPUT ARGS...: the demo packed by the unpacked tools' make-javafx-deb, without
# --launcher; prints the package's path.
pack_demo() {
  local root=$1 output=$2
  shift 2
  "$root/usr/bin/make-javafx-deb" --name "$PKG" --version 1.0.0 "${DEMO_PACKAGE_OPTIONS[@]}" \
    --classes "$WORK/classes" --output "$output" "$@" | tail -n 1
}

case_package() {
  local deb root arch demo out="$WORK/pack.err"
  require_packages cmake make g++-aarch64-linux-gnu binutils openjdk-17-jdk openjfx lintian rpm
  rm -rf "$WORK/deb" "$WORK/demo" && mkdir -p "$WORK/demo"
  deb=$("$REPO/scripts/package-tools.sh" --launcher-amd64 "$LAUNCHER" \
    --launcher-arm64 "$(cross_built_launcher)" --output "$WORK/deb" | tail -n 1)
  log "built $deb: $(stat -c %s "$deb") bytes, Installed-Size $(dpkg-deb -f "$deb" Installed-Size) KiB"
  printf '%s\n' "$deb" >"$WORK/deb-path"
  compile_demo "$WORK/classes"

  timeout 240 lintian --fail-on error,warning "$deb" >&2 || fail "lintian reports errors or warnings on $deb"

  SCRATCH=$(mktemp -d)
  root="$SCRATCH/root"
  dpkg-deb -x "$deb" "$root"
  cmp -s "$LAUNCHER" "$root/usr/lib/javafx-launcher/amd64/launcher" || fail "the amd64 launcher is not the one given"
  readelf -h "$root/usr/lib/javafx-launcher/arm64/launcher" | grep -q 'Machine:.*AArch64' ||
    fail "the arm64 launcher is not an aarch64 program"
  # The companion that publishes the packages runs from the package, its manual page beside it.
  "$root/usr/bin/publish-javafx-repo" --help >"$SCRATCH/publish.help" ||
    fail "the packaged publish-javafx-repo --help failed"
  grep -q -- '^  --keep N' "$SCRATCH/publish.help" || fail "publish-javafx-repo --help explains no --keep"
  man -l "$root/usr/share/man/man1/publish-javafx-repo.1.gz" >"$SCRATCH/publish.man" 2>&1 ||
    fail "man cannot show publish-javafx-repo.1"
  grep -q -- '--origin' "$SCRATCH/publish.man" || fail "publish-javafx-repo.1 explains no --origin"
  # So does the companion for RPM distributions, whose packages take the installed launcher too.
  "$root/usr/bin/make-javafx-rpm" --help >"$SCRATCH/rpm.help" || fail "the packaged make-javafx-rpm --help failed"
  grep -q -- '^  --rpm-repository URL' "$SCRATCH/rpm.help" || fail "make-javafx-rpm --help explains no --rpm-repository"
  man -l "$root/usr/share/man/man1/make-javafx-rpm.1.gz" >"$SCRATCH/rpm.man" 2>&1 ||
    fail "man cannot show make-javafx-rpm.1"
  grep -q -- '--bundle-java' "$SCRATCH/rpm.man" || fail "make-javafx-rpm.1 explains no --bundle-java"
  demo=$("$root/usr/bin/make-javafx-rpm" --name "$PKG" --version 1.0.0 "${DEMO_PACKAGE_OPTIONS[@]}" \
    --classes "$WORK/classes" --output "$SCRATCH/rpm" --arch arm64 --java-home /usr/lib/jvm/jre-17 \
    --javafx-sdk /usr/lib/jvm/openjfx --depends java-17-openjdk | tail -n 1)
  expect_equal "Architecture of the RPM made with --arch arm64" "$(rpm -qp --qf '%{ARCH}' "$demo")" aarch64
  # Each package gets the launcher of its own architecture; --launcher still overrides.
  for arch in amd64 arm64; do
    demo=$(pack_demo "$root" "$SCRATCH/$arch" --arch "$arch")
    expect_equal "Architecture of the package made with --arch $arch" "$(dpkg-deb -f "$demo" Architecture)" "$arch"
    dpkg-deb -x "$demo" "$SCRATCH/$arch/root"
    cmp -s "$SCRATCH/$arch/root/opt/$PKG/launcher" "$root/usr/lib/javafx-launcher/$arch/launcher" ||
      fail "the $arch package does not hold the installed $arch launcher"
  done
  demo=$(pack_demo "$root" "$SCRATCH/native")
  expect_equal "Architecture of the package made without --arch" "$(dpkg-deb -f "$demo" Architecture)" \
    "$(dpkg --print-architecture)"
  demo=$(pack_demo "$root" "$SCRATCH/override" --launcher "$root/usr/lib/javafx-launcher/arm64/launcher")
  expect_equal "Architecture of the package made with --launcher" "$(dpkg-deb -f "$demo" Architecture)" arm64
  # No launcher for the architecture: refused, naming where it was looked for.
  if pack_demo "$root" "$SCRATCH/riscv64" --arch riscv64 2>"$out"; then
    fail "a package for riscv64, which the tools have no launcher for, was made"
  fi
  grep -q "usr/lib/javafx-launcher/riscv64/launcher" "$out" ||
    fail "the refusal does not name where the launcher was looked for: $(cat "$out")"
}

main() {
  (($# == 3)) || die "usage: $0 package LAUNCHER WORKDIR"
  begin_case "$@"
  case "$CASE" in
    package) case_package ;;
    *) die "unknown case: $CASE" ;;
  esac
  finish
}

main "$@"
