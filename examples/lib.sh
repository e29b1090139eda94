# shellcheck shell=bash
# shellcheck disable=SC2034  # variables set here are read by the scripts that source this file
# Shared helpers of scripts/demo.sh and examples/e2e_test.sh: packages, building the demo
# application folder, a private X server, starting the launcher and checking screenshots.
# Source it from a bash script that runs with `set -euo pipefail`.

DEMO_JAVA_HOME=${DEMO_JAVA_HOME:-/usr/lib/jvm/java-17-openjdk-amd64}
DEMO_FX_SDK=${DEMO_FX_SDK:-/usr/share/openjfx}
DEMO_MAIN_CLASS=demo.DemoApp
DEMO_SOURCES="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/demo/src"
# What the demo's packages say of it, beyond name, version, classes, launcher and output.
DEMO_PACKAGE_OPTIONS=(
  --maintainer "JavaFX launcher developers <launcher@example.org>"
  --title "JavaFX launcher demo"
  --description "JavaFX window showing the Java and JavaFX versions it runs on"
  --long-description "A window that shows the Java version, the JavaFX version and the class path it was started with: the worked example of packaging a JavaFX application with the native launcher."
  --main-class "$DEMO_MAIN_CLASS"
  --icon "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/packaging/demo/demo.svg")
# Background colour of the demo window's title bar (DemoView.fxml); screenshots look for it.
DEMO_HEADER_COLOUR='#1F6F8B'
# The page's background in examples/realapp's RealApp.java: its tests look for it instead.
REALAPP_PAGE_COLOUR='#6F8B1F'
# Packages the demo needs at run time (the JDK, the JavaFX SDK and its natives, a headless X
# server, screenshots).
DEMO_RUNTIME_PACKAGES=(openjdk-17-jdk default-jre openjfx libopenjfx-java libopenjfx-jni xvfb xauth x11-apps imagemagick)
# What the Maven example (examples/maven-app) builds with: Debian's Maven, the plugins of its
# steps, and the libraries it uses, from Debian's Maven repository.
# maven-debian-helper holds /etc/maven/settings-debian.xml, the settings of an offline build.
MAVEN_EXAMPLE_PACKAGES=(maven maven-debian-helper libmaven-compiler-plugin-java
  libmaven-resources-plugin-java libmaven-jar-plugin-java libsurefire-java
  libmaven-dependency-plugin-java libopenjfx-java libcommons-lang3-java libjackson2-databind-java
  libslf4j-java)

# make_javafx_deb ARGS...: the packaging command: $MAKE_DEB, the single file that the build makes
# (the tests name it), or else the package make_javafx_deb/ of this checkout.
make_javafx_deb() {
  if [[ -n "${MAKE_DEB:-}" ]]; then
    "$MAKE_DEB" "$@"
  else
    PYTHONPATH="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)${PYTHONPATH:+:$PYTHONPATH}" \
      python3 -m make_javafx_deb "$@"
  fi
}

# make_javafx_rpm ARGS...: the RPM command: $MAKE_RPM, the single file that the build makes, or
# else the package make_javafx_deb/ of this checkout.
make_javafx_rpm() {
  if [[ -n "${MAKE_RPM:-}" ]]; then
    "$MAKE_RPM" "$@"
  else
    PYTHONPATH="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)${PYTHONPATH:+:$PYTHONPATH}" \
      python3 -c 'import sys; from make_javafx_deb.command import main_rpm; sys.exit(main_rpm(sys.argv[1:]))' "$@"
  fi
}

# packed_for_content_checks: the packages built from here on are checked for the files they hold
# and installed, never measured: dpkg-deb packs them with xz's fastest preset, which
# make-javafx-deb leaves to dpkg-deb's environment (DPKG_DEB_COMPRESSOR_LEVEL, dpkg-deb(1)). The
# same files, the same xz format that dpkg unpacks, in a fifth of the time a bundled runtime takes
# at the default preset.
packed_for_content_checks() {
  export DPKG_DEB_COMPRESSOR_LEVEL=1
}

# make_javafx_deb_file FILE: the packaging command as one executable file at FILE, as vendors
# copy it: $MAKE_DEB, or else made of this checkout.
make_javafx_deb_file() {
  if [[ -n "${MAKE_DEB:-}" ]]; then
    cp "$MAKE_DEB" "$1"
  else
    python3 "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/scripts/build-make-javafx-deb.py" "$1"
  fi
}

XVFB_PID=""

# Checks of the end-to-end tests: each failed check is logged and counted; `finish` ends the
# case ($CASE) with status 1 if any failed.
FAILURES=0

fail() {
  log "FAIL: $*"
  FAILURES=$((FAILURES + 1))
}

# expect_equal WHAT ACTUAL EXPECTED
expect_equal() {
  [[ "$2" == "$3" ]] || fail "$1: expected [$3], got [$2]"
}

# skip WHY: ends the case ($CASE) as skipped, ctest's SKIP_RETURN_CODE. On CI (CI set), where
# everything a test needs is there, it fails instead: no test passes there by skipping.
SKIP=77
skip() {
  log "$CASE: skipped: $*"
  [[ -z "${CI:-}" ]] || { log "$CASE: a skip on CI is a failure"; exit 1; }
  exit "$SKIP"
}

# package_known: dpkg knows the package $PKG, installed or with its settings left.
package_known() {
  local status
  status=$(dpkg-query -W -f='${Status}' "$PKG" 2>/dev/null) || return 1
  [[ "$status" != *not-installed ]]
}

# The end-to-end cases' state: the application they started and their scratch folder.
LAUNCHED_PID=""
SCRATCH=""

# cleanup_case: leaves the machine as it was, whatever failed: no application running, no X
# server, no package $PKG of an "install" case, no scratch folder.
cleanup_case() {
  if [[ -n "$LAUNCHED_PID" ]] && kill -0 "$LAUNCHED_PID" 2>/dev/null; then
    wait_for_exit_within 0 "$LAUNCHED_PID" || true
  fi
  stop_xvfb
  if [[ "$CASE" == install ]] && package_known; then
    log "removing $PKG"
    dpkg_waiting --purge "$PKG" || log "error: dpkg --purge $PKG failed"
  fi
  [[ -z "$SCRATCH" ]] || rm -rf "$SCRATCH"
}

# begin_case CASE LAUNCHER WORKDIR: sets CASE, LAUNCHER and WORK (made if missing), and cleans
# up when the case ends, also when it is interrupted.
begin_case() {
  CASE=$1
  LAUNCHER=$(realpath "$2")
  mkdir -p "$3"
  WORK=$(cd "$3" && pwd -P)
  trap cleanup_case EXIT
  # An interrupted test still removes the package.
  trap 'exit 130' INT TERM HUP
}

# accepted_by_debian_tools DEB ROOT [LINTIAN_OPTION...]: lintian finds no error or warning in
# DEB, and desktop-file-validate accepts the desktop entry of $PKG, the package unpacked at ROOT.
accepted_by_debian_tools() {
  local deb=$1 root=$2
  shift 2
  timeout 240 lintian --fail-on error,warning "$@" "$deb" >&2 || fail "lintian reports errors or warnings on $deb"
  desktop-file-validate "$root/usr/share/applications/$PKG.desktop" >&2 ||
    fail "desktop-file-validate rejects the desktop entry"
}

# expect_line FILE PATTERN WHAT: FILE has a line matching the extended regular expression.
expect_line() {
  grep -Eq "$2" "$1" || fail "$3: no line matching [$2]"
}

# window_until_sigterm RUN SHOWN COMMAND...: as a user types it, in /tmp: COMMAND prints a line
# matching SHOWN once its window is shown, the window is drawn, and SIGTERM (passed on by the
# launcher) ends it with 128 + 15. Its output goes to RUN/stdout and RUN/stderr.
window_until_sigterm() {
  local run=$1 shown=$2
  shift 2
  rm -rf "$run" && mkdir -p "$run"
  launch_in_background /tmp /dev/null "$run/stdout" "$run/stderr" "$@"
  if wait_for_line_within "$START_DEADLINE_S" "$LAUNCHED_PID" "$run/stdout" "$shown"; then
    capture_window "$run/window.png" ||
      fail "screenshot shows no window: $(describe_screenshot "$run/window.png")"
    log "screenshot $(describe_screenshot "$run/window.png")"
  else
    fail "the application ended or took more than $START_DEADLINE_S s without showing its window"
  fi
  kill -TERM "$LAUNCHED_PID" 2>/dev/null || true
  wait_for_exit_within "$EXIT_DEADLINE_S" "$LAUNCHED_PID" || fail "the application did not end on SIGTERM"
  expect_equal "exit status after SIGTERM" "$EXIT_STATUS" 143
}

# install_run_purge CHECK...: an "install" case: dpkg -i the package that the "package" case
# made (its path in WORK/deb-path), run each CHECK under a private Xvfb, dpkg --purge it; nothing
# of it may be left. As root only (skipped otherwise).
install_run_purge() {
  local deb path check files=()
  ((EUID == 0)) || skip "installing a package needs root (this test runs as root on CI's throw-away machine)"
  deb=$(cat "$WORK/deb-path" 2>/dev/null) || die "no package: run the \"package\" case first"
  package_known && die "a package named $PKG is already on this machine; this test leaves it alone"
  require_packages "${DEMO_RUNTIME_PACKAGES[@]}"

  dpkg_waiting -i "$deb" || fail "dpkg -i $deb failed"
  package_installed "$PKG" || die "$PKG is not installed after dpkg -i"
  start_xvfb
  for check in "$@"; do "$check"; done
  stop_xvfb

  while read -r path; do [[ -d "$path" ]] || files+=("$path"); done < <(dpkg -L "$PKG")
  dpkg_waiting --purge "$PKG" || fail "dpkg --purge $PKG failed"
  for path in "${files[@]}" "/opt/$PKG" "/etc/$PKG"; do
    [[ ! -e "$path" && ! -L "$path" ]] || fail "left behind after dpkg --purge: $path"
  done
}

DPKG_LOCK_DEADLINE_S=120
# dpkg_waiting ARGS...: dpkg, waiting while another test or apt holds its lock.
dpkg_waiting() {
  local deadline=$((SECONDS + DPKG_LOCK_DEADLINE_S)) out
  out=$(mktemp)
  until timeout 120 dpkg "$@" >"$out" 2>&1; do
    if ! grep -q 'lock' "$out" || ((SECONDS >= deadline)); then
      cat "$out" >&2
      rm -f "$out"
      return 1
    fi
    sleep 2
  done
  cat "$out" >&2
  rm -f "$out"
}

finish() {
  if ((FAILURES > 0)); then
    log "$CASE: $FAILURES check(s) failed"
    exit 1
  fi
  log "$CASE: all checks passed"
}

log() { printf '%s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

# package_installed PKG: its files are in place. A package whose triggers another test's dpkg
# run has just activated (desktop-file-utils, when a package with a desktop entry installs) is
# "triggers-pending" or "triggers-awaited" until they run, and still installed.
package_installed() {
  case "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" in
    installed | triggers-pending | triggers-awaited) return 0 ;;
    *) return 1 ;;
  esac
}

# missing_packages PKG...: those of the Debian packages that are not installed, one a line.
missing_packages() {
  local pkg
  for pkg in "$@"; do
    package_installed "$pkg" || printf '%s\n' "$pkg"
  done
}

# require_packages PKG...: what a test case ($CASE) needs. scripts/test.sh installs every package
# the tests need before any starts (tests run side by side and never install): a test run
# another way names what it lacks and is skipped.
require_packages() {
  local missing
  missing=$(missing_packages "$@" | paste -sd ' ')
  [[ -z "$missing" ]] || skip "missing Debian packages: $missing (scripts/test.sh installs them)"
}

# ensure_packages PKG...: what a command (demo.sh, package-demo.sh) needs: those missing are
# installed with apt-get as root, but never during a test run (NO_APT_INSTALL, which
# scripts/test.sh sets): there, and for other users, it fails naming them.
ensure_packages() {
  local missing=()
  mapfile -t missing < <(missing_packages "$@")
  ((${#missing[@]} == 0)) && return 0
  if [[ -n "${NO_APT_INSTALL:-}" ]]; then
    die "missing Debian packages: ${missing[*]}; scripts/test.sh installs those in its TEST_PACKAGES"
  fi
  if ((EUID != 0)); then
    die "missing Debian packages: ${missing[*]}; install them as root: apt-get install ${missing[*]}"
  fi
  log "installing missing packages: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get update -q >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" >&2 ||
    die "apt-get could not install: ${missing[*]} (its message is above)"
}

# apt_source_lines: "URI SUITE..." for each enabled deb source of this machine's apt.
apt_source_lines() {
  local file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f "$file" ]] || continue
    sed -n -E 's/^[[:space:]]*deb[[:space:]]+(\[[^]]*\][[:space:]]+)?([^[:space:]]+)[[:space:]]+([^[:space:]]+).*/\2 \3/p' "$file"
  done
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -f "$file" ]] || continue
    # deb822 stanzas end at an empty line; comments are whole lines.
    awk 'function flush() { if (types ~ /(^| )deb( |$)/ && enabled != "no")
                              { n = split(uris, u, " "); for (i = 1; i <= n; i++) print u[i], suites }
                            types = uris = suites = enabled = "" }
         /^#/ { next }
         /^[[:space:]]*$/ { flush(); next }
         { key = tolower($1); sub(/^[^:]*:[[:space:]]*/, "") }
         key == "types:" { types = $0 } key == "uris:" { uris = $0 }
         key == "suites:" { suites = $0 } key == "enabled:" { enabled = tolower($0) }
         END { flush() }' "$file"
  done
}

# mirror_of_suite SUITE: the URI this machine's apt fetches SUITE from; fails when none does.
mirror_of_suite() {
  apt_source_lines | awk -v suite="$1" \
    '{ for (i = 2; i <= NF; i++) if ($i == suite) { sub(/\/+$/, "", $1); print $1; exit } }' | grep .
}

# compile_demo CLASSES_DIR: compiles the demo application into CLASSES_DIR, FXML beside the classes.
compile_demo() {
  local classes=$1
  rm -rf "$classes"
  mkdir -p "$classes"
  "$DEMO_JAVA_HOME/bin/javac" --module-path "$DEMO_FX_SDK/lib" --add-modules javafx.controls,javafx.fxml \
    -Xlint:all -Werror -d "$classes" "$DEMO_SOURCES"/demo/*.java
  cp "$DEMO_SOURCES"/demo/*.fxml "$classes/demo/"
}

# make_javafx_sdk DIR: a JavaFX SDK laid out as its makers ship it (lib/ with the modules' JARs
# and the native libraries), made of Debian's openjfx JARs and libopenjfx-jni libraries.
make_javafx_sdk() {
  local sdk=$1 library
  rm -rf "$sdk"
  mkdir -p "$sdk/lib"
  cp -L "$DEMO_FX_SDK"/lib/*.jar "$sdk/lib/"
  while read -r library; do
    [[ $library != *.so ]] || cp "$library" "$sdk/lib/"
  done < <(dpkg -L libopenjfx-jni)
}

# write_init_ini DIR [JAVA_HOME]: the launcher's settings: Java home, JavaFX SDK, main class.
write_init_ini() {
  printf '%s\n%s\n%s\n' "${2:-$DEMO_JAVA_HOME}" "$DEMO_FX_SDK" "$DEMO_MAIN_CLASS" >"$1/init.ini"
}

# make_app_dir LAUNCHER CLASSES_DIR APP_DIR: lays out an application folder:
# launcher, init.ini and the compiled classes (demo/*.class, demo/*.fxml).
make_app_dir() {
  local launcher=$1 classes=$2 app=$3
  [[ -x "$launcher" ]] || die "launcher binary not found or not executable: $launcher"
  rm -rf "$app"
  mkdir -p "$app"
  cp "$launcher" "$app/launcher"
  cp -R "$classes/demo" "$app/demo"
  write_init_ini "$app"
}

# start_xvfb: starts a private X server on a free display and exports DISPLAY for it.
start_xvfb() {
  local display_file
  display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 1024x768x24 -br -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
  XVFB_PID=$!
  while [[ ! -s "$display_file" ]]; do
    kill -0 "$XVFB_PID" 2>/dev/null || { rm -f "$display_file"; die "Xvfb did not start"; }
    sleep 0.1
  done
  DISPLAY=":$(tr -d '[:space:]' <"$display_file")"
  export DISPLAY
  rm -f "$display_file"
  log "Xvfb (pid $XVFB_PID) serves DISPLAY=$DISPLAY"
}

stop_xvfb() {
  [[ -n "$XVFB_PID" ]] || return 0
  kill "$XVFB_PID" 2>/dev/null || true
  wait "$XVFB_PID" 2>/dev/null || true
  XVFB_PID=""
}

# launch_in_background DIR STDIN STDOUT STDERR COMMAND...: runs COMMAND in DIR with the given
# standard streams; sets LAUNCHED_PID.
launch_in_background() {
  local dir=$1 in=$2 out=$3 err=$4
  shift 4
  (cd "$dir" && exec "$@" <"$in" >"$out" 2>"$err") &
  LAUNCHED_PID=$!
}

# wait_for_shown PID STDOUT: waits until the demo has printed its "demo shown:" line;
# fails when the process ends without it.
wait_for_shown() {
  local pid=$1 out=$2
  until grep -q '^demo shown: ' "$out"; do
    if ! kill -0 "$pid" 2>/dev/null; then
      grep -q '^demo shown: ' "$out"
      return
    fi
    sleep 0.2
  done
}

# wait_for_exit PID: waits for the process (a child of this shell); sets EXIT_STATUS.
wait_for_exit() {
  EXIT_STATUS=0
  wait "$1" || EXIT_STATUS=$?
}

take_screenshot() {
  xwd -root -silent | convert xwd:- "png:$1"
}

# colour_count PNG: number of distinct colours.
colour_count() {
  convert "$1" -format '%k' info:
}

# pixels_of_colour PNG COLOUR: number of pixels of exactly that colour.
pixels_of_colour() {
  convert "$1" -alpha off -fill black +opaque "$2" -fill white -opaque "$2" \
    -colorspace Gray -format '%[fx:round(mean*w*h)]' info:
}

# window_visible PNG: the demo window is on screen: its title bar colour covers a large area
# and text (anti-aliased, so many colours) is drawn.
window_visible() {
  (($(pixels_of_colour "$1" "$DEMO_HEADER_COLOUR") >= 10000 && $(colour_count "$1") >= 16))
}

# capture_window PNG: screenshots the screen until the demo window shows in it (a freshly
# mapped window may not be drawn yet); fails when it never does.
capture_window() {
  local png=$1 attempt
  for ((attempt = 0; attempt < 10; attempt++)); do
    take_screenshot "$png"
    window_visible "$png" && return 0
    sleep 0.5
  done
  return 1
}

describe_screenshot() {
  printf '%s: %s colours, %s title-bar pixels\n' "$1" "$(colour_count "$1")" \
    "$(pixels_of_colour "$1" "$DEMO_HEADER_COLOUR")"
}

# window_classes: the WM_CLASS of each top-level window on the screen, as xprop prints it
# ("instance", "class"). Xvfb runs no window manager: top-level windows are the root's children.
window_classes() {
  local id state
  for id in $(timeout "${X_QUERY_DEADLINE_S:-10}" xwininfo -root -children | awk '$1 ~ /^0x/ { print $1 }'); do
    state=$(timeout "${X_QUERY_DEADLINE_S:-10}" xwininfo -id "$id") || continue
    [[ $state == *'Map State: IsViewable'* ]] || continue
    timeout "${X_QUERY_DEADLINE_S:-10}" xprop -id "$id" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = //p'
  done
}

# wait_for_line_within SECONDS PID FILE PATTERN: FILE gets a line matching PATTERN while PID
# runs; fails when the process ends without it or it has not come by then.
wait_for_line_within() {
  local deadline=$((SECONDS + $1)) pid=$2 file=$3 pattern=$4
  until grep -q "$pattern" "$file"; do
    if ! kill -0 "$pid" 2>/dev/null; then
      grep -q "$pattern" "$file"
      return
    fi
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}

# wait_for_shown_within SECONDS PID STDOUT: the demo's "demo shown:" line, with a deadline.
wait_for_shown_within() {
  wait_for_line_within "$1" "$2" "$3" '^demo shown: '
}

# wait_for_exit_within SECONDS PID: wait_for_exit with a deadline. A process still running
# then is asked to end (SIGTERM, which the launcher passes on to Java), killed 5 s later, and
# the wait fails.
wait_for_exit_within() {
  local deadline=$((SECONDS + $1)) pid=$2
  while kill -0 "$pid" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.2; done
  if kill -0 "$pid" 2>/dev/null; then
    log "process $pid still runs after $1 s: ending it"
    kill -TERM "$pid" 2>/dev/null || true
    deadline=$((SECONDS + 5))
    while kill -0 "$pid" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.2; done
    kill -KILL "$pid" 2>/dev/null || true
    wait_for_exit "$pid"
    return 1
  fi
  wait_for_exit "$pid"
}

# run_unpacked_script ROOT NAME SCRIPT ARGS...: the maintainer script SCRIPT of a package
# unpacked with dpkg-deb -R into ROOT, run on the files there: its /opt/NAME/ read as ROOT's.
run_unpacked_script() {
  local root=$1 name=$2 script=$3
  shift 3
  sed "s|/opt/$name/|$root/opt/$name/|g" "$root/DEBIAN/$script" | sh -s "$@"
}
