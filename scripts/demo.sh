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
echo "== The user's host starts with the plug-in (first run writes the settings file)"
printf 'idle 1\nquit\n' | "$HOST" 2>/dev/null | sed 's/^/  host: /'

# Turn the plug-in's logging on for the second run.
CFG="$XDG_CONFIG_HOME/Halcyra/Ambrel/AmbrelPro2.cfg"
sed -i 's/^ambrel.logging=.*/ambrel.logging=1/' "$CFG"

echo
echo "== Second run with logging on"
printf 'idle 1\nquit\n' | "$HOST" 2>/dev/null | sed 's/^/  host: /'

echo
echo "== The plug-in's log ($XDG_CONFIG_HOME/Halcyra/Ambrel/ambPro2-fg.log)"
cut -f2- "$XDG_CONFIG_HOME/Halcyra/Ambrel/ambPro2-fg.log" | sed 's/^/  /'

echo
echo "== Keyboard shortcuts the plug-in installed in the host's shortcut file"
tr '\r' '\n' < "$XDG_CONFIG_HOME/Adobe/After Effects/7.0/Adobe After Effects 7.0 Shortcuts" | grep Ambrel | sed 's/^/  /'

echo
echo "Demo files are in $DEMO_HOME"
