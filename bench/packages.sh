#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Self-contained packages of the demo beside the JDK's packager (a program to run by hand, not
# a test): make-javafx-deb --bundle-java --bundle-javafx and jpackage --type deb, both with a
# private runtime linked from Debian's JDK 17 and the same JavaFX SDK (Debian's openjfx JARs and
# libopenjfx-jni libraries, as examples/lib.sh's make_javafx_sdk lays them out).
#
#   ./bench/packages.sh [--window-rounds N] [--batch N]
#
# Prints, for both: the .deb's size, Installed-Size and the time to build it (one build each,
# the demo already compiled); then the time to the first window under Xvfb of the unpacked
# packages, beside the launcher on the system's Java and JavaFX and the bundled runtime without
# its class-data-sharing archive, timed as bench/run.sh times (hyperfine, alternating batches).
#
# jpackage is called as a vendor would call it for a JavaFX SDK: its JARs on the module path and
# its native libraries, which jlink cannot take from a JAR, copied into the application's folder
# with java.library.path naming it; the natives of javafx.web and javafx.media are left out, as
# make-javafx-deb leaves them out for the demo.
set -euo pipefail

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=../examples/lib.sh
source "$REPO/examples/lib.sh"
# shellcheck source=lib.sh
source "$REPO/bench/lib.sh"

BUILD=${BENCH_BUILD_DIR:-$REPO/build-bench}
WINDOW_ROUNDS=20
BATCH=""
NAME=jfxbench

parse_args() {
  while (($#)); do
    case $1 in
      --window-rounds) WINDOW_ROUNDS=${2:?}; shift ;;
      --batch) BATCH=${2:?}; shift ;;
      *) die "usage: $0 [--window-rounds N] [--batch N]" ;;
    esac
    shift
  done
}

# timed SECONDS_FILE COMMAND...: runs COMMAND, its output to the log, its wall time to the file.
timed() {
  local file=$1 start
  shift
  start=$(date +%s.%N)
  "$@" >>"$WORK/build.log" 2>&1 || die "$* failed: see $WORK/build.log"
  echo "$(date +%s.%N) - $start" | bc >"$file"
}

build_with_make_javafx_deb() {
  timed "$WORK/make-javafx-deb.seconds" "$BUILD/make-javafx-deb" --name "$NAME" --version 1.0.0 \
    "${DEMO_PACKAGE_OPTIONS[@]}" --classes "$WORK/classes" --launcher "$BUILD/launcher" \
    --bundle-java "$DEMO_JAVA_HOME" --bundle-javafx "$WORK/sdk" --output "$WORK/launcher-deb"
}

build_with_jpackage() {
  local input="$WORK/jpackage-input" natives=()
  mkdir -p "$input"
  "$DEMO_JAVA_HOME/bin/jar" --create --file "$input/demo.jar" -C "$WORK/classes" .
  mapfile -t natives < <(find "$WORK/sdk/lib" -name '*.so' ! -name 'libjfxwebkit.so' \
    ! -name 'libjfxmedia.so' ! -name 'libgstreamer-lite.so' ! -name 'libfxplugins.so' ! -name 'libavplugin*')
  cp "${natives[@]}" "$input/"
  timed "$WORK/jpackage.seconds" "$DEMO_JAVA_HOME/bin/jpackage" --type deb --name "$NAME-jp" \
    --app-version 1.0.0 --input "$input" --main-jar demo.jar --main-class "$DEMO_MAIN_CLASS" \
    --module-path "$WORK/sdk/lib" \
    --add-modules javafx.base,javafx.controls,javafx.fxml,javafx.graphics,javafx.media,javafx.swing,javafx.web \
    --java-options "-Djava.library.path=\$APPDIR" --linux-shortcut --dest "$WORK/jpackage-deb"
}

# start_script NAME DIR COMMAND: $WORK/start-NAME, which starts COMMAND in DIR, as the
# package's command in /usr/bin does; every way is started through such a script.
start_script() {
  printf '#!/bin/sh\ncd %s || exit 1\nexec %s\n' "$2" "$3" >"$WORK/start-$1"
  chmod +x "$WORK/start-$1"
}

# unpack_ways: the two packages unpacked, the bundled runtime also without its CDS archive, and
# the demo on the system's Java; each with its start script.
unpack_ways() {
  local deb app
  deb=$(echo "$WORK"/launcher-deb/*.deb)
  dpkg-deb -x "$deb" "$WORK/root"
  app="$WORK/root/opt/$NAME"
  rm "$app/init.ini"
  printf '%s\n%s\n%s\n' "$app/runtime" "$app/javafx" "$DEMO_MAIN_CLASS" >"$app/init.ini"
  start_script bundled "$app" ./launcher
  cp -a "$app" "$WORK/no-cds"
  rm -f "$WORK"/no-cds/runtime/lib/server/*.jsa
  printf '%s\n%s\n%s\n' "$WORK/no-cds/runtime" "$WORK/no-cds/javafx" "$DEMO_MAIN_CLASS" >"$WORK/no-cds/init.ini"
  start_script no-cds "$WORK/no-cds" ./launcher
  dpkg-deb -x "$(echo "$WORK"/jpackage-deb/*.deb)" "$WORK/jp-root"
  start_script jpackage "$WORK/jp-root/opt/$NAME-jp/bin" "./$NAME-jp"
  make_app_dir "$BUILD/launcher" "$WORK/classes" "$WORK/system"
  write_init_ini "$WORK/system" /usr/lib/jvm/default-java
  start_script system "$WORK/system" ./launcher
}

measure_window() {
  local way commands=()
  start_xvfb
  for way in system bundled no-cds jpackage; do
    expect_first_frame "$WORK" "$WORK/start-$way"
    commands+=("$way" "$WORK/start-$way")
  done
  log "time to the first window: 4 ways, $WINDOW_ROUNDS rounds each"
  (cd "$WORK" && DEMO_EXIT_ON_FIRST_FRAME=1 time_commands window "$WINDOW_ROUNDS" 4 "${commands[@]}")
  stop_xvfb
}

cleanup() {
  stop_xvfb
  rm -rf "$WORK"
}

main() {
  parse_args "$@"
  ensure_packages cmake make g++ hyperfine bc binutils "${DEMO_RUNTIME_PACKAGES[@]}"
  cmake -S "$REPO" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$BUILD" --target launcher make_javafx_deb -j 2 >/dev/null
  WORK=$(mktemp -d)
  trap cleanup EXIT
  trap 'exit 130' INT TERM
  compile_demo "$WORK/classes"
  make_javafx_sdk "$WORK/sdk"
  log "building the self-contained package with make-javafx-deb"
  build_with_make_javafx_deb
  log "building the self-contained package with jpackage"
  build_with_jpackage
  unpack_ways
  measure_window
  python3 "$REPO/bench/packages_report.py" --work "$WORK" \
    --deb "make-javafx-deb=$(echo "$WORK"/launcher-deb/*.deb)" \
    --deb "jpackage=$(echo "$WORK"/jpackage-deb/*.deb)"
}

main "$@"
