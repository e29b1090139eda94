#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Records make_javafx_deb/javafx.classlist: the classes a JavaFX window loads up to its first
# frame, which a self-contained package's runtime puts into its class-data-sharing archive. The
# demo, packed self-contained (Debian's JDK 17 and openjfx), is started once under a private
# Xvfb with -XX:DumpLoadedClassList; the demo's own classes and generated proxies are left out.
# Run it again when the JDK or JavaFX that packages are made of changes.
#
#   ./scripts/record-javafx-classlist.sh [--launcher FILE]
set -euo pipefail

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=../examples/lib.sh
source "$REPO/examples/lib.sh"

main() {
  local work deb app list="$REPO/make_javafx_deb/javafx.classlist"
  work=$(mktemp -d)
  trap 'stop_xvfb; rm -rf "$work"' EXIT
  deb=$("$REPO/scripts/package-demo.sh" "$@" --name classlist-probe --output "$work/deb" --self-contained | tail -n 1)
  dpkg-deb -x "$deb" "$work/root"
  app="$work/root/opt/classlist-probe"
  rm "$app/init.ini"
  printf '%s\n%s\n%s\n' "$app/runtime" "$app/javafx" "$DEMO_MAIN_CLASS" >"$app/init.ini"
  start_xvfb
  (cd "$app" && DEMO_EXIT_ON_FIRST_FRAME=1 JDK_JAVA_OPTIONS="-XX:DumpLoadedClassList=$work/loaded" \
    timeout 120 ./launcher >/dev/null)
  {
    printf '# The classes a JavaFX window loads up to its first frame (the demo, recorded by\n'
    printf "# scripts/record-javafx-classlist.sh), given to the bundled runtime's class-data-sharing dump.\n"
    grep -v -e '^#' -e 'demo/' -e 'Proxy[0-9]' "$work/loaded"
  } >"$list"
  log "$list: $(grep -c -v '^#' "$list") lines"
}

main "$@"
