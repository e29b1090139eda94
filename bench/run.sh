#!/bin/sh
# Builds the launcher and the start-up benchmark (Release, in build-bench/ at
# the top of the source tree) and runs the benchmark.
#
#   ./bench/run.sh [startup_bench options]     e.g. --rounds 5000 --no-jvm --check
#
# Environment: BENCH_BUILD_DIR (build folder), JAVA_HOME_17 (Java home of the
# real JDK 17), JAVAFX_SDK (JavaFX SDK folder). The JDK and JavaFX are
# installed with apt-get when missing.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench}
java_home=${JAVA_HOME_17:-/usr/lib/jvm/java-17-openjdk-amd64}
fx_dir=${JAVAFX_SDK:-/usr/share/openjfx}

case " $* " in
  *" --no-jvm "*) need_java=no ;;
  *) need_java=yes ;;
esac

if [ "$need_java" = yes ] &&
   { [ ! -x "$java_home/bin/java" ] || [ ! -x "$java_home/bin/javac" ] || [ ! -f "$fx_dir/lib/javafx.base.jar" ]; }; then
  echo "run.sh: installing JDK 17 and JavaFX with apt-get" >&2
  sudo=
  if [ "$(id -u)" -ne 0 ]; then sudo=sudo; fi
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends \
    openjdk-17-jdk openjfx libopenjfx-java libopenjfx-jni
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target launcher startup_stub startup_bench -j "$(nproc)"

exec "$build/bench/startup_bench" \
  --launcher "$build/launcher" \
  --stub "$build/bench/startup_stub" \
  --java-home "$java_home" \
  --fx-dir "$fx_dir" \
  "$@"
