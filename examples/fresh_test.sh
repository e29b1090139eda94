#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The demo's Debian package on fresh, minimal Debian systems, as a new user meets it: each
# system is made by mmdebstrap from the Debian mirror that this machine's apt sources name, and
# the package is installed with apt-get in a chroot of it.
#
#   fresh_test.sh package KIND WORKDIR LAUNCHER [FOREIGN_ARCH...]
#       builds the demo package of that KIND into WORKDIR/KIND/: version 1.0.0 (and 1.0.1 where
#       the kind is upgraded) for LAUNCHER's architecture, 1.0.0 for each FOREIGN_ARCH (arm64: with the aarch64
#       launcher, cross-built here)
#   fresh_test.sh system KIND WORKDIR RELEASE [FOREIGN_ARCH...]
#       on a fresh Debian RELEASE (12, 13): the package of KIND installs with its dependencies
#       from the distribution (system-java: its postinst makes the class-data archive, which the
#       start uses, made anew when the Java package is installed again and used after the
#       upgrade; a damaged one changes nothing in the output), its desktop entry draws the window and the window's WM_CLASS is
#       the entry's StartupWMClass, an administrator's init.ini survives the upgrade to 1.0.1
#       (system-java: the conffile is the same in every kind), purge leaves nothing; and the package of each FOREIGN_ARCH resolves (apt-get -s as on
#       a machine of that architecture)
#
# KIND is how the package finds Java; each kind is one branch of package_options,
# java_comes_from_apt and upgrade_checked: system-java (the distribution's Java and JavaFX, apt installs them),
# self-contained (its own runtime and JavaFX inside, apt installs no Java).
#
# Both cases need root (exit 77, skipped, otherwise); "system" is skipped too when no Debian
# mirror is named or reachable. Systems, downloaded packages and package lists are kept in
# $FRESH_SYSTEMS_CACHE (default /var/cache/jfxlauncher-fresh-systems) for the next run: fresh
# clones of the repository reuse them. The chroot lives in WORKDIR only while the case runs.
set -euo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# No Debian package has this name, and it differs from deb_e2e_test.sh's, so neither test
# meets the other's package.
PKG=jfxlauncher-fresh-demo
CACHE=${FRESH_SYSTEMS_CACHE:-/var/cache/jfxlauncher-fresh-systems}
# Debian releases move on (point releases): a system older than this is made again.
SYSTEM_MAX_AGE_DAYS=30
FIRST_VERSION=1.0.0
UPGRADE_VERSION=1.0.1
# Deadlines, in seconds. Downloading Java and JavaFX the first time is the longest wait.
LOCK_DEADLINE_S=600
MAKE_SYSTEM_DEADLINE_S=600
MIRROR_DEADLINE_S=30
APT_UPDATE_DEADLINE_S=300
APT_INSTALL_DEADLINE_S=600
APT_DEADLINE_S=300
START_DEADLINE_S=90
EXIT_DEADLINE_S=30
X_QUERY_DEADLINE_S=10
SWEEP_DEADLINE_S=10
# Java and JavaFX as the distribution packages them.
JAVA_PACKAGES='^(default-j(re|dk)(-headless)?|openjdk-[0-9]+-j(re|dk)(-headless)?|openjfx|libopenjfx-(java|jni))(:[a-z0-9]+)?$'

SYSTEM_ROOT=""
MOUNTS=()
LAUNCHED_PID=""
BACKGROUND_PID=""
SYSTEM_BEING_MADE=""

# step WHAT: logs the time since the start, to show where a slow run spends it.
step() {
  log "== $CASE at $SECONDS s: $*"
}

# in_background COMMAND...: runs COMMAND and waits for it. The shell runs a trap only once its
# command has ended, but interrupts `wait` for it: so an interrupted test cleans up at once.
in_background() {
  "$@" &
  BACKGROUND_PID=$!
  wait "$BACKGROUND_PID"
}

# package_options KIND: the options of package-demo.sh beyond launcher, name, version, output.
package_options() {
  case $1 in
    system-java) ;;
    self-contained) echo --self-contained ;;
    *) die "unknown kind of package: $1" ;;
  esac
}

# java_comes_from_apt KIND: whether apt installs the distribution's Java with the package.
java_comes_from_apt() {
  case $1 in
    system-java) return 0 ;;
    self-contained) return 1 ;;
    *) die "unknown kind of package: $1" ;;
  esac
}

# upgrade_checked KIND: whether the kind is also upgraded with an administrator's edit kept; the
# settings are the same conffile in every kind, so one kind proves it.
upgrade_checked() {
  case $1 in
    system-java) return 0 ;;
    self-contained) return 1 ;;
    *) die "unknown kind of package: $1" ;;
  esac
}

codename_of() {
  case $1 in
    12) echo bookworm ;;
    13) echo trixie ;;
    *) die "unknown Debian release: $1 (known: 12, 13)" ;;
  esac
}

deb_path() {
  printf '%s/%s/%s_%s_%s.deb\n' "$WORK" "$KIND" "$PKG" "$2" "$1"
}

# ---------------------------------------------------------------- the packages

# build_package LAUNCHER VERSION: the demo package of $KIND, at the path deb_path names.
build_package() {
  local launcher=$1 version=$2 deb out="$WORK/$KIND/package-demo.out"
  local -a options
  read -r -a options <<<"$(package_options "$KIND")"
  "$REPO/scripts/package-demo.sh" --launcher "$launcher" --name "$PKG" --version "$version" \
    "${options[@]}" --output "$WORK/$KIND" >"$out" || return 1
  deb=$(tail -n 1 "$out")
  [[ "$deb" == "$(deb_path "$(dpkg-deb -f "$deb" Architecture)" "$version")" ]] ||
    { log "package-demo.sh names an unexpected package file: $deb"; return 1; }
}

# cross_built_launcher ARCH: builds the launcher for ARCH packages; prints its path.
cross_built_launcher() {
  local tree="$WORK/$1-launcher"
  [[ "$1" == arm64 ]] || die "no cross build of the launcher for $1"
  cmake --toolchain "$REPO/cmake/aarch64-linux-gnu.cmake" -S "$REPO" -B "$tree" \
    -DCMAKE_BUILD_TYPE=Release >&2
  cmake --build "$tree" --target launcher --parallel "$(nproc)" >&2
  printf '%s\n' "$tree/launcher"
}

case_package() {
  local launcher=$1 arch
  shift
  ((EUID == 0)) || skip "the fresh systems need root (this test runs as root on CI's throw-away machine)"
  require_packages mmdebstrap cmake make g++-aarch64-linux-gnu "${DEMO_RUNTIME_PACKAGES[@]}" binutils
  packed_for_content_checks
  rm -rf --one-file-system "${WORK:?}/${KIND:?}"
  mkdir -p "$WORK/$KIND"
  build_package "$launcher" "$FIRST_VERSION" || fail "the $KIND package $FIRST_VERSION could not be built"
  if upgrade_checked "$KIND"; then
    build_package "$launcher" "$UPGRADE_VERSION" || fail "the $KIND package $UPGRADE_VERSION could not be built"
  fi
  # Only the systems that check a foreign package need it: they fail without it, the others run.
  for arch in "$@"; do
    build_package "$(cross_built_launcher "$arch")" "$FIRST_VERSION" ||
      log "the $arch $KIND package could not be built (above); the systems that check it will fail"
  done
}

# ---------------------------------------------------------------- the mirror and the systems

# debian_mirror: the URI that serves this machine's own Debian release (so the main archive,
# not the security or updates suites, nor another vendor's repository).
debian_mirror() {
  local codename
  codename=$(. /etc/os-release && printf '%s' "${VERSION_CODENAME:-}")
  [[ -n "$codename" ]] || return 1
  mirror_of_suite "$codename"
}

# mirror_reachable URL: apt's own downloader (this machine's proxies and all) fetches URL.
mirror_reachable() {
  local probe status=0
  probe=$(mktemp)
  timeout "$MIRROR_DEADLINE_S" /usr/lib/apt/apt-helper download-file "$1" "$probe" >/dev/null 2>&1 || status=1
  rm -f "$probe"
  return "$status"
}

# make_system TARBALL: a minimal system (Essential packages and apt) of $CODENAME.
make_system() {
  local tarball=$1 part="$1.part"
  local -a include=()
  [[ "$MIRROR" != https:* ]] || include=(--include=ca-certificates)
  log "making a fresh Debian $RELEASE ($CODENAME) system: $tarball"
  SYSTEM_BEING_MADE=$part
  rm -f "$part"
  in_background timeout --kill-after=10 "$MAKE_SYSTEM_DEADLINE_S" mmdebstrap --variant=apt --format=tar \
    "${include[@]}" "$CODENAME" "$part" "deb $MIRROR $CODENAME main" >&2 ||
    { rm -f "$part"; die "mmdebstrap could not make the Debian $RELEASE system"; }
  mv "$part" "$tarball"
  SYSTEM_BEING_MADE=""
}

# cached_system: the tarball of the system, made when missing or old.
cached_system() {
  local tarball="$CACHE/debian-$RELEASE.tar"
  if [[ -z "$(find "$tarball" -mtime -"$SYSTEM_MAX_AGE_DAYS" 2>/dev/null)" ]]; then
    make_system "$tarball"
  fi
  printf '%s\n' "$tarball"
}

# Serialises the runs of one release on this machine (other clones, other builds): they share
# the cached packages and package lists.
lock_release_cache() {
  mkdir -p "$CACHE/debian-$RELEASE/archives/partial" "$CACHE/debian-$RELEASE/lists/partial"
  exec {RELEASE_LOCK_FD}>"$CACHE/debian-$RELEASE.lock"
  flock -w "$LOCK_DEADLINE_S" "$RELEASE_LOCK_FD" ||
    die "another run has held the Debian $RELEASE cache for $LOCK_DEADLINE_S s: $CACHE"
}

# mount_in_system PATH MOUNT-ARGUMENTS...: mounts at PATH inside the system; unmounted at exit.
mount_in_system() {
  local target="$SYSTEM_ROOT$1"
  shift
  mkdir -p "$target"
  mount "$@" "$target"
  MOUNTS+=("$target")
}

# mounts_in_system: mount points inside the system, deepest last.
mounts_in_system() {
  awk -v root="$SYSTEM_ROOT" '$5 == root || index($5, root "/") == 1 { print $5 }' /proc/self/mountinfo
}

unmount_system() {
  local i target
  for ((i = ${#MOUNTS[@]} - 1; i >= 0; i--)); do
    target=${MOUNTS[i]}
    umount "$target" 2>/dev/null || umount --lazy "$target" || log "error: cannot unmount $target"
  done
  MOUNTS=()
  # Whatever a package's scripts may have mounted too.
  while read -r target; do
    umount --lazy "$target" || log "error: cannot unmount $target"
  done < <(mounts_in_system | sort -r)
}

processes_in_system() {
  local proc root
  for proc in /proc/[0-9]*; do
    root=$(readlink "$proc/root" 2>/dev/null) || continue
    [[ "$root" != "$SYSTEM_ROOT" && "$root" != "$SYSTEM_ROOT"/* ]] || printf '%s\n' "${proc#/proc/}"
  done
}

# end_processes_in_system: kills whatever still runs in the chroot (daemons started by a
# package's scripts, a demo that did not end).
end_processes_in_system() {
  local deadline=$((SECONDS + SWEEP_DEADLINE_S)) pids
  while pids=$(processes_in_system) && [[ -n "$pids" ]]; do
    ((SECONDS < deadline)) || { log "error: processes still run in the system: $pids"; return 1; }
    log "ending processes left in the system: $(tr '\n' ' ' <<<"$pids")"
    # shellcheck disable=SC2086  # one word a process id
    kill -KILL $pids 2>/dev/null || true
    sleep 0.2
  done
}

# remove_system_folder: only once nothing is mounted in it, so that no file of this machine
# (its /dev, the cache) can go with it.
remove_system_folder() {
  [[ -n "$SYSTEM_ROOT" && -d "$SYSTEM_ROOT" ]] || return 0
  if [[ -n "$(mounts_in_system)" ]]; then
    log "error: left $SYSTEM_ROOT in place: still mounted: $(mounts_in_system | tr '\n' ' ')"
    return 1
  fi
  rm -rf --one-file-system "$SYSTEM_ROOT"
}

cleanup() {
  local pid
  for pid in "$LAUNCHED_PID" "$BACKGROUND_PID"; do
    if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null; then
      wait_for_exit_within 0 "$pid" || true
    fi
  done
  [[ -z "$SYSTEM_BEING_MADE" ]] || rm -f "$SYSTEM_BEING_MADE"
  if [[ -n "$SYSTEM_ROOT" ]]; then
    end_processes_in_system || true
    unmount_system
    remove_system_folder || true
  fi
  stop_xvfb
}

# enter_system TARBALL: unpacks the system into WORKDIR and mounts what its programs need.
enter_system() {
  SYSTEM_ROOT="$WORK/debian-$RELEASE-root"
  [[ -z "$(mounts_in_system)" ]] || die "$SYSTEM_ROOT is still mounted from an earlier run"
  rm -rf --one-file-system "$SYSTEM_ROOT"
  mkdir -p "$SYSTEM_ROOT"
  tar -xf "$1" -C "$SYSTEM_ROOT" --numeric-owner
  # The mirror as this machine's sources name it today, whatever it was when the system was made.
  printf 'deb %s %s main\n' "$MIRROR" "$CODENAME" >"$SYSTEM_ROOT/etc/apt/sources.list"
  cp -L /etc/resolv.conf "$SYSTEM_ROOT/etc/resolv.conf"
  # As in Debian's build chroots: no package's service starts, and dpkg does not wait for the
  # disk after each file of a system that is thrown away.
  printf '#!/bin/sh\nexit 101\n' >"$SYSTEM_ROOT/usr/sbin/policy-rc.d"
  chmod 0755 "$SYSTEM_ROOT/usr/sbin/policy-rc.d"
  printf 'force-unsafe-io\n' >"$SYSTEM_ROOT/etc/dpkg/dpkg.cfg.d/unsafe-io"
  mount_in_system /proc -t proc proc
  mount_in_system /dev --bind /dev
  mount_in_system /dev/pts --bind /dev/pts
  mount_in_system /var/cache/apt/archives --bind "$CACHE/debian-$RELEASE/archives"
  mount_in_system /var/lib/apt/lists --bind "$CACHE/debian-$RELEASE/lists"
}

# in_system SECONDS COMMAND...: runs COMMAND in the system with a clean environment, ended
# after SECONDS.
in_system() {
  local seconds=$1
  shift
  in_background timeout --kill-after=10 "$seconds" chroot "$SYSTEM_ROOT" /usr/bin/env -i HOME=/root LANG=C.UTF-8 \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"
}

# apt_in_system SECONDS ARGUMENTS...: apt-get as an administrator types it. Its standard input
# is empty: a question (a changed conffile) fails instead of waiting.
apt_in_system() {
  local seconds=$1
  shift
  in_system "$seconds" apt-get -q -y "$@" </dev/null >&2
}

# copy_into_system DEB: copies the package where apt's unprivileged downloader can read it;
# prints its path inside the system.
copy_into_system() {
  [[ -f "$1" ]] || die "no package $1: run the \"package\" case first"
  install -m 0644 "$1" "$SYSTEM_ROOT/tmp/"
  printf '/tmp/%s\n' "$(basename "$1")"
}

# ---------------------------------------------------------------- the checks

installed_java_packages() {
  in_system 60 dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package}\n' |
    awk '$1 == "ii" { print $2 }' | grep -E "$JAVA_PACKAGES" || true
}

package_status() {
  in_system 60 dpkg-query -W -f='${db:Status-Abbrev}${Version}' "$PKG" 2>/dev/null || true
}

# Guards the test itself: a system that has Java already could not show where Java comes from.
require_no_java() {
  local java
  java=$(installed_java_packages)
  [[ -z "$java" && ! -e "$SYSTEM_ROOT/usr/lib/jvm" ]] ||
    die "the fresh system has Java already: ${java:-/usr/lib/jvm} (remove $CACHE/debian-$RELEASE.tar)"
}

# check_foreign_package ARCH: apt, as on an ARCH machine with nothing installed yet, resolves
# the ARCH package's dependencies from the release. dpkg's foreign architectures cannot stand
# in: an arm64 openjfx beside amd64 needs an arm64 libopenjfx-java, which Debian packages as
# Architecture: all without Multi-Arch: foreign, so it never resolves that way. The package
# lists of ARCH are kept apart from the system's own.
check_foreign_package() {
  local arch=$1 deb out lists="/var/lib/apt/lists-$1"
  out="$WORK/debian-$RELEASE-$arch.out"
  deb=$(deb_path "$arch" "$FIRST_VERSION")
  [[ -f "$deb" ]] || { fail "no $arch package: the \"package\" case could not build $deb (see its output)"; return; }
  deb=$(copy_into_system "$deb")
  mkdir -p "$CACHE/debian-$RELEASE/lists-$arch/partial"
  mount_in_system "$lists" --bind "$CACHE/debian-$RELEASE/lists-$arch"
  : >"$SYSTEM_ROOT/tmp/nothing-installed"
  local -a as_arch=(-o APT::Architecture="$arch" -o APT::Architectures="$arch"
    -o Dir::State::Lists="$lists" -o Dir::State::status=/tmp/nothing-installed
    -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=)
  apt_in_system "$APT_UPDATE_DEADLINE_S" "${as_arch[@]}" update || { fail "apt-get update for $arch failed"; return; }
  if ! in_system "$APT_DEADLINE_S" apt-get -s "${as_arch[@]}" install "$deb" </dev/null >"$out" 2>&1 ||
    ! grep -q "^Inst $PKG " "$out"; then
    fail "apt-get -s install of the $arch package does not resolve on Debian $RELEASE: $(tail -n 15 "$out")"
  fi
}

# install_package DEB SECONDS: apt-get install ./DEB; fails when the package is not installed
# at DEB's version then.
install_package() {
  local deb version
  deb=$(copy_into_system "$1") || { fail "no package to install"; return 1; }
  version=$(dpkg-deb -f "$1" Version)
  apt_in_system "$2" install "$deb" || { fail "apt-get install $deb failed on Debian $RELEASE"; return 1; }
  [[ "$(package_status)" == "ii $version" ]] || { fail "$PKG $version is not installed: $(package_status)"; return 1; }
}

check_java_source() {
  local java
  java=$(installed_java_packages)
  if java_comes_from_apt "$KIND"; then
    [[ -n "$java" ]] || fail "apt installed no Java or JavaFX package of the distribution"
  else
    [[ -z "$java" ]] || fail "apt installed Java or JavaFX packages: $java"
  fi
  log "Java and JavaFX packages now installed: $(tr '\n' ' ' <<<"${java:-none}")"
}

# desktop_entry_key KEY: the value of KEY in the [Desktop Entry] group of the installed entry.
desktop_entry_key() {
  awk -v key="$1" '/^\[/ { in_entry = ($0 == "[Desktop Entry]"); next }
    in_entry && index($0, key "=") == 1 { print substr($0, length(key) + 2); exit }' \
    "$SYSTEM_ROOT/usr/share/applications/$PKG.desktop"
}

check_window_class() {
  local wm_class classes class
  wm_class=$(desktop_entry_key StartupWMClass)
  classes=$(window_classes)
  log "window classes: ${classes:-none}; StartupWMClass=$wm_class"
  [[ -n "$classes" ]] || { fail "no window on the screen has a WM_CLASS"; return; }
  [[ -n "$wm_class" ]] || { fail "the desktop entry has no StartupWMClass"; return; }
  while read -r class; do
    # The class is the second string; shells match StartupWMClass against it.
    class=${class#*\", \"}
    expect_equal "WM_CLASS of the window" "${class%\"}" "$wm_class"
  done <<<"$classes"
}

# desktop_run_folder: where the run from the desktop entry leaves its output and screenshot.
desktop_run_folder() {
  printf '%s\n' "$WORK/debian-$RELEASE-$KIND-desktop"
}

# start_desktop_entry RUN DIR HOME [UID:GID USER]: the entry's Exec as a desktop session starts
# it: run in its Path (else DIR) in the fresh system, as root or as the user given; the X server
# and the screenshot tools are this machine's, the system sees the X socket. Its output goes to
# RUN. Returns 1 when the entry has no Exec. ENTRY_JAVA_OPTIONS, when set, is the session's
# JDK_JAVA_OPTIONS.
start_desktop_entry() {
  local run=$1 default_dir=$2 home=$3 exec_line dir
  local -a command as_user=() user_env=()
  if (($# == 5)); then
    as_user=(--userspec="$4")
    user_env=(USER="$5")
  fi
  [[ -z "${ENTRY_JAVA_OPTIONS:-}" ]] || user_env+=(JDK_JAVA_OPTIONS="$ENTRY_JAVA_OPTIONS")
  rm -rf --one-file-system "$run" && mkdir -p "$run"
  exec_line=$(desktop_entry_key Exec)
  dir=$(desktop_entry_key Path)
  log "desktop entry: Exec=$exec_line Path=$dir"
  read -r -a command <<<"${exec_line//%[a-zA-Z]/}"
  ((${#command[@]} > 0)) || { fail "the desktop entry has no Exec"; return 1; }
  start_xvfb
  mountpoint -q "$SYSTEM_ROOT/tmp/.X11-unix" || mount_in_system /tmp/.X11-unix --bind /tmp/.X11-unix
  launch_in_background / /dev/null "$run/stdout" "$run/stderr" \
    timeout --kill-after=10 $((START_DEADLINE_S + EXIT_DEADLINE_S + 60)) \
    chroot "${as_user[@]}" "$SYSTEM_ROOT" \
    /usr/bin/env -i HOME="$home" "${user_env[@]}" LANG=C.UTF-8 PATH=/usr/local/bin:/usr/bin:/bin \
    DISPLAY="$DISPLAY" /bin/sh -c 'cd "$1" && shift && exec "$@"' sh "${dir:-$default_dir}" "${command[@]}"
}

# expect_window_then_end RUN [CHECK...]: the application started into RUN shows its window (found
# by $DEMO_HEADER_COLOUR once it prints "demo shown:"), drawn and of the entry's class, and then
# passes CHECK; SIGTERM ends it, and the X server stops.
expect_window_then_end() {
  local run=$1
  shift
  if wait_for_shown_within "$START_DEADLINE_S" "$LAUNCHED_PID" "$run/stdout"; then
    capture_window "$run/window.png" ||
      fail "screenshot shows no window of $PKG: $(describe_screenshot "$run/window.png")"
    log "screenshot $(describe_screenshot "$run/window.png")"
    check_window_class
    (($# == 0)) || "$@"
  else
    fail "$PKG ended or took more than $START_DEADLINE_S s without showing its window"
    log "----- stdout"; cat "$run/stdout" >&2
    log "----- stderr"; cat "$run/stderr" >&2
  fi
  kill -TERM "$LAUNCHED_PID" 2>/dev/null || true
  wait_for_exit_within "$EXIT_DEADLINE_S" "$LAUNCHED_PID" || fail "$PKG did not end on SIGTERM"
  LAUNCHED_PID=""
  stop_xvfb
}

# check_output_without_archive RUN PATTERN DIR HOME [UID:GID USER]: started from its desktop
# entry again (as start_desktop_entry takes DIR and what follows), with Java told to use no
# class-data archive, the application draws its window and prints the lines matching PATTERN
# that it printed into RUN with its archive: an archive changes nothing an application does.
check_output_without_archive() {
  local run=$1 pattern=$2 with without
  shift 2
  with=$(grep -E "$pattern" "$run/stdout" | sort) || true
  [[ -n "$with" ]] || { fail "$PKG printed no line that matches $pattern"; return; }
  ENTRY_JAVA_OPTIONS=-Xshare:off start_desktop_entry "$run-unshared" "$@" || return 0
  expect_window_then_end "$run-unshared"
  without=$(grep -E "$pattern" "$run-unshared/stdout" | sort) || true
  expect_equal "what $PKG printed with its class-data archive, against without one" "$with" "$without"
}

# As a desktop session starts it, as root.
check_desktop_entry_draws_window() {
  local run
  run=$(desktop_run_folder)
  start_desktop_entry "$run" / /root || return 0
  expect_window_then_end "$run"
}

# check_admin_edit_survives_upgrade NEXT_DEB: an administrator points the package at the Java
# it runs on today (and notes why, on a line the launcher never reads); apt-get install of the
# next version, run without any --force-conf option and with no one to answer a question, keeps
# the edit.
check_admin_edit_survives_upgrade() {
  local conf="/etc/$PKG/init.ini" java edited
  [[ -f "$SYSTEM_ROOT$conf" ]] || { fail "the package has no $conf"; return; }
  java=$(in_system 60 readlink -f "$(head -n 1 "$SYSTEM_ROOT$conf")")
  edited=$(printf '%s\n' "$java"; sed -n '2,3p' "$SYSTEM_ROOT$conf"; printf 'pinned by the administrator\n')
  printf '%s\n' "$edited" >"$SYSTEM_ROOT$conf"
  install_package "$1" "$APT_DEADLINE_S" || return 0
  expect_equal "$conf after the upgrade" "$(cat "$SYSTEM_ROOT$conf")" "$edited"
  expect_equal "/opt/$PKG/init.ini, which the launcher reads" \
    "$(in_system 60 cat "/opt/$PKG/init.ini")" "$edited"
}

check_purge_leaves_nothing() {
  local files=() path
  while read -r path; do
    [[ -d "$SYSTEM_ROOT$path" && ! -L "$SYSTEM_ROOT$path" ]] || files+=("$path")
  done < <(in_system 60 dpkg -L "$PKG")
  apt_in_system "$APT_DEADLINE_S" purge "$PKG" || fail "apt-get purge $PKG failed"
  for path in "${files[@]}" "/opt/$PKG" "/etc/$PKG" "/usr/bin/$PKG" "/usr/share/applications/$PKG.desktop" \
    "/var/cache/$PKG"; do
    [[ ! -e "$SYSTEM_ROOT$path" && ! -L "$SYSTEM_ROOT$path" ]] || fail "left behind by purge: $path"
  done
  [[ -z "$(package_status)" ]] || fail "dpkg still knows $PKG after purge: $(package_status)"
  # base-files made /opt, and no package owns it: it is the system's.
  [[ -d "$SYSTEM_ROOT/opt" ]] || fail "purge removed the system's own /opt"
}

# loads_javafx_from_archive: the command on PATH, started without a display, loads JavaFX's
# Application class from the package's class-data archive before JavaFX finds no display.
loads_javafx_from_archive() {
  local loaded
  # Read whole: grep -q ending at the first match would end the command by SIGPIPE.
  loaded=$(in_system "$START_DEADLINE_S" env JDK_JAVA_OPTIONS=-Xlog:class+load=info "/usr/bin/$PKG" 2>/dev/null </dev/null || true)
  grep -q '^\[.*javafx\.application\.Application source: shared objects file$' <<<"$loaded"
}

# check_system_archive: a package on the system's Java has a class-data archive that its
# postinst made of the Java and JavaFX that init.ini names, and its start uses it; when that
# Java is installed again (as an upgrade does), dpkg's file trigger makes it anew; a damaged
# one adds no line to what the application prints.
check_system_archive() {
  local archive="/var/cache/$PKG/classes.jsa" java_package before after clean damaged
  [[ -f "$SYSTEM_ROOT$archive" ]] || { fail "the postinst made no class-data archive $archive"; return; }
  loads_javafx_from_archive || fail "the start does not load JavaFX from the class-data archive"
  java_package=$(in_system 60 dpkg -S "$(in_system 60 readlink -f /usr/lib/jvm/default-java)/lib/server/libjvm.so" |
    cut -d: -f1)
  step "installing $java_package again"
  before=$(stat -c '%i %Y' "$SYSTEM_ROOT$archive")
  apt_in_system "$APT_DEADLINE_S" install --reinstall "$java_package" ||
    { fail "apt-get install --reinstall $java_package failed"; return; }
  after=$(stat -c '%i %Y' "$SYSTEM_ROOT$archive" 2>/dev/null) || { fail "the trigger left no class-data archive"; return; }
  [[ "$after" != "$before" ]] || fail "the class-data archive was not made anew when $java_package was installed again"
  loads_javafx_from_archive || fail "the start does not load JavaFX from the archive made anew"
  # Without a display JavaFX ends the application with the same report every time.
  clean=$(in_system "$START_DEADLINE_S" "/usr/bin/$PKG" 2>&1 </dev/null || true)
  cp "$SYSTEM_ROOT$archive" "$WORK/archive.jsa"
  head -c 100000 "$WORK/archive.jsa" >"$SYSTEM_ROOT$archive"
  damaged=$(in_system "$START_DEADLINE_S" "/usr/bin/$PKG" 2>&1 </dev/null || true)
  expect_equal "the output with a damaged class-data archive" "$damaged" "$clean"
  cp "$WORK/archive.jsa" "$SYSTEM_ROOT$archive" && rm -f "$WORK/archive.jsa"
}

# check_package_in_system DEB [NEXT_DEB]: the package $PKG of $KIND as a user meets it:
# apt-get install ./DEB brings the distribution's Java or none, as the kind says; its desktop
# entry draws the window; the administrator's edit survives the upgrade to NEXT_DEB, when
# given; purge leaves nothing. When DEB cannot be installed, nothing else is checked.
check_package_in_system() {
  step "installing $(basename "$1")"
  install_package "$1" "$APT_INSTALL_DEADLINE_S" || return 0
  check_java_source
  # A self-contained runtime's class-data archive is made by the postinst, and purge removes it.
  java_comes_from_apt "$KIND" || [[ -f "$SYSTEM_ROOT/opt/$PKG/runtime/lib/server/classes.jsa" ]] ||
    fail "the postinst made no class-data-sharing archive"
  if java_comes_from_apt "$KIND"; then
    step "its class-data archive"
    check_system_archive
  fi
  step "starting it from its desktop entry"
  check_desktop_entry_draws_window
  # What a test of its own checks of the package as it runs (realapp_fresh_test.sh).
  [[ -z "${CHECK_AFTER_START:-}" ]] || "$CHECK_AFTER_START"
  if (($# > 1)); then
    step "upgrading it"
    check_admin_edit_survives_upgrade "$2"
    # The archive is made of the Java the administrator's init.ini names.
    ! java_comes_from_apt "$KIND" || loads_javafx_from_archive ||
      fail "after the upgrade, the start does not load JavaFX from the class-data archive"
  fi
  step "purging it"
  check_purge_leaves_nothing
}

# enter_fresh_system: the fresh Debian $RELEASE, its package lists updated, without Java.
enter_fresh_system() {
  local tarball
  ((EUID == 0)) || skip "mmdebstrap and chroot need root (this test runs as root on CI's throw-away machine)"
  require_packages mmdebstrap xvfb x11-utils x11-apps imagemagick
  CODENAME=$(codename_of "$RELEASE")
  MIRROR=$(debian_mirror) || skip "this machine's apt sources name no Debian mirror"
  mirror_reachable "$MIRROR/dists/$CODENAME/InRelease" ||
    skip "the Debian mirror of this machine's apt sources does not answer within $MIRROR_DEADLINE_S s"
  NATIVE_ARCH=$(dpkg --print-architecture)
  lock_release_cache
  step "the Debian $RELEASE cache is ours"
  tarball=$(cached_system)
  enter_system "$tarball"
  apt_in_system "$APT_UPDATE_DEADLINE_S" update || die "apt-get update failed in the Debian $RELEASE system"
  require_no_java
}

case_system() {
  local arch next=()
  enter_fresh_system
  for arch in "${FOREIGN_ARCHES[@]}"; do
    step "resolving the $arch package"
    check_foreign_package "$arch"
  done
  if upgrade_checked "$KIND"; then next=("$(deb_path "$NATIVE_ARCH" "$UPGRADE_VERSION")"); fi
  check_package_in_system "$(deb_path "$NATIVE_ARCH" "$FIRST_VERSION")" "${next[@]}"
  step "done"
  # Packages no longer on the mirror leave the cache.
  apt_in_system "$APT_DEADLINE_S" autoclean || log "apt-get autoclean failed"
}

# enter_own_namespaces ARGUMENTS...: as root, runs this script ($0) again with ARGUMENTS as the
# first process of its own PID and mount namespaces. So the test takes every process it started,
# and so every mount of the chroot, with it even when it is killed outright (SIGKILL, which no
# trap sees); unshare asks it to clean up when unshare itself is ended.
enter_own_namespaces() {
  if [[ -z "${FRESH_TEST_NAMESPACES:-}" && $EUID -eq 0 ]]; then
    FRESH_TEST_NAMESPACES=1 exec unshare --pid --fork --kill-child=TERM --mount --mount-proc \
      --propagation private -- bash "$0" "$@"
  fi
}

main() {
  (($# >= 4)) || die "usage: $0 package KIND WORKDIR LAUNCHER [FOREIGN_ARCH...] | system KIND WORKDIR RELEASE [FOREIGN_ARCH...]"
  CASE=$1 KIND=$2
  package_options "$KIND" >/dev/null
  mkdir -p "$3"
  WORK=$(cd "$3" && pwd -P)
  case "$CASE" in
    package)
      case_package "$(realpath "$4")" "${@:5}"
      ;;
    system)
      enter_own_namespaces "$@"
      RELEASE=$4 FOREIGN_ARCHES=("${@:5}")
      CASE="debian-$RELEASE.$KIND"
      trap cleanup EXIT
      trap 'exit 130' INT TERM HUP
      case_system
      ;;
    *) die "unknown case: $CASE" ;;
  esac
  finish
}

# Sourced (by repo_fresh_test.sh, fresh_tools_test.sh, realapp_fresh_test.sh), it lends its
# functions and runs nothing.
[[ "${BASH_SOURCE[0]}" != "$0" ]] || main "$@"
