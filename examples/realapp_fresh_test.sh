#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The real application's packages (examples/realapp: a module with a library JAR, a WebView
# page and an AudioClip) on fresh, minimal Debian systems (made and cached as
# examples/fresh_test.sh makes them), as a user meets them: apt-get install ./….deb, started from
# its desktop entry under Xvfb, the page that WebKit draws seen in the screenshot (its
# background colour; the page is shown only once the AudioClip is made), the window's WM_CLASS
# the entry's StartupWMClass, ended by SIGTERM; started again with Java told to use no
# class-data archive, the same lines printed; purged leaving nothing.
#
#   realapp_fresh_test.sh RELEASE WORKDIR REALAPP_WORKDIR KIND...
#       REALAPP_WORKDIR is the WORKDIR of examples/realapp_e2e_test.sh's "package" case, which
#       names the packages it built there (bundled.deb-path, system.deb-path). Each KIND, in
#       turn on the same system:
#       self-contained  the package with its own runtime and JavaFX: apt installs no Java or
#                       JavaFX package, so the package's Depends alone bring every library that
#                       the runtime's WebKit and media natives need
#       system-java     the package on the system's Java: apt installs the distribution's Java
#                       and JavaFX, whose WebKit draws the page, and the JNI package of Debian's
#                       sqlite-jdbc that the package holds, whose Depends names it as both
#                       releases have it (built on Debian 12, installed on 13, which has a later
#                       version); the window is shown only once SQLite has answered
#
# Needs root (exit 77, skipped, otherwise) and the Debian mirror of this machine's apt sources.
set -euo pipefail

# shellcheck source=fresh_test.sh
source "$(dirname "${BASH_SOURCE[0]}")/fresh_test.sh"

DEMO_HEADER_COLOUR=$REALAPP_PAGE_COLOUR

# realapp_package KIND: the name realapp_e2e_test.sh gives the package of that kind.
realapp_package() {
  case $1 in
    self-contained) echo bundled ;;
    system-java) echo system ;;
    *) die "unknown kind of package: $1" ;;
  esac
}

# realapp_deb KIND: the path of the package of that kind.
realapp_deb() {
  local deb
  deb=$(cat "$REALAPP_WORK/$(realapp_package "$1").deb-path" 2>/dev/null) && [[ -f "$deb" ]] ||
    die "no $1 package of the real application in $REALAPP_WORK: run realapp_e2e_test.sh package first"
  printf '%s\n' "$deb"
}

# check_output_as_without_archive: an archive changes nothing the application prints, whichever
# JavaFX class it loads first (its first is a dialog's, which no class list of a first window
# holds).
check_output_as_without_archive() {
  local run
  run=$(desktop_run_folder)
  grep -q '^realapp dialog: ' "$run/stdout" || fail "the application printed no line of its dialog"
  step "starting it again without a class-data archive"
  check_output_without_archive "$run" '^(realapp|demo shown)' / /root
}
CHECK_AFTER_START=check_output_as_without_archive

case_realapp_system() {
  local deb
  for KIND in "${KINDS[@]}"; do realapp_deb "$KIND" >/dev/null; done
  enter_fresh_system
  for KIND in "${KINDS[@]}"; do
    deb=$(realapp_deb "$KIND")
    PKG=$(dpkg-deb -f "$deb" Package)
    check_package_in_system "$deb"
  done
  step "done"
  apt_in_system "$APT_DEADLINE_S" autoclean || log "apt-get autoclean failed"
}

realapp_main() {
  (($# >= 4)) || die "usage: $0 RELEASE WORKDIR REALAPP_WORKDIR KIND..."
  enter_own_namespaces "$@"
  RELEASE=$1 KINDS=("${@:4}")
  mkdir -p "$2"
  WORK=$(cd "$2" && pwd -P)
  REALAPP_WORK=$3
  CASE="debian-$RELEASE.realapp"
  for KIND in "${KINDS[@]}"; do realapp_package "$KIND" >/dev/null; done
  trap cleanup EXIT
  trap 'exit 130' INT TERM HUP
  case_realapp_system
  finish
}

realapp_main "$@"
