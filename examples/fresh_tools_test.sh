#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The tools' package on fresh, minimal Debian systems, as a new vendor meets it: on each system
# (made and cached as examples/fresh_test.sh makes them) apt-get installs javafx-launcher-tools,
# its make-javafx-deb packs the demo there without --launcher, and that package installs with
# the distribution's Java and JavaFX, its desktop entry draws the window, and it purges clean.
#
#   fresh_tools_test.sh RELEASE WORKDIR TOOLS_WORKDIR
#       TOOLS_WORKDIR is the WORKDIR of examples/tools_test.sh's "package" case: the tools'
#       package (deb-path) and the demo's compiled classes (classes/)
#
# Needs root (exit 77, skipped, otherwise) and the Debian mirror of this machine's apt sources.
set -euo pipefail

# shellcheck source=fresh_test.sh
source "$(dirname "${BASH_SOURCE[0]}")/fresh_test.sh"

# The demo's options with the icon as it is copied into the system.
demo_options_in_system() {
  local option previous=""
  for option in "${DEMO_PACKAGE_OPTIONS[@]}"; do
    if [[ "$previous" == --icon ]]; then
      printf '%s\n' /tmp/demo/demo.svg
    else
      printf '%s\n' "$option"
    fi
    previous=$option
  done
}

case_tools_system() {
  local tools deb java out="$WORK/debian-$RELEASE-tools.out"
  local -a options
  tools=$(cat "$TOOLS_WORK/deb-path" 2>/dev/null) && [[ -f "$tools" && -d "$TOOLS_WORK/classes" ]] ||
    die "no tools package or demo classes in $TOOLS_WORK: run tools_test.sh package first"
  enter_fresh_system

  step "installing the tools"
  apt_in_system "$APT_INSTALL_DEADLINE_S" install "$(copy_into_system "$tools")" ||
    die "apt-get install of the tools' package failed on Debian $RELEASE"
  step "packing the demo with them"
  mkdir -p "$SYSTEM_ROOT/tmp/demo"
  cp -R "$TOOLS_WORK/classes" "$SYSTEM_ROOT/tmp/demo/classes"
  install -m 0644 "$REPO/packaging/demo/demo.svg" "$SYSTEM_ROOT/tmp/demo/demo.svg"
  mapfile -t options < <(demo_options_in_system)
  if ! in_system 120 make-javafx-deb --name "$PKG" --version "$FIRST_VERSION" "${options[@]}" \
    --classes /tmp/demo/classes --output /tmp/demo/out </dev/null >"$out" 2>"$out.err"; then
    cat "$out" "$out.err" >&2
    die "the installed make-javafx-deb could not pack the demo on Debian $RELEASE"
  fi
  deb="/tmp/demo/out/${PKG}_${FIRST_VERSION}_$NATIVE_ARCH.deb"
  # Standard output is the package's path alone; what it did and made is on standard error.
  expect_equal "the package make-javafx-deb names" "$(cat "$out")" "$deb"
  grep -qxF "make-javafx-deb: install it with: sudo apt-get install $deb" "$out.err" ||
    fail "make-javafx-deb does not say how to install $deb: $(cat "$out.err")"

  step "installing the demo"
  apt_in_system "$APT_INSTALL_DEADLINE_S" install "$deb" || { fail "apt-get install $deb failed on Debian $RELEASE"; return; }
  expect_equal "the demo's status" "$(package_status)" "ii $FIRST_VERSION"
  java=$(installed_java_packages)
  [[ -n "$java" ]] || fail "apt installed no Java or JavaFX package of the distribution"
  step "starting it from its desktop entry"
  check_desktop_entry_draws_window
  step "purging it"
  check_purge_leaves_nothing
  step "done"
  apt_in_system "$APT_DEADLINE_S" autoclean || log "apt-get autoclean failed"
}

tools_main() {
  (($# == 3)) || die "usage: $0 RELEASE WORKDIR TOOLS_WORKDIR"
  enter_own_namespaces "$@"
  RELEASE=$1 KIND=tools
  mkdir -p "$2"
  WORK=$(cd "$2" && pwd -P)
  TOOLS_WORK=$(cd "$3" && pwd -P)
  CASE="debian-$RELEASE.tools"
  trap cleanup EXIT
  trap 'exit 130' INT TERM HUP
  case_tools_system
  finish
}

tools_main "$@"
