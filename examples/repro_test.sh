#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Reproducible packages: each kind of package make-javafx-deb builds, built twice from the same
# inputs under differing conditions, is the same file, byte for byte.
#
#   repro_test.sh LAUNCHER WORKDIR
#
# The kinds: the demo on the system's Java; with a runtime and JavaFX bundled (--bundle-java,
# --bundle-javafx); with JavaFX bundled only; with library JARs (--jar). The first build runs in
# one folder with umask 022, TZ=UTC, LANG=C.UTF-8, on every processor; the second in another,
# deeper folder with umask 077, a time zone 14 hours ahead, a German locale, on one processor
# (taskset), and as the user nobody when the test runs as root; both with one SOURCE_DATE_EPOCH.
# Without SOURCE_DATE_EPOCH the package's time is the newest among its inputs, so two builds of
# unchanged inputs still match. The kinds with JavaFX or a runtime inside are packed at xz's
# fastest preset, the others as make-javafx-deb packs by default. Where two packages differ, the
# files that differ inside them are named.
set -euo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

EPOCH=1700000000
# The inputs' time for the builds without SOURCE_DATE_EPOCH.
INPUTS_TIME=1650000000
JARS=(/usr/share/java/commons-lang3.jar /usr/share/java/log4j-api.jar)

# build NAME FIRST|SECOND KIND_OPTIONS...: the package NAME built under the first or the second
# set of conditions; prints its path, or says why it failed.
build() {
  local name=$1 which=$2 out deb
  shift 2
  local as_user=() cores=() conditions=(TZ=UTC LANG=C.UTF-8 LC_ALL=C.UTF-8) mask=022
  out="$WORK/first/out"
  if [[ $which == second ]]; then
    out="$WORK/second/a/much/deeper/folder/out"
    conditions=(TZ=Pacific/Kiritimati LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8)
    # One processor: the first this test may run on.
    cores=(taskset -c "$(taskset -pc $$ | sed 's/.*: //; s/[,-].*//')")
    mask=077
  fi
  mkdir -p "$out"
  if [[ $which == second ]] && ((EUID == 0)); then
    chown -R 65534:65534 "$WORK/second"
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups --)
  fi
  (
    cd "$(dirname "$out")"
    umask "$mask"
    env "${conditions[@]}" "${cores[@]}" "${as_user[@]}" "$MAKE_DEB" --name "$name" --version 1.0.0 \
      "${DEMO_PACKAGE_OPTIONS[@]}" --icon "$WORK/in/demo.svg" --classes "$WORK/in/classes" \
      --launcher "$WORK/in/launcher" --output "$out" "$@" >"$WORK/$name-$which.out"
  ) || { log "$name: the $which build failed"; return 1; }
  deb=$(tail -n 1 "$WORK/$name-$which.out")
  [[ -f $deb ]] || { log "$name: the $which build names no package: $deb"; return 1; }
  printf '%s\n' "$deb"
}

# differences A B: names what differs between the packages A and B: each file of their data
# and control parts whose content differs, and each line of their listings (mode, owner, size,
# time) that differs.
differences() {
  local a=$1 b=$2 side
  for side in a b; do
    rm -rf "$WORK/unpacked-$side"
    mkdir -p "$WORK/unpacked-$side"
  done
  dpkg-deb -R "$a" "$WORK/unpacked-a"
  dpkg-deb -R "$b" "$WORK/unpacked-b"
  diff -r --brief --no-dereference "$WORK/unpacked-a" "$WORK/unpacked-b" | sed "s|$WORK/unpacked-[ab]/||g" >&2 || true
  diff <(dpkg-deb --fsys-tarfile "$a" | tar -tv --full-time) \
    <(dpkg-deb --fsys-tarfile "$b" | tar -tv --full-time) >&2 || true
  diff <(ar tv "$a") <(ar tv "$b") >&2 || true
}

# same_package WHAT A B: A and B are the same file, or the test fails naming what differs.
same_package() {
  if cmp -s "$2" "$3"; then
    log "$1: the same $(stat -c %s "$2") bytes"
  else
    fail "$1: the two builds differ"
    differences "$2" "$3"
  fi
}

# kind NAME OPTIONS...: NAME built twice with OPTIONS; the two compared.
kind() {
  local name=$1 first second
  shift
  log "$name: building twice${SOURCE_DATE_EPOCH:+ with SOURCE_DATE_EPOCH=$SOURCE_DATE_EPOCH}"
  first=$(build "$name" first "$@") || { fail "$name: the first build failed"; return; }
  second=$(build "$name" second "$@") || { fail "$name: the second build failed"; return; }
  same_package "$name" "$first" "$second"
  printf '%s\n' "$first" >"$WORK/$name.deb-path"
}

main() {
  (($# == 2)) || die "usage: $0 LAUNCHER WORKDIR"
  CASE=reproducible
  [[ -n "${MAKE_DEB:-}" ]] || die "MAKE_DEB names no make-javafx-deb"
  require_packages "${DEMO_RUNTIME_PACKAGES[@]}" binutils libcommons-lang3-java liblog4j2-java
  mkdir -p "$2"
  WORK=$(cd "$2" && pwd -P)
  rm -rf "${WORK:?}"/*
  trap 'rm -rf "${WORK:?}"/*' EXIT
  trap 'exit 130' INT TERM HUP
  # The inputs, readable by all: the second build may run as another user.
  mkdir -p "$WORK/in"
  compile_demo "$WORK/in/classes"
  make_javafx_sdk "$WORK/in/javafx-sdk"
  cp "$1" "$WORK/in/launcher"
  cp "$(dirname "${BASH_SOURCE[0]}")/../packaging/demo/demo.svg" "$WORK/in/demo.svg"
  chmod -R a+rX "$WORK/in"
  find "$WORK/in" -exec touch -h -d "@$INPUTS_TIME" {} +

  local jar_options=() jar times
  for jar in "${JARS[@]}"; do jar_options+=(--jar "$jar"); done
  export SOURCE_DATE_EPOCH=$EPOCH
  kind repro-system
  kind repro-jars "${jar_options[@]}"
  # Without it, the package's time is the newest among its inputs: every file in it has it.
  unset SOURCE_DATE_EPOCH
  kind repro-no-epoch
  if [[ -f "$WORK/repro-no-epoch.deb-path" ]]; then
    times=$(dpkg-deb --fsys-tarfile "$(cat "$WORK/repro-no-epoch.deb-path")" | TZ=UTC tar -tv --full-time |
      awk '{ print $4 " " $5 }' | sort -u)
    expect_equal "repro-no-epoch: the time of every file in the package" "$times" \
      "$(TZ=UTC date -d "@$INPUTS_TIME" '+%Y-%m-%d %H:%M:%S')"
  fi
  # The kinds above are packed as make-javafx-deb packs by default (xz -6). Those with JavaFX or
  # a runtime inside are packed at xz's fastest preset (packed_for_content_checks), which halves
  # this test's processor time. The comparison loses nothing: xz is lossless and the same
  # preset makes the same bytes of the same files, and dpkg-deb's xz writes blocks of 3 MiB
  # instead of 24 MiB on as many threads as it chooses, so the first build's threads against
  # the second's one processor are compared over more blocks, not fewer.
  export SOURCE_DATE_EPOCH=$EPOCH
  packed_for_content_checks
  kind repro-javafx --bundle-javafx "$WORK/in/javafx-sdk"
  kind repro-bundled --bundle-java "$DEMO_JAVA_HOME" --bundle-javafx "$WORK/in/javafx-sdk"
  ((FAILURES == 0)) || die "$FAILURES check(s) failed"
  log "reproducible: every kind of package the same, byte for byte"
}

main "$@"
