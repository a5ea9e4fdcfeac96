/*
 * Keeps one state per background instance and mirrors the combined state, pop-ups, progress and
 * settings to a separate icon program as lines of text. Events from the UI manager enter at
 * notify(), change the instance states and lead through updateState() and the OSX class's methods
 * to send(). In the other direction handleStdout() reads the program's lines and changes settings
 * or drives the foreground controller. promptUserForPassword() joins both ways: it sends a prompt
 * and waits for flags that handleStdout() sets. The OSX constructor registers for events last; its
 * destructor deregisters first, then ends a waiting prompt and the icon program.
 */
#include "VexoStatusIcon.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "PlatformUtilities.h"
#include "VexoBackgroundProcessManager.h"
#include "VexoConfig.h"
#include "VexoPlugin.h"
#include "VexoUIManager.h"
#include "Vexo_Logging.h"

// Shown when no tip is given and put back when a job reports 100 or ends.
const char* const kVexoStatusIconDefaultTip = "Halcyra Ambrel Pro";

namespace {

// The icon program's instance number in the child-process layer.
constexpr int kStatusIconInstance = 606;
// Pop-up kinds the client makes itself.
constexpr POPUP_TYPE kPopupInitializing = 3;
constexpr POPUP_TYPE kPopupReady = 4;
constexpr POPUP_TYPE kPopupUpdate = 5;
// Longest text line the client writes; the icon reads at most 1023
// characters a line, and a longer one would arrive in pieces.
constexpr size_t kMostTextLine = 1000;

// Lines that close a block sent to the icon. A line of user text equal to one of them would close
// its block too early, so needsEscape() looks for them.
const char* const kMarkers[] = {"TOOLTIP_END", "TEXT_END", "POPUP_END", "PASSWORD_PROMPT_END"};

std::string stripped(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

// Blanks around the line are ignored, so " TEXT_END " counts as a marker. A line that already
// begins with a backslash is escaped too; otherwise it could not be told from one with an added
// backslash.
bool needsEscape(const std::string& line) {
  std::string s = stripped(line);
  if (!s.empty() && s[0] == '\\') return true;
  for (const char* m : kMarkers)
    if (s == m) return true;
  return false;
}

// Copies text into a buffer of size bytes, always terminated.
void boundedCopy(char* out, int size, const std::string& text) {
  if (!out || size <= 0) return;
  size_t n = text.size() < static_cast<size_t>(size - 1) ? text.size() : static_cast<size_t>(size - 1);
  memcpy(out, text.data(), n);
  out[n] = '\0';
}

}  // namespace

// Goes through the text line by line and puts a backslash before each line the icon could take for
// a marker. Null gives an empty result, and empty lines are kept.
std::string vexoEscapeIconText(const char* text) {
  std::string out;
  if (!text) return out;
  const char* p = text;
  while (true) {
    const char* nl = strchr(p, '\n');
    std::string line = nl ? std::string(p, nl) : std::string(p);
    // Long lines go out in pieces, each a text line of its own.
    size_t at = 0;
    // The body runs at least once, so an empty line still gets its turn. A line of 2500 characters
    // gives pieces of 1000, 1000 and 500; each is tested for escaping by itself, since a cut can
    // leave a marker alone on a line.
    do {
      std::string piece = line.substr(at, kMostTextLine);
      at += kMostTextLine;
      if (needsEscape(piece)) out += '\\';
      out += piece;
      if (at < line.size()) out += '\n';
    } while (at < line.size());
    if (!nl) break;
    out += '\n';
    p = nl + 1;
  }
  return out;
}

// A value shares its line with a keyword, so a line break in it would start a new command: breaks
// become spaces. After the cut to 1000 the longest keyword used here, "HTTP_PROXY_HOST=" with 16
// characters, makes 1016, within the 1023 the icon reads.
std::string vexoIconLineValue(const char* text) {
  std::string out = text ? text : "";
  for (char& c : out)
    if (c == '\n' || c == '\r') c = ' ';
  if (out.size() > kMostTextLine) out.resize(kMostTextLine);
  return out;
}

// ---------------------------------------------------------------------------
// VexoStatusIcon

VexoStatusIcon* VexoStatusIcon::CreateVexoStatusIcon(VexoPlugin* plugin) { return new VexoStatusIconOSX(plugin); }

VexoStatusIcon::VexoStatusIcon(VexoPlugin* plugin)
    : m_plugin(plugin),
      m_previewKind(0),
      m_renderKind(0),
      m_showStatusPopups(false),
      m_count(0),
      m_iconState(ICON_DEAD),
      m_lastPercent(0),
      m_waitingForProgress(false),
      m_hold(false),
      m_registered(false) {
  for (auto& s : m_states) s = ICON_DEAD;
  syncInstanceCount();
  if (Vexo_ForegroundPlugin* fg = controller()) {
    m_previewKind = fg->getPreviewType();
    m_renderKind = fg->getRenderType();
  }
}

// Without a UI manager nothing is marked as registered, so a later call can still succeed; a
// second call after success does nothing.
void VexoStatusIcon::registerWithUIManager() {
  if (m_registered || !m_plugin || !m_plugin->getUIManager()) return;
  m_plugin->getUIManager()->registerForIPCEvents(this);
  m_registered = true;
}

VexoStatusIcon::~VexoStatusIcon() { deregister(); }

void VexoStatusIcon::deregister() {
  if (!m_registered) return;
  m_registered = false;
  if (m_plugin && m_plugin->getUIManager()) m_plugin->getUIManager()->deregisterForIPCEvents(this);
}

Vexo_ForegroundPlugin* VexoStatusIcon::controller() const {
  return m_plugin ? dynamic_cast<Vexo_ForegroundPlugin*>(m_plugin->getWorker()) : nullptr;
}

// The count only grows: after 4 instances a report of 2 leaves it at 4, so known states are not
// lost. The cap keeps the indexes inside m_states.
void VexoStatusIcon::syncInstanceCount() {
  int instances = 0;
  if (m_plugin && m_plugin->getProcessManager()) instances = m_plugin->getProcessManager()->getNumProcesses();
  if (instances > kMostInstances) instances = kMostInstances;
  if (instances > m_count) m_count = instances;  // new entries are dead until they start
}

int VexoStatusIcon::getInstanceState(int i) const {
  if (i < 0 || i >= m_count) return -1;
  return m_states[i];
}

namespace {
// Only an instance that has said Ready and not ended since is idle or
// working; the notices of jobs (work sent, answers, progress) move it
// between the two and never make a dead or starting instance look up.
bool isUp(int state) { return state == ICON_IDLE || state == ICON_WORKING; }
}  // namespace

void VexoStatusIcon::popupOfKind(POPUP_TYPE kind) {
  VexoGenericPopupEvent popup(kind);
  showPopup(popup.getToasterInfo());
}

// An instance number outside the known range leaves state null: per-instance events are then
// skipped, while the others, such as settings and pop-ups, still work. The casts below rely on
// eventType naming the event's real class.
void VexoStatusIcon::notify(VexoIPCEvent* event) {
  if (!event) return;
  syncInstanceCount();
  const int i = event->backgroundInstanceNumber;
  const bool known = i >= 0 && i < m_count;
  std::atomic<int>* state = known ? &m_states[i] : nullptr;
  switch (event->eventType) {
    case kVexoProtocolPreviewEvent:
    case kVexoProtocolRenderItemEvent:
    case kVexoProtocolFrameEncodeTaskSetupEvent:
      vexo_logDev("VexoStatusIcon::notify(WORKING):%d", i);
      if (state && isUp(*state)) *state = ICON_WORKING;
      break;
    case kVexoProtocolAbortEvent:
    case kVexoProtocolCleanupEvent:
      vexo_logDev("VexoStatusIcon::notify(CLEANUP/IDLE):%d", i);
      if (state && isUp(*state)) *state = ICON_IDLE;
      break;
    case kVexoProtocolRenderItemDoneEvent:
    case kVexoProtocolAbortedEvent:
    case kVexoProtocolErrorEvent:
    case kVexoProtocolViolationEvent:
      if (state && isUp(*state)) *state = ICON_IDLE;
      break;
    case kVexoProtocolSuicideEvent:
    case kVexoProcessDeathEvent:
      if (known) instanceEnded(i);
      break;
    case kVexoProtocolReadyEvent:
      if (known) instanceReady(i);
      break;
    case kVexoProtocolPreviewFrameDoneEvent:
      break;
    case kVexoProcessStartingEvent:
      if (known) instanceStarting(i);
      break;
    case kVexoEnabledEvent:
      enabled();
      break;
    case kVexoDisabledEvent:
      disabled();
      break;
    case kVexoUpdateAvailableEvent:
      popupOfKind(kPopupUpdate);
      updateIsAvailable();
      break;
    case kVexoGenericPopupEvent:
      showPopup(static_cast<VexoGenericPopupEvent*>(event)->getToasterInfo());
      break;
    case kVexoNewPreviewTypeEvent:
      setPreviewBehavior(static_cast<PREVIEW_JOB_TYPE>(static_cast<VexoNewPreviewTypeEvent*>(event)->PreviewType));
      break;
    case kVexoNewRenderTypeEvent:
      setRenderBehavior(static_cast<RENDER_JOB_TYPE>(static_cast<VexoNewRenderTypeEvent*>(event)->RenderType));
      break;
    case kVexoProgressUpdateEvent:
      progress(static_cast<VexoProgressUpdateEvent*>(event));
      return;  // decides itself whether the icon is recomputed
    case kVexoTooltipEvent:
      updateToolTip(static_cast<VexoTooltipEvent*>(event)->getTip());
      break;
    default:
      return;
  }
  if (!m_hold) updateState();
}

void VexoStatusIcon::instanceEnded(int i) {
  const bool wasDead = m_states[i] == ICON_DEAD;
  m_states[i] = ICON_DEAD;
  // Not ready from the end on, until its replacement (every instance) has
  // said Ready: no command or speculative job is offered one that is gone.
  Vexo_ForegroundPlugin* fg = controller();
  if (!fg) return;
  if (!wasDead) vexo_log("Background instance %d has ended: the commands wait until it is started again and Ready.", i);
  fg->setActiveAndIdle(false);
}

// anyStarting is taken before instance i leaves that state, so it is true for the last one to come
// up as well. With two instances starting, the first Ready returns at allUp and the second sets
// the controller active and idle and shows the pop-up. A Ready from an instance recorded as dead
// does not revive it.
void VexoStatusIcon::instanceReady(int i) {
  bool anyStarting = false;
  for (int k = 0; k < m_count; ++k)
    if (m_states[k] == ICON_STARTING) anyStarting = true;
  if (m_states[i] == ICON_STARTING) m_states[i] = ICON_IDLE;
  bool allUp = true;
  for (int k = 0; k < m_count; ++k)
    if (m_states[k] != ICON_IDLE && m_states[k] != ICON_WORKING) allUp = false;
  vexo_log("Background instance %d is Ready.", i);
  if (!allUp) return;
  if (Vexo_ForegroundPlugin* fg = controller()) {
    vexo_log("Every background instance is Ready.");
    fg->setActiveAndIdle(true);
  }
  if (anyStarting) popupOfKind(kPopupReady);
}

// anyDead is read before instance i changes, so a start out of the dead state counts. With three
// dead instances the first start gives up == 1 and the pop-up; the second gives 2 and shows
// nothing. A single replacement among idle ones is silent for the same reason.
void VexoStatusIcon::instanceStarting(int i) {
  bool anyDead = false;
  for (int k = 0; k < m_count; ++k)
    if (m_states[k] == ICON_DEAD) anyDead = true;
  if (anyDead)
    if (Vexo_ForegroundPlugin* fg = controller()) fg->setActiveAndIdle(false);
  m_states[i] = ICON_STARTING;
  int up = 0;
  for (int k = 0; k < m_count; ++k)
    if (m_states[k] == ICON_STARTING || m_states[k] == ICON_IDLE) ++up;
  if (anyDead && up == 1) popupOfKind(kPopupInitializing);
}

// Handles one progress report. A percent of -10 only sets the waiting flag; any other negative
// percent means that the job is over. m_lastPercent remembers the previous report, which tells a
// late one from a new job.
void VexoStatusIcon::progress(VexoProgressUpdateEvent* e) {
  const int percent = e->PercentDone;
  vexo_logDev("VexoStatusIcon::notify(PROGRESS %s):%d was: %d -> %d", percent < 0 ? "IDLE" : "WORKING",
              e->backgroundInstanceNumber, m_lastPercent, percent);
  for (int k = 0; k < m_count; ++k) vexo_logDev("Proc: %d State: %d", k, m_states[k].load());
  if (percent == -10) {
    m_waitingForProgress = true;
    return;
  }
  if (percent < 0) m_waitingForProgress = false;
  const AMBREL_JOB_TYPE job = static_cast<AMBREL_JOB_TYPE>(e->JobType);
  // The first positive report after -10 is preceded by one of 0. With m_lastPercent at -1, the
  // reports -10 and 20 reach the icon as 0 and then 20; resetting m_lastPercent to 0 is what lets
  // the 20 pass the test below.
  if (m_waitingForProgress && percent > 0) {
    m_waitingForProgress = false;
    showProgress(job, e->CompName, e->RQItem, 0, e->TotalFrames, e->CompletedFrames, e->PendingFrames);
    m_lastPercent = 0;
  }
  if (m_lastPercent < 0 && percent > 0) return;  // a late report of a job that has ended
  // A job's report speaks for the instances that are up; one that ended
  // during the job stays dead, and its replacement starting, until Ready.
  for (int k = 0; k < m_count; ++k)
    if (isUp(m_states[k])) m_states[k] = percent < 0 ? ICON_IDLE : ICON_WORKING;
  showProgress(job, e->CompName, e->RQItem, percent, e->TotalFrames, e->CompletedFrames, e->PendingFrames);
  m_lastPercent = percent;
  // The cast turns negative values into large ones, so one test covers both 100 and the end of a
  // job: -1 becomes 4294967295.
  if (static_cast<unsigned>(percent) > 99u) updateToolTip(kVexoStatusIconDefaultTip);
  // For these two job types the icon is frozen from the first report of 1 to 49 until one above
  // 50; a report of exactly 50 changes nothing. With 10, 50, 60 it is held, still held and
  // released.
  if (!m_hold && (e->JobType == 5 || e->JobType == 9) && percent >= 1 && percent <= 49) {
    m_hold = true;
  } else if (m_hold && percent > 50) {
    m_hold = false;
  }
  if (!m_hold) updateState();
}

// One icon stands for all instances: working wins over starting, starting over idle, and dead
// shows only when nothing else is left. Idle, starting and dead together give starting. The icon
// program hears of it only on a change.
void VexoStatusIcon::updateState() {
  int counts[4] = {0, 0, 0, 0};
  for (int k = 0; k < m_count; ++k) {
    const int s = m_states[k];
    if (s >= 0 && s <= 3) ++counts[s];
  }
  BGProcessState next = ICON_DEAD;
  if (counts[ICON_WORKING]) next = ICON_WORKING;
  else if (counts[ICON_STARTING]) next = ICON_STARTING;
  else if (counts[ICON_IDLE]) next = ICON_IDLE;
  if (next != m_iconState) {
    changeIcon(next);
    m_iconState = next;
  }
}

// ---------------------------------------------------------------------------
// VexoStatusIconOSX

VexoStatusIconOSX::VexoStatusIconOSX(VexoPlugin* plugin)
    : VexoStatusIcon(plugin),
      m_updateAvailable(false),
      m_haveUserName(false),
      m_haveCredentials(false),
      m_promptDone(false),
      m_abortPrompt(false),
      m_promptIdle(true),
      m_iconLock(new Vexo_Mutex()) {
  m_showStatusPopups = true;
  // Only now can an event be handled: every operation it calls exists.
  registerWithUIManager();
}

VexoStatusIconOSX::~VexoStatusIconOSX() {
  vexo_log("Being destructed\n");
  // No event reaches the client from here on.
  deregister();
  // A thread in promptUserForPassword() still uses this object, so it has to leave first. It looks
  // at m_abortPrompt about every 100 ms.
  while (!m_promptIdle) {
    m_abortPrompt = true;
    usleep(100 * 1000);
  }
  // Ends the icon program and waits until no line is handled any more.
  stopChildForTeardown();
  // Last, because handleStdout() can answer through send(), which takes this lock, until the child
  // has stopped.
  delete m_iconLock;
  m_iconLock = nullptr;
}

std::string VexoStatusIconOSX::settingText(const char* key) {
  char value[1024] = {0};
  VexoConfig* config = m_plugin ? m_plugin->getConfig() : nullptr;
  if (!config || !config->getValue(key, value, sizeof value)) return "";
  return value;
}

int VexoStatusIconOSX::settingInt(const char* key, int fallback) {
  int value = fallback;
  VexoConfig* config = m_plugin ? m_plugin->getConfig() : nullptr;
  if (!config || !config->getValue(key, &value)) return fallback;
  return value;
}

// The icon program lies next to the plug-in: "/P/Plug" gives
// "/P/AmbrelStatusIcon.app/Contents/MacOS/AmbrelStatusIcon". The result is empty after a failed
// conversion, and show() then starts nothing.
std::string VexoStatusIconOSX::programPath() const {
  if (!m_plugin) return "";
  char posix[2048] = {0};
  if (PlatformUtilities::CFMToPosix(m_plugin->getPluginPath(), posix, sizeof posix) != 0) return "";
  char* slash = strrchr(posix, '/');
  if (!slash) return "";
  *slash = '\0';
  char path[4096];
  snprintf(path, sizeof path, "%s/%s.app/Contents/MacOS/%s", posix, "AmbrelStatusIcon", "AmbrelStatusIcon");
  return path;
}

// Builds the command line that gives the icon its starting state. The fields are known by position
// alone, so neither their order nor their number may change without the icon program. Texts are
// quoted because they can be empty or hold blanks.
std::string VexoStatusIconOSX::startupArguments() {
  Vexo_ForegroundPlugin* fg = controller();
  if (fg) m_showStatusPopups = fg->shouldShowStatusPopups();
  // The quoted fields lose any double quote of their own: the argument
  // splitter ends a quoted field at the next quote, so one inside would
  // shift every field after it.
  auto quoted = [](std::string s) {
    std::string out;
    for (char c : s)
      if (c != '"') out += c;
    return out;
  };
  std::string history;
  if (char* url = m_plugin ? m_plugin->getEventHistoryURL() : nullptr) {
    history = url;
    free(url);
  }
  const unsigned port = static_cast<unsigned>(settingInt("ambrel.http.proxy.port", 0)) & 0xFFFFu;
  char args[1024];
  // The first four numbers, 2 0 0 138, repeat the build constants of VexoHttpGET.h as literals, so
  // a new build number has to be entered here too.
  snprintf(args, sizeof args, "%d %d %d %d %d %d %d \"%s\" %u \"%s\" %d %d %d %d %d %d %d %d", 2, 0, 0, 138,
           fg && fg->isEnabled() ? 1 : 0, fg ? fg->getPreviewType() : 0,
           settingInt("ambrel.http.proxy.enabled", 0) ? 1 : 0, quoted(settingText("ambrel.http.proxy.host")).c_str(),
           port, quoted(history).c_str(), settingInt("ambrel.preview.moveplayhead", 0) ? 1 : 0, 0,
           settingInt("ambrel.performance.level", 0), fg ? fg->getRenderType() : 0,
           settingInt("ambrel.logging", 0) ? 1 : 0, settingInt("ambrel.dev.logging", 0) ? 1 : 0,
           m_showStatusPopups ? 1 : 0, m_plugin && m_plugin->hasRelease7Capability() ? 1 : 0);
  return args;
}

void VexoStatusIconOSX::show() {
  std::string program = programPath();
  if (program.empty()) {
    vexo_log("VexoStatusIconOSX: Could not launch the status ICON");
    return;
  }
  std::string args = startupArguments();
  defineBackGroundProcess(program.c_str(), args.c_str(), kStatusIconInstance, true);
  runBackGroundProcess();
}

// A whole block goes out under one lock, so blocks sent by different threads do not mix. That is
// why callers join their lines before the call.
void VexoStatusIconOSX::send(const std::string& text) {
  if (!m_iconLock) return;
  Vexo_MutexLocker lock(m_iconLock);
  puts(text.c_str());
}

void VexoStatusIconOSX::changeIcon(BGProcessState state) {
  const char* line = nullptr;
  switch (state) {
    case ICON_STARTING: line = "ICON_STARTING"; break;
    case ICON_IDLE: line = "ICON_IDLE"; break;
    case ICON_WORKING: line = "ICON_WORKING"; break;
    case ICON_DEAD: line = "ICON_DEAD"; break;
    default: return;
  }
  vexo_log("changeIcon(%s)", line);
  send(std::string(line) + "\n");
}

// The struct comes by value, so the two texts can be terminated here before they are read as
// strings.
void VexoStatusIconOSX::showPopup(ToasterPopupInfo info) {
  info.text[sizeof info.text - 1] = '\0';
  info.link[sizeof info.link - 1] = '\0';
  std::string block = "POPUP_START\nTEXT_START\n";
  block += vexoEscapeIconText(info.text);
  block += "\nTEXT_END\nURL=" + vexoIconLineValue(info.link) + "\n";
  char numbers[512];
  snprintf(numbers, sizeof numbers,
           "BG=%d\nX_OFFSET=%d\nY_OFFSET=%d\nFONT_SIZE=%d\nFONT_RED=%d\nFONT_GREEN=%d\nFONT_BLUE=%d\n"
           "DISPLAY_SLEEP=%d\nSHOW_X=%d\nPOPUP_END\n",
           info.backgroundStyle, info.xOffset, info.yOffset, info.fontSize, info.fontRed, info.fontGreen,
           info.fontBlue, info.displayTime, info.showClose);
  send(block + numbers);
}

void VexoStatusIconOSX::updateIsAvailable() {
  m_updateAvailable = true;
  send("UPDATE_AVAIL\n");
}

void VexoStatusIconOSX::enabled() { send("ENABLED\n"); }

void VexoStatusIconOSX::disabled() { send("DISABLED\n"); }

void VexoStatusIconOSX::setPreviewBehavior(PREVIEW_JOB_TYPE kind) {
  m_previewKind = kind;
  send("PREVIEW_BEHAVIOR=" + std::to_string(static_cast<int>(kind)) + "\n");
}

void VexoStatusIconOSX::setRenderBehavior(RENDER_JOB_TYPE kind) {
  m_renderKind = kind;
  send("RENDER_BEHAVIOR=" + std::to_string(static_cast<int>(kind)) + "\n");
}

void VexoStatusIconOSX::showProgress(AMBREL_JOB_TYPE job, const char* compName, int rqItem, int percent,
                                     int totalFrames, int completedFrames, int pendingFrames) {
  char text[1024];
  snprintf(text, sizeof text,
           "AMBREL_ACTIVITY=%d\nCOMP_NAME=%s\nRENDER_QUEUE_ITEM=%d\nRENDER_PROGRESS=%d\nTOTAL_FRAMES=%d\n"
           "COMPLETED_FRAMES=%d\nPENDING_FRAMES=%d\nUPDATE_STATUS\n",
           static_cast<int>(job), vexoIconLineValue(compName).c_str(), rqItem, percent, totalFrames, completedFrames,
           pendingFrames);
  send(text);
}

void VexoStatusIconOSX::updateToolTip(const char* tip) {
  std::string block = "TOOLTIP_START\n";
  block += (tip && *tip) ? vexoEscapeIconText(tip) : std::string(kVexoStatusIconDefaultTip);
  block += "\nTOOLTIP_END\n";
  send(block);
}

void VexoStatusIconOSX::sendToIconSpecEnabled() { send("SPEC_MODE_ENABLED\n"); }
void VexoStatusIconOSX::sendToIconSpecDisabled() { send("SPEC_MODE_DISABLED\n"); }
void VexoStatusIconOSX::sendToIconDefaultSpecMode(AMBREL_PRO_SPEC_MODE mode) {
  send("SPEC_MODE_DEFAULT=" + std::to_string(static_cast<int>(mode)) + "\n");
}
void VexoStatusIconOSX::sendToIconShowPopupsMode(bool on) { send(on ? "POPUPS_ENABLED\n" : "POPUPS_DISABLED\n"); }

// Sends the icon the current settings again when it asks for them. Without a foreground controller
// it is told that the plug-in, speculative operations and pop-ups are off, with default mode 0.
void VexoStatusIconOSX::refresh() {
  vexo_log("StatusIcon received refresh CMD");
  Vexo_ForegroundPlugin* fg = controller();
  if (fg && fg->isEnabled()) enabled();
  else disabled();
  if (fg && fg->areSpecOperationsOn()) sendToIconSpecEnabled();
  else sendToIconSpecDisabled();
  sendToIconDefaultSpecMode(static_cast<AMBREL_PRO_SPEC_MODE>(fg ? fg->getDefaultSpecOperationsMode() : 0));
  sendToIconShowPopupsMode(fg && fg->shouldShowStatusPopups());
  if (m_updateAvailable) send("UPDATE_AVAIL\n");
  send("PREVIEW_BEHAVIOR=" + std::to_string(m_previewKind.load()) + "\n");
  sendProxyInfo();
  sendMovePlayheadInfo();
}

void VexoStatusIconOSX::sendMovePlayheadInfo() {
  send(settingInt("ambrel.preview.moveplayhead", 0) ? "MOVE_PLAYHEAD_ENABLED\n" : "MOVE_PLAYHEAD_DISABLED\n");
}

void VexoStatusIconOSX::sendPerfLevelReduced() {
  const int level = settingInt("ambrel.performance.level", 0);
  if (Vexo_ForegroundPlugin* fg = controller()) fg->setPerformanceLevel(level);
  send(level != 0 ? "PERF_LEVEL_AT_REDUCED\n" : "PERF_LEVEL_AT_MAXIMUM\n");
}

void VexoStatusIconOSX::sendProxyInfo() {
  const unsigned enabled = settingInt("ambrel.http.proxy.enabled", 0) ? 1u : 0u;
  const unsigned port = static_cast<unsigned>(settingInt("ambrel.http.proxy.port", 0)) & 0xFFFFu;
  std::string block = "HTTP_PROXY=" + std::to_string(enabled) + "\nHTTP_PROXY_HOST=" +
                      vexoIconLineValue(settingText("ambrel.http.proxy.host").c_str()) + "\nHTTP_PROXY_PORT=" +
                      std::to_string(port) + "\n";
  send(block);
}

// The icon is answered from the stored setting, not from the argument, so it shows what was really
// kept.
void VexoStatusIconOSX::changeMovePlayhead(bool on) {
  if (VexoConfig* config = m_plugin ? m_plugin->getConfig() : nullptr) {
    config->setValue("ambrel.preview.moveplayhead", on ? "1" : "0");
    config->writeToDisk();
  }
  sendMovePlayheadInfo();
}

void VexoStatusIconOSX::changePerfLevelReduced(bool reduced) {
  if (VexoConfig* config = m_plugin ? m_plugin->getConfig() : nullptr) {
    config->setValue("ambrel.performance.level", reduced ? "1" : "0");
    config->writeToDisk();
  }
  sendPerfLevelReduced();
}

void VexoStatusIconOSX::changeHttpProxy(const char* value) {
  const int on = atoi(value ? value : "0");
  if (VexoConfig* config = m_plugin ? m_plugin->getConfig() : nullptr) {
    config->setValue("ambrel.http.proxy.enabled", on != 0 ? "1" : "0");
    config->writeToDisk();
  }
  sendProxyInfo();
}

// Only the value in the configuration object changes; unlike changeHttpProxy(), neither this nor
// the port method calls writeToDisk() or answers the icon.
void VexoStatusIconOSX::changeHttpProxyHost(const char* value) {
  if (VexoConfig* config = m_plugin ? m_plugin->getConfig() : nullptr)
    config->setValue("ambrel.http.proxy.host", value ? value : "");
}

void VexoStatusIconOSX::changeHttpProxyPort(const char* value) {
  const int given = atoi(value ? value : "0");
  // Only the low 16 bits are kept: 70000 becomes 4464 and -1 becomes 65535. Comparing in 64 bits
  // detects both, and the log tells of the change.
  const unsigned port = static_cast<unsigned>(given) & 0xFFFFu;
  if (static_cast<long long>(port) != static_cast<long long>(given))
    vexo_log("VexoStatusIconOSX::changeHttpProxyPort: proxy port was set outside an unsigned short: %d, setting the "
             "value to %u",
             given, port);
  if (VexoConfig* config = m_plugin ? m_plugin->getConfig() : nullptr)
    config->setValue("ambrel.http.proxy.port", std::to_string(port).c_str());
}

// Handles one line, or piece of a line, from the icon. Keywords are matched as prefixes from the
// start, so "ENABLE" does not catch "SPEC_MODE_ENABLE", and the "=" in "HTTP_PROXY=" keeps it
// apart from "HTTP_PROXY_HOST=". Commands for the controller are dropped when there is none.
void VexoStatusIconOSX::handleStdout(char* received) {
  if (!received) {
    vexo_log("VexoStatusIconOSX: Received a NULL buffer in handleStdout()");
    return;
  }
  std::string line(received);
  const bool whole = !line.empty() && line.back() == '\n';
  if (whole) line.pop_back();
  const char* l = line.c_str();
  // A line longer than the reader's buffer arrives in pieces: the rest of
  // an answer's value is added to it, never read as a command of its own
  // (nor logged: it may be part of the credentials).
  const std::string continued = m_continuedAnswer;
  m_continuedAnswer.clear();
  // An answer in three pieces: the first sets m_continuedAnswer, the second has no line break, is
  // appended and sets it again, the third is appended and ends the run. Taking the value out and
  // clearing it beforehand makes ending the default.
  if (!continued.empty()) {
    Vexo_MutexLocker lock(&m_promptLock);
    (continued == "BASE64_RESULT=" ? m_credentialsResult : m_userNameResult) += l;
    if (!whole) m_continuedAnswer = continued;
    return;
  }
  auto is = [&](const char* keyword) { return strncmp(l, keyword, strlen(keyword)) == 0; };
  auto after = [&](const char* keyword) { return l + strlen(keyword); };
  Vexo_ForegroundPlugin* fg = controller();
  bool secret = false;
  if (is("ENABLE")) {
    if (fg) fg->enableVexo();
  } else if (is("DISABLE")) {
    if (fg) fg->disableVexo();
  } else if (is("REFRESH")) {
    refresh();
  } else if (is("PREVIEW_STD") || is("PREVIEW_RAM") || is("PREVIEW_SRAM")) {
    if (fg) fg->setPreviewType(is("PREVIEW_STD") ? 0 : is("PREVIEW_RAM") ? 1 : 2);
  } else if (is("AE_RENDER") || is("FAST_RENDER") || is("QVQ_RENDER")) {
    if (fg) fg->setRenderType(is("AE_RENDER") ? 0 : is("FAST_RENDER") ? 1 : 2);
  } else if (is("STOP_ALL_SPEC_OPERATIONS")) {
    if (fg) fg->stopAllSpecActivities();
  } else if (is("SPEC_MODE_ENABLE")) {
    if (fg) fg->enableSpecOperationsMode();
  } else if (is("SPEC_MODE_DISABLE")) {
    if (fg) fg->disableSpecOperationsMode();
  } else if (is("DEFAULT_SPEC_MODE_DISABLED") || is("DEFAULT_SPEC_MODE_PREVIEW") ||
             is("DEFAULT_SPEC_MODE_RENDER")) {
    if (fg) fg->setDefaultSpecOperationsMode(is("DEFAULT_SPEC_MODE_DISABLED") ? 0 : is("DEFAULT_SPEC_MODE_PREVIEW") ? 1 : 2);
  } else if (is("POPUPS_ENABLED") || is("POPUPS_DISABLED")) {
    const bool on = is("POPUPS_ENABLED");
    shouldShowStatusPopups(on);
    if (fg) fg->setShouldShowStatusPopups(on);
  } else if (is("HTTP_PROXY=")) {
    changeHttpProxy(after("HTTP_PROXY="));
  } else if (is("HTTP_PROXY_HOST=")) {
    changeHttpProxyHost(after("HTTP_PROXY_HOST="));
  } else if (is("HTTP_PROXY_PORT=")) {
    changeHttpProxyPort(after("HTTP_PROXY_PORT="));
  } else if (is("MOVE_PLAYHEAD_ENABLE") || is("MOVE_PLAYHEAD_DISABLE")) {
    changeMovePlayhead(is("MOVE_PLAYHEAD_ENABLE"));
  } else if (is("PERF_LEVEL_MAXIMUM") || is("PERF_LEVEL_REDUCED")) {
    changePerfLevelReduced(is("PERF_LEVEL_REDUCED"));
  } else if (is("PASSWORD_PROMPT_DONE")) {
    // Ends the wait in promptUserForPassword(), which then reads the results at once: the icon has
    // to send them before this line.
    m_promptDone = true;
  } else if (is("USERNAME_RESULT=")) {
    // The user name does not reach the log either.
    secret = true;
    Vexo_MutexLocker lock(&m_promptLock);
    m_userNameResult = after("USERNAME_RESULT=");
    m_haveUserName = true;
    if (!whole) m_continuedAnswer = "USERNAME_RESULT=";
  } else if (is("BASE64_RESULT=")) {
    // The credentials never reach the log.
    secret = true;
    Vexo_MutexLocker lock(&m_promptLock);
    m_credentialsResult = after("BASE64_RESULT=");
    m_haveCredentials = true;
    if (!whole) m_continuedAnswer = "BASE64_RESULT=";
  } else {
    vexo_logWarning("unknown message command: %s\n", l);
  }
  vexo_log("Done with: %s", secret ? vexoLoggableChildText(l).c_str() : l);
}

// Blocks until the icon answers, so it must not run on the thread that delivers handleStdout(),
// which sets the flags waited for. Returns 0 for an answer or a cancel and -1 when the icon ended
// or the object is being destroyed; on -1 neither the buffers nor cancelled are touched. userName
// is both the proposal and, if one comes back, the result. The result members are shared, so only
// one prompt may run at a time.
int VexoStatusIconOSX::promptUserForPassword(const char* title, const char* prompt, char* userName,
                                             int userNameSize, char* credentials, int credentialsSize,
                                             bool* cancelled) {
  m_promptIdle = false;
  {
    Vexo_MutexLocker lock(&m_promptLock);
    m_userNameResult.clear();
    m_credentialsResult.clear();
    m_haveUserName = false;
    m_haveCredentials = false;
  }
  // Cleared before the prompt is sent; afterwards a quick answer could be wiped and the loop would
  // not see it.
  m_promptDone = false;
  // A restarted icon has another process id and knows nothing of this prompt, so a change ends the
  // wait.
  const pid_t iconPid = getProcessId();
  std::string block = "PASSWORD_PROMPT_START\nTITLE=" + vexoIconLineValue(title) + "\nPROMPT=" +
                      vexoIconLineValue(prompt) + "\nUSERNAME=" + vexoIconLineValue(userName) +
                      "\nPASSWORD_PROMPT_END\n";
  send(block);
  int result = 0;
  while (!m_promptDone) {
    if (getProcessId() != iconPid) {
      vexo_logError("The Icon crashed while querying for credentials");
      result = -1;
      break;
    }
    if (m_abortPrompt) {
      result = -1;
      break;
    }
    usleep(100 * 1000);
  }
  if (result == 0) {
    Vexo_MutexLocker lock(&m_promptLock);
    // PASSWORD_PROMPT_DONE without a BASE64_RESULT line before it is taken as a cancel.
    if (m_haveCredentials) {
      boundedCopy(credentials, credentialsSize, m_credentialsResult);
      if (m_haveUserName) boundedCopy(userName, userNameSize, m_userNameResult);
      if (cancelled) *cancelled = false;
    } else if (cancelled) {
      *cancelled = true;
    }
  }
  {
    Vexo_MutexLocker lock(&m_promptLock);
    // Wipe the answer: it lives no longer than the prompt.
    std::fill(m_credentialsResult.begin(), m_credentialsResult.end(), '\0');
    // clear() alone resets the length and may leave the characters in memory, hence the overwrite
    // before it.
    m_credentialsResult.clear();
    m_userNameResult.clear();
    m_haveUserName = m_haveCredentials = false;
  }
  // Last, because the destructor may go on as soon as it sees this; only the local result is used
  // after it.
  m_promptIdle = true;
  return result;
}
