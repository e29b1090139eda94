#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Which Debian packages lib.sh takes as missing (the tests skip on those, which CI counts as a
# failure), read by the real dpkg-query from a package database that holds every state. A
# package whose triggers another test's dpkg run has just activated is still installed.
#
#   lib_test.sh
set -euo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# stanza PACKAGE STATUS [FIELD]: the package's entry in dpkg's status file.
stanza() {
  printf 'Package: %s\nStatus: %s\nArchitecture: all\nVersion: 1\n' "$1" "$2"
  printf 'Maintainer: Nobody <nobody@example.org>\nDescription: a package in state %s\n' "$2"
  [[ -z "${3:-}" ]] || printf '%s\n' "$3"
  printf '\n'
}

admin=$(mktemp -d)
trap 'rm -rf "$admin"' EXIT
mkdir "$admin/info" "$admin/updates"
: >"$admin/available"
{
  stanza installed 'install ok installed'
  stanza held 'hold ok installed'
  stanza triggers-pending 'install ok triggers-pending' 'Triggers-Pending: update-desktop-database'
  stanza triggers-awaited 'install ok triggers-awaited' 'Triggers-Awaited: triggers-pending'
  stanza unpacked 'install ok unpacked'
  stanza half-configured 'install ok half-configured'
  stanza half-installed 'install reinstreq half-installed'
  stanza config-files 'deinstall ok config-files'
} >"$admin/status"
export DPKG_ADMINDIR=$admin

expected=$'unpacked\nhalf-configured\nhalf-installed\nconfig-files\nunknown'
actual=$(missing_packages installed held triggers-pending triggers-awaited unpacked \
  half-configured half-installed config-files unknown)
if [[ "$actual" != "$expected" ]]; then
  log "missing_packages took as missing:"
  log "$actual"
  log "where it should have taken:"
  log "$expected"
  exit 1
fi
log "missing_packages: installed, held and trigger-waiting packages are present; the others missing"
