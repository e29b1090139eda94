#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# End-to-end test of an application with libraries nobody here wrote (examples/libs-app):
# ControlsFX, Commons Lang 3 and Log4j 2, packed by make-javafx-deb --jar from Debian's own JAR
# files, with the --java-options that a ControlsFX control needs on Java 17.
#
#   libs_e2e_test.sh package LAUNCHER WORKDIR   compile the app, build WORKDIR/deb/*.deb; lintian
#                                               and desktop-file-validate accept it
#   libs_e2e_test.sh install LAUNCHER WORKDIR   dpkg -i; started from PATH under a private Xvfb it
#                                               draws its window and prints a line per library;
#                                               the launcher alone, without the options, fails;
#                                               dpkg --purge leaves nothing
#
# "install" needs the package made by "package"; it changes the system (as root only; exits 77,
# skipped, otherwise) and removes the package again whatever happens.
set -euo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
SOURCES="$REPO/examples/libs-app/src"
# No Debian package has this name, so the test never replaces or removes a real one.
PKG=jfxlauncher-e2e-libs
MAIN_CLASS=libs.LibsApp
# The header's colour in LibsApp.java: the window's pixels are looked for by it.
DEMO_HEADER_COLOUR='#8B1F6F'
LIBRARY_PACKAGES=(libcontrolsfx-java libcommons-lang3-java liblog4j2-java)
# ControlsFX's RangeSlider extends JavaFX's internal behaviour classes.
JAVA_OPTIONS="--add-exports=javafx.controls/com.sun.javafx.scene.control.behavior=ALL-UNNAMED"
JAVA_OPTIONS+=" --add-exports=javafx.controls/com.sun.javafx.scene.control.inputmap=ALL-UNNAMED"
JAVA_OPTIONS+=" --add-exports=javafx.graphics/com.sun.javafx.scene.traversal=ALL-UNNAMED"
START_DEADLINE_S=60
EXIT_DEADLINE_S=30

# library_jar PACKAGE NAME: the JAR file NAME.jar (or NAME-VERSION.jar) that the Debian package
# installs, as a file rather than the link Debian keeps beside it.
library_jar() {
  local jar
  jar=$(dpkg -L "$1" | grep -E "^/usr/share/java/$2(-[0-9][0-9.]*)?\.jar\$" | head -n 1) ||
    die "$1 installs no /usr/share/java/$2.jar"
  realpath "$jar"
}

case_package() {
  local dir="$WORK/package" classes jars=() jar_options=() jar classpath deb started
  require_packages openjdk-17-jdk openjfx libopenjfx-java "${LIBRARY_PACKAGES[@]}" lintian desktop-file-utils
  jars=("$(library_jar libcontrolsfx-java controlsfx)" "$(library_jar libcommons-lang3-java commons-lang3)"
    "$(library_jar liblog4j2-java log4j-api)" "$(library_jar liblog4j2-java log4j-core)")
  rm -rf "$dir" && mkdir -p "$dir"
  classes="$dir/classes"
  classpath=$(IFS=:; printf '%s' "${jars[*]}")
  "$DEMO_JAVA_HOME/bin/javac" --module-path "$DEMO_FX_SDK/lib" --add-modules javafx.controls \
    -classpath "$classpath" -Xlint:all -Werror -d "$classes" "$SOURCES"/libs/*.java
  cp "$SOURCES/log4j2.xml" "$classes/"
  for jar in "${jars[@]}"; do jar_options+=(--jar "$jar"); done

  started=$EPOCHREALTIME
  deb=$(make_javafx_deb --name "$PKG" --version 1.0.0 \
    --maintainer "JavaFX launcher developers <launcher@example.org>" \
    --title "JavaFX launcher libraries test" \
    --description "JavaFX window made of ControlsFX controls, with Commons Lang and Log4j" \
    --main-class "$MAIN_CLASS" --classes "$classes" --launcher "$LAUNCHER" \
    --icon "$REPO/packaging/demo/demo.svg" \
    "${jar_options[@]}" --java-options "$JAVA_OPTIONS" --output "$dir/deb" | tail -n 1)
  log "built $deb ($(stat -c %s "$deb") bytes, Installed-Size $(dpkg-deb -f "$deb" Installed-Size) KiB)" \
    "in $(awk "BEGIN { printf \"%.1f\", $EPOCHREALTIME - $started }") s"
  printf '%s\n' "$deb" >"$WORK/deb-path"

  SCRATCH=$(mktemp -d)
  dpkg-deb -x "$deb" "$SCRATCH"
  # ControlsFX carries its own copy of the Font Awesome font, which Debian packages apart: a
  # vendor's package ships its libraries as they come.
  accepted_by_debian_tools "$deb" "$SCRATCH" --suppress-tags duplicate-font-file
}

# As a user types it: the command sets JDK_JAVA_OPTIONS, the window is drawn, each library's
# line comes, and SIGTERM (passed on by the launcher) ends it with 128 + 15.
start_from_path() {
  local run="$WORK/path"
  window_until_sigterm "$run" '^libs shown: ' env -u JDK_JAVA_OPTIONS "$PKG"
  expect_line "$run/stdout" '^libs controlsfx: skins .*ToggleSwitchSkin, .*RatingSkin, .*RangeSliderSkin, ' "ControlsFX"
  expect_line "$run/stdout" '^libs commons-lang3: laid out from lib\.\.\.$' "Commons Lang 3"
  expect_line "$run/stdout" '^libs log4j-api: versioned StackLocator=true$' "the multi-release classes of Log4j's API"
  expect_line "$run/stdout" '^libs log4j2: INFO libs\.LibsApp context org\.apache\.logging\.log4j\.core\.LoggerContext$' \
    "Log4j's core, found as a service"
  grep -qxF "NOTE: Picked up JDK_JAVA_OPTIONS: $JAVA_OPTIONS" "$run/stderr" ||
    fail "the runtime did not note the package's JDK_JAVA_OPTIONS"
  log "----- what the application printed"; cat "$run/stdout" >&2
  ((FAILURES == 0)) || { log "----- $run/stderr"; cat "$run/stderr" >&2; }
}

# The launcher without the command's JDK_JAVA_OPTIONS: the options are needed, not decoration.
start_without_options() {
  local run="$WORK/bare"
  rm -rf "$run" && mkdir -p "$run"
  launch_in_background "/opt/$PKG" /dev/null "$run/stdout" "$run/stderr" \
    env -u JDK_JAVA_OPTIONS "/opt/$PKG/launcher"
  wait_for_exit_within "$START_DEADLINE_S" "$LAUNCHED_PID" || fail "the launcher without options did not end"
  ((EXIT_STATUS != 0 && EXIT_STATUS != 143)) || fail "without the options the application ran (status $EXIT_STATUS)"
  grep -q 'does not export com.sun.javafx.scene.control' "$run/stderr" ||
    fail "without the options the application did not fail for want of them: $(tail -n 5 "$run/stderr")"
}

case_install() {
  install_run_purge start_from_path start_without_options
}

main() {
  (($# == 3)) || die "usage: $0 package|install LAUNCHER WORKDIR"
  begin_case "$@"
  case "$CASE" in
    package) case_package ;;
    install) case_install ;;
    *) die "unknown case: $CASE" ;;
  esac
  finish
}

main "$@"
