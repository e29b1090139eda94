#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# End-to-end test of the Maven recipe (examples/maven-app): a JavaFX application with FXML, CSS,
# an image and a resource bundle, using Jackson, Commons Lang 3 and SLF4J, built offline by
# Debian's Maven from Debian's Maven repository, then packed by make-javafx-deb from Maven's
# JAR and class path exactly as the packaging documentation shows, with the tools installed as
# their package installs them (the launcher beside make-javafx-deb, no --launcher).
#
#   maven_e2e_test.sh package LAUNCHER WORKDIR   mvn package dependency:build-classpath, then
#                                                make-javafx-deb: JavaFX's JARs left out with a
#                                                line each, lintian and desktop-file-validate
#                                                accept the package
#   maven_e2e_test.sh install LAUNCHER WORKDIR   dpkg -i; started from PATH under a private Xvfb
#                                                it draws its window and prints a line per
#                                                resource and library; dpkg --purge leaves nothing
#
# "install" needs the package made by "package"; it changes the system (as root only; exits 77,
# skipped, otherwise) and removes the package again whatever happens.
set -euo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# No Debian package has this name, so the test never replaces or removes a real one.
PKG=jfxlauncher-e2e-maven
# The header bar's colour in maven.css: the window's pixels are looked for by it.
DEMO_HEADER_COLOUR='#5B3A8B'
START_DEADLINE_S=60
EXIT_DEADLINE_S=30
MAVEN_DEADLINE_S=300

# install_tools DIR: make-javafx-deb and the launcher laid out as the tools' package installs
# them under /usr (bin/, lib/javafx-launcher/ARCH/).
install_tools() {
  local dir=$1 arch
  arch=$(dpkg --print-architecture)
  rm -rf "$dir"
  mkdir -p "$dir/bin" "$dir/lib/javafx-launcher/$arch"
  make_javafx_deb_file "$dir/bin/make-javafx-deb"
  install -m 0755 "$LAUNCHER" "$dir/lib/javafx-launcher/$arch/launcher"
}

case_package() {
  local project="$WORK/maven-app" deb started
  require_packages openjdk-17-jdk "${MAVEN_EXAMPLE_PACKAGES[@]}" lintian desktop-file-utils
  install_tools "$WORK/tools"
  rm -rf "$project" && cp -R "$REPO/examples/maven-app" "$project"

  # The steps of the documentation, in the project's folder.
  (
    cd "$project"
    export PATH="$WORK/tools/bin:$PATH"
    timeout "$MAVEN_DEADLINE_S" mvn -o -q -s /etc/maven/settings-debian.xml \
      package dependency:build-classpath -Dmdep.outputFile=target/classpath -Dmdep.includeScope=runtime ||
      die "mvn failed"
    started=$EPOCHREALTIME
    make-javafx-deb --name "$PKG" --version 1.0.0 \
      --maintainer "JavaFX launcher developers <launcher@example.org>" \
      --title "Maven application" \
      --description "JavaFX window built by Maven from Debian's Maven repository" \
      --main-class mavenapp.MavenApp \
      --jar target/maven-app-1.0.0.jar --class-path-file target/classpath \
      --icon "$REPO/packaging/demo/demo.svg" --output target \
      >"$WORK/make-javafx-deb.out" 2>"$WORK/make-javafx-deb.err" ||
      { cat "$WORK/make-javafx-deb.err" >&2; die "make-javafx-deb failed"; }
    log "make-javafx-deb took $(awk "BEGIN { printf \"%.1f\", $EPOCHREALTIME - $started }") s"
  )
  cat "$WORK/make-javafx-deb.err" >&2
  deb=$(tail -n 1 "$WORK/make-javafx-deb.out")
  [[ -f "$deb" ]] || die "make-javafx-deb names no package file: $deb"
  log "built $deb ($(stat -c %s "$deb") bytes, Installed-Size $(dpkg-deb -f "$deb" Installed-Size) KiB)"
  printf '%s\n' "$deb" >"$WORK/deb-path"

  # JavaFX's JARs on Maven's class path, the classes and the empty ones that name a module, are
  # left out, one line naming them all; nothing of them is packed.
  local jar
  while read -r jar; do
    grep '^make-javafx-deb: left out ' "$WORK/make-javafx-deb.err" | grep -qF "${jar##*/}" ||
      fail "no line says why $jar is left out"
  done < <(tr ':' '\n' <"$project/target/classpath" | grep /org/openjfx/)
  expect_equal "lines saying JavaFX's JARs are left out" \
    "$(grep -c '^make-javafx-deb: left out [0-9]* JARs of JavaFX itself' "$WORK/make-javafx-deb.err")" 1
  SCRATCH=$(mktemp -d)
  dpkg-deb -x "$deb" "$SCRATCH"
  [[ ! -e "$SCRATCH/opt/$PKG/javafx" ]] || fail "JavaFX's classes are packed"
  for jar in maven-app-1.0.0.jar jackson-databind-2.x.jar commons-lang3-debian.jar slf4j-simple-debian.jar; do
    [[ -d "$SCRATCH/opt/$PKG/META-INF/manifests/$jar" ]] || fail "$jar is not laid out"
  done
  [[ -f "$SCRATCH/opt/$PKG/mavenapp/MavenView.fxml" ]] || fail "the application's resources are not laid out"

  accepted_by_debian_tools "$deb" "$SCRATCH"
}

# As a user types it: the window is drawn, each piece's line comes, and SIGTERM (passed on by
# the launcher) ends it with 128 + 15.
start_from_path() {
  local run="$WORK/path"
  window_until_sigterm "$run" '^maven shown: ' env -u JDK_JAVA_OPTIONS "$PKG"
  expect_line "$run/stdout" "^maven fxml: Built by Maven from Debian's repository$" "FXML with the resource bundle"
  expect_line "$run/stdout" '^maven css: header 0x5b3a8bff$' "the style sheet"
  expect_line "$run/stdout" '^maven image: 32x32 error=false$' "the image"
  expect_line "$run/stdout" '^maven jackson: corner shop \| 3 items$' "Jackson and Commons Lang"
  expect_line "$run/stdout" '^maven commons-lang3: On the class path$' "Commons Lang"
  expect_line "$run/stderr" 'INFO mavenapp.MavenController - shown through org.slf4j.impl.SimpleLoggerFactory$' \
    "SLF4J's simple binding"
  log "----- what the application printed"; cat "$run/stdout" >&2
  ((FAILURES == 0)) || { log "----- $run/stderr"; cat "$run/stderr" >&2; }
}

case_install() {
  install_run_purge start_from_path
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
