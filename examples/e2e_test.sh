#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# End-to-end tests of the launcher with a real JVM and real JavaFX, under a private Xvfb.
#
#   e2e_test.sh prepare LAUNCHER WORKDIR   compile the demo, lay out "WORKDIR/demo app"
#   e2e_test.sh window  LAUNCHER WORKDIR   start it from its folder (a path with a space):
#                                          output, arguments ignored, stdin, JDK_JAVA_OPTIONS,
#                                          exit status 7, screenshot of the window
#   e2e_test.sh symlink LAUNCHER WORKDIR   start it through a symbolic link from another folder
#
# "window" and "symlink" need the folder made by "prepare".
set -euo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"


show_output() {
  local file
  for file in "$@"; do
    log "----- $file"
    cat "$file" >&2 || true
  done
  log "-----"
}

cleanup() {
  stop_xvfb
}

java_version() {
  sed -n 's/^JAVA_VERSION="\(.*\)"$/\1/p' "$DEMO_JAVA_HOME/release"
}

javafx_version() {
  sed -n 's/^javafx\.version=//p' "$DEMO_FX_SDK/lib/javafx.properties"
}

# shown_line CWD CLASSPATH: the line the demo must print once its window is shown.
shown_line() {
  printf 'demo shown: java=%s javafx=%s args=0 cwd=%s classpath=%s' \
    "$(java_version)" "$(javafx_version)" "$1" "$2"
}

case_prepare() {
  require_packages "${DEMO_RUNTIME_PACKAGES[@]}"
  compile_demo "$WORK/classes"
  make_app_dir "$LAUNCHER" "$WORK/classes" "$APP"
  log "application folder: $APP"
}

# The demo started from its own folder (whose path has a space) with arguments, which the
# launcher drops. Standard input, the environment and the exit status pass through it.
case_window() {
  local run="$WORK/window" fifo stdin_fd
  rm -rf "$run"
  mkdir -p "$run"
  fifo="$run/stdin"
  mkfifo "$fifo"
  exec {stdin_fd}<>"$fifo"

  start_xvfb
  launch_in_background "$APP" "$fifo" "$run/stdout" "$run/stderr" \
    env DEMO_CLOSE_ON_INPUT=1 DEMO_EXIT_STATUS=7 DEMO_PRINT_PROPERTY=demo.flag \
    JDK_JAVA_OPTIONS=-Ddemo.flag=hello ./launcher first "second arg"
  local pid=$LAUNCHED_PID

  if wait_for_shown "$pid" "$run/stdout"; then
    capture_window "$run/window.png" ||
      fail "screenshot shows no demo window: $(describe_screenshot "$run/window.png")"
    log "screenshot $(describe_screenshot "$run/window.png")"
  else
    fail "the demo ended without showing its window"
  fi
  # The demo closes on a line of input; it only gets it if stdin reaches the JVM.
  echo quit >&"$stdin_fd"
  wait_for_exit "$pid"
  exec {stdin_fd}>&-

  expect_equal "exit status (DEMO_EXIT_STATUS=7)" "$EXIT_STATUS" 7
  expect_equal "stdout" "$(cat "$run/stdout")" \
    "demo property: demo.flag=hello"$'\n'"$(shown_line "$APP" "$APP//")"$'\n'"demo input: quit"
  ((FAILURES == 0)) || show_output "$run/stdout" "$run/stderr"
}

# The launcher started through a symbolic link in another folder, from a third folder that
# holds only init.ini: the settings come from the working directory (the init.ini beside the
# real launcher names a Java home that does not exist), the class path is the folder of the
# real launcher file.
case_symlink() {
  local run="$WORK/symlink"
  local app="$run/real app"
  rm -rf "$run"
  mkdir -p "$run/links" "$run/other cwd"
  cp -R "$APP" "$app"
  write_init_ini "$app" /nonexistent/java/home
  write_init_ini "$run/other cwd" "$DEMO_JAVA_HOME/"
  ln -s "$app/launcher" "$run/links/start demo"

  start_xvfb
  launch_in_background "$run/other cwd" /dev/null "$run/stdout" "$run/stderr" \
    env -u DEMO_EXIT_STATUS -u DEMO_PRINT_PROPERTY DEMO_CLOSE_AFTER_MS=200 "$run/links/start demo"
  wait_for_exit "$LAUNCHED_PID"

  expect_equal "exit status" "$EXIT_STATUS" 0
  expect_equal "stdout" "$(cat "$run/stdout")" "$(shown_line "$run/other cwd" "$app//")"
  ((FAILURES == 0)) || show_output "$run/stdout" "$run/stderr"
}

main() {
  (($# == 3)) || die "usage: $0 prepare|window|symlink LAUNCHER WORKDIR"
  CASE=$1
  LAUNCHER=$(realpath "$2")
  mkdir -p "$3"
  # The launcher reports its real folder: compare against the path without symbolic links.
  WORK=$(cd "$3" && pwd -P)
  APP="$WORK/demo app"
  trap cleanup EXIT
  case "$CASE" in
    prepare) case_prepare ;;
    window) case_window ;;
    symlink) case_symlink ;;
    *) die "unknown case: $CASE" ;;
  esac
  finish
}

main "$@"
