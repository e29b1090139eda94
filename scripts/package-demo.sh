#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Packs the demo JavaFX application (examples/demo) into a Debian package with make-javafx-deb,
# the way a vendor packs theirs.
#
#   ./scripts/package-demo.sh [--launcher FILE] [--name NAME] [--version VERSION] [--output DIR]
#                             [--self-contained]
#
# --self-contained bundles a Java runtime linked from Debian's JDK 17 and a JavaFX SDK made of
# Debian's openjfx JARs and libopenjfx-jni libraries (OUTPUT/javafx-sdk), so the package needs no
# Java or JavaFX package.
#
# Without --launcher it builds the launcher in build-pkg/demo-launcher/. Compiles the demo into
# OUTPUT/classes and writes OUTPUT/NAME_VERSION_ARCH.deb (defaults: build-pkg/demo-deb/, demo,
# 1.0.0; tests of upgrades build two versions).
# Installs missing Debian packages (as root). Prints the path of the .deb on its last line.
set -euo pipefail

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=../examples/lib.sh
source "$REPO/examples/lib.sh"

build_launcher() {
  local tree="$REPO/build-pkg/demo-launcher"
  ensure_packages cmake make g++
  log "building the launcher in $tree"
  cmake -S "$REPO" -B "$tree" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >&2
  cmake --build "$tree" --target launcher --parallel "$(nproc)" >&2
  LAUNCHER="$tree/launcher"
}

main() {
  LAUNCHER="" NAME=demo VERSION=1.0.0 OUTPUT="$REPO/build-pkg/demo-deb"
  local self_contained=0 bundle=()
  while (($#)); do
    if [[ $1 == --self-contained ]]; then
      self_contained=1
      shift
      continue
    fi
    (($# >= 2)) || die "usage: $0 [--launcher FILE] [--name NAME] [--version VERSION] [--output DIR] [--self-contained]"
    case $1 in
      --launcher) LAUNCHER=$2 ;;
      --name) NAME=$2 ;;
      --version) VERSION=$2 ;;
      --output) OUTPUT=$2 ;;
      *) die "unknown option: $1" ;;
    esac
    shift 2
  done
  ensure_packages openjdk-17-jdk openjfx libopenjfx-java
  [[ -n "$LAUNCHER" ]] || build_launcher
  mkdir -p "$OUTPUT"
  compile_demo "$OUTPUT/classes"
  if ((self_contained)); then
    ensure_packages libopenjfx-jni binutils
    make_javafx_sdk "$OUTPUT/javafx-sdk"
    bundle=(--bundle-java "$DEMO_JAVA_HOME" --bundle-javafx "$OUTPUT/javafx-sdk")
  fi
  make_javafx_deb \
    --name "$NAME" --version "$VERSION" \
    "${DEMO_PACKAGE_OPTIONS[@]}" --classes "$OUTPUT/classes" \
    --launcher "$LAUNCHER" --output "$OUTPUT" "${bundle[@]}"
}

main "$@"
