#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Runs the arm64 self-contained demo package's launcher under qemu-aarch64-static on this amd64
# machine, as far as emulation goes without a desktop: the launcher, read from the package, starts
# the package's own Java runtime with its JavaFX modules.
#
#   ./scripts/check-demo-arm64.sh [PACKAGE [LIBRARIES]]
#
# PACKAGE is the .deb (default: build-pkg/demo-deb-arm64/demo_1.0.0_arm64.deb) or the aarch64
# RPM (package-demo-arm64.sh --rpm), LIBRARIES the
# folder of arm64 library packages it was built against (default: target-libraries/ beside it),
# unpacked as the C library and the rest that the emulated runtime loads. The libraries those
# need in turn (X11's beneath GTK's) are not there: the demo's window is out of reach.
#
# The package is unpacked, never installed. In a user, mount and PID namespace of its own (gone
# with its last process), the unpacked /opt is mounted over /opt, since init.ini names
# /opt/demo/runtime, and binfmt_misc sends the aarch64 programs that the launcher starts to
# qemu-aarch64-static: neither the machine's /opt nor its binfmt_misc changes. First, where
# package-demo-arm64.sh left its throw-away apt for Debian 13 beside the package, apt-get -s
# installs it on an empty arm64 Debian 13 without any Java or JavaFX package. Then two runs:
#   1. the package's own init.ini, with JDK_JAVA_OPTIONS=-showversion: the runtime prints its
#      version, then the demo's main class fails for want of a display;
#   2. an init.ini naming a probe class put beside the launcher in the unpacked copy: it prints
#      the Java version, os.arch, the JavaFX modules the launcher added, and loads the JavaFX
#      libraries that need no X11 (the software renderer's, fonts', images').
set -euo pipefail

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=../examples/lib.sh
source "$REPO/examples/lib.sh"

DEADLINE=300
# Debian's binfmt rule for aarch64 (qemu-user-static's /usr/lib/binfmt.d/qemu-aarch64.conf),
# with the emulator opened when the rule is registered (F), so the namespace needs no copy of it.
BINFMT_MAGIC='\x7f\x45\x4c\x46\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
BINFMT_MASK='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

WORK=""
cleanup() {
  [[ -z $WORK ]] || rm -rf "$WORK"
}
trap cleanup EXIT

write_probe() {
  cat >"$1/ArmProbe.java" <<'EOF'
public class ArmProbe {
    public static void main(String[] args) {
        System.out.println("java.version=" + System.getProperty("java.version"));
        System.out.println("os.arch=" + System.getProperty("os.arch"));
        System.out.println("java.home=" + System.getProperty("java.home"));
        System.out.println("javafx modules=" + ModuleLayer.boot().modules().stream()
                .map(Module::getName).filter(n -> n.startsWith("javafx.")).sorted().toList());
        // Those of JavaFX's libraries that need no X11 or GTK, which the emulated system lacks:
        // in the runtime where JavaFX is linked into it, else in the bundled JavaFX SDK.
        for (String name : new String[] {"prism_sw", "javafx_font", "javafx_iio"}) {
            java.io.File library = new java.io.File(System.getProperty("java.home"), "lib/lib" + name + ".so");
            if (!library.exists()) library = new java.io.File("/opt/demo/javafx/lib/lib" + name + ".so");
            System.load(library.getPath());
            System.out.println(library + " loaded");
        }
    }
}
EOF
}

# in_namespace ROOT SYSROOT COMMAND: COMMAND (a shell line) in a user, mount and PID namespace
# where ROOT/opt is /opt and aarch64 programs run under qemu with SYSROOT's libraries; ended
# with everything it started after DEADLINE seconds.
in_namespace() {
  local root=$1 sysroot=$2 command=$3
  # shellcheck disable=SC2016  # the variables are the namespace shell's
  timeout --kill-after=5 "$DEADLINE" \
    unshare --user --map-root-user --mount --propagation private --pid --fork --kill-child \
    env QEMU_LD_PREFIX="$sysroot" BINFMT_DIR="$WORK/binfmt" OPT="$root/opt" \
      RULE=":qemu-aarch64:M::$BINFMT_MAGIC:$BINFMT_MASK:$(command -v qemu-aarch64-static):F" \
    bash -c 'set -e
      mount -t binfmt_misc binfmt_misc "$BINFMT_DIR"
      printf "%s" "$RULE" >"$BINFMT_DIR/register"
      mount --bind "$OPT" /opt
      '"$command"
}

# check_depends_resolve DEB APT_DIR: apt, as on an arm64 system of that release with nothing
# installed (the throw-away apt of package-demo-arm64.sh, its dpkg status empty), installs the
# package with everything it needs, and no Java or JavaFX package among them.
check_depends_resolve() {
  local deb=$1 apt=$2 out
  out=$(APT_CONFIG="$apt/apt.conf" apt-get -s install "$deb" 2>&1) ||
    die "the Depends do not resolve with $apt: $(grep -E '^ |^E:' <<<"$out")"
  grep -E '^[0-9]+ upgraded' <<<"$out" >&2
  ! grep -E '^Inst (openjdk|default-j|openjfx|libopenjfx)' <<<"$out" ||
    die "apt would install a Java or JavaFX package"
}

main() {
  local deb=${1:-$REPO/build-pkg/demo-deb-arm64/demo_1.0.0_arm64.deb}
  local libraries=${2:-$(dirname "$deb")/target-libraries}
  [[ -f $deb ]] || die "no package: $deb (make it with scripts/package-demo-arm64.sh)"
  [[ -d $libraries ]] || die "no folder of arm64 library packages: $libraries"
  ensure_packages qemu-user-static openjdk-17-jdk-headless
  [[ $deb != *.rpm ]] || ensure_packages rpm2cpio
  local apt
  apt=$(dirname "$deb")/apt-trixie
  # An RPM's Requires are sonames, which no apt resolves: its check is the RPM tests'.
  if [[ $deb == *.deb && -f $apt/apt.conf ]]; then
    log "== Depends on Debian 13 arm64 (apt-get -s, nothing installed)"
    check_depends_resolve "$deb" "$apt"
  fi
  WORK=$(mktemp -d)
  mkdir -p "$WORK/root" "$WORK/sysroot" "$WORK/binfmt" "$WORK/probe"
  if [[ $deb == *.rpm ]]; then
    rpm2archive -n - <"$deb" | tar -x -C "$WORK/root"
  else
    dpkg-deb -x "$deb" "$WORK/root"
  fi
  local library
  for library in "$libraries"/*.deb; do dpkg-deb -x "$library" "$WORK/sysroot"; done
  # Debian 13's packages hold their files under /usr only; its systems link /lib to usr/lib.
  [[ -e "$WORK/sysroot/lib" ]] || ln -s usr/lib "$WORK/sysroot/lib"
  write_probe "$WORK/probe"
  "$DEMO_JAVA_HOME/bin/javac" --release 17 -d "$WORK/root/opt/demo" "$WORK/probe/ArmProbe.java"
  printf '/opt/demo/runtime\n/opt/demo/javafx\nArmProbe\n' >"$WORK/probe/init.ini"
  local status=0
  log "== the package's init.ini, JDK_JAVA_OPTIONS=-showversion"
  in_namespace "$WORK/root" "$WORK/sysroot" \
    "cd '$WORK/root/etc/demo' && JDK_JAVA_OPTIONS=-showversion qemu-aarch64-static /opt/demo/launcher" \
    >"$WORK/showversion.out" 2>&1 || status=$?
  cat "$WORK/showversion.out"
  log "(exit status $status)"
  grep -q '^OpenJDK 64-Bit Server VM .*Debian' "$WORK/showversion.out" ||
    die "the runtime did not print its version through the launcher"
  log "== init.ini naming the probe class"
  status=0
  in_namespace "$WORK/root" "$WORK/sysroot" \
    "cd '$WORK/probe' && qemu-aarch64-static /opt/demo/launcher" \
    >"$WORK/probe.out" 2>&1 || status=$?
  cat "$WORK/probe.out"
  log "(exit status $status)"
  ((status == 0)) || die "the probe failed under emulation"
  grep -q '^os.arch=aarch64$' "$WORK/probe.out" || die "the probe did not run on the aarch64 runtime"
  log "arm64 package: launcher and runtime ran under qemu-aarch64-static"
}

main "$@"
