#!/usr/bin/env bash
# Builds and stages the system, then runs the main job: the user's host
# (comphost) starts with the plug-in and its background instances, builds a
# project whose render queue holds a CPU-bound image sequence, and chooses
# "Ambrel - Fast Render". The demo prints what happened and the time beside
# comphost rendering the same queue alone.
set -Eeuo pipefail
cd "$(dirname "$0")/.."

# Each step names itself and its logs (step NAME [LOG...]). When a step
# fails (a host action that times out or ends in an error, a check, a wait
# that runs out, any command), the demo says which step failed, why, and
# where its logs are, and ends with status 1.
DEMO_START=$(date +%s)
STEP="set-up"
STEP_LOGS=()
WHY=""
step() {
  STEP=$1
  shift
  STEP_LOGS=("$@")
  WHY=""
}
fail() {
  WHY=$1
  exit 1
}
# The first failed command of the step is the reason, unless fail gave one.
trap 'ERR_STATUS=$?; [ -n "$WHY" ] || WHY="\"$BASH_COMMAND\" (line $LINENO) ended with status $ERR_STATUS"' ERR
report_failure() {
  local status=$?
  trap - EXIT
  [ "$status" -eq 0 ] && return 0
  {
    echo
    echo "demo: FAILED in step \"$STEP\""
    echo "  why: ${WHY:-the script ended with status $status}"
    if [ "${#STEP_LOGS[@]}" -gt 0 ]; then
      echo "  logs:"
      local log
      for log in "${STEP_LOGS[@]}"; do
        echo "    $log"
      done
    fi
    [ -n "${DEMO_HOME:-}" ] && echo "  all of the demo's files: $DEMO_HOME"
  } >&2
  exit "$status"
}
trap report_failure EXIT

# Runs the host (options as arguments, its script on standard input) with
# its answers and log into the files named; a host that cannot start, ends
# abnormally or answers an action with an error fails the step, naming the
# action and the host's reason.
run_host() {
  local answers=$1 log=$2 status=0
  shift 2
  "$HOST" "$@" >"$answers" 2>"$log" || status=$?
  check_host "$answers" "$status"
}
# Fails the step when the host's exit status says that it failed.
check_host() {
  local answers=$1 status=$2 bad
  [ "$status" -eq 0 ] && return 0
  bad=$(grep -m1 ' => error' "$answers" || true)
  if [ -n "$bad" ]; then
    fail "the host's action \"${bad%% => error*}\" failed: ${bad#* => error: }"
  fi
  fail "the host ended with status $status (answers in $answers)"
}

# Builds a project from its description and saves it with the host alone
# (no plug-in; host options after the three paths, e.g. its release), so
# that compmode can store a composition's mode beside the saved project
# before the host with the plug-in opens it: save_project DIR JSON PROJECT
# [OPTION...]. The host's answers and log go into DIR.
save_project() {
  local dir=$1 json=$2 project=$3
  shift 3
  mkdir -p "$dir/no-plug-ins"
  run_host "$dir/save-answers.txt" "$dir/save.log" -noui --plugins "$dir/no-plug-ins" "$@" \
    <<<"$(printf 'new %s\nsave %s\nquit\n' "$json" "$project")"
  echo "  saved $project (the host alone built it from its description)"
}

bash scripts/setup.sh
JOBS=${AMBREL_BUILD_JOBS:-$(nproc 2>/dev/null || echo 2)}
# The fuzz sub-build reads the count from the environment when it runs.
export AMBREL_BUILD_JOBS=$JOBS
cmake -S . -B build -G Ninja >/dev/null

# The plug-in enables Fast Render and Fast Preview only with two processors
# or more, counted as the processors this process may use (the affinity
# mask, e.g. taskset, and a control group's quota bound the online ones).
# The project's own counter, build/tools/processors/processors, counts them
# the same way; it is built alone first (a few files), so that too few
# processors are told before the whole system is built.
cmake --build build --parallel "$JOBS" --target processors
step "processors"
PROCESSORS=$(build/tools/processors/processors)
if [ "$PROCESSORS" -lt 2 ]; then
  fail "this process may use $PROCESSORS processor; the plug-in enables Fast Render and Fast Preview only with at least two, so the demo cannot run (allow two or more processors: taskset, the control group's processor quota)"
fi

step "build"
cmake --build build --parallel "$JOBS"

STAGE=build/stage
HOST="$STAGE/Host.app/Contents/MacOS/comphost"
DESCRIPTION=platform/host/samples/fastrender-project.json

# A private home for the demo, so nothing touches the real one.
DEMO_HOME=$(mktemp -d "${TMPDIR:-/tmp}/ambrel-demo-XXXXXX")
mkdir -p "$DEMO_HOME/config" "$DEMO_HOME/data" "$DEMO_HOME/tmp" "$DEMO_HOME/snapshots"
chmod 700 "$DEMO_HOME/tmp"
export HOME="$DEMO_HOME" XDG_CONFIG_HOME="$DEMO_HOME/config" XDG_DATA_HOME="$DEMO_HOME/data" TMPDIR="$DEMO_HOME/tmp"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
# Every window the plug-in shows is saved as a picture here.
export AMBREL_UI_SNAPSHOTS="$DEMO_HOME/snapshots"
# The host's first start in a fresh home tells the user about the new
# keyboard shortcuts; the demo answers that note as a user would.
export AMBREL_UI_SCRIPT="$DEMO_HOME/answers.txt" AMBREL_UI_RECORD="$DEMO_HOME/ui-record.txt"
SHORTCUTS_ANSWER="host | Ambrel Pro has added keyboard shortcuts for its entries in the Composition menu.  These shortcuts will be active the next time you start After Effects. | press=OK"
echo "$SHORTCUTS_ANSWER" > "$AMBREL_UI_SCRIPT"

INSTANCES=$(( PROCESSORS < 4 ? PROCESSORS : 4 ))

echo "== Settings: $INSTANCES background instances, the plug-in's log on"
CFG_DIR="$XDG_CONFIG_HOME/Halcyra/Ambrel"
# The plug-in's log and the instances' logs, in the private home's
# Preferences folder.
PLUGIN_LOG="$CFG_DIR/ambPro2-fg.log"
INSTANCE_LOGS="$CFG_DIR/ambPro2-bg-*.log"
step "settings"
mkdir -p "$CFG_DIR"
printf 'ambrel.config.version=2.7\nambrel.processes=%d\nambrel.logging=1\nambrel.render.backupwarning=0\n' \
  "$INSTANCES" > "$CFG_DIR/AmbrelPro2.cfg"
sed 's/^/  /' "$CFG_DIR/AmbrelPro2.cfg"

WORK="$DEMO_HOME/work"
mkdir -p "$WORK/out"
cp "$DESCRIPTION" "$WORK/project.json"
FRAMES=$(grep -o '"duration": [0-9]*' "$DESCRIPTION" | head -1 | awk '{print $2}')
echo
echo "== The project ($DESCRIPTION): one TIFF-sequence item of $FRAMES costly frames"
grep -o '"path": "[^"]*"' "$DESCRIPTION" | sed 's/"path": /  queued output: /'

echo
echo "== The user's host: build the project, wait for the instances, choose \"Ambrel - Fast Render\""
step "Fast Render of the image sequence" "the host's log: $DEMO_HOME/host.log" \
  "the host's answers: $DEMO_HOME/host-answers.txt" "the plug-in's log: $PLUGIN_LOG" \
  "instance logs: $INSTANCE_LOGS"
SCRIPT="new $WORK/project.json
save $WORK/Project.aep
wait-menu Ambrel - Fast Render enabled 180
menu Ambrel - Fast Render
wait-menu Ambrel - Fast Render enabled 900
rq-info
quit"
START=$(date +%s)
run_host "$DEMO_HOME/host-answers.txt" "$DEMO_HOME/host.log" <<<"$SCRIPT"
sed 's/^/  host: /' "$DEMO_HOME/host-answers.txt"
echo "  (the host ran $(( $(date +%s) - START )) s; the instances start about 5 s apart)"

LOG="$CFG_DIR/ambPro2-fg.log"
echo
echo "== What the job did (from $LOG)"
cut -f2- "$LOG" | sed 's/^<Thread=[0-9]*>\t//' |
  grep -E "Vexo_ForegroundPlugin::vexoRender|Starting to render|Sending a VexoProtocolRenderItemEvent|Process [0-9]+ is done rendering|We're done this render item|Render: We're finished|About to start RIFX rewrite|Vexo_RTFMJob::~Vexo_RTFMJob\(\) complete" |
  sed 's/^/  /'

echo
echo "== The progress window while the render ran"
ls "$AMBREL_UI_SNAPSHOTS"/*Fast_Render* 2>/dev/null | sed 's/^/  snapshot: /' || echo "  (no snapshot)"

echo
# The instances' render logs go with the job; each instance's host reports
# its render in the host's log.
echo "== Frames rendered by each background instance (the host's log)"
RENDERED=0
while read -r PID COUNT; do
  echo "  instance process $PID: $COUNT frames"
  RENDERED=$(( RENDERED + COUNT ))
done < <(sed -n 's/^comphost\[\([0-9]*\)\] render queue: [0-9]* items* done, \([0-9]*\) frames rendered.*/\1 \2/p' "$DEMO_HOME/host.log")
echo "  frames rendered by the instances: $RENDERED of $FRAMES"
WRITTEN=$(ls "$WORK/out" | grep -c '^shot_.*\.tif$' || true)
echo "  frame files written: $WRITTEN of $FRAMES"
[ "$WRITTEN" -eq "$FRAMES" ] || fail "$WRITTEN of $FRAMES frame files were written into $WORK/out"

echo
echo "== The render queue of the reloaded project (status 6 = done)"
RQ=$(grep -o 'rq-info => ok: .*' "$DEMO_HOME/host-answers.txt" | sed 's/^rq-info => ok: //')
echo "  $RQ"
START_S=$(echo "$RQ" | awk '{for (i = 1; i < NF; i++) if ($i == "start") print $(i + 1)}' | head -1)
ELAPSED=$(echo "$RQ" | awk '{for (i = 1; i < NF; i++) if ($i == "elapsed") print $(i + 1)}' | head -1)
[ -n "$START_S" ] && echo "  started $(date -d "@$START_S" '+%Y-%m-%d %H:%M:%S'), elapsed $ELAPSED s"

echo
echo "== The same queue rendered by comphost alone"
step "the image sequence rendered by comphost alone" "the host's log: $WORK/alone/host.log" \
  "the host's answers: $WORK/alone/host-answers.txt"
mkdir -p "$WORK/alone/out" "$WORK/alone/no-plug-ins"
cp "$DESCRIPTION" "$WORK/alone/project.json"
T0=$(date +%s%N)
run_host "$WORK/alone/host-answers.txt" "$WORK/alone/host.log" -noui --plugins "$WORK/alone/no-plug-ins" \
  <<<"$(printf 'new %s\nrender-queue\nquit\n' "$WORK/alone/project.json")"
ALONE=$(grep 'render-queue' "$WORK/alone/host-answers.txt")
T1=$(date +%s%N)
echo "  $ALONE"
ALONE_S=$(awk -v a="$T0" -v b="$T1" 'BEGIN{printf "%.1f", (b-a)/1e9}')
echo "  comphost alone: $ALONE_S s for $FRAMES frames"
[ -n "${ELAPSED:-}" ] && echo "  Fast Render with $INSTANCES instances: $ELAPSED s (the item's elapsed time in the reloaded project)"

# ---- Speculative render --------------------------------------------------
# A composition set to speculative render (mode 2 in the project's
# ".AmbrelPro2ProjectConfig.apr", stored through the store by compmode) is
# rendered into its frame cache while the host idles; a second idle period
# finds everything up to date; an edit of one layer over frames 40-59 makes
# the next idle period render only those frames again. The instances render
# and encode single frames through their frame workers.
demo_speculative_render() {
  local SPEC="$DEMO_HOME/spec" LOG="$CFG_DIR/ambPro2-fg.log" DONE="TarkuSpeculativeRenderJob destructor complete."
  mkdir -p "$SPEC/alone"
  local JSON='{"activeItem": "Spec", "items": [
    {"type": "solid", "name": "Grain", "width": 160, "height": 90, "color": [1, 1, 1], "pattern": "noise", "cost": 300},
    {"type": "comp", "name": "Spec", "width": 160, "height": 90, "frameRate": 25, "duration": 100,
     "layers": [{"source": "Grain"}]}]}'
  echo "$JSON" > "$SPEC/project.json"
  echo
  echo "== Speculative render: composition \"Spec\" (100 costly frames) set to speculative render"
  step "speculative render" "the host's log: $SPEC/host.log" "the host's answers: $SPEC/host-answers.txt" \
    "the plug-in's log: $LOG" "instance logs: $INSTANCE_LOGS" \
    "the saving host's log and answers: $SPEC/save.log, $SPEC/save-answers.txt"
  # The host saves the project, compmode stores the mode beside it, and
  # the host with the plug-in opens it.
  save_project "$SPEC" "$SPEC/project.json" "$SPEC/Project.aep"
  build/tools/compmode/compmode "$SPEC/Project.aep" Spec 2 | sed 's/^/  /'
  grep -q '^ambrel.pro.spec.evaluation.delayInSeconds=' "$CFG_DIR/AmbrelPro2.cfg" ||
    echo 'ambrel.pro.spec.evaluation.delayInSeconds=1' >> "$CFG_DIR/AmbrelPro2.cfg"
  echo "  the host starts speculative work after 1 s without user activity"
  local FROM=$(( $( [ -f "$LOG" ] && wc -l < "$LOG" || echo 0) + 1 ))
  # The host idles until the log shows each step; command 2303 (Close All
  # Windows, nothing to close) is no user activity for the plug-in.
  local ENCODED="Encoding is complete. Results were: [1]"
  # The host takes its script line by line from a FIFO, so that the cache's
  # frame files can be listed between the idle periods: a period rendered
  # the frames whose files it wrote.
  rm -f "$SPEC/host-in"
  mkfifo "$SPEC/host-in"
  "$HOST" < "$SPEC/host-in" > "$SPEC/host-answers.txt" 2> "$SPEC/host.log" &
  local HOST_PID=$! SENT=0
  exec 8> "$SPEC/host-in"
  # Sends one action without waiting for its answer.
  local queue
  queue() {
    echo "$1" >&8
    SENT=$(( SENT + 1 ))
  }
  # Sends one action and waits for its answer line ("<action> => ...") and
  # those of the actions queued before it.
  local send
  send() {
    queue "$1"
    local answered
    while answered=$(grep -c ' => ' "$SPEC/host-answers.txt" 2>/dev/null || true) && [ "${answered:-0}" -lt "$SENT" ]; do
      kill -0 "$HOST_PID" 2>/dev/null || break
      sleep 0.5
    done
  }
  # The cache's frame files with their inode and modification time.
  local frame_files
  frame_files() { find "$XDG_DATA_HOME" -path '*SPEC_RENDER*' -name '*.psd' -printf '%f %i %T@\n' | sort; }
  # The frames whose files an idle period wrote, as "N frames (frames a-b,...)".
  local written
  written() {
    comm -13 "$1" "$2" | sed 's/\.psd .*//; s/.*[^0-9]\([0-9][0-9]*\)$/\1/' | sort -n | awk '
      {$1 += 0}
      NR == 1 {s = p = $1; next} $1 == p + 1 {p = $1; next}
      {o = o (o ? "," : "") (s == p ? s : s "-" p); s = p = $1}
      END {if (NR) printf "%d frames rendered into the cache (frames %s)", NR, o (o ? "," : "") (s == p ? s : s "-" p);
           else printf "nothing rendered"}'
  }
  # The host waits for its instances with its untitled project, so that
  # no speculative work starts before the first idle period is watched: the
  # project opens right before it (queued without a wait: the idle period's
  # wait is the host's next action, and only what the log gets from then on
  # counts).
  send "wait-menu Ambrel - Fast Render enabled 180"
  frame_files > "$SPEC/frames-0.txt"
  queue "open $SPEC/Project.aep"
  send "command-on-log 2303 900 $LOG | $ENCODED"
  frame_files > "$SPEC/frames-1.txt"
  send "command-on-log 2303 300 $LOG | Results are up to date.  Nothing needs to be done"
  frame_files > "$SPEC/frames-2.txt"
  send "layer-change Spec 0 40 59"
  send "command-on-log 2303 900 $LOG | $ENCODED"
  send "command-on-log 2303 60 $LOG | $DONE"
  frame_files > "$SPEC/frames-3.txt"
  echo quit >&8
  exec 8>&-
  local status=0
  wait "$HOST_PID" || status=$?
  sed 's/^/  host: /' "$SPEC/host-answers.txt"
  check_host "$SPEC/host-answers.txt" "$status"

  echo
  echo "== What the speculative render job did (from $LOG)"
  tail -n +"$FROM" "$LOG" | cut -f2- | sed 's/^<Thread=[0-9]*>\t//' |
    grep -E "Potentially starting a spec render|moving to File Generation Setup State|A Setup Render done occurred|Starting (File Generation|Encode Setup|Encode|Validate Results) stage|Results are up to date|is out of date|Encoding is complete|Error Received From|TarkuSpeculativeRenderJob destructor complete" |
    sed 's/^/  /'
  # What each idle period wrote into the cache folder (the cache's project
  # copy skips the frame files that exist, so an edit renders only the
  # frames it touched).
  echo "  idle period 1: $(written "$SPEC/frames-0.txt" "$SPEC/frames-1.txt")"
  echo "  idle period 2: $(written "$SPEC/frames-1.txt" "$SPEC/frames-2.txt")$(grep -q 'Results are up to date' \
    < <(tail -n +"$FROM" "$LOG") && echo '; the results were up to date')"
  echo "  idle period 3, after the edit of frames 40-59: $(written "$SPEC/frames-2.txt" "$SPEC/frames-3.txt")"
  local FOLDER
  FOLDER=$(dirname "$(find "$XDG_DATA_HOME" -path '*SPEC_RENDER*' -name SpecRenderCacheSummary.txt | head -1)" 2>/dev/null || true)
  if [ -n "$FOLDER" ] && [ -d "$FOLDER" ]; then
    echo "  cache folder: $FOLDER ($(ls "$FOLDER" | grep -c '\.psd$' || true) frame files, summary file present)"
  else
    echo "  (no summary file written)"
    fail "no SPEC_RENDER cache folder with a summary file below $XDG_DATA_HOME"
  fi
  local MOVIE
  # The final output: the newest file in the project folder that the demo
  # did not write itself.
  MOVIE=$(find "$SPEC" -maxdepth 1 -type f ! -name '.*' ! -name '*.aep' ! -name '*.json' ! -name '*.txt' \
    ! -name '*.log' -printf '%T@ %p\n' | sort -rn | head -1 | cut -d' ' -f2- || true)
  if [ -z "$MOVIE" ]; then
    echo "  (no encoded output found)"
    fail "no encoded output in $SPEC"
  fi
  echo "  output movie: $MOVIE, $(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 "$MOVIE") frames (ffprobe)"
  echo "$JSON" | sed 's/"activeItem": "Spec", //' |
    sed 's|"items": \[|"renderQueue": [{"comp": "Spec", "outputModules": [{"template": "Lossless", "path": "alone.mov"}]}], "items": [|' \
    > "$SPEC/alone/project.json"
  mkdir -p "$SPEC/alone/no-plug-ins"
  (cd "$SPEC/alone" && printf 'new %s\nrender-queue\nquit\n' "$SPEC/alone/project.json" |
    "$OLDPWD/$HOST" -noui --plugins "$SPEC/alone/no-plug-ins" >"$SPEC/alone/host-answers.txt" 2>"$SPEC/alone/host.log") ||
    fail "comphost alone could not render the composition (answers in $SPEC/alone/host-answers.txt, log in $SPEC/alone/host.log)"
  if [ -f "$SPEC/alone/alone.mov" ] &&
     cmp -s <(ffmpeg -v error -i "$MOVIE" -f framemd5 - | grep -v '^#' | awk -F, '{print $NF}') \
            <(ffmpeg -v error -i "$SPEC/alone/alone.mov" -f framemd5 - | grep -v '^#' | awk -F, '{print $NF}'); then
    echo "  its frames equal comphost's own render of the composition"
  else
    echo "  its frames differ from comphost's own render (or that render failed)"
    fail "the frames of $MOVIE differ from comphost's own render $SPEC/alone/alone.mov"
  fi
}
demo_speculative_render
# The movie step: a QuickTime movie item of CPU-bound frames through Fast
# Render (instance 0 encodes, the others render single frames), read back
# with ffprobe, beside comphost rendering the same movie alone.
movie_demo() {
  local DESCRIPTION=platform/host/samples/fastrender-movie-project.json
  local WORK="$DEMO_HOME/movie"
  mkdir -p "$WORK/out" "$WORK/alone/out" "$WORK/alone/no-plug-ins"
  cp "$DESCRIPTION" "$WORK/project.json"
  cp "$DESCRIPTION" "$WORK/alone/project.json"
  local FRAMES
  FRAMES=$(grep -o '"duration": [0-9]*' "$DESCRIPTION" | head -1 | awk '{print $2}')
  echo
  echo "== The movie item ($DESCRIPTION): $FRAMES costly frames into one QuickTime movie"
  step "Fast Render of the movie" "the host's log: $WORK/host.log" "the host's answers: $WORK/host-answers.txt" \
    "the plug-in's log: $PLUGIN_LOG" "instance logs: $INSTANCE_LOGS"
  local SCRIPT="new $WORK/project.json
save $WORK/Project.aep
wait-menu Ambrel - Fast Render enabled 180
menu Ambrel - Fast Render
wait-menu Ambrel - Fast Render enabled 900
rq-info
quit"
  run_host "$WORK/host-answers.txt" "$WORK/host.log" <<<"$SCRIPT"
  local RQ ELAPSED
  RQ=$(grep -o 'rq-info => ok: .*' "$WORK/host-answers.txt" | sed 's/^rq-info => ok: //')
  echo "  render queue afterwards: $RQ"
  ELAPSED=$(echo "$RQ" | awk '{for (i = 1; i < NF; i++) if ($i == "elapsed") print $(i + 1)}' | head -1)
  echo "  ffprobe of the Fast Render movie:"
  ffprobe -v error -count_frames -select_streams v:0 \
    -show_entries stream=codec_name,nb_read_frames,width,height,r_frame_rate -of default=noprint_wrappers=1 \
    "$WORK/out/shot.mov" 2>&1 | sed 's/^/    /'
  local T0 T1 ALONE_S
  step "the movie rendered by comphost alone" "the host's log: $WORK/alone/host.log" \
    "the host's answers: $WORK/alone/host-answers.txt"
  T0=$(date +%s%N)
  run_host "$WORK/alone/host-answers.txt" "$WORK/alone/host.log" -noui --plugins "$WORK/alone/no-plug-ins" \
    <<<"$(printf 'new %s\nrender-queue\nquit\n' "$WORK/alone/project.json")"
  T1=$(date +%s%N)
  ALONE_S=$(awk -v a="$T0" -v b="$T1" 'BEGIN{printf "%.1f", (b-a)/1e9}')
  if cmp -s <(ffmpeg -v error -i "$WORK/out/shot.mov" -f rawvideo -pix_fmt rgba - | md5sum) \
            <(ffmpeg -v error -i "$WORK/alone/out/shot.mov" -f rawvideo -pix_fmt rgba - | md5sum); then
    echo "  every decoded frame equals comphost's own render"
  else
    echo "  the decoded frames DIFFER from comphost's own render"
    fail "the decoded frames of $WORK/out/shot.mov differ from comphost's own render $WORK/alone/out/shot.mov"
  fi
  echo "  comphost alone: $ALONE_S s; Fast Render with $INSTANCES instances: ${ELAPSED:-?} s"
  if [ -n "${ELAPSED:-}" ] && [ "$ELAPSED" -gt 0 ]; then
    awk -v a="$ALONE_S" -v f="$ELAPSED" 'BEGIN{printf "  speed-up: %.2fx\n", a / f}'
  fi
}
movie_demo
# ---- RAM preview -------------------------------------------------------------
# The user's host previews a CPU-bound composition through "Ambrel - Fast
# Preview": the instances render the frames, the host's output lists every
# check-in and then the playback command. Then comphost previews the same
# composition alone.
ram_preview_demo() {
  local dir="$DEMO_HOME/ramprev" frames=160
  mkdir -p "$dir/alone/no-plug-ins"
  cat > "$dir/project.json" <<JSON
{
  "items": [
    {"type": "solid", "name": "Grain", "width": 320, "height": 180, "color": [1, 1, 1, 0.4], "pattern": "noise",
     "cost": 700},
    {"type": "solid", "name": "Rings", "width": 180, "height": 180, "color": [1, 0.8, 0.1], "pattern": "rings"},
    {"type": "comp", "name": "Preview", "width": 320, "height": 180, "frameRate": 25, "duration": $frames,
     "layers": [{"source": "Rings"}, {"source": "Grain", "transferMode": 3}]}
  ],
  "activeItem": "Preview"
}
JSON
  cp "$dir/project.json" "$dir/alone/project.json"

  echo
  echo "== RAM preview: $frames CPU-bound frames, \"Ambrel - Fast Preview\" with $INSTANCES instances"
  step "Fast Preview" "the host's log: $dir/host.log" "the host's answers: $dir/host-answers.txt" \
    "the plug-in's log: $PLUGIN_LOG" "instance logs: $INSTANCE_LOGS"
  # The instances render every frame; the user's host checks them in.
  printf 'ambrel.config.version=2.7\nambrel.processes=%d\nambrel.logging=1\nambrel.preview.type=1\nambrel.preview.use.foreground=0\n' \
    "$INSTANCES" > "$CFG_DIR/AmbrelPro2.cfg"
  local script="new $dir/project.json
save $dir/Preview.aep
wait-menu Ambrel - Fast Preview enabled 180
menu Ambrel - Fast Preview
wait-playback 900
quit"
  run_host "$dir/host-answers.txt" "$dir/host.log" <<<"$script"
  local checkins
  checkins=$(grep -c '^checkin Preview frame ' "$dir/host-answers.txt" || true)
  grep '^checkin Preview frame ' "$dir/host-answers.txt" | head -5 | sed 's/^/  host: /'
  [ "$checkins" -gt 10 ] && echo "  host: ... ($(( checkins - 10 )) more)"
  grep '^checkin Preview frame ' "$dir/host-answers.txt" | tail -5 | sed 's/^/  host: /'
  echo "  check-ins: $checkins of $frames"
  grep -E '^playback |^wait-playback' "$dir/host-answers.txt" | sed 's/^/  host: /'
  local previewed
  previewed=$(grep -o 'wait-playback [0-9]* => ok: .*; [0-9.]* s since' "$dir/host-answers.txt" |
    sed 's/.*; \([0-9.]*\) s since/\1/' || true)
  # Who rendered how much, from the plug-in's event history.
  grep -o 'Foreground: [0-9]* frames, Background: [0-9]* frames' "$TMPDIR/AmbrelEventHistory.html" 2>/dev/null |
    tail -1 | sed 's/^/  history: /' || true

  echo
  echo "== The same RAM preview by comphost alone"
  step "the RAM preview by comphost alone" "the host's log: $dir/alone/host.log" \
    "the host's answers: $dir/alone/host-answers.txt"
  local alone t0 t1
  t0=$(date +%s%N)
  run_host "$dir/alone/host-answers.txt" "$dir/alone/host.log" -noui --plugins "$dir/alone/no-plug-ins" \
    <<<"$(printf 'new %s\nram-preview\nquit\n' "$dir/alone/project.json")"
  alone=$(grep '^ram-preview' "$dir/alone/host-answers.txt" || true)
  t1=$(date +%s%N)
  echo "  $alone"
  echo "  comphost alone: $(awk -v a="$t0" -v b="$t1" 'BEGIN{printf "%.1f", (b-a)/1e9}') s for $frames frames (start to quit)"
  echo "  Fast Preview with $INSTANCES instances: ${previewed:-?} s from the command to the playback"
}
ram_preview_demo

# ---- Speculative preview ---------------------------------------------------
# A composition set to speculative preview (mode 1) with frame storing on is
# rendered by the background instances into the host's RAM-preview cache
# while the host idles, and every frame is kept as a file in the disk frame
# cache. The host's cache is then emptied (its budget set to one byte and
# back): the next idle period reloads every frame from its file and no
# instance renders anything.
demo_speculative_preview() {
  local PREV="$DEMO_HOME/specpreview" LOG="$CFG_DIR/ambPro2-fg.log" DONE="Preview Job is done"
  mkdir -p "$PREV"
  echo '{"activeItem": "Preview", "items": [
    {"type": "solid", "name": "Grain", "width": 160, "height": 90, "color": [1, 1, 1], "pattern": "noise", "cost": 100},
    {"type": "comp", "name": "Preview", "width": 160, "height": 90, "frameRate": 25, "duration": 50,
     "layers": [{"source": "Grain"}]}]}' > "$PREV/project.json"
  echo
  echo "== Speculative preview: composition \"Preview\" (50 frames) set to speculative preview"
  step "speculative preview" "the host's log: $PREV/host.log" "the host's answers: $PREV/host-answers.txt" \
    "the plug-in's log: $LOG" "instance logs: $INSTANCE_LOGS" \
    "the saving host's log and answers: $PREV/save.log, $PREV/save-answers.txt"
  save_project "$PREV" "$PREV/project.json" "$PREV/Project.aep"
  build/tools/compmode/compmode "$PREV/Project.aep" Preview 1 store-frames | sed 's/^/  /'
  grep -q '^ambrel.pro.spec.evaluation.delayInSeconds=' "$CFG_DIR/AmbrelPro2.cfg" ||
    echo 'ambrel.pro.spec.evaluation.delayInSeconds=1' >> "$CFG_DIR/AmbrelPro2.cfg"
  local FROM=$(( $( [ -f "$LOG" ] && wc -l < "$LOG" || echo 0) + 1 ))
  local BG_BEFORE
  BG_BEFORE=$(cat "$CFG_DIR"/ambPro2-bg-*.log 2>/dev/null | grep -c 'Rendering frame: ' || true)
  # The host waits for its instances before it opens the project, so the
  # first idle period's wait (only what the log gets from then on counts)
  # begins before any speculative work.
  run_host "$PREV/host-answers.txt" "$PREV/host.log" <<<"$(printf '%s\n' \
    "wait-menu Ambrel - Fast Render enabled 180" "open $PREV/Project.aep" \
    "command-on-log 2303 600 $LOG | $DONE" "cache-info" "cache-budget 1" "cache-budget default" "cache-info" \
    "command-on-log 2303 600 $LOG | $DONE" "quit")"
  grep -v '^checkin ' "$PREV/host-answers.txt" | sed 's/^/  host: /'
  echo "  host: $(grep -c '^checkin ' "$PREV/host-answers.txt" || true) frames checked into the host's RAM-preview cache"
  echo
  echo "== What the speculative preview did (from $LOG)"
  local RUN=0 PART
  while IFS= read -r PART; do
    RUN=$(( RUN + 1 ))
    [ "$RUN" -gt 2 ] && break
    echo "  idle period $RUN: $(echo "$PART" | grep -o 'Loaded from disk: ' | wc -l) frames reloaded from their files," \
      "$(echo "$PART" | grep -o 'Success Storing to disk: ' | wc -l) frames stored"
  done < <(tail -n +"$FROM" "$LOG" | awk -v done="$DONE" '{buf = buf " " $0} index($0, done) {print buf; buf = ""}')
  local BG_AFTER
  BG_AFTER=$(cat "$CFG_DIR"/ambPro2-bg-*.log 2>/dev/null | grep -c 'Rendering frame: ' || true)
  echo "  frames rendered by the background instances: $(( BG_AFTER - BG_BEFORE ))"
  local FOLDER
  FOLDER=$(dirname "$(find "$XDG_DATA_HOME" -path '*SPEC_PREVIEW*' -name '*.raw' | head -1)" 2>/dev/null || true)
  if [ -n "$FOLDER" ] && [ -d "$FOLDER" ]; then
    echo "  cache folder: $FOLDER ($(ls "$FOLDER" | grep -c '\.raw$' || true) frame files)"
  else
    echo "  (no frame files written)"
    fail "no SPEC_PREVIEW frame files below $XDG_DATA_HOME"
  fi
}
demo_speculative_preview
# The precomposition proxy: "Pre" (nested in "Main") in proxy mode is
# rendered while the host is idle and attached as its proxy; a later idle
# period keeps it; a change switches it off and the next one attaches a new
# one. comphost's render-frame says whether "Main" drew "Pre" through it.
demo_precomp_proxy() {
  local PROXY="$DEMO_HOME/proxy" LOG="$CFG_DIR/ambPro2-fg.log"
  mkdir -p "$PROXY"
  echo '{"activeItem": "Main", "items": [
    {"type": "solid", "name": "Grain", "width": 160, "height": 90, "color": [1, 1, 1], "pattern": "noise", "cost": 100},
    {"type": "comp", "name": "Pre", "width": 160, "height": 90, "frameRate": 25, "duration": 30,
     "layers": [{"source": "Grain"}]},
    {"type": "comp", "name": "Main", "width": 160, "height": 90, "frameRate": 25, "duration": 30,
     "layers": [{"source": "Pre"}]}]}' > "$PROXY/project.json"
  echo
  echo "== Precomposition proxy: \"Pre\" (30 frames, nested in \"Main\") in proxy mode"
  step "precomposition proxy" "the host's log: $PROXY/host.log" "the host's answers: $PROXY/host-answers.txt" \
    "the plug-in's log: $LOG" "instance logs: $INSTANCE_LOGS" \
    "the saving host's log and answers: $PROXY/save.log, $PROXY/save-answers.txt"
  # Saved by a release-8 host, as the release-8 host below opens it.
  save_project "$PROXY" "$PROXY/project.json" "$PROXY/Project.aep" --release 8
  build/tools/compmode/compmode "$PROXY/Project.aep" Pre 3 proxy-mode | sed 's/^/  /'
  # This host runs as release 8, which keeps its own shortcuts file: its
  # first start adds the plug-in's shortcuts there and shows the note again
  # (each answer is used once; the first host used the other).
  echo "$SHORTCUTS_ANSWER" >> "$AMBREL_UI_SCRIPT"
  local FROM=$(( $( [ -f "$LOG" ] && wc -l < "$LOG" || echo 0) + 1 ))
  # The host waits for its instances before it opens the project: "Main"
  # first draws "Pre" itself, and the first idle period's wait (only what
  # the log gets from then on counts) begins before any proxy work.
  run_host "$PROXY/host-answers.txt" "$PROXY/host.log" --release 8 --plugins "$STAGE/Plug-ins-8/AmbrelPro" \
    <<<"$(printf '%s\n' "wait-menu Ambrel - Fast Render enabled 180" "open $PROXY/Project.aep" \
      "render-frame Main 12" "command-on-log 2303 600 $LOG | setResultsValid setting proxy: [1]" "render-frame Main 12" \
      "command-on-log 2303 300 $LOG | No need to set the proxy, we have one already" \
      "layer-change Pre 0 10 14" "command-on-log 2303 300 $LOG | Speculative Operations are being re-invoked" \
      "command-on-log 2303 600 $LOG | setResultsValid setting proxy: [1]" "render-frame Main 12" "quit")"
  grep -E '^(render-frame|layer-change)' "$PROXY/host-answers.txt" | sed 's/^/  host: /'
  echo "  (the proxy is rendered with the host's proxy render settings, draft at half size, so its checksum differs)"
  echo
  echo "== What the precomposition proxy job did (from $LOG)"
  tail -n +"$FROM" "$LOG" | cut -f2- | sed 's/^<Thread=[0-9]*>\t//' |
    grep -E "Automatically starting a Precomp proxy|Starting (File Generation|Validate Results) stage|setResultsValid|Turning off the current item proxy|Speculative Operations are being re-invoked" |
    uniq -c | sed 's/^/  /'
}
demo_precomp_proxy

# External renderer: an item for the Cinema 4D stand-in waits in the
# Quevane queue ("RQ.txt", as the job sheet writes it); the host starts
# with the plug-in and Quevane, Render is pressed in Quevane, and the
# renderer program runs as the host's child until the item is in the
# history with its frames on disk.
demo_external_render() {
  local EXT="$DEMO_HOME/external" LOG="$CFG_DIR/ambPro2-fg.log"
  local STORE="$XDG_DATA_HOME/Halcyra Software/AmbrelPro2"
  local QUEUE="$STORE/RenderQueue/RQ.txt"
  mkdir -p "$EXT/out" "$STORE/Renderers" "$STORE/RenderQueue"
  cp resources/cinema4d.xml "$STORE/Renderers/"
  echo "c4d scene" > "$EXT/scene.c4d"
  if [ -s "$QUEUE" ] && grep -q 'Status Queued' "$QUEUE"; then
    echo "  (the queue already holds items; the external step is skipped)"
    return
  fi
  printf '{\n\tKeyValuePair string\tProjectTypeER cinema4d\n\tKeyValuePair string\tOutputER %s\n' "$EXT/out" >> "$QUEUE"
  printf '\tKeyValuePair string\tProjectName *\n\tKeyValuePair string\tComp Cinema 4D scene\n' >> "$QUEUE"
  printf '\tKeyValuePair int\tStartFrameVal 1\n\tKeyValuePair int\tEndFrameVal 6\n' >> "$QUEUE"
  printf '\tKeyValuePair string\tIconfileER -\n\tKeyValuePair string\tOriginalProjectPath %s\n' "$EXT/scene.c4d" >> "$QUEUE"
  printf '\tDynamicKVP string\tStatus QueuedExternalRender\n' >> "$QUEUE"
  printf '\tKeyValuePair string\tCmdLineArgs -nogui -render "%s" -frame 1 6  -oimage "%s" --delay-ms 2000\n' \
    "$EXT/scene.c4d" "$EXT/out/scene[#].png" >> "$QUEUE"
  printf '\tKeyValuePair string\tQVQItemUID %s\n' "$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')" >> "$QUEUE"
  printf '\t{\n\t\t{\n\t\t\tOutputSettings string\tOutputModuleName Ext. render\n\t\t}\n\t}\n}\n' >> "$QUEUE"
  echo
  echo "== External renderer: a Cinema 4D item (frames 1 to 6) in the Quevane queue, rendered by the stand-in"
  step "external renderer" "the host's log: $EXT/host.log" "the host's answers: $EXT/host-answers.txt" \
    "the plug-in's log: $LOG" "Quevane's log: $TMPDIR/AmbrelPro-qvq.log" "the UI record: $AMBREL_UI_RECORD"
  local FROM=$(( $( [ -f "$LOG" ] && wc -l < "$LOG" || echo 0) + 1 ))
  rm -f "$EXT/host-in"
  mkfifo "$EXT/host-in"
  AMBREL_APPLICATION_DIRS="$STAGE/Applications" "$HOST" < "$EXT/host-in" > "$EXT/host-answers.txt" 2> "$EXT/host.log" &
  local HOST_PID=$!
  exec 7> "$EXT/host-in"
  local logged
  # (No pipe: grep -q ending early would fail the pipe with SIGPIPE.)
  logged() { grep -qF "$1" < <(tail -n +"$FROM" "$LOG" 2>/dev/null); }
  # A wait that runs out ends the host (its input closed, then by its id)
  # and fails the step.
  local give_up
  give_up() {
    exec 7>&-
    local n
    for n in $(seq 1 60); do kill -0 "$HOST_PID" 2>/dev/null || break; sleep 0.5; done
    kill "$HOST_PID" 2>/dev/null || true
    wait "$HOST_PID" 2>/dev/null || true
    fail "$1"
  }
  local i
  for i in $(seq 1 240); do logged "Received event {5}" && break; sleep 0.5; done
  logged "Received event {5}" || give_up "Quevane did not answer Ready to the plug-in within 120 s"
  # Render in Quevane, offered again until the window took it.
  local PRESSED="Quevane	window	Quevane Queue	press=Render	done"
  for i in $(seq 1 240); do
    grep -qF "$PRESSED" "$AMBREL_UI_RECORD" 2>/dev/null && break
    echo "Quevane | Quevane Queue | press=Render" >> "$AMBREL_UI_SCRIPT"
    sleep 1
  done
  grep -qF "$PRESSED" "$AMBREL_UI_RECORD" 2>/dev/null || give_up "Quevane's window did not take \"press=Render\" within 240 s"
  local CHILD=""
  for i in $(seq 1 240); do
    CHILD=$(pgrep -P "$HOST_PID" -f 'Cinema4D.app/Contents/MacOS/Cinema4D' | head -1 || true)
    [ -n "$CHILD" ] && break
    sleep 0.5
  done
  if [ -n "$CHILD" ]; then
    echo "  renderer: pid $CHILD, child of the host ($HOST_PID), nice $(ps -o ni= -p "$CHILD" | tr -d ' ')"
    # The renderer's first frames are read after the launch's start-up wait.
    sleep 4
    echo "Quevane | Quevane Queue | snapshot=external-render-progress" >> "$AMBREL_UI_SCRIPT"
  fi
  for i in $(seq 1 600); do logged "TarkuQuevaneJob::~TarkuQuevaneJob() complete." && break; sleep 0.5; done
  logged "TarkuQuevaneJob::~TarkuQuevaneJob() complete." ||
    give_up "the Quevane job did not end within 300 s (${CHILD:+the renderer ran as pid $CHILD}${CHILD:-the renderer never started})"
  echo quit >&7
  exec 7>&-
  local status=0
  wait "$HOST_PID" || status=$?
  check_host "$EXT/host-answers.txt" "$status"
  echo "  history: $(grep -E 'Comp Cinema 4D scene|Status ' "$STORE/RenderQueue/RQ-History.txt" 2>/dev/null |
    sed 's/.*\(Comp\|Status\) //' | paste -sd' ' -)"
  echo "  frames: $(ls "$EXT/out" | paste -sd' ' -)"
  [ -f "$AMBREL_UI_SNAPSHOTS/external-render-progress.png" ] &&
    echo "  Quevane during the render: $AMBREL_UI_SNAPSHOTS/external-render-progress.png"
  return 0
}
demo_external_render

echo
echo "Demo files are in $DEMO_HOME"
DEMO_SECONDS=$(( $(date +%s) - DEMO_START ))
echo "demo: every step passed ($(( DEMO_SECONDS / 60 )) min $(( DEMO_SECONDS % 60 )) s in all, set-up and build included)"
