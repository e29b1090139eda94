#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Self-contained packages beside the JDK's packager (a program to run by hand, not a test), for
# two applications: the demo, and examples/libs-app, an application of real size (ControlsFX,
# Commons Lang 3 and Log4j 2 from Debian's JARs; ControlsFX uses javafx.web, so WebKit's 87 MB
# library is in both packages). Each is packed by make-javafx-deb --bundle-java --bundle-javafx
# and by jpackage --type deb, both with a private runtime linked from Debian's JDK 17 and the
# same JavaFX SDK (Debian's openjfx JARs and libopenjfx-jni libraries, as examples/lib.sh's
# make_javafx_sdk lays them out).
#
#   ./bench/packages.sh [--window-rounds N] [--batch N]
#
# Beside them, each application's package on the system's Java (Debian's JDK 17 and openjfx, as
# the machine has them), started twice over: with the class-data archive its postinst makes in
# /var/cache/NAME, and without it (init.ini naming the main class, so only the JDK's default
# archive serves).
#
# libs-app's self-contained package is packed with --record-class-list (its own class list, recorded while building).
# Prints, for each application and tool: the .deb's size, Installed-Size and the time to build
# it (one build each, the classes already compiled; wall and processor time); then the time to the first window under
# Xvfb of the unpacked packages, all four started interleaved (hyperfine, alternating batches,
# as bench/run.sh times), and each of make-javafx-deb's figures as a ratio to jpackage's. The
# class-data archive that make-javafx-deb's postinst makes on install is made, by that script,
# before the starts are timed; its size is printed, as it is not in Installed-Size.
#
# jpackage is called as a vendor would call it for a JavaFX SDK: its JARs on the module path and
# its native libraries, which jlink cannot take from a JAR, copied into the application's folder
# with java.library.path naming it. It is given the modules and the JavaFX natives that
# make-javafx-deb's runtime holds (the locale data among them), so that both packages carry the
# same runtime.
set -euo pipefail

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=../examples/lib.sh
source "$REPO/examples/lib.sh"
# shellcheck source=lib.sh
source "$REPO/bench/lib.sh"

BUILD=${BENCH_BUILD_DIR:-$REPO/build-bench}
WINDOW_ROUNDS=20
BATCH=""
APPS=(demo libs)
# The ways each application is started, timed interleaved.
WAYS=(demo-bundled demo-jpackage demo-system demo-system-plain
  libs-bundled libs-jpackage libs-system libs-system-plain)
LIBRARY_PACKAGES=(libcontrolsfx-java libcommons-lang3-java liblog4j2-java)
LIBRARY_JARS=(controlsfx commons-lang3 log4j-api log4j-core)
# What examples/libs_e2e_test.sh gives the libraries' application: ControlsFX's controls use
# JavaFX's internal packages.
LIBS_JAVA_OPTIONS="--add-exports=javafx.controls/com.sun.javafx.scene.control.behavior=ALL-UNNAMED"
LIBS_JAVA_OPTIONS+=" --add-exports=javafx.controls/com.sun.javafx.scene.control.inputmap=ALL-UNNAMED"
LIBS_JAVA_OPTIONS+=" --add-exports=javafx.graphics/com.sun.javafx.scene.traversal=ALL-UNNAMED"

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

# timed SECONDS_FILE COMMAND...: runs COMMAND, its output to the log; its wall time to the file,
# and to SECONDS_FILE.cpu the processor time of it and its children, which other work on a shared
# machine sways far less than the wall time.
timed() {
  local file=$1
  shift
  /usr/bin/time -f '%e %U %S' -o "$file.time" "$@" >>"$WORK/build.log" 2>&1 || die "$* failed: see $WORK/build.log"
  awk '{ print $1 > "'"$file"'"; print $2 + $3 > "'"$file.cpu"'" }' "$file.time"
}

library_jars() {
  local name
  for name in "${LIBRARY_JARS[@]}"; do realpath "/usr/share/java/$name.jar"; done
}

# compile_apps: WORK/demo/classes, and WORK/libs/classes with the library JARs beside them.
compile_apps() {
  local jars=() classpath
  compile_demo "$WORK/demo/classes"
  mapfile -t jars < <(library_jars)
  classpath=$(IFS=:; printf '%s' "${jars[*]}")
  "$DEMO_JAVA_HOME/bin/javac" --module-path "$DEMO_FX_SDK/lib" --add-modules javafx.controls \
    -classpath "$classpath" -d "$WORK/libs/classes" "$REPO"/examples/libs-app/src/libs/*.java
  cp "$REPO/examples/libs-app/src/log4j2.xml" "$WORK/libs/classes/"
}

# app_options APP: make-javafx-deb's options for APP beyond name, version, classes and output.
app_options() {
  local jar
  case $1 in
    demo) printf '%s\n' "${DEMO_PACKAGE_OPTIONS[@]}" ;;
    libs)
      printf '%s\n' --maintainer "JavaFX launcher developers <launcher@example.org>" \
        --description "JavaFX window made of ControlsFX controls" --main-class libs.LibsApp \
        --java-options "$LIBS_JAVA_OPTIONS" --record-class-list 60
      while read -r jar; do printf '%s\n' --jar "$jar"; done < <(library_jars)
      ;;
  esac
}

main_class() {
  case $1 in demo) echo "$DEMO_MAIN_CLASS" ;; libs) echo libs.LibsApp ;; esac
}

build_with_make_javafx_deb() {
  local app=$1 options=()
  mapfile -t options < <(app_options "$app")
  # libs-app's class list is recorded from it while building (on the Xvfb main starts), the
  # application ending itself once its window is shown.
  timed "$WORK/$app-make-javafx-deb.seconds" env LIBS_EXIT_WHEN_SHOWN=1 "$BUILD/make-javafx-deb" --name "jfxbench-$app" \
    --version 1.0.0 "${options[@]}" --classes "$WORK/$app/classes" --launcher "$BUILD/launcher" \
    --bundle-java "$DEMO_JAVA_HOME" --bundle-javafx "$WORK/sdk" --output "$WORK/$app-make-javafx-deb"
}

# build_system_java APP: the package on the system's Java (libs-app's with its own class list,
# recorded on this machine's Java and JavaFX).
build_system_java() {
  local app=$1 options=()
  mapfile -t options < <(app_options "$app")
  timed "$WORK/$app-system-java.seconds" env LIBS_EXIT_WHEN_SHOWN=1 "$BUILD/make-javafx-deb" \
    --name "jfxbench-$app" --version 1.0.0 "${options[@]}" --classes "$WORK/$app/classes" \
    --launcher "$BUILD/launcher" --output "$WORK/$app-system-java"
}

# unpack_system_java APP: the package on the system's Java unpacked with its control files, its
# paths (/opt, /etc, /var/cache) moved into the unpacked tree, the archive made by its postinst;
# a second working directory whose init.ini names the main class itself starts it without.
unpack_system_java() {
  local app=$1 root="$WORK/$1-sys-root" name="jfxbench-$1" dir plain="$WORK/$1-sys-plain" path env=()
  dpkg-deb -R "$WORK/$app-system-java"/*.deb "$root"
  dir="$root/opt/$name"
  for path in DEBIAN/postinst "opt/$name/class-data/arguments" "etc/$name/init.ini"; do
    sed -i "s|/opt/$name/|$root/opt/$name/|g; s|/etc/$name/|$root/etc/$name/|g; s|/var/cache/$name|$root/var/cache/$name|g" \
      "$root/$path"
  done
  rm "$dir/init.ini"
  cp "$root/etc/$name/init.ini" "$dir/init.ini"
  sh "$root/DEBIAN/postinst" configure
  stat -c %s "$root/var/cache/$name/classes.jsa" >"$WORK/$app-system-archive.bytes"
  mkdir -p "$plain"
  printf '%s\n%s\n%s\n' "$DEMO_JAVA_HOME" "$DEMO_FX_SDK" "$(main_class "$app")" >"$plain/init.ini"
  [[ $app != libs ]] || env=(env "JDK_JAVA_OPTIONS='$LIBS_JAVA_OPTIONS'")
  start_script "$app-system" "$dir" "${env[@]}" ./launcher
  start_script "$app-system-plain" "$plain" "${env[@]}" "$dir/launcher"
}

# build_with_jpackage APP: after make-javafx-deb's package of APP, whose runtime names the
# modules and JavaFX natives jpackage is given.
build_with_jpackage() {
  local app=$1 input="$WORK/$1/jpackage-input" runtime modules natives=() options=() jars=()
  runtime="$WORK/$app-root/opt/jfxbench-$app/runtime"
  modules=$(sed -n 's/^MODULES="\(.*\)"$/\1/p' "$runtime/release" | tr ' ' ',')
  mkdir -p "$input"
  "$DEMO_JAVA_HOME/bin/jar" --create --file "$input/$app.jar" -C "$WORK/$app/classes" .
  [[ $app != libs ]] || { mapfile -t jars < <(library_jars) && cp "${jars[@]}" "$input/"; }
  mapfile -t natives < <(cd "$WORK/sdk/lib" && for so in *.so; do [[ ! -e "$runtime/lib/$so" ]] || echo "$WORK/sdk/lib/$so"; done)
  cp "${natives[@]}" "$input/"
  [[ $app != libs ]] || options=(--java-options "$LIBS_JAVA_OPTIONS")
  timed "$WORK/$app-jpackage.seconds" "$DEMO_JAVA_HOME/bin/jpackage" --type deb --name "jfxbench-$app-jp" \
    --app-version 1.0.0 --input "$input" --main-jar "$app.jar" --main-class "$(main_class "$app")" \
    --module-path "$WORK/sdk/lib" --add-modules "$modules" \
    --java-options "-Djava.library.path=\$APPDIR" "${options[@]}" --linux-shortcut \
    --dest "$WORK/$app-jpackage"
}

# start_script NAME DIR COMMAND...: $WORK/start-NAME, which starts COMMAND in DIR, as the
# package's command in /usr/bin does; every way is started through such a script.
start_script() {
  local name=$1 dir=$2
  shift 2
  printf '#!/bin/sh\ncd %s || exit 1\nexec %s\n' "$dir" "$*" >"$WORK/start-$name"
  chmod +x "$WORK/start-$name"
}

# unpack_make_javafx_deb APP: the package unpacked with its control files, init.ini naming
# the unpacked files, the class-data archive made by the package's own postinst.
unpack_make_javafx_deb() {
  local app=$1 root="$WORK/$1-root" dir name="jfxbench-$1"
  dpkg-deb -R "$WORK/$app-make-javafx-deb"/*.deb "$root"
  dir="$root/opt/$name"
  rm "$dir/init.ini"
  printf '%s\n%s\n%s\n' "$dir/runtime" "$dir/javafx" "$(main_class "$app")" >"$dir/init.ini"
  run_unpacked_script "$root" "$name" postinst configure
  stat -c %s "$dir/runtime/lib/server/classes.jsa" >"$WORK/$app-archive.bytes"
  if [[ $app == libs ]]; then
    start_script "$app-bundled" "$dir" env "JDK_JAVA_OPTIONS='$LIBS_JAVA_OPTIONS'" ./launcher
  else
    start_script "$app-bundled" "$dir" ./launcher
  fi
}

unpack_jpackage() {
  local app=$1
  dpkg-deb -x "$WORK/$app-jpackage"/*.deb "$WORK/$app-jp-root"
  start_script "$app-jpackage" "$WORK/$app-jp-root/opt/jfxbench-$app-jp/bin" "./jfxbench-$app-jp"
}

# expect_window COMMAND: one untimed start that must show its window, so that every timed start
# is a window shown, not an early failure.
expect_window() {
  local out
  out=$(DEMO_EXIT_ON_FIRST_FRAME=1 LIBS_EXIT_WHEN_SHOWN=1 timeout 120 "$1" </dev/null 2>&1) || die "$1 failed: $out"
  [[ $out == *"demo first frame"* || $out == *"libs shown:"* ]] || die "$1 showed no window: $out"
}

measure_window() {
  local way commands=()
  start_xvfb
  for way in "${WAYS[@]}"; do
    expect_window "$WORK/start-$way"
    commands+=("$way" "$WORK/start-$way")
  done
  log "time to the first window: ${#WAYS[@]} ways, $WINDOW_ROUNDS rounds each"
  (cd "$WORK" && DEMO_EXIT_ON_FIRST_FRAME=1 LIBS_EXIT_WHEN_SHOWN=1 time_commands window "$WINDOW_ROUNDS" 4 "${commands[@]}")
  stop_xvfb
}

cleanup() {
  stop_xvfb
  rm -rf "$WORK"
}

main() {
  local app
  parse_args "$@"
  ensure_packages cmake make g++ hyperfine time binutils "${DEMO_RUNTIME_PACKAGES[@]}" "${LIBRARY_PACKAGES[@]}"
  cmake -S "$REPO" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$BUILD" --target launcher make_javafx_deb -j 2 >/dev/null
  WORK=$(mktemp -d)
  trap cleanup EXIT
  trap 'exit 130' INT TERM
  compile_apps
  make_javafx_sdk "$WORK/sdk"
  start_xvfb
  for app in "${APPS[@]}"; do
    log "$app: building the self-contained package with make-javafx-deb"
    build_with_make_javafx_deb "$app"
    unpack_make_javafx_deb "$app"
    log "$app: building the self-contained package with jpackage"
    build_with_jpackage "$app"
    unpack_jpackage "$app"
    log "$app: building the package on the system's Java with make-javafx-deb"
    build_system_java "$app"
    unpack_system_java "$app"
  done
  stop_xvfb
  measure_window
  python3 "$REPO/bench/packages_report.py" --work "$WORK" "${APPS[@]}"
}

main "$@"
