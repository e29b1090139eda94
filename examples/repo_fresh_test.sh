#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Updates from the vendor's own signed apt repository, on a fresh, minimal Debian system (made
# and cached as fresh_test.sh makes them), the repository served over HTTP from this machine's
# loopback by a Python http.server that the test starts and stops:
#
#   repo_fresh_test.sh WORKDIR RELEASE LAUNCHER
#
# Two packages of one vendor made with make-javafx-deb --apt-repository --apt-key, one URL, are
# installed side by side from their files (1.0.0): one sources file names the repository, and
# apt-get update takes it without a word. publish-javafx-repo publishes 1.0.1 of the first;
# apt-get update && apt-get upgrade installs it with no question, and the administrator's edit
# of init.ini survives. A repository whose Packages was changed after signing, and one signed
# by another key, are refused by apt (its error is shown). Removing one package leaves the
# repository to the other; removing the last stops the updates; purging leaves none of their
# files, and apt's next update none of the repository's lists. A next version built without
# --apt-repository leaves nothing of the registration either.
#
# With Debian's appstream and apt-config-icons (what a software centre brings) installed, apt-get
# update fetches the repository's AppStream catalogue (DEP-11) too: appstreamcli shows the
# application with its summary, its icon and the newest version published as its release, and
# the system's own validator accepts the package's metainfo file.
#
# The package depends on nothing: what is tested is how it arrives, not Java (fresh_test.sh
# runs the demo). Needs root (exit 77, skipped, otherwise), mmdebstrap, apt-ftparchive and gpg,
# and the Debian mirror of this machine's apt sources (skipped when none answers).
set -euo pipefail

# shellcheck source=fresh_test.sh
source "$(dirname "${BASH_SOURCE[0]}")/fresh_test.sh"

# No Debian package has this name, and it differs from the other tests' packages.
PKG=jfxlauncher-updates-demo
# The vendor's second application from the same repository.
PKG2=jfxlauncher-updates-demo-two
NEXT_VERSION=1.0.2
# A version of the first built without --apt-repository.
PLAIN_VERSION=1.0.3
SERVER_START_DEADLINE_S=30
GPG_DEADLINE_S=60
PUBLISH_DEADLINE_S=120
SERVER_PID=""
GNUPG_HOME=""
VENDOR_KEY=release@shop.example
OTHER_KEY=other@elsewhere.example
# The AppStream component id make-javafx-deb derives from --homepage and --name.
APP_ID=example.shop.jfxlauncher_updates_demo

# The packaging and publishing commands: $MAKE_DEB and $PUBLISH_REPO, the executables the
# build makes (the test command names them), or else the package of this checkout.
if [[ -n "${MAKE_DEB:-}" ]]; then MAKE_COMMAND=("$MAKE_DEB"); else
  MAKE_COMMAND=(env "PYTHONPATH=$REPO" python3 -m make_javafx_deb); fi
if [[ -n "${PUBLISH_REPO:-}" ]]; then PUBLISH_COMMAND=("$PUBLISH_REPO"); else
  PUBLISH_COMMAND=(env "PYTHONPATH=$REPO" python3 -m make_javafx_deb.repository); fi

# ---------------------------------------------------------------- keys, server, packages

# make_key USER: a signing key without passphrase in the test's throw-away keyring.
make_key() {
  GNUPGHOME=$GNUPG_HOME timeout "$GPG_DEADLINE_S" gpg --batch --quiet --passphrase '' \
    --quick-gen-key "$1" ed25519 sign never 2>/dev/null
}

# start_server FOLDER: serves FOLDER on a free port of 127.0.0.1; sets PORT.
start_server() {
  local out="$WORK/server.out"
  : >"$out"
  python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$1" >"$out" 2>"$WORK/server.log" &
  SERVER_PID=$!
  wait_for_line_within "$SERVER_START_DEADLINE_S" "$SERVER_PID" "$out" '^Serving HTTP on 127\.0\.0\.1 port ' ||
    die "the HTTP server did not start within $SERVER_START_DEADLINE_S s: $(cat "$WORK/server.log")"
  PORT=$(sed -n 's/^Serving HTTP on 127\.0\.0\.1 port \([0-9]*\).*/\1/p' "$out")
  log "http.server (pid $SERVER_PID) serves $1 on 127.0.0.1:$PORT"
}

stop_server() {
  [[ -n "$SERVER_PID" ]] || return 0
  kill "$SERVER_PID" 2>/dev/null || true
  wait "$SERVER_PID" 2>/dev/null || true
  SERVER_PID=""
}

# build_version VERSION [URL KEY [NAME]]: the package NAME (default $PKG) at that version,
# registering the repository at URL, or none without URL; in packages/VERSION (or NAME-VERSION).
build_version() {
  local name=${4:-$PKG} out="$WORK/packages/${4:+$4-}$1"
  local -a registering=()
  (($# < 2)) || registering=(--apt-repository "$2" --apt-key "$3")
  rm -rf "$out" && mkdir -p "$out"
  "${MAKE_COMMAND[@]}" --name "$name" --version "$1" --maintainer "Shop Software <release@shop.example>" \
    --description "updates demo" --main-class app.Main --classes "$WORK/classes" \
    --title "Updates demo" --homepage https://shop.example --icon "$WORK/icon.svg" \
    --launcher "$LAUNCHER" --depends "" "${registering[@]}" \
    --output "$out" >"$out.out" 2>&1 || { cat "$out.out" >&2; return 1; }
}

# publish REPOSITORY VERSION KEY...: VERSION's package into REPOSITORY, signed by each KEY.
publish() {
  local repository=$1 version=$2 key
  local -a keys=()
  shift 2
  for key in "$@"; do keys+=(--key "$key"); done
  GNUPGHOME=$GNUPG_HOME timeout "$PUBLISH_DEADLINE_S" "${PUBLISH_COMMAND[@]}" --repository "$repository" \
    "${keys[@]}" --packages "$WORK/packages/$version" >&2
}

# serve REPOSITORY: the server answers from REPOSITORY from now on (a link it resolves anew
# for each request).
serve() {
  ln -sfn "$1" "$WORK/www/repo.new" && mv -T "$WORK/www/repo.new" "$WORK/www/repo"
}

# ---------------------------------------------------------------- the checks

# apt_update OUT: apt-get update in the system; its output in OUT; its status.
apt_update() {
  in_system "$APT_UPDATE_DEADLINE_S" apt-get -q update </dev/null >"$1" 2>&1
}

candidate() {
  in_system 60 apt-cache policy "$PKG" | sed -n 's/^ *Candidate: //p'
}

# check_catalogue VERSION: the system's AppStream catalogue, which apt-get update refreshed, shows
# the application from the repository's DEP-11 metadata: its summary, its icon (the file
# unpacked from the repository's icons) and VERSION as its release.
check_catalogue() {
  local out="$WORK/catalogue-$1.out" icon
  in_system 120 appstreamcli dump "$APP_ID" >"$out" 2>&1 || { cat "$out" >&2; fail "appstreamcli dump $APP_ID failed"; }
  grep -q '<summary>Updates demo</summary>' "$out" || { cat "$out" >&2; fail "the catalogue shows no summary of $APP_ID"; }
  grep -q "<release [^>]*version=\"$1\"" "$out" || { cat "$out" >&2; fail "the catalogue shows no release $1 of $APP_ID"; }
  icon=$(sed -n 's|.*<icon type="cached"[^>]*width="64"[^>]*>\([^<]*\)</icon>.*|\1|p' "$out" | head -n 1)
  [[ -n "$icon" ]] || { cat "$out" >&2; fail "the catalogue names no 64x64 icon of $APP_ID"; }
  [[ -n "$(find "$SYSTEM_ROOT/var/lib/swcatalog/icons" "$SYSTEM_ROOT/var/lib/app-info/icons" -path "*/64x64/$icon" 2>/dev/null)" ]] ||
    fail "the icon $icon of $APP_ID is not in the system's catalogue"
  in_system 120 appstreamcli get "$APP_ID" >&2 || fail "appstreamcli get $APP_ID failed"
}

# check_metainfo_valid: the system's own AppStream validator, pedantic, finds no error and no
# warning in the installed metainfo file (offline: the test's homepage is not on the net).
check_metainfo_valid() {
  local out="$WORK/validate.out" status=0
  in_system 120 appstreamcli validate --pedantic --no-net "/usr/share/metainfo/$APP_ID.metainfo.xml" >"$out" 2>&1 || status=$?
  cat "$out" >&2
  ((status == 0)) && ! grep -qE '^ *[EW]: ' "$out" || fail "appstreamcli validate found errors or warnings"
}

# check_refused WHAT OUT PATTERN: apt-get update names the repository's fault and keeps what
# it had (its status: 100 for an index that fails its checksum, 0 for a Release it cannot
# verify, which apt reports as a warning, using "the previous index files").
check_refused() {
  local what=$1 out=$2 pattern=$3 status=0
  apt_update "$out" || status=$?
  log "apt-get update with $what (status $status):"
  grep -E '^(E|W|Err):' "$out" | sed 's/^/    /' >&2 || true
  grep -qE "$pattern" "$out" || fail "apt-get update did not say /$pattern/ with $what"
  expect_equal "candidate after apt refused $what" "$(candidate)" "1.0.1"
}

# What apt-get update said of the vendor's repository: errors and warnings naming it.
repository_complaints() {
  grep -E '^(E|W|Err):' "$1" | grep -F "127.0.0.1:$PORT" || true
}

# The keys apt trusts for every repository.
global_keys() {
  { find "$SYSTEM_ROOT/etc/apt/trusted.gpg" "$SYSTEM_ROOT/etc/apt/trusted.gpg.d" -type f -printf '%P %s\n' 2>/dev/null || true; } | sort
}

repository_lists() {
  find "$SYSTEM_ROOT/var/lib/apt/lists" -maxdepth 1 -name "127.0.0.1:${PORT}_*" -printf '%f\n'
}

# status_of NAME: dpkg's status and version of the package NAME.
status_of() {
  # shellcheck disable=SC2016 # dpkg-query's own fields
  in_system 60 dpkg-query -W -f='${db:Status-Abbrev}${Version}' "$1" 2>/dev/null || true
}

# signed_by: the keyrings the repository's sources file names, in order.
signed_by() {
  sed -n 's/^Signed-By: //p' "$SYSTEM_ROOT$SOURCES"
}

# check_update_clean OUT WHAT: apt-get update succeeds and says nothing of the repository (no
# conflicting Signed-By, no missing key) after WHAT.
check_update_clean() {
  apt_update "$1" || { cat "$1" >&2; fail "apt-get update failed after $2"; }
  expect_equal "apt's complaints about the repository after $2" "$(repository_complaints "$1")" ""
}

# check_nothing_registered WHAT: no sources file, keyring or record of the repository is left.
check_nothing_registered() {
  local path
  for path in "$SOURCES" "$SOURCES.dpkg-tmp" /var/lib/make-javafx-deb \
    "/etc/apt/sources.list.d/$PKG.sources" "/usr/share/keyrings/$PKG-archive-keyring.gpg" \
    "/usr/share/keyrings/$PKG2-archive-keyring.gpg"; do
    [[ ! -e "$SYSTEM_ROOT$path" && ! -L "$SYSTEM_ROOT$path" ]] || fail "left behind after $1: $path"
  done
}

case_updates() {
  local good="$WORK/repository"
  local keyring="/usr/share/keyrings/$PKG-archive-keyring.gpg" keyring2="/usr/share/keyrings/$PKG2-archive-keyring.gpg"
  local conf="/etc/$PKG/init.ini" url edited copy deb deb2 keys_before index form
  ((EUID == 0)) || skip "mmdebstrap and chroot need root (this test runs as root on CI's throw-away machine)"
  command -v mmdebstrap >/dev/null || skip "mmdebstrap is not installed (scripts/test.sh installs it)"
  { command -v apt-ftparchive && command -v gpg; } >/dev/null ||
    die "apt-ftparchive (apt-utils) and gpg (gnupg) are needed: scripts/test.sh installs them"
  CODENAME=$(codename_of "$RELEASE")
  MIRROR=$(debian_mirror) || skip "this machine's apt sources name no Debian mirror"
  mirror_reachable "$MIRROR/dists/$CODENAME/InRelease" ||
    skip "the Debian mirror of this machine's apt sources does not answer within $MIRROR_DEADLINE_S s"

  step "keys, the server and the packages"
  rm -rf "$WORK/packages" "$WORK/www" "$good" "$WORK"/repository-* "$WORK/gnupg"
  mkdir -p "$WORK/packages" "$WORK/www" "$WORK/classes/app"
  printf '\xca\xfe\xba\xbe stands for a class' >"$WORK/classes/app/Main.class"
  printf '<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48"><circle cx="24" cy="24" r="20" fill="#1f6f8b"/></svg>\n' >"$WORK/icon.svg"
  GNUPG_HOME="$WORK/gnupg"
  mkdir -m 0700 "$GNUPG_HOME"
  make_key "Shop Software <$VENDOR_KEY>"
  make_key "Someone Else <$OTHER_KEY>"
  GNUPGHOME=$GNUPG_HOME gpg --batch --armor --export "$VENDOR_KEY" >"$WORK/vendor.asc"
  start_server "$WORK/www"
  url="http://127.0.0.1:$PORT/repo"
  # The sources file, named after the URL as apt names its lists.
  SOURCES="/etc/apt/sources.list.d/http_127.0.0.1_${PORT}_repo.sources"
  for version in "$FIRST_VERSION" "$UPGRADE_VERSION" "$NEXT_VERSION"; do
    build_version "$version" "$url" "$WORK/vendor.asc" || die "the $version package could not be built"
  done
  build_version "$FIRST_VERSION" "$url" "$WORK/vendor.asc" "$PKG2" || die "the $PKG2 package could not be built"
  build_version "$PLAIN_VERSION" || die "the $PLAIN_VERSION package could not be built"
  publish "$good" "$FIRST_VERSION" "$VENDOR_KEY" || die "publish-javafx-repo failed"
  serve "$good"

  NATIVE_ARCH=$(dpkg --print-architecture)
  lock_release_cache
  step "the Debian $RELEASE cache is ours"
  enter_system "$(cached_system)"
  apt_in_system "$APT_UPDATE_DEADLINE_S" update || die "apt-get update failed in the Debian $RELEASE system"
  apt_in_system "$APT_INSTALL_DEADLINE_S" install appstream apt-config-icons || die "apt-get install appstream failed"

  step "installing $FIRST_VERSION of $PKG and $PKG2 from their files, side by side"
  keys_before=$(global_keys)
  deb=$(copy_into_system "$WORK/packages/$FIRST_VERSION/${PKG}_${FIRST_VERSION}_$NATIVE_ARCH.deb")
  deb2=$(copy_into_system "$WORK/packages/$PKG2-$FIRST_VERSION/${PKG2}_${FIRST_VERSION}_$NATIVE_ARCH.deb")
  apt_in_system "$APT_DEADLINE_S" install "$deb" "$deb2" || die "apt-get install $deb $deb2 failed"
  expect_equal "status after installing the file" "$(package_status)" "ii $FIRST_VERSION"
  expect_equal "status of $PKG2 after installing the file" "$(status_of "$PKG2")" "ii $FIRST_VERSION"
  [[ -f "$SYSTEM_ROOT$SOURCES" ]] || fail "no $SOURCES after the install"
  expect_equal "the sources files" "$(cd "$SYSTEM_ROOT/etc/apt/sources.list.d" && ls)" "$(basename "$SOURCES")"
  expect_equal "Signed-By of $SOURCES" "$(signed_by)" "$keyring $keyring2"
  cmp -s "$SYSTEM_ROOT$keyring" <(GNUPGHOME=$GNUPG_HOME gpg --batch --export "$VENDOR_KEY") ||
    fail "$keyring is not the vendor's public key"
  check_update_clean "$WORK/update-both.out" "installing both"
  expect_equal "apt's global trusted keys after the install" "$(global_keys)" "$keys_before"
  edited=$(printf '/usr/lib/jvm/pinned-by-admin\n'; sed -n '2,3p' "$SYSTEM_ROOT$conf")
  printf '%s\n' "$edited" >"$SYSTEM_ROOT$conf"
  check_metainfo_valid
  apt_update "$WORK/update-first.out" || { cat "$WORK/update-first.out" >&2; fail "apt-get update failed"; }
  check_catalogue "$FIRST_VERSION"

  step "publishing $UPGRADE_VERSION; apt-get update && apt-get upgrade"
  # Signed by a second key too, as while a key is rotated: apt takes the signature it can check.
  publish "$good" "$UPGRADE_VERSION" "$VENDOR_KEY" "$OTHER_KEY" || die "publish-javafx-repo failed"
  apt_update "$WORK/update.out" || { cat "$WORK/update.out" >&2; fail "apt-get update failed"; }
  expect_equal "apt's complaints about the repository" "$(repository_complaints "$WORK/update.out")" ""
  check_catalogue "$UPGRADE_VERSION"
  apt_in_system "$APT_DEADLINE_S" upgrade || fail "apt-get upgrade failed (or asked a question)"
  expect_equal "status after the upgrade" "$(package_status)" "ii $UPGRADE_VERSION"
  expect_equal "$conf after the upgrade" "$(cat "$SYSTEM_ROOT$conf")" "$edited"

  step "a repository changed after signing, and one signed by another key"
  for copy in tampered other-key; do
    cp -a "$good" "$WORK/repository-$copy"
    publish "$WORK/repository-$copy" "$NEXT_VERSION" "$([[ $copy == other-key ]] && echo "$OTHER_KEY" || echo "$VENDOR_KEY")" || die "publish-javafx-repo failed"
  done
  # Every form of the index, by name and by hash, names another package file now: a mirror
  # or a man in the middle that changed it, with the signed Release as it was.
  while read -r index; do
    # By its contents: the files under by-hash/ are named by their checksums.
    if gzip -t "$index" 2>/dev/null; then form=gzip; elif xz -t "$index" 2>/dev/null; then form=xz; else form=plain; fi
    case $form in gzip | xz) "$form" -dc "$index" ;; *) cat "$index" ;; esac |
      sed 's/^Version: 1.0.2$/Version: 9.9.9/' >"$WORK/changed"
    case $form in gzip) gzip -9nc "$WORK/changed" ;; xz) xz -c "$WORK/changed" ;; *) cat "$WORK/changed" ;; esac \
      >"$WORK/changed.out"
    rm -f "$index" && mv "$WORK/changed.out" "$index"
  done < <(find -L "$WORK/repository-tampered/dists/stable/main" -type f \( -name 'Packages*' -o -path '*/by-hash/*' \))
  serve "$WORK/repository-tampered"
  check_refused "Packages changed after signing" "$WORK/update-tampered.out" 'Hash Sum mismatch|unexpected size'
  serve "$WORK/repository-other-key"
  check_refused "a Release signed by another key" "$WORK/update-other-key.out" 'NO_PUBKEY|not signed|Missing key'
  serve "$good"

  step "removing one package leaves the repository to the other"
  apt_in_system "$APT_DEADLINE_S" remove "$PKG" || fail "apt-get remove $PKG failed"
  [[ ! -e "$SYSTEM_ROOT$keyring" ]] || fail "apt-get remove left $keyring"
  expect_equal "Signed-By of $SOURCES after removing $PKG" "$(signed_by)" "$keyring2"
  check_update_clean "$WORK/update-one-removed.out" "removing $PKG"
  grep -qF "127.0.0.1:$PORT" "$WORK/update-one-removed.out" || fail "apt no longer asks the repository while $PKG2 uses it"

  step "removing the last stops the updates; purging leaves nothing"
  apt_in_system "$APT_DEADLINE_S" remove "$PKG2" || fail "apt-get remove $PKG2 failed"
  check_nothing_registered "removing the last package"
  apt_update "$WORK/update-removed.out" || { cat "$WORK/update-removed.out" >&2; fail "apt-get update failed after the remove"; }
  ! grep -qF "127.0.0.1:$PORT" "$WORK/update-removed.out" || fail "apt still asks the repository after the remove"
  expect_equal "the repository's lists after the remove" "$(repository_lists)" ""
  apt_in_system "$APT_DEADLINE_S" purge "$PKG" "$PKG2" || fail "apt-get purge $PKG $PKG2 failed"
  check_nothing_registered "purge"
  for path in "/etc/$PKG" "/opt/$PKG" "/usr/bin/$PKG" "/etc/$PKG2" "/opt/$PKG2"; do
    [[ ! -e "$SYSTEM_ROOT$path" && ! -L "$SYSTEM_ROOT$path" ]] || fail "left behind by purge: $path"
  done
  [[ -z "$(package_status)" ]] || fail "dpkg still knows $PKG after purge: $(package_status)"

  step "a next version without --apt-repository leaves nothing of the repository"
  apt_in_system "$APT_DEADLINE_S" install "$deb" || die "apt-get install $deb failed"
  [[ -f "$SYSTEM_ROOT$SOURCES" ]] || fail "no $SOURCES after installing $FIRST_VERSION again"
  deb=$(copy_into_system "$WORK/packages/$PLAIN_VERSION/${PKG}_${PLAIN_VERSION}_$NATIVE_ARCH.deb")
  apt_in_system "$APT_DEADLINE_S" install "$deb" || fail "apt-get install $deb failed"
  expect_equal "status after the version without the repository" "$(package_status)" "ii $PLAIN_VERSION"
  check_nothing_registered "the version without the repository"
  check_update_clean "$WORK/update-plain.out" "the version without the repository"
  ! grep -qF "127.0.0.1:$PORT" "$WORK/update-plain.out" || fail "apt still asks the repository after the version without it"
  apt_in_system "$APT_DEADLINE_S" purge "$PKG" || fail "apt-get purge $PKG failed"
  check_nothing_registered "purging the version without the repository"
  step "done"
}

cleanup_updates() {
  stop_server
  if [[ -n "$GNUPG_HOME" ]]; then
    GNUPGHOME=$GNUPG_HOME gpgconf --kill all 2>/dev/null || true
    rm -rf "$GNUPG_HOME"
  fi
  cleanup
}

main_updates() {
  (($# == 3)) || die "usage: $0 WORKDIR RELEASE LAUNCHER"
  # As fresh_test.sh runs: the server, gpg's agent and whatever runs in the system end with
  # the test, even on SIGKILL.
  enter_own_namespaces "$@"
  RELEASE=$2 CASE="debian-$2.updates" KIND=system-java
  mkdir -p "$1/debian-$RELEASE"
  WORK=$(cd "$1/debian-$RELEASE" && pwd -P)
  LAUNCHER=$(realpath "$3")
  trap cleanup_updates EXIT
  trap 'exit 130' INT TERM HUP
  case_updates
  finish
}

main_updates "$@"
