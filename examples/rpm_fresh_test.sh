#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The demo's self-contained RPM on a fresh, minimal Debian 13 system (made and cached as
# examples/fresh_test.sh makes them), installed with the rpm command into that system's root, as
# on a distribution whose libraries carry other package names than Fedora's or openSUSE's. rpm's
# own database there knows no Debian package, so the test proves the RPM's Requires itself:
#
#   rpm_fresh_test.sh package WORKDIR LAUNCHER
#       builds into WORKDIR/rpm/ the self-contained demo RPM 1.0.0 and its next version 1.0.1
#       (another title, another main class that launches the same Application, so another
#       init.ini), each once; rpmlint checks them
#   rpm_fresh_test.sh aarch64 WORKDIR
#       builds the aarch64 RPM 1.0.0 (the aarch64 launcher, a runtime of Debian's arm64 JDK and
#       JavaFX) and checks it as it stands: its architecture, its ELF files' machine, its
#       Requires (sonames only, none of its own libraries), rpmlint; then its launcher, read from
#       the RPM, starts its runtime under qemu-aarch64-static with Debian 13's arm64 libraries
#       (scripts/check-demo-arm64.sh), as far as emulation goes without a desktop
#   rpm_fresh_test.sh system WORKDIR RELEASE
#       on the fresh Debian RELEASE (13): apt installs the Debian packages that hold the
#       libraries the RPM requires (each soname's package as this machine's dpkg names it), and
#       every soname, with its symbol versions, is found in the system before
#       `rpm --root ROOT -i --nodeps` installs the RPM; its %post made the class-data archive;
#       started as an ordinary user from its desktop entry's Exec under Xvfb, its window is
#       drawn and its WM_CLASS is the entry's StartupWMClass, and started again with Java
#       told to use no class-data archive it prints the same; an administrator's edit of
#       /etc/NAME/init.ini survives `rpm -U` to 1.0.1, which writes init.ini.rpmnew beside it,
#       keeps the archive and starts; `rpm -V` reports the edited file alone; `rpm -e` leaves
#       nothing of the package but the edited settings, saved as init.ini.rpmsave, and the
#       init.ini.rpmnew no package owns (RPM keeps both by design)
#
# Each case needs root (exit 77, skipped, otherwise): "package" and "aarch64" as the fresh
# systems' other package cases do; "system" is skipped too when no Debian mirror is named or
# reachable.
set -euo pipefail

# shellcheck source=fresh_test.sh
source "$(dirname "${BASH_SOURCE[0]}")/fresh_test.sh"

# No package of any distribution has this name, and the other tests' packages have others.
PKG=jfxlauncher-rpm-demo
# The next version's main class: it launches the demo's Application, so the window and its
# class stay, while line 3 of init.ini changes.
NEXT_MAIN_CLASS=demo.Start
RPM_DEADLINE_S=300
RPMBUILD_DEADLINE_S=600
# The aarch64 RPM's Java and JavaFX are downloaded from the mirror the first time.
AARCH64_DEADLINE_S=900
# What rpm keeps its database in, in the system: where RPM distributions keep it (Debian's rpm
# would take ~/.rpmdb).
RPM_DB=/var/lib/rpm
# The bundled runtime's class-data archive, which %post makes and an erase removes.
ARCHIVE=/opt/$PKG/runtime/lib/server/classes.jsa

rpm_path_file() {
  printf '%s/rpm/%s.rpm-path\n' "$WORK" "$1"
}

# built_rpm WHICH: the RPM the "package" case built (first, next, aarch64).
built_rpm() {
  local rpm
  rpm=$(cat "$(rpm_path_file "$1")" 2>/dev/null) || rpm=""
  [[ -f "$rpm" ]] || die "no $1 RPM in $WORK/rpm: run the \"package\" case first"
  printf '%s\n' "$rpm"
}

# ---------------------------------------------------------------- the RPMs

# make_rpm_within_deadline ARGS...: the RPM command of the build, $MAKE_RPM, with a deadline.
make_rpm_within_deadline() {
  [[ -x "${MAKE_RPM:-}" ]] || die "no make-javafx-rpm: MAKE_RPM names ${MAKE_RPM:-nothing}"
  timeout "$RPMBUILD_DEADLINE_S" "$MAKE_RPM" "$@"
}

# compile_next CLASSES: the demo's classes and the next version's main class.
compile_next() {
  local classes=$1 source="$WORK/rpm/next-src/demo/Start.java"
  compile_demo "$classes"
  mkdir -p "${source%/*}"
  cat >"$source" <<'EOF'
package demo;

/** Starts the demo: a main class that is no Application, as many applications have. */
public final class Start {
    private Start() {
    }

    public static void main(String[] args) {
        javafx.application.Application.launch(DemoApp.class, args);
    }
}
EOF
  "$DEMO_JAVA_HOME/bin/javac" --module-path "$DEMO_FX_SDK/lib" --add-modules javafx.controls \
    -Xlint:all -Werror -cp "$classes" -d "$classes" "$source"
}

# build_rpm WHICH OPTION...: an RPM of the demo, its path kept for the "system" case.
build_rpm() {
  local which=$1 out="$WORK/rpm/$1.out" rpm
  shift
  mkdir -p "$WORK/rpm/$which"
  # At xz's fastest level: what is checked is what the RPM holds and does, not its size.
  # The package's path is its one line on standard output; its steps go to standard error.
  if ! make_rpm_within_deadline --name "$PKG" "${DEMO_PACKAGE_OPTIONS[@]}" "$@" \
    --compression-level 1 --output "$WORK/rpm/$which" >"$out" 2>"$out.err"; then
    cat "$out.err" "$out" >&2
    fail "the $which RPM could not be built"
    return 1
  fi
  rpm=$(tail -n 1 "$out")
  [[ -f "$rpm" && "$rpm" == *.rpm ]] || { fail "make-javafx-rpm names no RPM: $rpm"; return 1; }
  printf '%s\n' "$rpm" >"$(rpm_path_file "$which")"
  check_rpmlint "$which" "$rpm"
}

# What rpmlint reports as errors of a self-contained package by its nature: a vendor's
# application in /opt, its launcher static, not signed until it is published; and of the Java
# runtime in it, as jlink links it: private libraries without versioned names or sonames (JNI
# libraries), found beside each other through $ORIGIN, mode 0644, with GNU hash sections only;
# rpmlint takes a package holding libraries for a library package.
RPMLINT_BUNDLED_ERRORS='^(no-signature|dir-or-file-in-opt|statically-linked-binary|non-versioned-file-in-library-package|shared-library-not-executable|missing-hash-section|binary-or-shlib-defines-rpath|invalid-soname)$'

# check_rpmlint WHICH RPM: rpmlint finds no error but those; the count of each report is logged.
check_rpmlint() {
  local report="$WORK/rpm/$1.rpmlint" other
  timeout 240 rpmlint "$2" >"$report" 2>&1 || true
  log "rpmlint on the $1 RPM: $(sed -n 's/^[^ ]*: \([EW]\): \([^ ]*\).*/\1:\2/p' "$report" | sort | uniq -c |
    awk '{ printf "%s%s x%s", sep, $2, $1; sep = ", " }')"
  other=$(sed -n 's/^[^ ]*: E: \([^ ]*\).*/\1/p' "$report" | sort -u | grep -Ev "$RPMLINT_BUNDLED_ERRORS" || true)
  [[ -z "$other" ]] || fail "rpmlint finds errors in the $1 RPM: $(paste -sd ' ' <<<"$other") (in $report)"
  grep -q ' packages and 0 specfiles checked' "$report" || fail "rpmlint did not check the $1 RPM: $(tail -n 5 "$report")"
}

# build_aarch64_rpm: the demo's aarch64 RPM, as scripts/package-demo-arm64.sh builds it: the
# aarch64 launcher, a runtime linked from Debian's arm64 JDK, Debian's arm64 JavaFX libraries.
# Its downloads and the launcher's build tree, its own (other tests cross-build the launcher at
# the same time), stay in WORK/rpm-aarch64 for the next run.
build_aarch64_rpm() {
  local out="$WORK/rpm/aarch64.out" launcher rpm
  launcher=$(WORK="$WORK/rpm-aarch64" cross_built_launcher arm64) ||
    { fail "the aarch64 launcher could not be built (above)"; return 1; }
  if ! timeout --kill-after=10 "$AARCH64_DEADLINE_S" "$REPO/scripts/package-demo-arm64.sh" --rpm \
    --launcher "$launcher" --output "$WORK/rpm-aarch64" --compression-level 1 >"$out" 2>"$out.err"; then
    tail -n 40 "$out.err" >&2
    fail "the aarch64 RPM could not be built (all of its output in $out and $out.err)"
    return 1
  fi
  rpm=$(tail -n 1 "$out")
  [[ -f "$rpm" && "$rpm" == *.aarch64.rpm ]] || { fail "package-demo-arm64.sh --rpm names no aarch64 RPM: $rpm"; return 1; }
  printf '%s\n' "$rpm" >"$(rpm_path_file aarch64)"
}

# check_aarch64_rpm: RPM's architecture aarch64; every ELF file it holds is an AArch64 one; it
# requires libraries by soname alone, the AArch64 dynamic linker's among them, no x86-64 one;
# rpmlint as on the others.
check_aarch64_rpm() {
  local rpm tree="$WORK/rpm/aarch64-files" requires file machine own
  rpm=$(built_rpm aarch64)
  expect_equal "the aarch64 RPM's architecture" "$(rpm -qp --qf '%{ARCH}' "$rpm")" aarch64
  requires=$(rpm -qp --requires "$rpm")
  grep -q '^ld-linux-aarch64\.so\.1' <<<"$requires" || fail "the aarch64 RPM does not require the AArch64 dynamic linker"
  ! grep -q 'x86-64\|x86_64' <<<"$requires" || fail "the aarch64 RPM requires x86-64 files: $(grep 'x86' <<<"$requires" | paste -sd ' ')"
  ! grep -Ev '^(rpmlib\(|rtld\(GNU_HASH\)$|/bin/sh$|config\(demo\) = |[^ (]+\.so[^ (]*\()' <<<"$requires" ||
    fail "the aarch64 RPM requires other than sonames (above)"
  rm -rf --one-file-system "$tree" && mkdir -p "$tree"
  rpm2archive -n - <"$rpm" | tar -x -C "$tree" || { fail "the aarch64 RPM does not unpack"; return; }
  while read -r file; do
    # Files that are no ELF ones have no machine (readelf fails on them).
    machine=$(LC_ALL=C readelf -h "$file" 2>/dev/null | sed -n 's/^ *Machine: *//p') || true
    [[ -z "$machine" || "$machine" == AArch64 ]] || fail "the aarch64 RPM holds a $machine file: ${file#"$tree"}"
  done < <(find "$tree" -type f)
  [[ -f "$tree/opt/demo/launcher" ]] || fail "the aarch64 RPM holds no /opt/demo/launcher"
  # Its own libraries are provided to no package (they serve it alone): a requirement of one
  # could never be met.
  own=$(comm -12 <(required_sonames "$rpm") <(find "$tree" -name '*.so*' -printf '%f\n' | sort -u) | paste -sd ' ')
  [[ -z "$own" ]] || fail "the aarch64 RPM requires libraries it holds itself, which it provides to none: $own"
  rm -rf --one-file-system "$tree"
  check_rpmlint aarch64 "$rpm"
}

# check_aarch64_rpm_runs: the launcher and the runtime of the aarch64 RPM, unpacked, start under
# qemu-user with the arm64 libraries the build fetched: no window (no X11 libraries there), the
# runtime's version and a probe class that lists JavaFX's modules and loads its libraries.
check_aarch64_rpm_runs() {
  local out="$WORK/rpm/aarch64-qemu.out"
  if ! timeout --kill-after=10 "$AARCH64_DEADLINE_S" "$REPO/scripts/check-demo-arm64.sh" \
    "$(built_rpm aarch64)" "$WORK/rpm-aarch64/target-libraries" >"$out" 2>&1; then
    tail -n 40 "$out" >&2
    fail "the aarch64 RPM's launcher and runtime did not run under qemu (all of its output in $out)"
    return
  fi
  grep -E '^(java.version|os.arch|javafx modules)=' "$out" >&2
}

case_package() {
  local launcher=$1 sdk="$WORK/rpm/javafx-sdk"
  ((EUID == 0)) || skip "the fresh systems need root (this test runs as root on CI's throw-away machine)"
  require_packages rpm rpmlint "${DEMO_RUNTIME_PACKAGES[@]}" binutils
  rm -rf --one-file-system "${WORK:?}/rpm/first" "${WORK:?}/rpm/next" "$sdk"
  mkdir -p "$WORK/rpm"
  compile_next "$WORK/rpm/classes"
  make_javafx_sdk "$sdk"
  build_rpm first --version "$FIRST_VERSION" --classes "$WORK/rpm/classes" --launcher "$launcher" \
    --bundle-java "$DEMO_JAVA_HOME" --bundle-javafx "$sdk" || true
  build_rpm next --version "$UPGRADE_VERSION" --classes "$WORK/rpm/classes" --launcher "$launcher" \
    --title "JavaFX launcher demo, next" --main-class "$NEXT_MAIN_CLASS" \
    --bundle-java "$DEMO_JAVA_HOME" --bundle-javafx "$sdk" || true
  finish
}

case_aarch64() {
  ((EUID == 0)) || skip "as the fresh systems' package cases, it runs as root (on CI's throw-away machine)"
  require_packages rpm rpmlint rpm2cpio qemu-user-static cmake make g++-aarch64-linux-gnu binutils-aarch64-linux-gnu openjdk-17-jdk openjfx libopenjfx-java binutils
  mkdir -p "$WORK/rpm"
  rm -f "$(rpm_path_file aarch64)"
  if build_aarch64_rpm; then
    check_aarch64_rpm
    check_aarch64_rpm_runs
  fi
  finish
}

# ---------------------------------------------------------------- the system's libraries

# required_sonames RPM: the libraries the RPM requires (libX11.so.6), once each.
required_sonames() {
  rpm -qp --requires "$1" | sed -n 's/^\([^ (]*\.so[^ (]*\)(.*$/\1/p' | sort -u
}

# host_package_of SONAME: the Debian package that holds SONAME on this machine.
host_package_of() {
  local owner
  owner=$(dpkg-query -S "/lib/x86_64-linux-gnu/$1" "/usr/lib/x86_64-linux-gnu/$1" \
    "/lib64/$1" 2>/dev/null | head -n 1) || true
  [[ -n $owner ]] || return 1
  owner=${owner%%:*}
  printf '%s\n' "${owner%%,*}"
}

# install_required_libraries RPM: apt installs, as a user would, the Debian packages that hold
# the libraries the RPM requires, by the names this machine's Debian gives them (apt takes a
# renamed one, libasound2t64 for libasound2, as the single package that provides the old name).
install_required_libraries() {
  local soname package packages=()
  while read -r soname; do
    # check_requires_met then fails naming the requirement.
    package=$(host_package_of "$soname") || { log "no package of this machine holds $soname"; continue; }
    packages+=("$package")
  done < <(required_sonames "$1")
  mapfile -t packages < <(printf '%s\n' "${packages[@]}" | sort -u)
  log "Debian packages of the required libraries: ${packages[*]}"
  apt_in_system "$APT_INSTALL_DEADLINE_S" install "${packages[@]}" ||
    fail "apt-get install of the required libraries' packages failed"
}

# system_library SONAME: the library's file in the system, where its dynamic linker looks.
system_library() {
  local dir
  for dir in /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu /usr/lib64 /lib64 /usr/lib /lib; do
    [[ ! -e "$SYSTEM_ROOT$dir/$1" ]] || { printf '%s\n' "$SYSTEM_ROOT$dir/$1"; return 0; }
  done
  return 1
}

# defines_version LIBRARY VERSION: the library defines the symbol version (GLIBC_2.34).
defines_version() {
  readelf -V --wide "$1" 2>/dev/null |
    awk -v version="$2" '/^Version definition section/ { in_defs = 1; next }
      /^Version (needs|symbols) section/ { in_defs = 0 }
      in_defs && $NF == version { found = 1 } END { exit !found }'
}

# check_requires_met RPM: each of the RPM's requirements is in the system: a soname's library
# (with each symbol version named, libc.so.6(GLIBC_2.34)(64bit)), a file, the dynamic linker's
# GNU hash; rpmlib() features are rpm's own, and config() the package's own.
check_requires_met() {
  local requirement soname version library
  while read -r requirement; do
    case $requirement in
      rpmlib\(*) ;;
      "config($PKG) = "*) ;;
      rtld\(GNU_HASH\))
        system_library ld-linux-x86-64.so.2 >/dev/null || fail "required but missing: $requirement" ;;
      /*)
        [[ -e "$SYSTEM_ROOT${requirement%% *}" ]] || fail "required but missing: $requirement" ;;
      *.so*\(*)
        soname=${requirement%%(*}
        library=$(system_library "$soname") || { fail "required but missing in the system: $requirement"; continue; }
        version=${requirement#*(}
        version=${version%%)*}
        [[ -z "$version" ]] || defines_version "$library" "$version" ||
          fail "required but missing in the system: $requirement (${library#"$SYSTEM_ROOT"} defines no $version)" ;;
      *) fail "a requirement this test cannot check in the system: $requirement" ;;
    esac
  done < <(rpm -qp --requires "$1")
}

# ---------------------------------------------------------------- rpm in the system

# rpm_in_system SECONDS ARGUMENTS...: this machine's rpm on the system's root and database; it
# runs the scriptlets chrooted there. Debian's rpm warns of installing RPMs on Debian unless
# told that it is meant.
rpm_in_system() {
  local seconds=$1
  shift
  in_background timeout --kill-after=10 "$seconds" rpm --root "$SYSTEM_ROOT" --dbpath "$RPM_DB" --force-debian "$@" </dev/null
}

# rpm_install_in_system MODE RPM: rpm -i or -U of the RPM; its dependencies are not rpm's to
# check there (its database knows none of the system's libraries: check_requires_met did).
rpm_install_in_system() {
  local copy
  copy=$(copy_into_system "$2")
  rpm_in_system "$RPM_DEADLINE_S" "$1" --nodeps "$SYSTEM_ROOT$copy" >&2 ||
    { fail "rpm $1 $(basename "$2") failed"; return 1; }
  rm -f "$SYSTEM_ROOT$copy"
}

# installed_version: the version of the package rpm has installed in the system, or nothing.
installed_version() {
  local version
  version=$(rpm_in_system 60 -q --qf '%{VERSION}' "$PKG" 2>/dev/null) || return 0
  printf '%s\n' "$version"
}

# ---------------------------------------------------------------- the user's start

USER_ID=4242

# add_user: an ordinary user of the system, as an installer makes the first one.
add_user() {
  printf 'rpmuser:x:%s:%s:RPM user:/home/rpmuser:/bin/sh\n' "$USER_ID" "$USER_ID" >>"$SYSTEM_ROOT/etc/passwd"
  printf 'rpmuser:x:%s:\n' "$USER_ID" >>"$SYSTEM_ROOT/etc/group"
  install -d -m 0700 -o "$USER_ID" -g "$USER_ID" "$SYSTEM_ROOT/home/rpmuser"
}

# check_user_start RUN: as the user, as a desktop session starts it: the entry's Exec, run in its
# Path (or the user's home), in the system.
check_user_start() {
  local run="$WORK/$1"
  start_desktop_entry "$run" /home/rpmuser /home/rpmuser "$USER_ID:$USER_ID" rpmuser || return 0
  expect_window_then_end "$run" check_user_folder "$run"
}

# check_user_folder RUN: the command made the user's folder as the user, and started the
# application there.
check_user_folder() {
  expect_line "$1/stdout" "^demo shown: .* cwd=/home/rpmuser/\.local/share/$PKG " \
    "the working directory, the user's folder"
  expect_equal "the owner of the user's folder" \
    "$(stat -c %u "$SYSTEM_ROOT/home/rpmuser/.local/share/$PKG" 2>/dev/null)" "$USER_ID"
}

# ---------------------------------------------------------------- the checks

# check_upgrade_keeps_edit NEXT_RPM: the administrator notes why on a line the launcher never
# reads; rpm -U of the next version, whose init.ini differs, keeps the edit and writes the
# package's new file beside it.
check_upgrade_keeps_edit() {
  local conf="/etc/$PKG/init.ini" edited
  [[ -f "$SYSTEM_ROOT$conf" ]] || { fail "the RPM has no $conf"; return 1; }
  edited=$(cat "$SYSTEM_ROOT$conf"; printf 'pinned by the administrator\n')
  printf '%s\n' "$edited" >"$SYSTEM_ROOT$conf"
  rpm_install_in_system -U "$1" || return 1
  expect_equal "version after rpm -U" "$(installed_version)" "$UPGRADE_VERSION"
  expect_equal "$conf after the upgrade" "$(cat "$SYSTEM_ROOT$conf")" "$edited"
  expect_equal "/opt/$PKG/init.ini, which the launcher reads" \
    "$(in_system 60 cat "/opt/$PKG/init.ini")" "$edited"
  if [[ -f "$SYSTEM_ROOT$conf.rpmnew" ]]; then
    expect_line "$SYSTEM_ROOT$conf.rpmnew" "^$NEXT_MAIN_CLASS\$" "the next version's init.ini.rpmnew"
  else
    fail "rpm -U wrote no $conf.rpmnew beside the edited file"
  fi
  # The new %post runs before the old version's %preun: the archive must outlive both.
  [[ -f "$SYSTEM_ROOT$ARCHIVE" ]] || fail "no class-data archive after the upgrade"
  expect_equal "the desktop entry's Name after the upgrade" "$(desktop_entry_key Name)" "JavaFX launcher demo, next"
}

# check_verify_reports_only_edit: rpm -V finds the edited settings changed, and nothing else:
# every file as the RPM holds it (size, digest, mode, owner, link target, time). Its Requires
# are left out here, as in the installation.
check_verify_reports_only_edit() {
  local report
  report=$(rpm_in_system 60 -V --nodeps "$PKG" || true)
  log "rpm -V: $report"
  [[ "$report" =~ ^S\.5\.\.\.\.T\.\ +c\ /etc/$PKG/init\.ini$ ]] ||
    fail "rpm -V reports other than the edited /etc/$PKG/init.ini: [$report]"
}

# check_erase_leaves_nothing: rpm -e removes every file of the package and the archive; RPM
# keeps the administrator's edited settings as init.ini.rpmsave and leaves init.ini.rpmnew,
# which no package owns: those two, and nothing else, stay in /etc/NAME.
check_erase_leaves_nothing() {
  local files=() path left
  mapfile -t files < <(rpm_in_system 60 -ql "$PKG")
  ((${#files[@]} > 0)) || { fail "rpm -ql lists no file of $PKG"; return; }
  rpm_in_system "$RPM_DEADLINE_S" -e "$PKG" >&2 || fail "rpm -e $PKG failed"
  for path in "${files[@]}" "/opt/$PKG" "$ARCHIVE" "/usr/bin/$PKG" "/usr/share/applications/$PKG.desktop" \
    "/usr/share/licenses/$PKG" "/usr/share/doc/$PKG"; do
    [[ "$path" == "/etc/$PKG" || ! -e "$SYSTEM_ROOT$path" && ! -L "$SYSTEM_ROOT$path" ]] ||
      fail "left behind by rpm -e: $path"
  done
  left=$(find "$SYSTEM_ROOT/etc/$PKG" -mindepth 1 -printf '%f\n' 2>/dev/null | sort | paste -sd ' ')
  expect_equal "what rpm -e leaves in /etc/$PKG" "$left" "init.ini.rpmnew init.ini.rpmsave"
  expect_line "$SYSTEM_ROOT/etc/$PKG/init.ini.rpmsave" '^pinned by the administrator$' \
    "the administrator's settings saved by rpm -e"
  [[ -z "$(installed_version)" ]] || fail "rpm still knows $PKG after rpm -e"
  [[ -d "$SYSTEM_ROOT/opt" ]] || fail "rpm -e removed the system's own /opt"
}

case_system() {
  local first next
  first=$(built_rpm first)
  next=$(built_rpm next)
  enter_fresh_system
  step "the libraries the RPM requires"
  install_required_libraries "$first"
  check_requires_met "$first"
  ((FAILURES == 0)) || die "the system lacks what the RPM requires (above)"
  step "rpm -i $(basename "$first")"
  rpm_install_in_system -i "$first" || die "the RPM did not install"
  expect_equal "version after rpm -i" "$(installed_version)" "$FIRST_VERSION"
  [[ -f "$SYSTEM_ROOT$ARCHIVE" ]] || fail "%post made no class-data archive $ARCHIVE"
  add_user
  step "starting it as rpmuser from its desktop entry"
  check_user_start "debian-$RELEASE-rpm-first"
  step "starting it again without the class-data archive %post made"
  check_output_without_archive "$WORK/debian-$RELEASE-rpm-first" '^demo' /home/rpmuser /home/rpmuser \
    "$USER_ID:$USER_ID" rpmuser
  step "rpm -U $(basename "$next")"
  if check_upgrade_keeps_edit "$next"; then
    step "starting the next version as rpmuser"
    check_user_start "debian-$RELEASE-rpm-next"
  fi
  check_verify_reports_only_edit
  step "rpm -e"
  check_erase_leaves_nothing
  step "done"
  apt_in_system "$APT_DEADLINE_S" autoclean || log "apt-get autoclean failed"
}

rpm_main() {
  [[ $# -eq 3 || ($# -eq 2 && "${1:-}" == aarch64) ]] ||
    die "usage: $0 package WORKDIR LAUNCHER | aarch64 WORKDIR | system WORKDIR RELEASE"
  CASE=$1
  mkdir -p "$2"
  WORK=$(cd "$2" && pwd -P)
  case "$CASE" in
    package)
      CASE=rpm.package
      case_package "$(realpath "$3")"
      ;;
    aarch64)
      CASE=rpm.aarch64
      case_aarch64
      ;;
    system)
      enter_own_namespaces "$@"
      RELEASE=$3
      CASE="debian-$RELEASE.rpm"
      trap cleanup EXIT
      trap 'exit 130' INT TERM HUP
      case_system
      ;;
    *) die "unknown case: $CASE" ;;
  esac
  finish
}

rpm_main "$@"
