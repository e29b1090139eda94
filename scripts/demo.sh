#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Builds the launcher and starts the JavaFX demo application through it.
#
#   ./scripts/demo.sh
#
# Installs missing Debian packages (as root), builds the launcher in build/demo-launcher/,
# compiles the demo and lays out the application folder build/demo-app/ (launcher, init.ini,
# demo classes), then starts ./launcher there. With a display the demo runs until its window is closed. Without
# one (DISPLAY unset) it runs under a private Xvfb, closes itself after DEMO_CLOSE_AFTER_MS
# (default 4000) milliseconds and leaves a screenshot, build/demo-screenshot.png.
# Ends with the exit status of the launcher, that is of the demo.
set -euo pipefail

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=../examples/lib.sh
source "$REPO/examples/lib.sh"

BUILD="$REPO/build"
# A build tree of its own, without the tests (and their dependencies).
LAUNCHER_BUILD="$BUILD/demo-launcher"
APP="$BUILD/demo-app"
SCREENSHOT="$BUILD/demo-screenshot.png"

build_launcher() {
  log "building the launcher in $LAUNCHER_BUILD"
  cmake -S "$REPO" -B "$LAUNCHER_BUILD" -DBUILD_TESTING=OFF >&2
  cmake --build "$LAUNCHER_BUILD" --target launcher --parallel "$(nproc)" >&2
}

# run_on_display: the user's display; the demo runs until its window is closed.
run_on_display() {
  log "starting $APP/launcher on DISPLAY=$DISPLAY; close the window to end"
  local status=0
  (cd "$APP" && exec ./launcher) || status=$?
  return "$status"
}

# run_headless: a private Xvfb; the demo closes itself, leaving a screenshot.
run_headless() {
  local out="$BUILD/demo-stdout.txt"
  start_xvfb
  trap stop_xvfb EXIT
  log "starting $APP/launcher under Xvfb; it closes itself after ${DEMO_CLOSE_AFTER_MS:-4000} ms"
  : >"$out"
  (cd "$APP" && DEMO_CLOSE_AFTER_MS=${DEMO_CLOSE_AFTER_MS:-4000} exec ./launcher </dev/null > >(tee "$out")) &
  local pid=$!
  if wait_for_shown "$pid" "$out"; then
    if capture_window "$SCREENSHOT"; then
      log "screenshot: $SCREENSHOT"
    else
      log "warning: the screenshot shows no demo window: $(describe_screenshot "$SCREENSHOT")"
    fi
  fi
  wait_for_exit "$pid"
  return "$EXIT_STATUS"
}

main() {
  ensure_packages cmake make g++ "${DEMO_RUNTIME_PACKAGES[@]}"
  build_launcher
  log "compiling the demo"
  compile_demo "$BUILD/demo-classes"
  make_app_dir "$LAUNCHER_BUILD/launcher" "$BUILD/demo-classes" "$APP"
  log "application folder: $APP"
  sed 's/^/  init.ini: /' "$APP/init.ini" >&2

  local status=0
  if [[ -n "${DISPLAY:-}" ]]; then
    run_on_display || status=$?
  else
    run_headless || status=$?
  fi
  log "the launcher exited with status $status"
  exit "$status"
}

main "$@"
