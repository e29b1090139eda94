#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# End-to-end test of an application shaped as real ones are (examples/realapp): a module
# that requires a library module, the library a JAR without a licence file, a main class that
# only starts the Application class, a dialog before any control, a toolbar from FXML with a
# control and skin of its own, a SwingNode, a WebView and an AudioClip, and Debian's
# sqlite-jdbc, whose JNI library is a Debian package of its own: Depends names it on the
# system's Java, the self-contained package carries it (and records its class list with it).
#
#   realapp_e2e_test.sh package LAUNCHER WORKDIR  compile it; build a self-contained package
#                                                 (main class realapp.Main; its class list
#                                                 recorded from it, under Xvfb) and one on the
#                                                 system's Java (main class realapp.RealApp):
#                                                 what the build says of the library's licence
#                                                 and of the natives it keeps, the copyright
#                                                 file, the desktop entry, lintian
#   realapp_e2e_test.sh window LAUNCHER WORKDIR   each unpacked at /opt/NAME in a mount
#                                                 namespace, the self-contained one with the
#                                                 system's JavaFX libraries hidden and its
#                                                 class-data archive made as its postinst
#                                                 makes it, under a private Xvfb: WebKit
#                                                 draws the page, the AudioClip is made (its
#                                                 class from the archive), xprop reads the
#                                                 entry's StartupWMClass on the window
#
# "window" needs the packages made by "package". Mounts live only in the namespace of the run.
set -euo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
SOURCES="$REPO/examples/realapp/src"
# Debian's libxerial-sqlite-jdbc-java.
SQLITE_JDBC=/usr/share/java/sqlite-jdbc.jar
PKG=jfxlauncher-e2e-realapp
# The window's pixels are looked for by the page's background.
DEMO_HEADER_COLOUR=$REALAPP_PAGE_COLOUR
# Where Debian's libopenjfx-jni puts JavaFX's native libraries, which Java searches.
SYSTEM_JAVAFX_NATIVES=(/usr/lib/x86_64-linux-gnu/jni /usr/lib/aarch64-linux-gnu/jni /usr/lib/jni)
START_DEADLINE_S=90
# A class RealApp loads that the generic JavaFX class list lacks: only --record-class-list
# puts it into the runtime's class-data archive.
RECORDED_CLASS=javafx.scene.media.AudioClip
EXIT_DEADLINE_S=30

# The application as its vendor's build leaves it: WORK/classes and WORK/reallib.jar.
compile_application() {
  local build="$WORK/build"
  rm -rf "$build" "$WORK/classes" && mkdir -p "$build"
  "$DEMO_JAVA_HOME/bin/javac" -Xlint:all -Werror -d "$build/lib" "$SOURCES/lib/module-info.java" \
    "$SOURCES"/lib/org/reallib/*.java
  "$DEMO_JAVA_HOME/bin/jar" --create --file "$WORK/reallib.jar" -C "$build/lib" .
  "$DEMO_JAVA_HOME/bin/javac" -Xlint:all -Werror --module-path "$DEMO_FX_SDK/lib:$WORK/reallib.jar" \
    -d "$WORK/classes" "$SOURCES/app/module-info.java" "$SOURCES"/app/realapp/*.java
  cp "$SOURCES"/app/realapp/*.fxml "$WORK/classes/realapp/"
}

# make_package KIND MAIN_CLASS OPTIONS...: builds WORK/KIND/*.deb, its standard error in
# WORK/KIND.err, its path in WORK/KIND.deb-path.
make_package() {
  local kind=$1 main_class=$2 deb
  shift 2
  rm -rf "${WORK:?}/$kind"
  make_javafx_deb --name "$PKG-$kind" --version 1.0.0 \
    --maintainer "JavaFX launcher developers <launcher@example.org>" \
    --description "JavaFX window drawn by WebKit, with a sound and a library" \
    --main-class "$main_class" --classes "$WORK/classes" --jar "$WORK/reallib.jar" \
    --launcher "$LAUNCHER" --license-name Apache-2.0 --output "$WORK/$kind" "$@" \
    >"$WORK/$kind.out" 2>"$WORK/$kind.err" || { cat "$WORK/$kind.err" >&2; die "make-javafx-deb failed for $kind"; }
  cat "$WORK/$kind.err" >&2
  deb=$(tail -n 1 "$WORK/$kind.out")
  [[ -f "$deb" ]] || die "no package: $deb"
  printf '%s\n' "$deb" >"$WORK/$kind.deb-path"
}

# entry_key DEB KEY: the value of KEY in the package's desktop entry.
entry_key() {
  dpkg-deb --fsys-tarfile "$1" | tar -xOf - "./usr/share/applications/$(dpkg-deb -f "$1" Package).desktop" |
    sed -n "s/^$2=//p"
}

case_package() {
  local bundled system copyright
  require_packages "${DEMO_RUNTIME_PACKAGES[@]}" binutils dpkg-dev lintian x11-utils
  packed_for_content_checks
  compile_application
  make_javafx_sdk "$WORK/javafx-sdk"
  # The class list recorded from the application as it starts, which ends itself early.
  start_xvfb
  REALAPP_CLOSE_AFTER_MS=3000 make_package bundled realapp.Main --bundle-java "$DEMO_JAVA_HOME" \
    --bundle-javafx "$WORK/javafx-sdk" --record-class-list 60 --jar "$SQLITE_JDBC"
  stop_xvfb
  make_package system realapp.RealApp --jar "$SQLITE_JDBC"
  bundled=$(cat "$WORK/bundled.deb-path")
  system=$(cat "$WORK/system.deb-path")
  dpkg-deb --fsys-tarfile "$bundled" | tar -xOf - "./opt/$PKG-bundled/runtime/lib/classlist" \
    >"$WORK/bundled.classlist"
  grep -qx "${RECORDED_CLASS//./\/}" "$WORK/bundled.classlist" ||
    fail "the runtime's class list lacks $RECORDED_CLASS, which the application loaded as it started"

  # The library states no licence: one warning names it, and the copyright file says so.
  grep -q 'warning: reallib.jar states no licence' "$WORK/bundled.err" ||
    fail "no warning names reallib.jar, which has no licence: $(cat "$WORK/bundled.err")"
  copyright=$(dpkg-deb --fsys-tarfile "$bundled" | tar -xOf - "./usr/share/doc/$PKG-bundled/copyright")
  awk -v RS= -v files="opt/$PKG-bundled/org/reallib/*" 'index($0, files) && /(^|\n)License: unknown(\n|$)/ { found = 1 }
    END { exit !found }' <<<"$copyright" ||
    fail "the copyright file has no stanza of the library's folder: $copyright"
  # The vendor's Apache-2.0 by reference to Debian's copy.
  grep -A2 -x 'Files: \*' <<<"$copyright" | grep -qx "License: Apache-2.0" &&
    grep -q '/usr/share/common-licenses/Apache-2.0' <<<"$copyright" ||
    fail "the vendor's Apache-2.0 is not named by reference to Debian's copy: $copyright"
  # WebKit and media are kept because the main window uses them in code, and the build says so.
  for native in libjfxwebkit.so libjfxmedia.so; do
    grep -q "$native.*realapp.MainWindow" "$WORK/bundled.err" ||
      fail "the build does not say that realapp.MainWindow keeps $native"
  done
  # sqlite-jdbc's JNI package from its upstream version on, which the next Debian release meets.
  [[ "$(dpkg-deb -f "$system" Depends)" =~ (^|, )libxerial-sqlite-jdbc-jni\ \(\>=\ [^\)]*\)(,|$) &&
    "$(dpkg-deb -f "$system" Depends)" != *"libxerial-sqlite-jdbc-jni (<<"* ]] ||
    fail "Depends names no lower bound of libxerial-sqlite-jdbc-jni alone: $(dpkg-deb -f "$system" Depends)"
  expect_equal "StartupWMClass of the wrapper's package" "$(entry_key "$bundled" StartupWMClass)" realapp.RealApp
  expect_equal "StartupWMClass of the Application's package" "$(entry_key "$system" StartupWMClass)" realapp.RealApp
  timeout 300 lintian --fail-on error,warning "$bundled" "$system" >&2 || fail "lintian reports errors or warnings"
}

# run_unpacked KIND HIDE: unpacks the package at /opt/NAME in a mount namespace of its own
# (with the system's JavaFX libraries hidden when HIDE is 1), starts its launcher there under
# Xvfb, checks the page is drawn and the window carries the entry's StartupWMClass.
run_unpacked() {
  local kind=$1 hide=$2 deb root run name classes wm_class hidden=""
  deb=$(cat "$WORK/$kind.deb-path") || die "no package: run the \"package\" case first"
  name=$(dpkg-deb -f "$deb" Package)
  root="$WORK/$kind-root" run="$WORK/$kind-run"
  rm -rf "$root" "$run" && mkdir -p "$run"
  dpkg-deb -x "$deb" "$root"
  # The settings' link leads to /etc, which this test leaves alone: the file takes its place.
  rm "$root/opt/$name/init.ini"
  cp "$root/etc/$name/init.ini" "$root/opt/$name/init.ini"
  if ((hide)); then hidden="${SYSTEM_JAVAFX_NATIVES[*]}"; fi
  if [[ -x "$root/opt/$name/runtime/bin/java" ]]; then
    # The class-data archive, as the postinst makes it on the user's machine.
    "$root/opt/$name/runtime/bin/java" -Xshare:dump >"$run/dump.out" 2>&1 ||
      fail "$kind: the class-data archive could not be made: $(tail -n 5 "$run/dump.out")"
  fi
  start_xvfb
  # shellcheck disable=SC2016  # expanded by the shell in the namespace
  launch_in_background "$run" /dev/null "$run/stdout" "$run/stderr" \
    env REALAPP_CLOSE_AFTER_MS=20000 HIDDEN="$hidden" APP="$root/opt/$name" NAME="$name" \
    JDK_JAVA_OPTIONS="-Xlog:class+load=info:file=$run/classes.log" \
    unshare --mount --propagation private bash -c '
      set -e
      for folder in $HIDDEN; do [[ ! -d $folder ]] || mount -t tmpfs none "$folder"; done
      mount -t tmpfs none /opt
      mkdir "/opt/$NAME"
      mount --bind "$APP" "/opt/$NAME"
      cd "/opt/$NAME"
      exec ./launcher'
  if wait_for_shown_within "$START_DEADLINE_S" "$LAUNCHED_PID" "$run/stdout"; then
    classes=$(window_classes)
    wm_class=$(entry_key "$deb" StartupWMClass)
    log "$kind: window classes: ${classes:-none}; StartupWMClass=$wm_class"
    [[ -n "$classes" ]] || fail "$kind: no window on the screen has a WM_CLASS"
    while read -r class; do
      class=${class#*\", \"}
      expect_equal "$kind: WM_CLASS of the window" "${class%\"}" "$wm_class"
    done <<<"$classes"
    capture_window "$run/window.png" ||
      fail "$kind: the screenshot shows no page drawn by WebKit: $(describe_screenshot "$run/window.png")"
  else
    fail "$kind: no page drawn: $(cat "$run/stderr")"
  fi
  wait_for_exit_within "$EXIT_DEADLINE_S" "$LAUNCHED_PID" || fail "$kind: the application did not end by itself"
  stop_xvfb
  grep -q '^realapp media: AudioClip' "$run/stdout" || fail "$kind: no AudioClip was made: $(cat "$run/stderr")"
  grep -q '^realapp sqlite: 3\.' "$run/stdout" || fail "$kind: SQLite did not answer: $(cat "$run/stderr")"
  if [[ -x "$root/opt/$name/runtime/bin/java" ]]; then
    grep -q " $RECORDED_CLASS source: shared objects file" "$run/classes.log" ||
      fail "$kind: $RECORDED_CLASS was not loaded from the class-data archive: $(grep -F " $RECORDED_CLASS " "$run/classes.log")"
  fi
  if ((FAILURES > 0)); then
    log "----- $kind stdout"; cat "$run/stdout" >&2; log "----- $kind stderr"; cat "$run/stderr" >&2
  fi
}

case_window() {
  run_unpacked bundled 1
  run_unpacked system 0
}

main() {
  (($# == 3)) || die "usage: $0 package|window LAUNCHER WORKDIR"
  begin_case "$@"
  case "$CASE" in
    package) case_package ;;
    window) case_window ;;
    *) die "unknown case: $CASE" ;;
  esac
  finish
}

main "$@"
