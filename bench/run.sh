#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Start-up benchmark of the launcher (a program to run by hand, not a test).
#
#   ./bench/run.sh [--check] [--no-window] [--floor-rounds N] [--window-rounds N] [--batch N]
#
# 1. The floor: a tiny static stand-in for Java started by the launcher and by spawn_wait, the
#    smallest static program that starts a child and waits for it (posix_spawn, waitpid).
#    Also the launcher's peak resident memory and the size of its binary.
# 2. Time to the first window of the demo application under Xvfb, started by java directly, by
#    the launcher, by a /bin/sh script that execs java, and by the app-image that the JDK's
#    jpackage makes of the same demo.
#
# hyperfine times the runs. It runs every start of one command before the next command, so that
# a change of load during a run hits one command only; the rounds are therefore split into short
# alternating batches (--batch rounds each, the command order reversed from batch to batch).
# bench/report.py prints the table, checks the targets (--check: exit 1 on a miss) and writes
# the chart, bench/first-window.svg, with gnuplot.
#
# Builds in build-bench/ (BENCH_BUILD_DIR); installs what is missing with apt-get as root.
set -euo pipefail

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=../examples/lib.sh
source "$REPO/examples/lib.sh"
# shellcheck source=lib.sh
source "$REPO/bench/lib.sh"

BUILD=${BENCH_BUILD_DIR:-$REPO/build-bench}
CHART="$REPO/bench/first-window.svg"
FLOOR_ROUNDS=2000
WINDOW_ROUNDS=60
BATCH=""
CHECK=""
WINDOW=yes

usage() { die "usage: $0 [--check] [--no-window] [--floor-rounds N] [--window-rounds N] [--batch N]"; }

parse_args() {
  while (($#)); do
    case $1 in
      --check) CHECK=--check ;;
      --no-window) WINDOW=no ;;
      --floor-rounds) FLOOR_ROUNDS=${2:?}; shift ;;
      --window-rounds) WINDOW_ROUNDS=${2:?}; shift ;;
      --batch) BATCH=${2:?}; shift ;;
      *) usage ;;
    esac
    shift
  done
}

build() {
  cmake -S "$REPO" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$BUILD" --target launcher startup_stub spawn_wait -j 2 >/dev/null
}

# launcher_args APP_DIR: the arguments the launcher in APP_DIR gives Java (one a line), read by
# a recording stand-in, so that java direct and the floor get exactly what the launcher passes.
launcher_args() {
  local app=$1 home="$WORK/recorder"
  mkdir -p "$home/bin"
  printf '#!/bin/sh\nprintf "%%s\\n" "$@" >"%s"\n' "$WORK/args" >"$home/bin/java"
  chmod +x "$home/bin/java"
  cp "$app/init.ini" "$WORK/init.ini.saved"
  write_init_ini "$app" "$home"
  (cd "$app" && ./launcher) || die "the launcher did not run the recording stand-in"
  mv "$WORK/init.ini.saved" "$app/init.ini"
  cat "$WORK/args"
}

measure_floor() {
  local dir="$WORK/floor" args
  mkdir -p "$dir/java/bin"
  cp "$BUILD/bench/startup_stub" "$dir/java/bin/java"
  cp "$BUILD/launcher" "$dir/launcher"
  write_init_ini "$dir" "$dir/java"
  mapfile -t args < <(launcher_args "$dir")
  (cd "$dir" && BENCH_STUB_PARENT_HWM_FILE="$WORK/hwm" ./launcher) || die "no peak memory reading"
  log "the floor: launcher and spawn_wait starting a static stand-in, $FLOOR_ROUNDS rounds"
  (cd "$dir" && time_commands floor "$FLOOR_ROUNDS" 50 \
    floor "$BUILD/bench/spawn_wait $dir/java/bin/java ${args[*]}" \
    launcher ./launcher)
}

# make_app_image APP_DIR: the demo packed by jpackage, as $WORK/image/demo/bin/demo, on the
# same JavaFX SDK as the launcher's.
make_app_image() {
  local app=$1 jar="$WORK/jar"
  mkdir -p "$jar"
  "$DEMO_JAVA_HOME/bin/jar" --create --file "$jar/demo.jar" -C "$app" demo
  "$DEMO_JAVA_HOME/bin/jpackage" --type app-image --dest "$WORK/image" --name demo \
    --input "$jar" --main-jar demo.jar --main-class "$DEMO_MAIN_CLASS" \
    --java-options "--module-path=$DEMO_FX_SDK/lib" --java-options "--add-modules=$FX_MODULES"
}

measure_window() {
  local app="$WORK/app" args java="$DEMO_JAVA_HOME/bin/java" label
  compile_demo "$WORK/classes"
  make_app_dir "$BUILD/launcher" "$WORK/classes" "$app"
  mapfile -t args < <(launcher_args "$app")
  FX_MODULES=$(printf '%s\n' "${args[@]}" | sed -n '/^--add-modules$/{n;p;}')
  printf '#!/bin/sh\nexec %s "$@"\n' "$java ${args[*]}" >"$app/start.sh"
  chmod +x "$app/start.sh"
  log "packing the demo with jpackage"
  make_app_image "$app"
  start_xvfb
  local commands=(
    "java direct" "$java ${args[*]}"
    launcher ./launcher
    "sh script" "/bin/sh ./start.sh"
    "jpackage app-image" "$WORK/image/demo/bin/demo")
  for ((label = 1; label < ${#commands[@]}; label += 2)); do
    # shellcheck disable=SC2086  # hyperfine splits its commands the same way
    expect_first_frame "$app" ${commands[label]}
  done
  log "time to the first window: 4 ways, $WINDOW_ROUNDS rounds each"
  (cd "$app" && DEMO_EXIT_ON_FIRST_FRAME=1 time_commands window "$WINDOW_ROUNDS" 4 "${commands[@]}")
  stop_xvfb
}

# launcher_commit: the commit the launcher was built from, "-dirty" when its sources differ.
launcher_commit() {
  local commit
  commit=$(git -C "$REPO" rev-parse --short HEAD 2>/dev/null) || { echo unknown; return; }
  git -C "$REPO" diff --quiet HEAD -- src CMakeLists.txt || commit+=-dirty
  echo "$commit"
}

cleanup() {
  stop_xvfb
  rm -rf "$WORK"
}

main() {
  parse_args "$@"
  local packages=(cmake make g++ hyperfine gnuplot-nox python3)
  [[ $WINDOW == no ]] || packages+=("${DEMO_RUNTIME_PACKAGES[@]}")
  ensure_packages "${packages[@]}"
  build
  WORK=$(mktemp -d)
  trap cleanup EXIT
  trap 'exit 130' INT TERM
  measure_floor
  [[ $WINDOW == no ]] || measure_window
  python3 "$REPO/bench/report.py" $CHECK --work "$WORK" --launcher "$BUILD/launcher" \
    --commit "$(launcher_commit)" \
    --floor-rounds "$FLOOR_ROUNDS" --window-rounds "$WINDOW_ROUNDS" --chart "$CHART"
}

main "$@"
