#!/usr/bin/env bash
# Builds and stages the system, then runs the main job: the user's host
# (comphost) starts with the plug-in, and the demo shows what happened.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
JOBS=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --parallel "$JOBS"

STAGE=build/stage
HOST="$STAGE/Host.app/Contents/MacOS/comphost"

# A private home for the demo, so nothing touches the real one.
DEMO_HOME=$(mktemp -d "${TMPDIR:-/tmp}/ambrel-demo-XXXXXX")
mkdir -p "$DEMO_HOME/config" "$DEMO_HOME/data" "$DEMO_HOME/tmp"
chmod 700 "$DEMO_HOME/tmp"
export HOME="$DEMO_HOME" XDG_CONFIG_HOME="$DEMO_HOME/config" XDG_DATA_HOME="$DEMO_HOME/data" TMPDIR="$DEMO_HOME/tmp"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

echo "== Staged tree (build/stage)"
find "$STAGE" -maxdepth 6 \( -name '*.so' -o -name comphost -o -name 'amb-opts.*' -o -name aerendercore \) | sed 's/^/  /'

echo
echo "== Settings: two background instances, the plug-in's log on"
CFG_DIR="$XDG_CONFIG_HOME/Halcyra/Ambrel"
mkdir -p "$CFG_DIR"
printf 'ambrel.config.version=2.7\nambrel.processes=2\nambrel.logging=1\n' > "$CFG_DIR/AmbrelPro2.cfg"
sed 's/^/  /' "$CFG_DIR/AmbrelPro2.cfg"

echo
echo "== Answers for the plug-in's dialogs: the note that its shortcuts were added (first start)"
export AMBREL_UI_SCRIPT="$DEMO_HOME/answers.txt"
echo 'host | * ~ keyboard shortcuts | press=OK' > "$AMBREL_UI_SCRIPT"
sed 's/^/  /' "$AMBREL_UI_SCRIPT"

echo
echo "== The user's host starts with the plug-in, waits until the plug-in's items are enabled, and quits"
SCRIPT='wait-menu Ambrel Pro - Stop enabled 60
idle 0.5
quit'
START=$(date +%s)
echo "$SCRIPT" | "$HOST" 2>/dev/null | sed 's/^/  host: /'
echo "  (the host ran $(( $(date +%s) - START )) s: each background instance takes about 5 s to start)"

LOG="$CFG_DIR/ambPro2-fg.log"
echo
echo "== What the plug-in did ($LOG)"
cut -f2- "$LOG" | grep -E "Setting up .* command|Registering command hook|insertAmbrelShortcuts return|MODIFYING AE PREFS|Current Memory Setting|Setting mem limit to|Child pid is|cannot execute file|Background instance|background instances are ready|Setting Performance Level|invokeDeathHook|Stopping background process|returned status|Done Tearing down|All Threads should now be dead" | sed 's/^<Thread=[0-9]*>\t//; s/^/  /'

echo
echo "== What each background instance logged"
for BG in "$CFG_DIR"/ambPro2-bg-*.log; do
  echo "  $(basename "$BG"):"
  cut -f2- "$BG" | grep -E "After Effects Starting|Current Memory Setting|Ambrel initialized" | sed 's/^<Thread=[0-9]*>\t//; s/^/    /'
done

echo
echo "== After the quit: no background instance is left"
LEFT=0
for PID in $(grep -o 'Child pid is: [0-9]*' "$LOG" | awk '{print $4}'); do
  if kill -0 "$PID" 2>/dev/null; then echo "  instance $PID still runs"; LEFT=1; else echo "  instance $PID has ended"; fi
done
[ "$LEFT" = 0 ] && echo "  every instance has ended"

echo
echo "== Keyboard shortcuts the plug-in installed in the host's shortcut file"
tr '\r' '\n' < "$XDG_CONFIG_HOME/Adobe/After Effects/7.0/Adobe After Effects 7.0 Shortcuts" | grep Ambrel | sed 's/^/  /'

echo
echo "== The host's memory preference (lowered while the instances started, restored once they were ready)"
grep -o '"Pref_CACHE_FD_MAX_IMAGE_MEM_FOR_ALL_MB" = "[^"]*"' "$XDG_CONFIG_HOME/Adobe/After Effects/7.0/Adobe After Effects 7.0 Prefs" | sed 's/^/  /'

echo
echo "== comphost alone renders a sample project's render queue (the baseline for every speed-up)"
AMBREL_DEMO_HOME="$DEMO_HOME" COMPHOST="$HOST" bash scripts/demo-render.sh

echo
echo "Demo files are in $DEMO_HOME"
