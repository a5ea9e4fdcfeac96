#!/usr/bin/env bash
# The fuzz targets of the readers of outside input (fuzz/, clang's libFuzzer).
#
#   scripts/fuzz.sh run PROGRAM CORPUS WORK [libFuzzer options]
#       One run of one target, as the "fuzz" tests run it: the seed corpus
#       (read only) and then mutated inputs; new inputs and any crashing input
#       go to the fresh folder WORK (WORK/new, WORK/artifacts), which also
#       serves as the target's temporary folder.
#   scripts/fuzz.sh long [SECONDS] [TARGET...]
#       Builds the fuzz build (build/fuzz-build, through the normal build,
#       $AMBREL_BUILD_JOBS jobs at most, default every core) and runs the
#       targets (default: all) for SECONDS each (default 600), three at a
#       time ($AMBREL_FUZZ_PARALLEL changes it) at low priority. Logs and
#       findings in build/fuzz-long/<target>/.
set -uo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
run)
  shift
  program=$1 corpus=$2 work=$3
  shift 3
  # The caller's settings of the programs and of the user's folders would
  # steer the readers; only the run's own log switch stays.
  for name in $(compgen -e); do
    case $name in
    AMBREL_FUZZ_LOG) ;;
    AMBREL_* | COMPHOST_* | VEXO_* | QT_* | XDG_*) unset "$name" ;;
    esac
  done
  rm -rf "$work"
  mkdir -p "$work/new" "$work/artifacts" "$work/tmp"
  work=$(cd "$work" && pwd)
  export TMPDIR="$work/tmp"
  # Leaks in a reader are findings; the suppressions cover the test helpers' libraries only.
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  exec "$program" -timeout=60 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" "$@" "$work/new" "$corpus"
  ;;
long)
  shift
  seconds=${1:-600}
  [ $# -gt 0 ] && shift
  # The count goes to both builds through the environment; nothing of it is
  # stored in build/.
  export AMBREL_BUILD_JOBS=${AMBREL_BUILD_JOBS:-$(nproc 2>/dev/null || echo 2)}
  cmake -S . -B build -G Ninja >/dev/null || exit 1
  cmake --build build --target ambrel_fuzz_build --parallel "$AMBREL_BUILD_JOBS" || exit 1
  if [ $# -gt 0 ]; then
    targets=("$@")
  else
    mapfile -t targets < <(sed -n '/^set(AMBREL_FUZZ_TARGETS/,/)/p' fuzz/targets.cmake | grep -v 'set(' | tr -d ' )')
  fi
  status=0
  running=0
  for t in "${targets[@]}"; do
    [ -z "$t" ] && continue
    out=build/fuzz-long/$t
    mkdir -p build/fuzz-long
    (
      nice -n 10 bash scripts/fuzz.sh run "build/fuzz-build/fuzz/fuzz_$t" "fuzz/corpus/$t" "$out" \
        -max_total_time="$seconds" >"build/fuzz-long/$t.log" 2>&1
      echo "$t: exit $? $(grep -o 'stat::number_of_executed_units: *[0-9]*' "build/fuzz-long/$t.log" | tail -1)"
    ) &
    running=$((running + 1))
    if [ "$running" -ge "${AMBREL_FUZZ_PARALLEL:-3}" ]; then
      wait -n || status=1
      running=$((running - 1))
    fi
  done
  while [ "$running" -gt 0 ]; do
    wait -n || status=1
    running=$((running - 1))
  done
  exit $status
  ;;
*)
  sed -n '2,15p' "$0"
  exit 2
  ;;
esac
