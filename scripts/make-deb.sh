#!/usr/bin/env bash
# Packs a JavaFX application started by the native launcher into a Debian package.
#
#   make-deb.sh --name NAME --version VERSION --maintainer "Full Name <mail@host>" \
#               --description "one line" --main-class pkg.Main --classes DIR --launcher FILE \
#               [--icon FILE.png|FILE.svg] [--java-home DIR] [--javafx-sdk DIR] [--depends LIST] \
#               [--title TEXT] [--long-description TEXT] [--categories LIST] [--section SECTION] \
#               [--homepage URL] [--copyright FILE] [--arch ARCH] [--output DIR]
#
# The package holds:
#   /opt/NAME/launcher, /opt/NAME/init.ini, the contents of --classes beside them (the launcher's
#     folder is the class path, so the classes sit in folders that follow their Java packages);
#   /usr/bin/NAME, a script that starts the launcher in /opt/NAME from any directory;
#   /usr/share/applications/NAME.desktop (Exec=/opt/NAME/launcher, Path=/opt/NAME);
#   the icon under /usr/share/icons/hicolor/, a manual page, the copyright file and changelog,
#   and lintian overrides for the two tags that a vendor's package in /opt earns on purpose.
# --java-home and --javafx-sdk are what init.ini names (defaults: Debian's OpenJDK 17 of the
# package's architecture and /usr/share/openjfx); Depends names the Debian packages that provide
# them (for the defaults openjdk-17-jre, openjfx, libopenjfx-jni; other locations need --depends,
# which may be empty). The architecture is the launcher binary's.
#
# Writes the .deb into --output (default: the working directory) and prints its path on its
# last line. Needs only dpkg-deb, gzip and the base system's tools (coreutils, findutils, sed,
# awk); runs as any user, the files being owned by root in the package. Honours
# SOURCE_DATE_EPOCH. The script stands alone: copy it anywhere.
set -euo pipefail

DEFAULT_FX_SDK=/usr/share/openjfx
DEFAULT_DEPENDS="openjdk-17-jre, openjfx, libopenjfx-jni"

die() {
  printf 'make-deb: %s\n' "$*" >&2
  exit 2
}

usage() {
  sed -n '2,/^set -euo/{/^set -euo/d;s/^# \{0,1\}//;p}' "${BASH_SOURCE[0]}"
  exit 0
}

parse_arguments() {
  NAME="" VERSION="" MAINTAINER="" DESCRIPTION="" MAIN_CLASS="" CLASSES="" LAUNCHER=""
  ICON="" JAVA_HOME_DIR="" FX_SDK="" DEPENDS="" DEPENDS_GIVEN=0 TITLE="" LONG_DESCRIPTION=""
  CATEGORIES="Utility;" SECTION=misc HOMEPAGE="" COPYRIGHT="" ARCH="" OUTPUT=.
  while (($#)); do
    [[ $1 != -h && $1 != --help ]] || usage
    (($# >= 2)) || die "$1 needs a value"
    case $1 in
      --name) NAME=$2 ;;
      --version) VERSION=$2 ;;
      --maintainer) MAINTAINER=$2 ;;
      --description) DESCRIPTION=$2 ;;
      --main-class) MAIN_CLASS=$2 ;;
      --classes) CLASSES=$2 ;;
      --launcher) LAUNCHER=$2 ;;
      --icon) ICON=$2 ;;
      --java-home) JAVA_HOME_DIR=$2 ;;
      --javafx-sdk) FX_SDK=$2 ;;
      --depends) DEPENDS=$2 DEPENDS_GIVEN=1 ;;
      --title) TITLE=$2 ;;
      --long-description) LONG_DESCRIPTION=$2 ;;
      --categories) CATEGORIES=$2 ;;
      --section) SECTION=$2 ;;
      --homepage) HOMEPAGE=$2 ;;
      --copyright) COPYRIGHT=$2 ;;
      --arch) ARCH=$2 ;;
      --output) OUTPUT=$2 ;;
      *) die "unknown option: $1 (see --help)" ;;
    esac
    shift 2
  done
}

# Every value ends up in a line-based file (init.ini, control, desktop entry): a line end in
# one would silently shift the lines after it.
require_single_line() {
  local what=$1 value=$2
  [[ -n "$value" ]] || die "$what is required (see --help)"
  [[ "$value" != *[$'\n\r']* ]] || die "$what must be a single line"
}

validate_arguments() {
  local option
  for option in name version maintainer description main-class classes launcher; do
    local var=${option^^}
    var=${var//-/_}
    require_single_line "--$option" "${!var}"
  done
  [[ "$NAME" =~ ^[a-z0-9][a-z0-9.+-]+$ ]] ||
    die "--name must be a Debian package name (two or more lower case letters, digits, '.', '+', '-', starting with a letter or digit): $NAME"
  [[ "$VERSION" =~ ^([0-9]+:)?[0-9][A-Za-z0-9.+~:-]*$ ]] || die "--version is not a Debian version: $VERSION"
  [[ "$MAINTAINER" =~ ^[^\<\>]+\ \<[^\<\>@\ ]+@[^\<\>\ ]+\>$ ]] ||
    die "--maintainer must read \"Full Name <address>\": $MAINTAINER"
  [[ "$MAIN_CLASS" =~ ^[A-Za-z_$][A-Za-z0-9_$]*(\.[A-Za-z_$][A-Za-z0-9_$]*)*$ ]] ||
    die "--main-class is not a Java class name: $MAIN_CLASS"
  [[ -d "$CLASSES" ]] || die "--classes is not a directory: $CLASSES"
  [[ ! -e "$CLASSES/launcher" && ! -e "$CLASSES/init.ini" ]] ||
    die "--classes must not hold a file named launcher or init.ini: the package puts its own there"
  [[ -f "$LAUNCHER" && -x "$LAUNCHER" ]] || die "--launcher is not an executable file: $LAUNCHER"
  [[ -z "$ICON" || ( -f "$ICON" && "$ICON" =~ \.(png|svg)$ ) ]] || die "--icon must be a .png or .svg file: $ICON"
  [[ -z "$COPYRIGHT" || -f "$COPYRIGHT" ]] || die "--copyright is not a file: $COPYRIGHT"
  for option in "$TITLE" "$LONG_DESCRIPTION" "$CATEGORIES" "$SECTION" "$HOMEPAGE" "$DEPENDS" "$JAVA_HOME_DIR" "$FX_SDK"; do
    [[ "$option" != *[$'\n\r']* ]] || die "option values must be single lines: $option"
  done
}

# elf_architecture FILE: the Debian architecture of an ELF executable, from its e_machine field.
elf_architecture() {
  local header bytes
  header=$(od -An -tu1 -N20 "$1" | tr -s ' \n' ' ')
  read -r -a bytes <<<"$header"
  if ((${#bytes[@]} != 20)) || [[ "${bytes[*]:0:4}" != "127 69 76 70" ]]; then die "not an ELF file: $1"; fi
  local little_endian=$((bytes[5] == 1)) machine
  if ((little_endian)); then machine=$((bytes[18] + 256 * bytes[19])); else machine=$((bytes[19] + 256 * bytes[18])); fi
  case "$machine:$little_endian" in
    62:1) echo amd64 ;;
    183:1) echo arm64 ;;
    3:1) echo i386 ;;
    40:1) echo armhf ;;
    243:1) echo riscv64 ;;
    21:1) echo ppc64el ;;
    22:0) echo s390x ;;
    *) die "unknown ELF machine $machine in $1: give --arch" ;;
  esac
}

apply_defaults() {
  [[ -n "$ARCH" ]] || ARCH=$(elf_architecture "$LAUNCHER")
  local debian_java_home=/usr/lib/jvm/java-17-openjdk-$ARCH
  if ((!DEPENDS_GIVEN)); then
    if [[ -n "$JAVA_HOME_DIR" && "$JAVA_HOME_DIR" != "$debian_java_home" ]] ||
      [[ -n "$FX_SDK" && "$FX_SDK" != "$DEFAULT_FX_SDK" ]]; then
      die "--java-home or --javafx-sdk is not Debian's: name the packages providing them with --depends (may be empty)"
    fi
    DEPENDS=$DEFAULT_DEPENDS
  fi
  [[ -n "$JAVA_HOME_DIR" ]] || JAVA_HOME_DIR=$debian_java_home
  [[ -n "$FX_SDK" ]] || FX_SDK=$DEFAULT_FX_SDK
  [[ -n "$TITLE" ]] || TITLE=$NAME
  [[ -n "$LONG_DESCRIPTION" ]] ||
    LONG_DESCRIPTION="$TITLE is a JavaFX application. It runs on the system's Java runtime ($JAVA_HOME_DIR) with the JavaFX SDK in $FX_SDK, started by a small native launcher."
  BUILD_DATE=${SOURCE_DATE_EPOCH:-$(date +%s)}
}

# Files are 0644 and folders 0755 whatever the vendor's umask: the package is installed as root
# and read by every user.
normalise_permissions() {
  find "$1" -type d -exec chmod 0755 {} + -o -type f -exec chmod 0644 {} +
}

install_application() {
  local app="$ROOT/opt/$NAME"
  mkdir -p "$app"
  cp -RL "$CLASSES"/. "$app/"
  normalise_permissions "$app"
  install -m 0755 "$LAUNCHER" "$app/launcher"
  printf '%s\n%s\n%s\n' "$JAVA_HOME_DIR" "$FX_SDK" "$MAIN_CLASS" >"$app/init.ini"
  chmod 0644 "$app/init.ini"
}

# /usr/bin/NAME cannot be a link to the launcher: the launcher reads init.ini from the working
# directory, which would be the caller's. exec keeps one process, so signals sent to the
# command reach the launcher and its exit status is the command's.
install_command() {
  mkdir -p "$ROOT/usr/bin"
  cat >"$ROOT/usr/bin/$NAME" <<EOF
#!/bin/sh
# Starts $TITLE. Its launcher reads init.ini from the working directory.
cd /opt/$NAME || exit 1
exec /opt/$NAME/launcher
EOF
  chmod 0755 "$ROOT/usr/bin/$NAME"
}

install_desktop_entry() {
  mkdir -p "$ROOT/usr/share/applications"
  {
    # A backslash starts an escape sequence in desktop entry strings.
    printf '[Desktop Entry]\nType=Application\nName=%s\nComment=%s\n' "${TITLE//\\/\\\\}" "${DESCRIPTION//\\/\\\\}"
    printf 'Exec=/opt/%s/launcher\nPath=/opt/%s\n' "$NAME" "$NAME"
    [[ -z "$ICON" ]] || printf 'Icon=%s\n' "$NAME"
    printf 'Terminal=false\nCategories=%s\n' "$CATEGORIES"
  } >"$ROOT/usr/share/applications/$NAME.desktop"
}

# png_size FILE: "WIDTHxHEIGHT" from the PNG header.
png_size() {
  local -a b
  read -r -a b <<<"$(od -An -tu1 -j16 -N8 "$1" | tr -s ' \n' ' ')"
  ((${#b[@]} == 8)) || die "not a PNG file: $1"
  printf '%dx%d' $(((b[0] << 24) + (b[1] << 16) + (b[2] << 8) + b[3])) $(((b[4] << 24) + (b[5] << 16) + (b[6] << 8) + b[7]))
}

# The freedesktop icon theme: scalable icons and square bitmaps in a folder named by size.
install_icon() {
  [[ -n "$ICON" ]] || return 0
  local size=scalable extension=svg
  if [[ "$ICON" == *.png ]]; then
    size=$(png_size "$ICON")
    [[ "${size%x*}" == "${size#*x}" ]] || die "--icon must be square, not $size: $ICON"
    extension=png
  fi
  install -D -m 0644 "$ICON" "$ROOT/usr/share/icons/hicolor/$size/apps/$NAME.$extension"
}

# roff_text TEXT: TEXT safe as a line of a manual page.
roff_text() {
  local text=${1//\\/\\e}
  [[ "$text" == [.\']* ]] && text="\\&$text"
  printf '%s\n' "$text"
}

install_manual_page() {
  local page="$ROOT/usr/share/man/man1/$NAME.1"
  mkdir -p "${page%/*}"
  {
    printf '.TH %s 1 "%s" "%s %s"\n.SH NAME\n%s \\- ' "${NAME^^}" "$(date -u -d "@$BUILD_DATE" +%Y-%m-%d)" "$NAME" "$VERSION" "$NAME"
    roff_text "$DESCRIPTION"
    printf '.SH SYNOPSIS\n.B %s\n.SH DESCRIPTION\n' "$NAME"
    roff_text "$LONG_DESCRIPTION"
    printf '.PP\nIt takes no options: arguments are ignored. It runs in /opt/%s, whatever the current directory.\n' "$NAME"
    printf '.SH ENVIRONMENT\n.TP\n.B JDK_JAVA_OPTIONS\nOptions for the Java runtime.\n'
    printf '.SH EXIT STATUS\nThe status of the Java runtime; 217 when it cannot be started.\n'
  } >"$page"
  gzip -9n "$page"
}

# A native package (a version without a Debian revision) has changelog.gz, others changelog.Debian.gz.
install_documents() {
  local doc="$ROOT/usr/share/doc/$NAME" changelog=changelog.gz
  [[ "$VERSION" != *-* ]] || changelog=changelog.Debian.gz
  mkdir -p "$doc"
  if [[ -n "$COPYRIGHT" ]]; then
    install -m 0644 "$COPYRIGHT" "$doc/copyright"
  else
    printf 'Copyright %s %s\nAll rights reserved.\n' "$(date -u -d "@$BUILD_DATE" +%Y)" "$MAINTAINER" >"$doc/copyright"
  fi
  printf '%s (%s) unstable; urgency=medium\n\n  * Release %s.\n\n -- %s  %s\n' \
    "$NAME" "$VERSION" "$VERSION" "$MAINTAINER" "$(LC_ALL=C date -u -R -d "@$BUILD_DATE")" |
    gzip -9n >"$doc/$changelog"
}

# lintian is written for Debian's own archive. /opt is where the file system hierarchy standard
# puts add-on software from outside it, and the launcher is static so that it runs whatever C++
# runtime the user's system has.
install_lintian_overrides() {
  mkdir -p "$ROOT/usr/share/lintian/overrides"
  printf '%s: dir-or-file-in-opt\n%s: statically-linked-binary\n' "$NAME" "$NAME" \
    >"$ROOT/usr/share/lintian/overrides/$NAME"
}

# Installed-Size as dpkg-gencontrol counts it: KiB per file rounded up, one per folder or link.
installed_size_kib() {
  find "$ROOT" -path "$ROOT/DEBIAN" -prune -o -mindepth 1 -printf '%y %s\n' |
    awk '$1 == "f" { kib += int(($2 + 1023) / 1024); next } { kib += 1 } END { print kib + 0 }'
}

write_control() {
  mkdir -p "$ROOT/DEBIAN"
  {
    printf 'Package: %s\nVersion: %s\nArchitecture: %s\nMaintainer: %s\n' "$NAME" "$VERSION" "$ARCH" "$MAINTAINER"
    printf 'Installed-Size: %s\n' "$(installed_size_kib)"
    [[ -z "$DEPENDS" ]] || printf 'Depends: %s\n' "$DEPENDS"
    printf 'Section: %s\nPriority: optional\n' "$SECTION"
    [[ -z "$HOMEPAGE" ]] || printf 'Homepage: %s\n' "$HOMEPAGE"
    printf 'Description: %s\n' "$DESCRIPTION"
    fold -s -w 78 <<<"$LONG_DESCRIPTION" | sed 's/ *$//; s/^/ /'
  } >"$ROOT/DEBIAN/control"
  (cd "$ROOT" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z |
    xargs -0 --no-run-if-empty md5sum) >"$ROOT/DEBIAN/md5sums"
  chmod 0644 "$ROOT/DEBIAN/control" "$ROOT/DEBIAN/md5sums"
}

build_package() {
  local file="$OUTPUT/${NAME}_${VERSION#*:}_$ARCH.deb"
  mkdir -p "$OUTPUT"
  dpkg-deb --root-owner-group --build "$ROOT" "$file" >&2
  printf '%s\n' "$(cd "$(dirname "$file")" && pwd)/$(basename "$file")"
}

main() {
  parse_arguments "$@"
  validate_arguments
  command -v dpkg-deb >/dev/null || die "dpkg-deb not found (Debian package dpkg)"
  apply_defaults
  ROOT=$(mktemp -d)
  trap 'rm -rf "$ROOT"' EXIT
  chmod 0755 "$ROOT"
  install_application
  install_command
  install_desktop_entry
  install_icon
  install_manual_page
  install_documents
  install_lintian_overrides
  normalise_permissions "$ROOT/usr/share"
  write_control
  build_package
}

main "$@"
