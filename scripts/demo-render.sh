#!/usr/bin/env bash
# Renders the sample project's render queue with comphost alone (no
# plug-in): builds the project from its JSON description, saves it, renders
# every queued item, and prints what was rendered, how long it took and
# where the files are.
#
#   scripts/demo-render.sh [DESCRIPTION.json]
#
# COMPHOST names the host program (default: the staged one, built when
# missing). Without a private home from the caller (scripts/demo.sh makes
# one), the script makes its own, so nothing touches the real home.
set -euo pipefail
cd "$(dirname "$0")/.."

DESCRIPTION=${1:-platform/host/samples/sample-project.json}
HOST=${COMPHOST:-build/stage/Host.app/Contents/MacOS/comphost}
if [ ! -x "$HOST" ]; then
  echo "== Building comphost"
  cmake -S . -B build -G Ninja >/dev/null
  cmake --build build --target comphost >/dev/null
fi
if [ ! -f "$DESCRIPTION" ]; then
  echo "demo-render: no project description $DESCRIPTION" >&2
  exit 1
fi

if [ -z "${AMBREL_DEMO_HOME:-}" ]; then
  AMBREL_DEMO_HOME=$(mktemp -d "${TMPDIR:-/tmp}/ambrel-render-XXXXXX")
  mkdir -p "$AMBREL_DEMO_HOME/config" "$AMBREL_DEMO_HOME/data" "$AMBREL_DEMO_HOME/tmp"
  chmod 700 "$AMBREL_DEMO_HOME/tmp"
  export HOME="$AMBREL_DEMO_HOME" XDG_CONFIG_HOME="$AMBREL_DEMO_HOME/config"
  export XDG_DATA_HOME="$AMBREL_DEMO_HOME/data" TMPDIR="$AMBREL_DEMO_HOME/tmp"
fi
WORK=$(mktemp -d "${TMPDIR:-/tmp}/sample-render-XXXXXX")
cp "$DESCRIPTION" "$WORK/project.json"
mkdir -p "$WORK/out" "$WORK/no-plug-ins"

echo "== The sample project ($DESCRIPTION)"
grep -o '"path": "[^"]*"' "$DESCRIPTION" | sed 's/"path": /  queued output: /'

echo
echo "== comphost renders the queue alone"
SCRIPT="new $WORK/project.json
save $WORK/Sample.aep
render-queue
quit"
START=$(date +%s%N)
OUTPUT=$(echo "$SCRIPT" | "$HOST" -noui --plugins "$WORK/no-plug-ins" 2>"$WORK/comphost.log") || {
  echo "$OUTPUT" | sed 's/^/  host: /'
  echo "demo-render: comphost failed; its log is $WORK/comphost.log" >&2
  exit 1
}
END=$(date +%s%N)
echo "$OUTPUT" | sed 's/^/  host: /'
if ! echo "$OUTPUT" | grep -q '^render-queue => ok'; then
  echo "demo-render: the render failed; the host's log is $WORK/comphost.log" >&2
  exit 1
fi
echo "  result: $(echo "$OUTPUT" | sed -n 's/^render-queue => ok: \([^;]*\).*/\1/p')"
MS=$(( (END - START) / 1000000 ))
printf '  the whole run (start, build the project, render, quit) took %d.%03d s\n' $((MS / 1000)) $((MS % 1000))

echo
echo "== Where the files are ($WORK/out)"
# Long sequences are shown by their first and last files.
( cd "$WORK/out" && ls -l | awk 'NR > 1 { n++; name[n] = $9; size[n] = $5 }
    END { for (i = 1; i <= n; i++) {
            if (n > 8 && i == 4) printf "  ... (%d files in all)\n", n;
            if (n > 8 && i >= 4 && i <= n - 2) continue;
            printf "  %-24s %9d bytes\n", name[i], size[i] } }' )
if command -v ffprobe >/dev/null; then
  for MOVIE in "$WORK"/out/*.mov; do
    [ -f "$MOVIE" ] || continue
    echo "  $(basename "$MOVIE") as ffprobe reads it: $(ffprobe -v error -count_frames -select_streams v:0 \
      -show_entries stream=codec_name,width,height,r_frame_rate,nb_read_frames -of csv=p=0 "$MOVIE")" \
      "(codec, width, height, rate, frames)"
  done
fi
for LOG in "$WORK"/Sample.aep\ Logs/*; do
  [ -f "$LOG" ] || continue
  echo
  echo "== Render log: $LOG"
  sed 's/^/  /' "$LOG"
done
echo
echo "Project: $WORK/Sample.aep   host log: $WORK/comphost.log"
