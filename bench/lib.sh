# shellcheck shell=bash
# Shared by the benchmarks: timing commands with hyperfine in alternating batches, and the
# untimed start that proves a command shows the demo's window. Needs $WORK and $BATCH.

# time_commands NAME ROUNDS LABEL COMMAND [LABEL COMMAND]...: hyperfine in alternating batches,
# run in the current directory; one JSON file per batch, $WORK/NAME-<batch>.json.
time_commands() {
  local name=$1 rounds=$2 batch=${BATCH:-$3}
  shift 3
  local pairs=("$@") order=() b batches=$(((rounds + batch - 1) / batch)) i
  for ((b = 0; b < batches; b++)); do
    order=()
    for ((i = 0; i < ${#pairs[@]}; i += 2)); do
      if ((b % 2)); then order=(-n "${pairs[i]}" "${pairs[i + 1]}" "${order[@]}")
      else order+=(-n "${pairs[i]}" "${pairs[i + 1]}"); fi
    done
    printf '\r  %s: batch %d/%d' "$name" $((b + 1)) "$batches" >&2
    # Only the first batch warms up: later batches start with the files already cached.
    hyperfine -N --style none --warmup $((b == 0)) --runs "$batch" \
      --export-json "$WORK/$name-$b.json" "${order[@]}" >/dev/null
  done
  printf '\n' >&2
}

# expect_first_frame DIR COMMAND...: one untimed start that must report its first frame, so
# that every timed start is a window shown, not an early failure.
expect_first_frame() {
  local dir=$1 out
  shift
  out=$(cd "$dir" && DEMO_EXIT_ON_FIRST_FRAME=1 "$@" </dev/null) || die "$* failed"
  [[ $out == *"demo first frame"* ]] || die "$* showed no window: $out"
}
