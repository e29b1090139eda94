#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# End-to-end tests of the demo's Debian package, as a user meets it: built by
# scripts/package-demo.sh, checked by lintian, installed, started from the desktop entry and
# from the command on PATH under a private Xvfb, removed.
#
#   deb_e2e_test.sh package LAUNCHER WORKDIR   build WORKDIR/<name>_<version>_<arch>.deb
#   deb_e2e_test.sh vendor  LAUNCHER WORKDIR   make-javafx-deb for a vendor's own application,
#                                              Java, JavaFX and PNG icon; lintian on it
#   deb_e2e_test.sh bundled LAUNCHER WORKDIR   the self-contained demo: lintian, no Java in
#                                              Depends, its window from the JavaFX it carries
#   deb_e2e_test.sh lintian LAUNCHER WORKDIR   lintian finds no error or warning in it; the
#                                              desktop entry passes desktop-file-validate
#   deb_e2e_test.sh install LAUNCHER WORKDIR   dpkg -i, start it twice, dpkg -r: nothing left but
#                                              the settings, dpkg --purge: nothing; then the same
#                                              through apt-get install ./….deb and apt-get purge
#
# "lintian" and "install" need the package made by "package". "install" changes the system
# (as root only; exits 77, skipped, otherwise) and removes the package again whatever happens.
set -euo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# No Debian package has this name, so the test never replaces or removes a real one.
PKG=jfxlauncher-e2e-demo
# Each wait has its deadline: a JVM with JavaFX starts in a few seconds here.
START_DEADLINE_S=60
EXIT_DEADLINE_S=30

deb_file() {
  local deb
  deb=$(cat "$WORK/deb-path" 2>/dev/null) || die "no package: run the \"package\" case first"
  [[ -f "$deb" ]] || die "package missing: $deb"
  printf '%s\n' "$deb"
}

case_package() {
  local out="$WORK/package-demo.out" deb
  require_packages "${DEMO_RUNTIME_PACKAGES[@]}"
  rm -rf "$WORK/deb"
  "$REPO/scripts/package-demo.sh" --launcher "$LAUNCHER" --name "$PKG" --output "$WORK/deb" >"$out"
  deb=$(tail -n 1 "$out")
  [[ -f "$deb" ]] || die "the last line names no package file: $deb"
  expect_equal "the last line names the package file" "$deb" \
    "$WORK/deb/${PKG}_$(dpkg-deb -f "$deb" Version)_$(dpkg --print-architecture).deb"
  # A package of the launcher, a few classes and the desktop files; a bundled runtime would be far larger.
  (($(stat -c %s "$deb") <= 1024 * 1024)) || fail "$deb is larger than 1 MiB: $(stat -c %s "$deb") bytes"
  printf '%s\n' "$deb" >"$WORK/deb-path"
}

# The self-contained demo: a runtime linked from the JDK with JavaFX linked into it, no Java or
# JavaFX package named. lintian finds nothing; unpacked anywhere, it draws its window with the
# JavaFX libraries it carries, from the class-data archive its postinst makes; every locale
# formats and parses as on the system's Java.
case_bundled() {
  local out="$WORK/bundled.out" deb root="$WORK/bundled-root" app run="$WORK/bundled-run" name module modules
  name="$PKG-bundled"
  require_packages "${DEMO_RUNTIME_PACKAGES[@]}" binutils lintian desktop-file-utils
  packed_for_content_checks
  rm -rf "$WORK/bundled" "$root" "$run" && mkdir -p "$run"
  "$REPO/scripts/package-demo.sh" --launcher "$LAUNCHER" --name "$name" --output "$WORK/bundled" \
    --self-contained >"$out"
  deb=$(tail -n 1 "$out")
  log "$deb: $(stat -c %s "$deb") bytes, Installed-Size $(dpkg-deb -f "$deb" Installed-Size) KiB"
  [[ ! "$(dpkg-deb -f "$deb" Depends)" =~ (jre|jdk|java|jfx) ]] ||
    fail "Depends names a Java or JavaFX package: $(dpkg-deb -f "$deb" Depends)"
  require_lintian
  timeout 300 lintian --fail-on error,warning "$deb" >&2 || fail "lintian reports errors or warnings on $deb"
  dpkg-deb -R "$deb" "$root"
  app="$root/opt/$name"
  expect_equal "init.ini" "$(head -n 2 "$root/etc/$name/init.ini")" $'/opt/'"$name"$'/runtime\n/opt/'"$name"/javafx
  [[ ! -e "$app/javafx" ]] || fail "the package holds JavaFX's SDK beside the runtime: $(ls -R "$app/javafx")"
  [[ ! -e "$app/runtime/lib/libjfxwebkit.so" ]] || fail "WebKit is bundled, which the demo does not use"
  [[ -f "$app/runtime/lib/libglass.so" ]] || fail "JavaFX's natives are not in the runtime's lib/"
  modules=$("$app/runtime/bin/java" --list-modules) || fail "the runtime cannot list its modules"
  for module in javafx.base javafx.controls javafx.fxml javafx.graphics javafx.media javafx.swing javafx.web; do
    grep -qE "^$module(@|$)" <<<"$modules" || fail "the runtime lacks $module"
  done
  [[ ! -e "$app/runtime/include" && ! -e "$app/runtime/man" ]] || fail "the runtime holds headers or manual pages"
  # Read whole: a grep -q ending early would fail readelf with SIGPIPE and hide the section.
  [[ $(readelf -S "$app/runtime/lib/server/libjvm.so") != *.symtab* ]] || fail "libjvm.so is not stripped"
  # The bundled runtime's licence (JavaFX's too, linked into it), beside the launcher's.
  grep -A3 -x "Files: opt/$name/runtime/\*" "$root/usr/share/doc/$name/copyright" |
    grep -qx 'License: GPL-2 with Classpath-exception-2.0' ||
    fail "the copyright file does not name the licence of the bundled runtime"
  grep -A3 -x "Files: opt/$name/runtime/\*" "$root/usr/share/doc/$name/copyright" | grep -q 'OpenJFX' ||
    fail "the copyright file does not say that JavaFX is linked into the runtime"
  check_locales_as_system_java "$app/runtime/bin/java"
  # The package's own settings and scripts name /opt; unpacked elsewhere, the same files are
  # named here. The class-data archive is made after install, by the postinst.
  rm "$app/init.ini"
  printf '%s\n%s\n%s\n' "$app/runtime" "$app/javafx" "$DEMO_MAIN_CLASS" >"$app/init.ini"
  [[ ! -e "$app/runtime/lib/server/classes.jsa" ]] || fail "the package holds a class-data archive"
  run_unpacked_script "$root" "$name" postinst configure || fail "the postinst failed"
  [[ -f "$app/runtime/lib/server/classes.jsa" ]] || fail "the postinst made no class-data-sharing archive"
  start_xvfb
  launch_in_background "$app" /dev/null "$run/stdout" "$run/stderr" \
    env DEMO_CLOSE_AFTER_MS=3000 JDK_JAVA_OPTIONS="-Xlog:library=info -Xlog:class+load=info" "$app/launcher"
  wait_for_exit_within "$EXIT_DEADLINE_S" "$LAUNCHED_PID" || fail "the bundled demo did not end by itself"
  stop_xvfb
  grep -q '^demo shown: ' "$run/stdout" || fail "the bundled demo showed no window: $(cat "$run/stderr")"
  # The runtime says where it loads libraries from: the bundle, not the system's JavaFX.
  grep -q "Loaded library $app/runtime/lib/libglass.so" "$run/stdout" ||
    fail "JavaFX's libglass.so was not loaded from the bundle: $(grep -h 'glass' "$run/stdout")"
  grep -q "javafx.scene.Scene source: shared objects file" "$run/stdout" ||
    fail "JavaFX's classes do not come from the class-data archive: $(grep -h 'javafx.scene.Scene ' "$run/stdout")"
  run_unpacked_script "$root" "$name" prerm remove || fail "the prerm failed"
  [[ ! -e "$app/runtime/lib/server/classes.jsa" ]] || fail "the prerm left the class-data archive"
}

# check_locales_as_system_java JAVA: a probe formats and parses numbers and dates in German,
# Italian, Japanese and Egyptian Arabic on JAVA exactly as on the system's Java.
check_locales_as_system_java() {
  local probe="$WORK/locale-probe"
  rm -rf "$probe"
  "$DEMO_JAVA_HOME/bin/javac" -Xlint:all -Werror -d "$probe" "$REPO/examples/locale-probe/LocaleProbe.java"
  expect_equal "the locale probe on the bundled runtime" \
    "$("$1" -cp "$probe" LocaleProbe de-DE it-IT ja-JP ar-EG 2>&1)" \
    "$("$DEMO_JAVA_HOME/bin/java" -cp "$probe" LocaleProbe de-DE it-IT ja-JP ar-EG 2>&1)"
}

case_lintian() {
  local deb
  deb=$(deb_file)
  require_lintian
  # Tags that do not apply to a vendor's package in /opt are overridden inside the package.
  SCRATCH=$(mktemp -d)
  dpkg-deb -x "$deb" "$SCRATCH"
  accepted_by_debian_tools "$deb" "$SCRATCH"
}

# make-javafx-deb as a vendor calls it for an application of their own: compiled classes in paths
# without the words lintian skips, a PNG icon, a Java and a JavaFX of their own (so no
# dependencies). lintian must find no error or warning in it either.
case_vendor() {
  local dir="$WORK/vendor" deb make_deb
  require_packages imagemagick openjdk-17-jdk-headless lintian desktop-file-utils
  rm -rf "$dir" && mkdir -p "$dir/src/biz/till" "$dir/classes" "$dir/copied"
  # Vendors copy the program into their own build.
  make_deb="$dir/copied/make-javafx-deb"
  make_javafx_deb_file "$make_deb"
  printf 'package biz.till;\npublic class Main { public static void main(String[] a) { System.out.println("till"); } }\n' \
    >"$dir/src/biz/till/Main.java"
  javac -d "$dir/classes" "$dir/src/biz/till/Main.java"
  convert -size 48x48 xc:'#1F6F8B' "$dir/icon.png"

  deb=$("$make_deb" --name shop --version 2:1.5-3 --maintainer "Shop Software <support@shop.example>" \
    --description "point-of-sale client" --main-class biz.till.Main --classes "$dir/classes" \
    --launcher "$LAUNCHER" --icon "$dir/icon.png" --java-home /opt/jdk --javafx-sdk /opt/fx --depends "" \
    --output "$dir/out" | tail -n 1)
  expect_equal "package file" "$deb" "$dir/out/shop_1.5-3_$(dpkg --print-architecture).deb"
  dpkg-deb -x "$deb" "$dir/root"
  expect_equal "init.ini" "$(cat "$dir/root/etc/shop/init.ini")" $'/opt/jdk\n/opt/fx\n@/opt/shop/class-data/arguments'
  expect_equal "/opt/shop/init.ini" "$(readlink "$dir/root/opt/shop/init.ini")" /etc/shop/init.ini
  cmp -s "$LAUNCHER" "$dir/root/opt/shop/launcher" || fail "/opt/shop/launcher is not the launcher given"
  [[ -f "$dir/root/opt/shop/biz/till/Main.class" ]] || fail "the classes are not beside the launcher"
  [[ -f "$dir/root/usr/share/icons/hicolor/48x48/apps/shop.png" ]] || fail "no 48x48 icon: $(cd "$dir/root" && find usr/share/icons)"
  [[ -f "$dir/root/usr/share/doc/shop/changelog.Debian.gz" ]] || fail "a version with a Debian revision has no changelog.Debian.gz"
  expect_equal "Depends" "$(dpkg-deb -f "$deb" Depends)" ""
  require_lintian
  timeout 240 lintian --fail-on error,warning "$deb" >&2 || fail "lintian reports errors or warnings on $deb"
}

require_lintian() {
  require_packages lintian desktop-file-utils
}

# desktop_entry_key KEY: the value of KEY in the [Desktop Entry] group of the installed entry.
desktop_entry_key() {
  awk -v key="$1" '/^\[/ { in_entry = ($0 == "[Desktop Entry]"); next }
    in_entry && index($0, key "=") == 1 { print substr($0, length(key) + 2); exit }' \
    "/usr/share/applications/$PKG.desktop"
}

# users_folder: the working directory the command gives the application, a folder of the
# user's own (the test's throw-away home).
users_folder() {
  printf '%s/.local/share/%s\n' "$USER_HOME" "$PKG"
}

# check_started RUN: the demo in RUN/stdout ran in the user's folder with the package's folder
# as class path, and its window is on the screen.
check_started() {
  local run=$1
  if ! wait_for_shown_within "$START_DEADLINE_S" "$LAUNCHED_PID" "$run/stdout"; then
    fail "the demo ended or took more than $START_DEADLINE_S s without showing its window"
    return 1
  fi
  grep -q "^demo shown: .* cwd=$(users_folder) classpath=/opt/$PKG//\$" "$run/stdout" ||
    fail "working directory is not the user's folder or class path not the package's folder: $(cat "$run/stdout")"
  capture_window "$run/window.png" ||
    fail "screenshot shows no demo window: $(describe_screenshot "$run/window.png")"
  log "screenshot $(describe_screenshot "$run/window.png")"
}

show_output_on_failure() {
  local before=$1 run=$2
  ((FAILURES > before)) || return 0
  log "----- $run/stdout"; cat "$run/stdout" >&2 || true
  log "----- $run/stderr"; cat "$run/stderr" >&2 || true
}

# The menu shows the entry's Icon: a name that the hicolor theme must hold.
check_menu_icon() {
  local icon
  icon=$(desktop_entry_key Icon)
  compgen -G "/usr/share/icons/hicolor/*/apps/$icon.[ps][nv]g" >/dev/null ||
    fail "the desktop entry's icon [$icon] is not in the hicolor theme"
}

# As a desktop session starts it: Exec run in Path. A session ends it with SIGTERM, which the
# launcher passes on; the JVM then exits with 128 + 15.
start_from_desktop_entry() {
  local run="$WORK/desktop" before=$FAILURES exec_line dir
  local -a command
  rm -rf "$run" && mkdir -p "$run"
  exec_line=$(desktop_entry_key Exec)
  dir=$(desktop_entry_key Path)
  log "desktop entry: Exec=$exec_line Path=$dir"
  read -r -a command <<<"$exec_line"
  ((${#command[@]} > 0)) || { fail "the desktop entry has no Exec"; return; }
  launch_in_background "${dir:-/}" /dev/null "$run/stdout" "$run/stderr" \
    env -u DEMO_CLOSE_AFTER_MS -u DEMO_CLOSE_ON_INPUT -u DEMO_EXIT_STATUS -u XDG_DATA_HOME HOME="$USER_HOME" \
    "${command[@]}"
  check_started "$run" || true
  kill -TERM "$LAUNCHED_PID" 2>/dev/null || true
  wait_for_exit_within "$EXIT_DEADLINE_S" "$LAUNCHED_PID" || fail "the demo did not end on SIGTERM"
  expect_equal "exit status after SIGTERM" "$EXIT_STATUS" 143
  show_output_on_failure "$before" "$run"
}

# As a user types it in a terminal, in a folder whose init.ini names no Java: the command must
# start the launcher in the package's folder, as the same process (so signals sent to it reach
# the launcher), with the terminal's input, and end with the application's status.
start_from_path() {
  local run="$WORK/path" before=$FAILURES stdin_fd
  rm -rf "$run" && mkdir -p "$run"
  SCRATCH=$(mktemp -d)
  printf '/nonexistent/java/home\n/nonexistent/javafx\nnone.Main\n' >"$SCRATCH/init.ini"
  mkfifo "$run/stdin"
  exec {stdin_fd}<>"$run/stdin"
  launch_in_background "$SCRATCH" "$run/stdin" "$run/stdout" "$run/stderr" \
    env -u DEMO_CLOSE_AFTER_MS -u XDG_DATA_HOME HOME="$USER_HOME" DEMO_CLOSE_ON_INPUT=1 DEMO_EXIT_STATUS=5 "$PKG"
  if check_started "$run"; then
    expect_equal "the process started as $PKG is now" "$(readlink "/proc/$LAUNCHED_PID/exe")" "/opt/$PKG/launcher"
  fi
  echo quit >&"$stdin_fd"
  wait_for_exit_within "$EXIT_DEADLINE_S" "$LAUNCHED_PID" || fail "the demo did not end on its input line"
  exec {stdin_fd}>&-
  expect_equal "exit status (DEMO_EXIT_STATUS=5)" "$EXIT_STATUS" 5
  grep -qx 'demo input: quit' "$run/stdout" || fail "the input line did not reach the demo"
  show_output_on_failure "$before" "$run"
}

# remove_and_check HOW...: removes the package with the given command; none of its files, nor
# its folder in /opt, may be left, but for its settings in /etc, which only a purge removes.
remove_and_check() {
  local files=() path purge=0 settings="/etc/$PKG/init.ini"
  [[ "$*" == *purge* ]] && purge=1
  package_known || return 0
  while read -r path; do [[ -d "$path" ]] || files+=("$path"); done < <(dpkg -L "$PKG")
  ((${#files[@]} > 0)) || fail "dpkg lists no files of $PKG"
  timeout 120 "$@" >&2 || fail "removal failed: $*"
  for path in "${files[@]}" "/opt/$PKG" "/usr/bin/$PKG" "/usr/share/applications/$PKG.desktop" \
    "/var/cache/$PKG"; do
    [[ "$path" == "$settings" && $purge == 0 ]] && continue
    [[ ! -e "$path" && ! -L "$path" ]] || fail "left behind after $*: $path"
  done
  if ((purge)); then
    [[ ! -e "/etc/$PKG" ]] || fail "left behind after $*: /etc/$PKG"
    ! package_known || fail "dpkg still knows $PKG after $*"
  else
    [[ -f "$settings" ]] || fail "$* removed the settings, which only a purge may remove"
  fi
}

# expect_installed HOW...: after an install by HOW.
expect_installed() {
  package_installed "$PKG" || fail "$PKG is not installed after $*"
}

case_install() {
  local deb
  ((EUID == 0)) || skip "installing a package needs root (this test runs as root on CI's throw-away machine)"
  deb=$(deb_file)
  package_known && die "a package named $PKG is already on this machine; this test leaves it alone"
  require_packages "${DEMO_RUNTIME_PACKAGES[@]}"

  dpkg_waiting -i "$deb" || fail "dpkg -i $deb failed"
  expect_installed dpkg -i
  [[ -f "/var/cache/$PKG/classes.jsa" ]] || fail "the postinst made no class-data archive"
  USER_HOME="$WORK/home"
  rm -rf "$USER_HOME" && mkdir -p "$USER_HOME"
  check_menu_icon
  start_xvfb
  start_from_desktop_entry
  start_from_path
  stop_xvfb
  remove_and_check dpkg -r "$PKG"
  remove_and_check dpkg --purge "$PKG"

  # The dependencies are installed already: apt-get resolves them without downloading anything.
  timeout 120 env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" >&2 ||
    fail "apt-get install $deb failed"
  expect_installed apt-get install
  remove_and_check env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q "$PKG"
}

main() {
  (($# == 3)) || die "usage: $0 package|vendor|bundled|lintian|install LAUNCHER WORKDIR"
  begin_case "$@"
  case "$CASE" in
    package) case_package ;;
    lintian) case_lintian ;;
    vendor) case_vendor ;;
    bundled) case_bundled ;;
    install) case_install ;;
    *) die "unknown case: $CASE" ;;
  esac
  finish
}

main "$@"
