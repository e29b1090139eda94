#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The README's quick start as a new vendor follows it, and the documents as readers get them.
#
#   readme_test.sh quick-start BUILD WORKDIR   the tools installed from BUILD as "Get the tools"
#                                              says (cmake --install into ~/.local of a throw-away
#                                              HOME), then the README's quick-start blocks run in
#                                              an empty folder; the package checked with dpkg-deb
#   readme_test.sh install     BUILD WORKDIR   the README's install block (sudo apt-get install,
#                                              then the command) under Xvfb: the window appears;
#                                              then the package is purged
#   readme_test.sh demo        BUILD WORKDIR   the README's demo command (./scripts/demo.sh) in a
#                                              copy of the repository as git lists it, with no
#                                              display: it builds the launcher and the demo, whose
#                                              window its own Xvfb shows, leaves a screenshot of
#                                              the window, and ends with the demo's status, 0
#   readme_test.sh documents   BUILD WORKDIR   no unfilled template text in the committed or the
#                                              installed documents; every link between them leads
#                                              to a file and heading that exist; the packaging
#                                              guide's option table and --help name the same
#                                              options
#
# The blocks run are those of README.md that follow a line `<!-- quick-start: … -->` (and
# `<!-- quick-start-install: … -->` for "install"), exactly as written. "install" needs the
# package made by "quick-start", changes the system (as root only; exits 77, skipped, otherwise)
# and removes the package again whatever happens.
set -euo pipefail

# shellcheck source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
README="$REPO/README.md"
# The names the quick start gives its package; no Debian package is called so.
PKG=shop
TITLE=Shop
QUICK_START_DEADLINE_S=300
DEMO_DEADLINE_S=300
WINDOW_DEADLINE_S=180
EXIT_DEADLINE_S=30
# The process group of the install block while it runs.
BLOCK_GROUP=""

# quick_start_blocks MARKER: the shell blocks of README.md that follow the line
# `<!-- MARKER: … -->`, one after another; fails when there is none, or a marker stands
# elsewhere than right before a ```sh fence.
quick_start_blocks() {
  awk -v marker="<!-- $1:" '
    index($0, marker) == 1 { armed = 1; found++; next }
    armed && /^```sh$/ { inside = 1; armed = 0; next }
    armed { print "a " marker " line is not followed by a ```sh block: " $0 > "/dev/stderr"; bad = 1; exit }
    inside && /^```$/ { inside = 0; next }
    inside { print }
    END { if (bad || inside || !found) { if (!found) print "no " marker " block in the README" > "/dev/stderr"; exit 1 } }' "$README"
}

vendor_home() { printf '%s\n' "$WORK/home"; }
vendor_dir() { printf '%s\n' "$WORK/vendor"; }

case_quick_start() {
  local home dir script="$WORK/quick-start.sh" deb info contents
  home=$(vendor_home)
  dir=$(vendor_dir)
  rm -rf "$home" "$dir" "$WORK/deb-path" && mkdir -p "$home" "$dir"
  require_packages openjdk-17-jdk openjfx
  # "Get the tools": the built launcher and packaging command, installed for the user.
  cmake --install "$BUILD" --prefix "$home/.local" >/dev/null
  export HOME=$home PATH="$home/.local/bin:$PATH"
  expect_equal "make-javafx-deb on PATH" "$(command -v make-javafx-deb)" "$home/.local/bin/make-javafx-deb"
  quick_start_blocks quick-start >"$script"
  log "running the README's quick start in $dir:"
  cat "$script" >&2
  (cd "$dir" && timeout "$QUICK_START_DEADLINE_S" bash -euo pipefail "$script") >"$WORK/quick-start.out" 2>&1 ||
    { cat "$WORK/quick-start.out" >&2; die "the README's quick start failed"; }
  deb="$dir/dist/${PKG}_1.0.0_$(dpkg --print-architecture).deb"
  [[ -f "$deb" ]] || die "the quick start wrote no $deb: $(ls -R "$dir/dist" 2>&1)"
  printf '%s\n' "$deb" >"$WORK/deb-path"

  info=$(dpkg-deb -I "$deb")
  log "$info"
  expect_equal "Package" "$(dpkg-deb -f "$deb" Package)" "$PKG"
  expect_equal "Version" "$(dpkg-deb -f "$deb" Version)" 1.0.0
  expect_equal "Depends" "$(dpkg-deb -f "$deb" Depends)" "default-jre (>= 2:1.17), openjfx, libopenjfx-jni"
  contents=$(dpkg-deb -c "$deb" | awk '{ print $6 }')
  for path in ./opt/$PKG/launcher ./opt/$PKG/$PKG/Main.class ./etc/$PKG/init.ini ./usr/bin/$PKG \
    ./usr/share/applications/$PKG.desktop; do
    grep -qxF "$path" <<<"$contents" || fail "the package holds no $path"
  done
  SCRATCH=$(mktemp -d)
  dpkg-deb -x "$deb" "$SCRATCH"
  cmp -s "$BUILD/launcher" "$SCRATCH/opt/$PKG/launcher" ||
    fail "/opt/$PKG/launcher is not the launcher built in $BUILD"
  grep -qx "Name=$TITLE" "$SCRATCH/usr/share/applications/$PKG.desktop" ||
    fail "the menu entry is not named $TITLE: $(cat "$SCRATCH/usr/share/applications/$PKG.desktop")"
}

# window_titled TITLE: a window of that name is on the X server of DISPLAY.
window_titled() {
  local tree
  # Read whole first: under pipefail a grep -q that ends early fails xwininfo with SIGPIPE.
  tree=$(xwininfo -root -tree 2>/dev/null) || return 1
  grep -qF "\"$1\": (" <<<"$tree"
}

# end_block_group: the install block and all it started (the command, the launcher, Java).
end_block_group() {
  [[ -n "$BLOCK_GROUP" ]] || return 0
  kill -TERM -- "-$BLOCK_GROUP" 2>/dev/null || true
  local deadline=$((SECONDS + EXIT_DEADLINE_S))
  while kill -0 -- "-$BLOCK_GROUP" 2>/dev/null && ((SECONDS < deadline)); do sleep 0.2; done
  kill -KILL -- "-$BLOCK_GROUP" 2>/dev/null || true
  wait "$BLOCK_GROUP" 2>/dev/null || true
  BLOCK_GROUP=""
}

case_install() {
  local dir script="$WORK/install.sh" run="$WORK/install-run" deb pid started=0 deadline
  ((EUID == 0)) || skip "installing a package needs root (this test runs as root on CI's throw-away machine)"
  deb=$(cat "$WORK/deb-path" 2>/dev/null) || die "no package: run the \"quick-start\" case first"
  [[ -f "$deb" ]] || die "package missing: $deb"
  package_known && die "a package named $PKG is already on this machine; this test leaves it alone"
  require_packages "${DEMO_RUNTIME_PACKAGES[@]}" x11-utils
  dir=$(vendor_dir)
  rm -rf "$run" && mkdir -p "$run"
  # As root, sudo does no more than run the command; it need not be installed.
  { echo 'sudo() { "$@"; }'; quick_start_blocks quick-start-install; } >"$script"
  # apt-get as the README has it, waiting for another test's dpkg rather than failing, and
  # answering yes should it ask.
  printf 'DPkg::Lock::Timeout "120";\nAPT::Get::Assume-Yes "true";\n' >"$run/apt.conf"
  log "running the README's install block in $dir:"
  cat "$script" >&2
  start_xvfb
  # A throw-away home: the command keeps the application's working folder there.
  mkdir -p "$run/home"
  (cd "$dir" && exec setsid env HOME="$run/home" APT_CONFIG="$run/apt.conf" DEBIAN_FRONTEND=noninteractive \
    bash -euo pipefail "$script" </dev/null >"$run/stdout" 2>"$run/stderr") &
  BLOCK_GROUP=$!
  deadline=$((SECONDS + WINDOW_DEADLINE_S))
  while kill -0 "$BLOCK_GROUP" 2>/dev/null && ((SECONDS < deadline)); do
    if window_titled "$TITLE"; then started=1; break; fi
    sleep 0.5
  done
  if ((started)); then
    package_installed "$PKG" || fail "$PKG is not installed, yet its window is shown"
    for pid in $(pgrep -g "$BLOCK_GROUP"); do
      [[ "$(readlink "/proc/$pid/exe" 2>/dev/null)" == "/opt/$PKG/launcher" ]] && started=2
    done
    ((started == 2)) || fail "no /opt/$PKG/launcher runs under the command $PKG"
  else
    fail "no window \"$TITLE\" within $WINDOW_DEADLINE_S s of the install block"
    log "----- stdout"; cat "$run/stdout" >&2
    log "----- stderr"; cat "$run/stderr" >&2
  fi
  end_block_group
  stop_xvfb
  dpkg_waiting --purge "$PKG" || fail "dpkg --purge $PKG failed"
  ! package_known || fail "dpkg still knows $PKG after the purge"
}

# copy_of_repository DIR: the repository's files as git lists them (committed or not, deleted
# ones left out), without its build trees, in DIR.
copy_of_repository() {
  rm -rf "$1" && mkdir -p "$1"
  git -C "$REPO" ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do [[ ! -e "$REPO/$file" ]] || printf '%s\0' "$file"; done |
    tar -C "$REPO" --null -T - -cf - | tar -C "$1" -xf -
}

case_demo() {
  local copy="$WORK/demo-repository" out="$WORK/demo.out"
  local command=./scripts/demo.sh
  grep -q "^$command " "$README" || die "the README no longer runs the demo with $command"
  require_packages cmake make g++ xvfb x11-apps imagemagick "${DEMO_RUNTIME_PACKAGES[@]}"
  copy_of_repository "$copy"
  log "running $command in $copy, with no display"
  (cd "$copy" && exec setsid env -u DISPLAY "$command" </dev/null >"$out" 2>&1) &
  BLOCK_GROUP=$!
  if wait_for_exit_within "$DEMO_DEADLINE_S" "$BLOCK_GROUP"; then
    expect_equal "exit status of $command" "$EXIT_STATUS" 0
  else
    fail "$command did not end within $DEMO_DEADLINE_S s"
  fi
  # What it started and left running (its Xvfb, the demo) goes with it.
  end_block_group
  cat "$out" >&2
  grep -q '^demo shown: ' "$out" || fail "$command showed no demo window"
  local screenshot="$copy/build/demo-screenshot.png"
  if [[ ! -f "$screenshot" ]]; then
    fail "$command left no screenshot: $screenshot"
  elif ! window_visible "$screenshot"; then
    fail "the screenshot of $command shows no demo window: $(describe_screenshot "$screenshot")"
  fi
}

# installed_documents DIR: the documents that cmake --install puts in DIR.
installed_documents() {
  rm -rf "$1"
  cmake --install "$BUILD" --prefix "$1" >/dev/null
  find "$1/share" -type f
}

# text_of FILE: its text, a gzip-compressed file unpacked.
text_of() {
  if [[ $1 == *.gz ]]; then zcat -- "$1"; else cat -- "$1"; fi
}

# check_option_table COMMAND HELP: the packaging guide's table has a row for every option that
# --help explains (a line "  --option ARG" of its own), and the command takes every option the
# table lists.
check_option_table() {
  local command=$1 help=$2 guide="$REPO/doc/packaging.md" explained option out
  explained=$(sed -nE 's/^  (-h, )?(--[a-z][a-z-]*).*/\2/p' <<<"$help")
  (($(wc -l <<<"$explained") > 20)) || { fail "make-javafx-deb --help explains no options: $explained"; return; }
  while read -r option; do
    grep -qE "^\| \`(-h\`, \`)?$option( |\`)" "$guide" || fail "$option of --help has no row in the option table of $guide"
  done <<<"$explained"
  # All of them in one command line, each option with a value but those the table shows without
  # one: a value refused after the options are read ("x" is no package name) writes nothing.
  local -a line=()
  # shellcheck disable=SC2016  # the backquotes are Markdown's, not the shell's
  while read -r option value; do
    [[ $option != --help ]] || continue
    line+=("$option")
    [[ -z "$value" ]] || line+=(x)
  done < <(sed -nE 's/^\| `(--[a-z][a-z-]*)( [^`]*)?`.*/\1 \2/p' "$guide")
  ((${#line[@]} > 20)) || { fail "no option table in $guide"; return; }
  local status=0
  out=$(cd "$WORK" && timeout 60 "$command" "${line[@]}" 2>&1) || status=$?
  expect_equal "status of make-javafx-deb given every option of the table (\"x\" is no package name): $out" "$status" 2
  [[ "$out" != *"unknown option"* && "$out" != *"needs a value"* ]] ||
    fail "$guide lists an option that make-javafx-deb does not take so: $out"
}

case_documents() {
  local file installed="$WORK/installed" matches help
  local -a documents=("$README" "$REPO"/doc/*)
  mapfile -t -O "${#documents[@]}" documents < <(installed_documents "$installed")
  ((${#documents[@]} > 2)) || fail "no documents found: ${documents[*]}"
  # Unfilled template text: a configure_file variable (@NAME@) or a note left for later.
  for file in "${documents[@]}"; do
    matches=$(text_of "$file" | grep -nE '@[A-Za-z_][A-Za-z0-9_]*@|\b(TODO|TBD|FIXME|XXX)\b' || true)
    [[ -z "$matches" ]] || fail "unfilled template text in $file: $matches"
  done
  help=$("$installed/bin/make-javafx-deb" --help)
  matches=$(grep -nE '@[A-Za-z_][A-Za-z0-9_]*@|\b(TODO|TBD|FIXME|XXX)\b' <<<"$help" || true)
  [[ -z "$matches" ]] || fail "unfilled template text in make-javafx-deb --help: $matches"
  check_option_table "$installed/bin/make-javafx-deb" "$help"
  python3 - "$README" "$REPO"/doc/*.md <<'EOF' || fail "links between the documents lead nowhere"
import os, re, sys

def anchors(path):
    """The anchors a Markdown renderer gives the headings of a file, as GitHub makes them."""
    seen, result, fence = {}, set(), False
    for line in open(path, encoding="utf-8"):
        if line.startswith("```"):
            fence = not fence
        m = None if fence else re.match(r"#{1,6} (.*)", line)
        if m:
            slug = re.sub(r"[^\w\- ]", "", m.group(1).strip().lower()).replace(" ", "-")
            n = seen.get(slug, 0)
            seen[slug] = n + 1
            result.add(slug if n == 0 else f"{slug}-{n}")
    return result

bad = 0
for path in sys.argv[1:]:
    text = re.sub(r"```.*?```", "", open(path, encoding="utf-8").read(), flags=re.S)
    for target in re.findall(r"\]\(([^)\s]+)\)", text):
        if re.match(r"[a-z]+:", target):
            continue
        file, _, anchor = target.partition("#")
        linked = os.path.normpath(os.path.join(os.path.dirname(path), file)) if file else path
        if not os.path.exists(linked):
            print(f"{path}: link to a missing file: {target}", file=sys.stderr)
            bad += 1
        elif anchor and linked.endswith(".md") and anchor not in anchors(linked):
            print(f"{path}: link to a missing heading: {target}", file=sys.stderr)
            bad += 1
sys.exit(1 if bad else 0)
EOF
}

main() {
  (($# == 3)) || die "usage: $0 quick-start|install|demo|documents BUILD WORKDIR"
  BUILD=$(cd "$2" && pwd)
  begin_case "$1" "$BUILD/launcher" "$3"
  trap 'end_block_group; cleanup_case' EXIT
  case "$CASE" in
    quick-start) case_quick_start ;;
    install) case_install ;;
    demo) case_demo ;;
    documents) case_documents ;;
    *) die "unknown case: $CASE" ;;
  esac
  finish
}

main "$@"
