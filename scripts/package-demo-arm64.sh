#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Packs the demo JavaFX application into a self-contained Debian package for arm64 on an amd64
# Debian machine: the aarch64 launcher, a runtime that this machine's jlink links from the arm64
# JDK's jmods, and a JavaFX SDK of Debian's openjfx JARs with the arm64 libopenjfx-jni libraries.
#
#   ./scripts/package-demo-arm64.sh [--output DIR] [--target-release RELEASE] [--rpm]
#                                   [--launcher FILE] [--compression-level N]
#
# The arm64 packages come from the mirror that this machine's apt uses, through a throw-away apt
# configuration in OUTPUT/apt-RELEASE (its own sources, lists, cache and an empty dpkg status), so
# the machine's apt and dpkg are left as they were: no foreign architecture is added. The package
# lists and the downloaded packages stay there for the next run. The JDK is Debian 12's newest
# openjdk-17 that is built for both arm64 and amd64: jlink links only the jmods of its own
# release, so the runtime is linked by the amd64 JDK of that same version, unpacked beside the
# arm64 one (the machine's own Java, whatever its version, is not used for it). The JavaFX
# libraries are Debian 13's, the first release that builds them for arm64.
# The Depends come from dpkg-shlibdeps reading the arm64 library packages of --target-release
# (default: trixie, the release whose C library the JavaFX libraries need; see doc/development.md).
#
# Writes OUTPUT/demo_1.0.0_arm64.deb (default OUTPUT: build-pkg/demo-deb-arm64/) and prints its
# path on the last line. With --rpm it writes the aarch64 RPM OUTPUT/demo-1.0.0-1.aarch64.rpm
# with make-javafx-rpm instead, of the same runtime and JavaFX: its Requires come from rpmbuild
# reading the bundled libraries; the library packages are fetched all the same, for
# scripts/check-demo-arm64.sh to run its runtime under emulation. --launcher takes an aarch64
# launcher built already (a test that builds beside another in its own tree); without it the
# launcher is built in build-pkg/demo-launcher-arm64/. --compression-level goes to the command
# (a test that checks what the package holds, not its size). Installs missing Debian packages of
# this machine (as root).
set -euo pipefail

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=../examples/lib.sh
source "$REPO/examples/lib.sh"

DEMO_VERSION=1.0.0
JDK_RELEASE=bookworm
JAVAFX_RELEASE=trixie
ARM64_JAVA_HOME=usr/lib/jvm/java-17-openjdk-arm64
# Native libraries the demo does not load (javafx.web, javafx.media): make-javafx-deb leaves
# them out, so their libraries are not fetched for dpkg-shlibdeps.
UNUSED_NATIVES='^(libjfxwebkit|libjfxmedia|libgstreamer-lite|libfxplugins|libavplugin)'

# mirror_uri SUITE: the URI this machine's apt fetches SUITE from.
mirror_uri() {
  mirror_of_suite "$1" || die "this machine's apt sources name no suite $1"
}

# make_apt DIR RELEASE [ARCH...]: a throw-away apt for arm64 (and ARCH) packages of Debian
# RELEASE (and its security updates), from the archive this machine uses for bookworm: nothing of
# the machine's apt state is read or written. Its package lists and downloads are kept.
make_apt() {
  local dir=$1 release=$2 main security keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  local arches=(arm64 "${@:3}")
  main=$(mirror_uri bookworm)
  security=$(mirror_uri bookworm-security)
  mkdir -p "$dir"/{lists/partial,cache/archives/partial,sources.list.d,preferences.d}
  : >"$dir/status"
  {
    printf 'deb [arch=%s signed-by=%s] %s %s main\n' "$(IFS=,; echo "${arches[*]}")" "$keyring" "$main" "$release"
    printf 'deb [arch=%s signed-by=%s] %s %s-security main\n' "$(IFS=,; echo "${arches[*]}")" "$keyring" "$security" "$release"
  } >"$dir/sources.list"
  cat >"$dir/apt.conf" <<EOF
Dir::Etc::sourcelist "$dir/sources.list";
Dir::Etc::sourceparts "$dir/sources.list.d";
Dir::Etc::preferencesparts "$dir/preferences.d";
Dir::State::Lists "$dir/lists";
Dir::State::status "$dir/status";
Dir::Cache "$dir/cache";
APT::Architecture "arm64";
APT::Architectures { $(printf '"%s"; ' "${arches[@]}")};
APT::Sandbox::User "root";
EOF
  log "apt for arm64 packages of Debian $release in $dir"
  APT_CONFIG="$dir/apt.conf" apt-get update -q >&2
}

# in_apt DIR COMMAND...: COMMAND with the throw-away apt of DIR.
in_apt() {
  local dir=$1
  shift
  APT_CONFIG="$dir/apt.conf" "$@"
}

# download APT_DIR INTO PACKAGE...: the .deb files of the packages (NAME[:ARCH][=VERSION]) in
# INTO, which keeps them for the next run and holds no others; prints their paths in that order.
download() {
  local apt=$1 into=$2 file files=() missing=() i
  shift 2
  mkdir -p "$into"
  # As apt-get download names them: NAME_VERSION_ARCH.deb, an epoch's colon written %3a.
  mapfile -t files < <(in_apt "$apt" apt-cache show --no-all-versions "$@" |
    awk '/^Package:/ { p = $2 } /^Version:/ { v = $2; gsub(/:/, "%3a", v) } /^Architecture:/ { a = $2 }
         /^$/ && p != "" { print p "_" v "_" a ".deb"; p = "" } END { if (p != "") print p "_" v "_" a ".deb" }')
  ((${#files[@]} == $#)) || die "$(basename "$apt") has not all of these packages: $*"
  for ((i = 0; i < $#; i++)); do
    [[ -f "$into/${files[i]}" ]] || missing+=("${@:i+1:1}")
  done
  if ((${#missing[@]})); then
    (cd "$into" && in_apt "$apt" apt-get download -q "${missing[@]}" >&2) ||
      die "apt-get download failed (above): ${missing[*]}"
  fi
  local -A wanted=()
  for file in "${files[@]}"; do wanted[$file]=1; done
  # Not a grep -q pipeline: under pipefail, grep's early exit fails printf with SIGPIPE, and a
  # file just downloaded was taken for a stray one and removed.
  for file in "$into"/*.deb; do
    [[ -n ${wanted[${file##*/}]:-} ]] || rm -f "$file"
  done
  for file in "${files[@]}"; do
    [[ -f "$into/$file" ]] || die "apt-get download left no $into/$file"
    printf '%s\n' "$into/$file"
  done
}

# unpack ROOT DEB...: the files of the packages under ROOT, as dpkg would install them.
unpack() {
  local root=$1 deb
  shift
  mkdir -p "$root"
  for deb in "$@"; do dpkg-deb -x "$deb" "$root"; done
}

build_arm64_launcher() {
  local tree="$REPO/build-pkg/demo-launcher-arm64"
  log "cross-building the aarch64 launcher in $tree"
  cmake --toolchain "$REPO/cmake/aarch64-linux-gnu.cmake" -S "$REPO" -B "$tree" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >&2
  cmake --build "$tree" --target launcher --parallel "$(nproc)" >&2
  LAUNCHER="$tree/launcher"
}

# versions APT_DIR PACKAGE: the versions of PACKAGE (NAME:ARCH) that the apt offers, newest first.
versions() {
  in_apt "$1" apt-cache madison "$2" | awk -F ' *[|] *' '!seen[$2]++ { print $2 }'
}

# fetch_jdk APT_DIR ROOT AMD64_ROOT: Debian's arm64 JDK under ROOT, and the amd64 JDK of the same
# version, whose jlink links the arm64 jmods, under AMD64_ROOT: the newest version built for both.
fetch_jdk() {
  local apt=$1 root=$2 amd64_root=$3 version="" candidate debs=()
  while read -r candidate; do
    if grep -qxF "$candidate" <<<"$(versions "$apt" openjdk-17-jdk-headless:amd64)"; then
      version=$candidate
      break
    fi
  done < <(versions "$apt" openjdk-17-jdk-headless:arm64)
  [[ -n $version ]] || die "$(basename "$apt") has no openjdk-17-jdk-headless of one version for both arm64 and amd64"
  log "openjdk-17 $version for arm64, and for amd64 to link it"
  mapfile -t debs < <(download "$apt" "$apt/debs-jdk" \
    "openjdk-17-jdk-headless:arm64=$version" "openjdk-17-jre-headless:arm64=$version" \
    "openjdk-17-jdk-headless:amd64=$version" "openjdk-17-jre-headless:amd64=$version")
  ((${#debs[@]} == 4)) || die "the JDK packages could not be downloaded"
  rm -rf "$root" "$amd64_root"
  unpack "$root" "${debs[@]:0:2}"
  unpack "$amd64_root" "${debs[@]:2:2}"
}

# fetch_javafx_sdk APT_DIR SDK: a JavaFX SDK (lib/ with the JARs and natives) of Debian's openjfx
# and arm64 libopenjfx-jni packages of one version.
fetch_javafx_sdk() {
  local apt=$1 sdk=$2
  local root=$apt/root
  local debs=()
  mapfile -t debs < <(download "$apt" "$apt/debs-javafx" openjfx libopenjfx-java libopenjfx-jni)
  ((${#debs[@]} == 3)) || die "the JavaFX packages could not be downloaded"
  rm -rf "$root"
  unpack "$root" "${debs[@]}"
  rm -rf "$sdk"
  mkdir -p "$sdk/lib"
  cp -L "$root"/usr/share/openjfx/lib/*.jar "$sdk/lib/"
  cp "$root"/usr/lib/aarch64-linux-gnu/jni/*.so "$sdk/lib/"
}

# jmod_natives JDK INTO: the native libraries in the JDK's jmods (a jmod is a zip file behind a
# four-byte header), of which jlink takes those of the runtime's modules.
jmod_natives() {
  rm -rf "$2"
  python3 - "$1/jmods" "$2" <<'EOF'
import os, sys, zipfile
jmods, into = sys.argv[1:]
for name in sorted(os.listdir(jmods)):
    with zipfile.ZipFile(os.path.join(jmods, name)) as jmod:
        for entry in jmod.namelist():
            if entry.startswith("lib/") and entry.endswith(".so"):
                target = os.path.join(into, name[:-len(".jmod")], os.path.basename(entry))
                os.makedirs(os.path.dirname(target), exist_ok=True)
                with open(target, "wb") as f:
                    f.write(jmod.read(entry))
EOF
}

# needed_sonames FILE...: the libraries the ELF files are linked against, once each.
needed_sonames() {
  aarch64-linux-gnu-readelf -d "$@" 2>/dev/null |
    sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' | sort -u
}

# package_of_soname SONAME: the package that holds SONAME on this machine (amd64), whose name
# is the same for arm64 in the same release.
package_of_soname() {
  local owner
  owner=$(dpkg-query -S "/lib/x86_64-linux-gnu/$1" "/usr/lib/x86_64-linux-gnu/$1" 2>/dev/null |
    head -n 1) || true
  [[ -n $owner ]] || return 1
  owner=${owner%%:*}
  printf '%s\n' "${owner%%,*}"
}

# real_package APT_DIR NAME: NAME, or the package that provides it in that release (Debian 13
# renamed libraries for 64-bit time, its new names providing the old).
real_package() {
  local apt=$1 name=$2 provider
  if [[ $(in_apt "$apt" apt-cache show --no-all-versions "$name" 2>/dev/null) == Package:* ]]; then
    printf '%s\n' "$name"
    return
  fi
  provider=$(in_apt "$apt" apt-cache showpkg "$name" |
    sed -n '/^Reverse Provides:/,$p' | sed -n '2s/ .*//p')
  [[ -n $provider ]] || die "no package of $name for arm64 in $(basename "$apt")"
  printf '%s\n' "$provider"
}

# fetch_target_libraries APT_DIR INTO FILE...: the arm64 packages of the libraries that the
# bundled programs FILE... need, as dpkg-shlibdeps reads them for the Depends.
fetch_target_libraries() {
  local apt=$1 into=$2 soname package packages=() own
  shift 2
  # The bundled programs' own libraries (libjvm.so, libglass.so, ...) are no package's.
  own=$(printf '%s\n' "${@##*/}")
  while read -r soname; do
    ! grep -qxF "$soname" <<<"$own" || continue
    [[ $soname != ld-linux-aarch64.so.1 ]] || soname=libc.so.6
    package=$(package_of_soname "$soname") ||
      die "no package of this machine holds $soname: install the amd64 package that does, whose name arm64 shares"
    packages+=("$(real_package "$apt" "$package")")
  done < <(needed_sonames "$@")
  mapfile -t packages < <(printf '%s\n' "${packages[@]}" | sort -u)
  log "arm64 library packages for dpkg-shlibdeps: ${packages[*]}"
  download "$apt" "$into" "${packages[@]}" >/dev/null
}

main() {
  OUTPUT="$REPO/build-pkg/demo-deb-arm64"
  local target_release=$JAVAFX_RELEASE rpm=0 level=()
  LAUNCHER=""
  while (($#)); do
    if [[ $1 == --rpm ]]; then
      rpm=1
      shift
      continue
    fi
    (($# >= 2)) || die "usage: $0 [--output DIR] [--target-release RELEASE] [--rpm] [--launcher FILE] [--compression-level N]"
    case $1 in
      --output) OUTPUT=$2 ;;
      --launcher) LAUNCHER=$(realpath "$2") ;;
      --target-release) target_release=$2 ;;
      --compression-level) level=(--compression-level "$2") ;;
      *) die "unknown option: $1" ;;
    esac
    shift 2
  done
  [[ $(dpkg --print-architecture) == amd64 ]] || die "this script cross-builds on amd64"
  ensure_packages openjdk-17-jdk openjfx libopenjfx-java cmake make g++-aarch64-linux-gnu \
    binutils-aarch64-linux-gnu dpkg-dev libopenjfx-jni
  mkdir -p "$OUTPUT"
  OUTPUT=$(cd "$OUTPUT" && pwd)
  [[ -n $LAUNCHER ]] || build_arm64_launcher
  compile_demo "$OUTPUT/classes"
  make_apt "$OUTPUT/apt-$JDK_RELEASE" "$JDK_RELEASE" amd64
  [[ $JAVAFX_RELEASE == "$JDK_RELEASE" ]] || make_apt "$OUTPUT/apt-$JAVAFX_RELEASE" "$JAVAFX_RELEASE"
  fetch_jdk "$OUTPUT/apt-$JDK_RELEASE" "$OUTPUT/jdk-root" "$OUTPUT/jdk-amd64-root"
  fetch_javafx_sdk "$OUTPUT/apt-$JAVAFX_RELEASE" "$OUTPUT/javafx-sdk"
  [[ -d "$OUTPUT/apt-$target_release" ]] || make_apt "$OUTPUT/apt-$target_release" "$target_release"
  local natives=()
  jmod_natives "$OUTPUT/jdk-root/$ARM64_JAVA_HOME" "$OUTPUT/jmod-natives"
  mapfile -t natives < <(find "$OUTPUT/jmod-natives" "$OUTPUT/javafx-sdk/lib" \
    -name '*.so' -type f | grep -Ev "/${UNUSED_NATIVES}[^/]*$")
  fetch_target_libraries "$OUTPUT/apt-$target_release" "$OUTPUT/target-libraries" "${natives[@]}"
  if ((rpm)); then
    rm -f "$OUTPUT"/demo-*.aarch64.rpm
    PATH="$OUTPUT/jdk-amd64-root/usr/lib/jvm/java-17-openjdk-amd64/bin:$PATH" make_javafx_rpm \
      --name demo --version "$DEMO_VERSION" --arch arm64 \
      "${DEMO_PACKAGE_OPTIONS[@]}" --classes "$OUTPUT/classes" \
      --launcher "$LAUNCHER" --output "$OUTPUT" \
      --bundle-java "$OUTPUT/jdk-root/$ARM64_JAVA_HOME" --bundle-javafx "$OUTPUT/javafx-sdk" \
      "${level[@]}"
    return
  fi
  rm -f "$OUTPUT"/demo_*_arm64.deb
  # make-javafx-deb links a runtime for another architecture with the jlink on PATH.
  PATH="$OUTPUT/jdk-amd64-root/usr/lib/jvm/java-17-openjdk-amd64/bin:$PATH" make_javafx_deb \
    --name demo --version "$DEMO_VERSION" \
    "${DEMO_PACKAGE_OPTIONS[@]}" --classes "$OUTPUT/classes" \
    --launcher "$LAUNCHER" --output "$OUTPUT" \
    --bundle-java "$OUTPUT/jdk-root/$ARM64_JAVA_HOME" --bundle-javafx "$OUTPUT/javafx-sdk" \
    --target-libraries "$OUTPUT/target-libraries" "${level[@]}"
}

main "$@"
