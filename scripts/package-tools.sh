#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Builds the project's own Debian package, javafx-launcher-tools: make-javafx-deb,
# make-javafx-rpm and publish-javafx-repo, and the static launcher for amd64 and arm64 under
# /usr/lib/javafx-launcher/ARCH/launcher, where make-javafx-deb takes the launcher of the
# package's architecture when --launcher is not given; their manual pages and licences.
#
#   ./scripts/package-tools.sh [--launcher-amd64 FILE] [--launcher-arm64 FILE]
#                              [--version VERSION] [--output DIR]
#
# A launcher not given is built here (build-pkg/tools-launcher-ARCH/, without the tests): amd64
# natively, arm64 with Debian's cross compiler (cmake/aarch64-linux-gnu.cmake), so on an amd64
# machine. make-javafx-deb is $MAKE_DEB (the single file the build makes), or else made of this
# checkout; publish-javafx-repo is made of this checkout. Writes
# OUTPUT/javafx-launcher-tools_VERSION_all.deb (default build-pkg/tools/) and prints its path on
# the last line. Installs missing Debian packages (as root).
set -euo pipefail

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=../examples/lib.sh
source "$REPO/examples/lib.sh"

PACKAGE=javafx-launcher-tools
root=""
MAINTAINER="The JavaFX launcher developers <launcher@example.org>"
ARCHES=(amd64 arm64)

# build_launcher ARCH: builds the static launcher for ARCH; prints its path.
build_launcher() {
  local arch=$1 tree="$REPO/build-pkg/tools-launcher-$1"
  local -a toolchain=()
  case $arch in
    "$(dpkg --print-architecture)") ensure_packages cmake make g++ ;;
    arm64) ensure_packages cmake make g++-aarch64-linux-gnu
      toolchain=(--toolchain "$REPO/cmake/aarch64-linux-gnu.cmake") ;;
    *) die "no build of the launcher for $arch on this machine: give --launcher-$arch" ;;
  esac
  log "building the $arch launcher in $tree"
  cmake "${toolchain[@]}" -S "$REPO" -B "$tree" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >&2
  cmake --build "$tree" --target launcher --parallel "$(nproc)" >&2
  printf '%s\n' "$tree/launcher"
}

# elf_arch FILE: the Debian architecture of a static launcher, from its ELF header.
elf_arch() {
  case $(readelf --file-header "$1" | sed -n 's/^ *Machine: *//p') in
    "Advanced Micro Devices X86-64") echo amd64 ;;
    AArch64) echo arm64 ;;
    *) echo unknown ;;
  esac
}

# debian_python_program ZIPAPP FILE: the zip application ZIPAPP as one file at FILE, started by
# /usr/bin/python3 (Debian's Python, as Debian's policy asks of a packaged program).
debian_python_program() {
  local zipapp=$1 out=$2
  # Made again with the other interpreter line: the zip's offsets count the line's bytes.
  python3 - "$zipapp" "$out" <<'PYTHON'
import sys, tempfile, zipapp, zipfile
with tempfile.TemporaryDirectory() as tree:
    zipfile.ZipFile(sys.argv[1]).extractall(tree)
    zipapp.create_archive(tree, sys.argv[2], interpreter="/usr/bin/python3")
PYTHON
  rm -f "$zipapp"
  chmod 0755 "$out"
}

installed_size_kib() {
  local root=$1
  find "$root" -mindepth 1 -path "$root/DEBIAN" -prune -o \( -type f -printf '%s\n' \) -o \( -printf '1024\n' \) |
    awk '{ kib += int(($1 + 1023) / 1024) } END { print kib }'
}

main() {
  local version=1.0.0 output="$REPO/build-pkg/tools" arch doc date
  declare -A launchers=()
  while (($#)); do
    (($# >= 2)) || die "usage: $0 [--launcher-amd64 FILE] [--launcher-arm64 FILE] [--version VERSION] [--output DIR]"
    case $1 in
      --launcher-amd64) launchers[amd64]=$(realpath "$2") ;;
      --launcher-arm64) launchers[arm64]=$(realpath "$2") ;;
      --version) version=$2 ;;
      --output) output=$2 ;;
      *) die "unknown option: $1" ;;
    esac
    shift 2
  done
  ensure_packages binutils python3
  for arch in "${ARCHES[@]}"; do
    [[ -n "${launchers[$arch]:-}" ]] || launchers[$arch]=$(build_launcher "$arch")
    [[ "$(elf_arch "${launchers[$arch]}")" == "$arch" ]] ||
      die "${launchers[$arch]} is not a launcher for $arch"
  done

  mkdir -p "$output"
  output=$(cd "$output" && pwd)
  root=$(mktemp -d "$output/.$PACKAGE.XXXXXX")
  chmod 0755 "$root"
  trap '[[ -z "$root" ]] || rm -rf "$root"' EXIT
  doc="$root/usr/share/doc/$PACKAGE"
  date=$(date -u -d "@${SOURCE_DATE_EPOCH:-$(date +%s)}" -R)
  install -d -m 0755 "$root/DEBIAN" "$root/usr/bin" "$root/usr/share/man/man1" "$doc" \
    "$root/usr/share/lintian/overrides"
  make_javafx_deb_file "$root/make-javafx-deb.zip"
  debian_python_program "$root/make-javafx-deb.zip" "$root/usr/bin/make-javafx-deb"
  # Its companion, which publishes the packages as the vendor's signed apt repository, with
  # its manual page.
  python3 "$REPO/scripts/build-make-javafx-deb.py" --publish "$root/publish-javafx-repo.zip" \
    "$root/publish-javafx-repo.1"
  debian_python_program "$root/publish-javafx-repo.zip" "$root/usr/bin/publish-javafx-repo"
  gzip -9n <"$root/publish-javafx-repo.1" >"$root/usr/share/man/man1/publish-javafx-repo.1.gz"
  rm "$root/publish-javafx-repo.1"
  # Its companion for RPM distributions, which writes an .rpm of the same inputs.
  python3 "$REPO/scripts/build-make-javafx-deb.py" --rpm "$root/make-javafx-rpm.zip" \
    "$root/make-javafx-rpm.1"
  debian_python_program "$root/make-javafx-rpm.zip" "$root/usr/bin/make-javafx-rpm"
  gzip -9n <"$root/make-javafx-rpm.1" >"$root/usr/share/man/man1/make-javafx-rpm.1.gz"
  rm "$root/make-javafx-rpm.1"
  for arch in "${ARCHES[@]}"; do
    install -D -m 0755 "${launchers[$arch]}" "$root/usr/lib/javafx-launcher/$arch/launcher"
  done
  # The command's manual page, made of its --help as the build makes it.
  python3 "$REPO/scripts/build-make-javafx-deb.py" "$root/make-javafx-deb" "$root/make-javafx-deb.1"
  gzip -9n <"$root/make-javafx-deb.1" >"$root/usr/share/man/man1/make-javafx-deb.1.gz"
  rm "$root/make-javafx-deb" "$root/make-javafx-deb.1"
  gzip -9n <"$REPO/doc/launcher.1" >"$root/usr/share/man/man1/javafx-launcher.1.gz"
  install -m 0644 "$REPO/packaging/tools/copyright" "$doc/copyright"
  printf '%s (%s) unstable; urgency=medium\n\n  * Built from the javafx-launcher sources.\n\n -- %s  %s\n' \
    "$PACKAGE" "$version" "$MAINTAINER" "$date" | gzip -9n >"$doc/changelog.gz"
  install -m 0644 "$REPO/packaging/tools/lintian-overrides" "$root/usr/share/lintian/overrides/$PACKAGE"
  (cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum >DEBIAN/md5sums)
  cat >"$root/DEBIAN/control" <<CONTROL
Package: $PACKAGE
Version: $version
Architecture: all
Maintainer: $MAINTAINER
Installed-Size: $(installed_size_kib "$root")
Depends: python3
Suggests: default-jdk-headless, dpkg-dev, binutils, lintian, apt-utils, gnupg, appstream-generator, rpm, createrepo-c
Section: devel
Priority: optional
Description: pack JavaFX applications with a native launcher into Debian packages
 make-javafx-deb turns a JavaFX application's classes and JARs (Maven's class
 path as it prints it included) into a Debian package that starts it with a
 small native launcher, on the distribution's Java and JavaFX or on a runtime
 and JavaFX bundled into the package.
 .
 The static launcher is included for amd64 and arm64, under
 /usr/lib/javafx-launcher/, so packages for either architecture can be made
 on any machine.
 .
 publish-javafx-repo publishes the packages as the vendor's own signed apt
 repository, from which the packages' users get their updates.
 .
 make-javafx-rpm makes an RPM package of the same inputs, for Fedora,
 openSUSE and other RPM distributions.
CONTROL
  chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"
  local deb="$output/${PACKAGE}_${version}_all.deb"
  dpkg-deb --root-owner-group -Zxz --build "$root" "$deb.part" >&2
  mv "$deb.part" "$deb"
  printf '%s\n' "$deb"
}

main "$@"
