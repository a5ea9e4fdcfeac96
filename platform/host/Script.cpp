#include "Script.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "Host.h"
#include "HostLog.h"

namespace comphost {

namespace {

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

bool parseCount(const std::string& text, long min, long max, long* out) {
  if (text.empty() || text.size() > 10) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  long v = strtol(text.c_str(), nullptr, 10);
  if (v < min || v > max) return false;
  *out = v;
  return true;
}

bool parseSeconds(const std::string& text, double* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  double v = strtod(text.c_str(), &end);
  if (!end || *end != '\0' || !(v >= 0) || v > ScriptRunner::kMaxSeconds) return false;
  *out = v;
  return true;
}

// The one composition of project named name; nullptr, with *detail saying
// why, when there is none or more than one.
Item* uniqueComposition(Project& project, const std::string& name, std::string* detail) {
  Item* found = nullptr;
  for (Item* item : project.walk()) {
    if (item->comp && item->name == name) {
      if (found) {
        *detail = "more than one composition \"" + name + "\"";
        return nullptr;
      }
      found = item;
    }
  }
  if (!found) *detail = "no composition \"" + name + "\"";
  return found;
}

}  // namespace

const std::vector<ScriptAction>& scriptActions() {
  static const std::vector<ScriptAction> actions = {
      {"new", "PATH.json"},
      {"open", "PATH"},
      {"save", "PATH"},
      {"menu", "TEXT"},
      {"command", "N"},
      {"idle", "SECONDS"},
      {"wait-menu", "TEXT enabled|disabled|checked|unchecked SECONDS"},
      {"answer", "N"},
      {"ui", "PROGRAM | KEY [~ TEXT] | STEPS"},
      {"windows", ""},
      {"render-queue", ""},
      {"rq-info", ""},
      {"ram-preview", "[shift]"},
      {"wait-playback", "SECONDS"},
      {"cache-budget", "BYTES|default"},
      {"cache-info", ""},
      {"cache-sums", ""},
      {"effect-about", "MATCHNAME"},
      {"select", "COMP [LAYER...]"},
      {"layer-offset", "COMP INDEX FRAMES"},
      {"layer-change", "COMP INDEX FIRST LAST"},
      {"comp-duration", "COMP FRAMES"},
      {"work-area", "COMP FIRST COUNT"},
      {"render-frame", "COMP FRAME"},
      {"current-time", "COMP"},
      {"command-on-log", "N SECONDS FILE | TEXT"},
      {"quit", ""},
  };
  return actions;
}

// ---- ScriptSource -----------------------------------------------------------

ScriptSource::~ScriptSource() {
  // A reader blocked on standard input cannot be stopped; it ends with the
  // process.
  if (reader_.joinable()) reader_.detach();
}

void ScriptSource::push(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back(line);
}

void ScriptSource::finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  ended_ = true;
}

bool ScriptSource::next(std::string* line, bool* ended) {
  std::lock_guard<std::mutex> lock(mutex_);
  *ended = false;
  if (!lines_.empty()) {
    *line = lines_.front();
    lines_.pop_front();
    return true;
  }
  *ended = ended_;
  return false;
}

std::unique_ptr<ScriptSource> ScriptSource::fromText(const std::string& text) {
  std::unique_ptr<ScriptSource> s(new ScriptSource);
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) s->push(line);
  s->finish();
  return s;
}

std::unique_ptr<ScriptSource> ScriptSource::fromFile(const std::string& path,
                                                     std::string* error) {
  // Read whole before the first line runs; a read that fails (a folder, a
  // device error) makes the script unreadable, not empty.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  std::string text;
  bool ok = fd >= 0;
  while (ok) {
    char buf[65536];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    text.append(buf, size_t(n));
  }
  if (fd >= 0) close(fd);
  if (!ok) {
    *error = "cannot read script " + path;
    return nullptr;
  }
  return fromText(text);
}

std::unique_ptr<ScriptSource> ScriptSource::fromStandardInput(Host& host) {
  std::unique_ptr<ScriptSource> s(new ScriptSource);
  ScriptSource* self = s.get();
  MainLoop* loop = &host.loop();
  // The host outlives the reader: it ends the process without tearing down.
  s->reader_ = std::thread([self, loop] {
    char buf[4096];
    std::string pending;
    while (fgets(buf, sizeof buf, stdin)) {
      pending += buf;
      if (!pending.empty() && pending.back() == '\n') {
        pending.pop_back();
        self->push(pending);
        pending.clear();
        loop->wake();
      }
    }
    if (!pending.empty()) self->push(pending);
    self->finish();
    loop->wake();
  });
  return s;
}

// ---- ScriptRunner -----------------------------------------------------------

bool ScriptRunner::execute(const std::string& raw) {
  std::string line = trim(raw);
  if (line.empty() || line[0] == '#') return true;
  size_t space = line.find_first_of(" \t");
  std::string word = line.substr(0, space);
  std::string rest = space == std::string::npos ? "" : trim(line.substr(space + 1));
  std::string detail;
  std::string key;
  previousStart_ = actionStart_;
  actionStart_ = std::chrono::steady_clock::now();
  bool ok = run(word, rest, &detail);
  // A dialog that nobody answered (during the action or since the last one)
  // ends the action with an error.
  const int unanswered = host_.ui().unansweredDialogs(&key);
  if (unanswered != unansweredSeen_) {
    unansweredSeen_ = unanswered;
    ok = false;
    detail = "dialog \"" + key + "\" was not answered" + (detail.empty() ? "" : " (" + detail + ")");
  }
  std::string echo = line + (ok ? " => ok" : " => error");
  if (!detail.empty()) echo += ": " + printableText(detail);
  host_.printLine(echo);
  if (!ok) ++failures_;
  return ok;
}

bool ScriptRunner::run(const std::string& word, const std::string& rest, std::string* detail) {
  // Only the table's words are actions: the usage lists exactly what runs.
  bool known = false;
  for (const ScriptAction& a : scriptActions()) known = known || word == a.word;
  if (!known) {
    *detail = "unknown action \"" + word + "\"";
    return false;
  }
  if (word == "open" || word == "save" || word == "new") return project(word, rest, detail);
  if (word == "menu") return menu(rest, detail);
  if (word == "command") return command(rest, detail);
  if (word == "idle") return idle(rest, detail);
  if (word == "wait-menu") return waitMenu(rest, detail);
  if (word == "answer") return answer(rest, detail);
  if (word == "ui") {
    // A raw answer line ("program | key [~ text] | steps").
    UiScriptLine parsed;
    if (!UiAnswers::parseLine(rest, &parsed)) {
      *detail = "expected: ui PROGRAM | KEY [~ TEXT] | STEPS";
      return false;
    }
    std::string error;
    if (!host_.answers().append(rest, &error)) {
      *detail = error;
      return false;
    }
    return true;
  }
  if (word == "windows") {
    if (!rest.empty()) {
      *detail = "windows takes no argument";
      return false;
    }
    *detail = host_.ui().windowsText();
    return true;
  }
  if (word == "render-queue") return renderQueue(rest, detail);
  if (word == "ram-preview") return ramPreview(rest, detail);
  if (word == "cache-budget") return cacheBudget(rest, detail);
  if (word == "effect-about") return effectAbout(rest, detail);
  if (word == "select") return selectLayers(rest, detail);
  if (word == "layer-offset") return layerOffset(rest, detail);
  if (word == "rq-info") return renderQueueInfo(rest, detail);
  if (word == "layer-change") return layerChange(rest, detail);
  if (word == "comp-duration") return compDuration(rest, detail);
  if (word == "work-area") return workArea(rest, detail);
  if (word == "render-frame") return renderFrame(rest, detail);
  if (word == "current-time") return currentTime(rest, detail);
  if (word == "command-on-log") return commandOnLog(rest, detail);
  if (word == "wait-playback") return waitPlayback(rest, detail);
  // "cache-sums": a checksum line per cached frame of the active composition.
  if (word == "cache-sums") {
    Item* item = host_.projects().current().activeItem;
    if (!rest.empty() || !item || !item->comp) {
      *detail = rest.empty() ? "no active composition" : "cache-sums takes no argument";
      return false;
    }
    const std::string sums = host_.cache().frameChecksums(item);
    host_.printLine(sums.empty() ? "no cached frames" : sums.substr(0, sums.size() - 1));
    return true;
  }
  if (word == "cache-info") {
    if (!rest.empty()) {
      *detail = "cache-info takes no argument";
      return false;
    }
    *detail = host_.cache().summary();
    return true;
  }
  if (word == "quit") {
    if (!rest.empty()) {
      *detail = "quit takes no argument";
      return false;
    }
    host_.loop().requestQuit();
    return true;
  }
  *detail = "unknown action \"" + word + "\"";
  return false;
}

static std::string describeOutcome(AEGP_Command number, const Commands::Outcome& outcome) {
  std::string text = "command " + std::to_string(number);
  if (outcome.handledByHook) return text + " handled by a plug-in";
  return text + ": " + outcome.hostAction;
}

// "open PATH" (a project file), "save PATH" (the project, which then
// belongs to that file), "new PATH.json" (an untitled project built from a
// description).
bool ScriptRunner::project(const std::string& word, const std::string& path, std::string* detail) {
  if (path.empty()) {
    *detail = "missing path";
    return false;
  }
  Projects& projects = host_.projects();
  if (word == "new") {
    std::string error;
    if (!projects.newFromDescription(path, &error)) {
      *detail = error;
      return false;
    }
    *detail = projects.summary();
    host_.ui().projectChanged();
    return true;
  }
  // A project is opened and saved as a user does it: through the host's
  // Open Project... and Save As... commands, whose hooks the plug-ins see,
  // with the file chosen here instead of in the panel.
  const AEGP_Command number = word == "open" ? 3 : 6;
  Commands::Outcome outcome;
  if (host_.commands().dispatchWithPath(number, path, &outcome) != A_Err_NONE || outcome.handledByHook) {
    if (outcome.handledByHook) {
      *detail = describeOutcome(number, outcome);
    } else {
      // The host's reason, without the command's name before it.
      const char* name = Commands::hostCommandName(number);
      const std::string prefix = std::string(name ? name : "") + ": ";
      *detail = outcome.hostAction.compare(0, prefix.size(), prefix) == 0 ? outcome.hostAction.substr(prefix.size())
                                                                          : outcome.hostAction;
    }
    return false;
  }
  *detail = projects.summary();
  return true;
}

bool ScriptRunner::menu(const std::string& text, std::string* detail) {
  if (text.empty()) {
    *detail = "missing menu item text";
    return false;
  }
  host_.updateMenus();
  const MenuItem* item = nullptr;
  switch (host_.menus().find(text, &item)) {
    case Menus::Match::NotFound:
      *detail = "no Composition-menu item \"" + text + "\"";
      return false;
    case Menus::Match::Ambiguous:
      *detail = "more than one Composition-menu item \"" + text + "\"";
      return false;
    case Menus::Match::Found:
      break;
  }
  if (!item->enabled) {
    *detail = "\"" + text + "\" is disabled";
    return false;
  }
  AEGP_Command number = item->command;
  Commands::Outcome outcome;
  A_Err err = host_.commands().dispatch(number, &outcome);
  *detail = describeOutcome(number, outcome);
  return err == A_Err_NONE;
}

bool ScriptRunner::command(const std::string& text, std::string* detail) {
  long number = 0;
  if (!parseCount(text, 1, 0x7fffffff, &number)) {
    *detail = "expected a command number";
    return false;
  }
  Commands::Outcome outcome;
  A_Err err = host_.commands().dispatch(static_cast<AEGP_Command>(number), &outcome);
  *detail = describeOutcome(static_cast<AEGP_Command>(number), outcome);
  return err == A_Err_NONE;
}

bool ScriptRunner::idle(const std::string& text, std::string* detail) {
  double seconds = 0;
  if (!parseSeconds(text, &seconds)) {
    *detail = "expected seconds (0 to 86400)";
    return false;
  }
  // A dialog nobody answered ends the wait early.
  auto unansweredDialog = [&] { return host_.ui().unansweredDialogs(nullptr) != unansweredSeen_; };
  if (host_.loop().runUntil(unansweredDialog, seconds) == MainLoop::Result::Quit) {
    *detail = "interrupted: the host is quitting";
    return false;
  }
  return true;
}

bool ScriptRunner::waitMenu(const std::string& args, std::string* detail) {
  // TEXT enabled|disabled SECONDS; the text may hold blanks.
  size_t lastSpace = args.find_last_of(" \t");
  size_t stateSpace =
      lastSpace == std::string::npos ? std::string::npos : args.find_last_of(" \t", lastSpace - 1);
  if (lastSpace == std::string::npos || stateSpace == std::string::npos) {
    *detail = "expected: wait-menu TEXT enabled|disabled|checked|unchecked SECONDS";
    return false;
  }
  std::string text = trim(args.substr(0, stateSpace));
  std::string state = args.substr(stateSpace + 1, lastSpace - stateSpace - 1);
  double seconds = 0;
  if (text.empty() || (state != "enabled" && state != "disabled" && state != "checked" && state != "unchecked") ||
      !parseSeconds(args.substr(lastSpace + 1), &seconds)) {
    *detail = "expected: wait-menu TEXT enabled|disabled|checked|unchecked SECONDS";
    return false;
  }
  // The enabled state, or the check mark.
  const bool checkMark = state == "checked" || state == "unchecked";
  const bool want = state == "enabled" || state == "checked";
  std::string last = "missing";
  auto lastCheck = std::chrono::steady_clock::time_point();
  auto reached = [&]() {
    // The menu is asked at most every 20 ms.
    // A dialog nobody answered ends the wait early (reported by execute).
    if (host_.ui().unansweredDialogs(nullptr) != unansweredSeen_) return true;
    auto now = std::chrono::steady_clock::now();
    if (now - lastCheck < std::chrono::milliseconds(20)) return false;
    lastCheck = now;
    host_.updateMenus();
    const MenuItem* item = nullptr;
    Menus::Match m = host_.menus().find(text, &item);
    if (m == Menus::Match::Ambiguous) {
      last = "ambiguous";
      return false;
    }
    if (m == Menus::Match::NotFound) {
      last = "missing";
      return false;
    }
    if (checkMark) {
      last = item->checked ? "checked" : "unchecked";
      return item->checked == want;
    }
    last = item->enabled ? "enabled" : "disabled";
    return item->enabled == want;
  };
  // The loop is run 20 ms at a time, so that the menu is asked again even
  // while nothing wakes the loop (it may otherwise sleep until the next
  // idle call, a quarter of a second when the plug-ins have nothing to do).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(static_cast<long long>(seconds * 1e6));
  for (;;) {
    const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    switch (host_.loop().runUntil(reached, left < 0.02 ? left : 0.02)) {
      case MainLoop::Result::Done:
        return true;
      case MainLoop::Result::Quit:
        *detail = "interrupted: the host is quitting";
        return false;
      case MainLoop::Result::TimedOut:
        break;
    }
  }
  // One last look at the end of the time.
  lastCheck = std::chrono::steady_clock::time_point();
  if (reached()) return true;
  *detail = "timed out: \"" + text + "\" is " + last;
  return false;
}

bool ScriptRunner::answer(const std::string& text, std::string* detail) {
  long button = 0;
  if (!parseCount(text, 0, 99, &button)) {
    *detail = "expected a button number (0 to 99)";
    return false;
  }
  std::string error;
  if (!host_.answers().append("host | * | press=index:" + std::to_string(button), &error)) {
    *detail = error;
    return false;
  }
  return true;
}

}  // namespace comphost

namespace comphost {

// "render-queue": renders the queued items with the host alone.
bool ScriptRunner::renderQueue(const std::string& args, std::string* detail) {
  if (!args.empty()) {
    *detail = "render-queue takes no argument";
    return false;
  }
  RenderQueueReport report;
  if (host_.renderQueue().run(&report) != A_Err_NONE) {
    *detail = "a render is running already";
    return false;
  }
  *detail = describeRender(report);
  if (!report.outputs.empty()) {
    *detail += "; wrote";
    for (size_t i = 0; i < report.outputs.size(); ++i) *detail += (i ? ", " : " ") + report.outputs[i];
  }
  return !report.failed && !report.stopped;
}

// "ram-preview [shift]": the RAM-preview command, 2285 or 2288, as a menu
// choice would run it.
bool ScriptRunner::ramPreview(const std::string& args, std::string* detail) {
  if (!args.empty() && args != "shift") {
    *detail = "expected: ram-preview [shift]";
    return false;
  }
  AEGP_Command number = args == "shift" ? 2288 : 2285;
  Commands::Outcome outcome;
  A_Err err = host_.commands().dispatch(number, &outcome);
  *detail = describeOutcome(number, outcome);
  return err == A_Err_NONE;
}

// "wait-playback SECONDS": until a playback that no earlier wait-playback
// reported has run; the detail tells the seconds since the previous action
// began.
bool ScriptRunner::waitPlayback(const std::string& args, std::string* detail) {
  double seconds = 0;
  if (!parseSeconds(args, &seconds)) {
    *detail = "expected: wait-playback SECONDS";
    return false;
  }
  // A playback that ran before this action but after the last wait counts:
  // a quick preview may be played before the script gets here.
  // A dialog nobody answered ends the wait early (reported by execute).
  auto played = [&] {
    return host_.rendering().playbackCount() > playbacksSeen_ ||
           host_.ui().unansweredDialogs(nullptr) != unansweredSeen_;
  };
  MainLoop::Result result = host_.loop().runUntil(played, seconds);
  if (result == MainLoop::Result::Quit) {
    *detail = "interrupted: the host is quitting";
    return false;
  }
  if (host_.rendering().playbackCount() <= playbacksSeen_) {
    *detail = "timed out: no playback";
    return false;
  }
  playbacksSeen_ = host_.rendering().playbackCount();
  const RenderService::Playback& pb = host_.rendering().lastPlayback();
  char text[160];
  snprintf(text, sizeof text, "%zu frames of \"%s\", %zu from the cache, %ld rendered; %.2f s since the previous action began",
           pb.frames.size(), pb.comp.c_str(), pb.hits.size(), pb.rendered,
           std::chrono::duration<double>(std::chrono::steady_clock::now() - previousStart_).count());
  *detail = text;
  return true;
}

// "cache-budget BYTES|default": the frame cache's memory budget.
bool ScriptRunner::cacheBudget(const std::string& args, std::string* detail) {
  if (args == "default") {
    host_.cache().setBudget(0);
  } else {
    if (args.empty() || args.size() > 18 || args.find_first_not_of("0123456789") != std::string::npos) {
      *detail = "expected: cache-budget BYTES|default";
      return false;
    }
    unsigned long long bytes = strtoull(args.c_str(), nullptr, 10);
    if (bytes == 0) {
      *detail = "the budget must be above 0 bytes";
      return false;
    }
    host_.cache().setBudget(size_t(bytes));
  }
  host_.cache().enforce();
  *detail = "budget " + std::to_string(host_.cache().budget()) + " bytes";
  return true;
}

bool ScriptRunner::effectAbout(const std::string& args, std::string* detail) {
  if (args.empty()) {
    *detail = "expected: effect-about MATCHNAME";
    return false;
  }
  AEGP_InstalledEffectKey key = host_.projects().effectKey(args);
  if (key < kFirstPluginEffectKey) {
    *detail = key ? "\"" + args + "\" is one of the host's own effects" : "no installed effect \"" + args + "\"";
    return false;
  }
  std::string text;
  A_Err err = host_.effects().about(key, &text);
  *detail = err ? "the effect answered " + std::to_string(err) : text;
  return err == A_Err_NONE;
}

// "select COMP [INDEX...]": the composition's selection becomes the listed
// layers (0 = top), in the order given; without indexes it is emptied. The
// composition's name is everything before the trailing whole numbers.
bool ScriptRunner::selectLayers(const std::string& args, std::string* detail) {
  std::vector<std::string> words;
  size_t pos = 0;
  while (pos < args.size()) {
    size_t end = args.find_first_of(" \t", pos);
    if (end == std::string::npos) end = args.size();
    if (end > pos) words.push_back(args.substr(pos, end - pos));
    pos = end + 1;
  }
  auto isIndex = [](const std::string& w) {
    return !w.empty() && w.size() <= 6 && w.find_first_not_of("0123456789") == std::string::npos;
  };
  size_t firstIndex = words.size();
  while (firstIndex > 1 && isIndex(words[firstIndex - 1])) --firstIndex;
  if (words.empty()) {
    *detail = "usage: select COMP [LAYER...]";
    return false;
  }
  std::string name;
  for (size_t i = 0; i < firstIndex; ++i) name += (i ? " " : "") + words[i];
  Project& p = host_.projects().current();
  Item* compItem = uniqueComposition(p, name, detail);
  if (!compItem) return false;
  Comp* comp = compItem->comp.get();
  std::vector<SelectionEntry> selection;
  for (size_t i = firstIndex; i < words.size(); ++i) {
    size_t index = std::stoul(words[i]);
    if (index >= comp->layers.size()) {
      *detail = "no layer " + words[i] + " in \"" + name + "\"";
      return false;
    }
    SelectionEntry e;
    e.layer = comp->layers[index].get();
    selection.push_back(e);
  }
  comp->selection = selection;
  *detail = std::to_string(selection.size()) + " layers selected";
  return true;
}

}  // namespace comphost

namespace comphost {

// "layer-offset COMP INDEX FRAMES": moves the layer at INDEX, 0 the top, of
// the composition named COMP to start at that composition frame: a change
// of the composition.
bool ScriptRunner::layerOffset(const std::string& args, std::string* detail) {
  const char* usage = "expected: layer-offset COMP INDEX FRAMES";
  // The composition's name is everything before the last two words.
  std::string text = trim(args);
  size_t lastSpace = text.find_last_of(" \t");
  size_t indexSpace = lastSpace == std::string::npos ? std::string::npos : text.find_last_of(" \t", lastSpace - 1);
  if (lastSpace == std::string::npos || indexSpace == std::string::npos) {
    *detail = usage;
    return false;
  }
  std::string name = trim(text.substr(0, indexSpace));
  std::string indexText = text.substr(indexSpace + 1, lastSpace - indexSpace - 1);
  std::string framesText = text.substr(lastSpace + 1);
  auto number = [](const std::string& t, long long* out) {
    if (t.empty() || t.size() > 9) return false;
    size_t start = t[0] == '-' ? 1 : 0;
    if (start == t.size() || t.find_first_not_of("0123456789", start) != std::string::npos) return false;
    *out = atoll(t.c_str());
    return true;
  };
  long long index = 0, frames = 0;
  if (name.empty() || !number(indexText, &index) || !number(framesText, &frames) || index < 0) {
    *detail = usage;
    return false;
  }
  Project& project = host_.projects().current();
  Item* found = uniqueComposition(project, name, detail);
  if (!found) return false;
  Comp& comp = *found->comp;
  if (size_t(index) >= comp.layers.size()) {
    *detail = "\"" + name + "\" has " + std::to_string(comp.layers.size()) + " layers";
    return false;
  }
  Layer* layer = comp.layers[size_t(index)].get();
  A_Time offset;
  if (!framesToTime(frames, comp.frameDuration, &offset)) {
    *detail = "the offset cannot be represented";
    return false;
  }
  A_Time oldStart, oldEnd;
  bool known = layer->span(&oldStart, &oldEnd);
  layer->offset = offset;
  project.layerChanged(layer, known ? &oldStart : nullptr, known ? &oldEnd : nullptr);
  host_.ui().projectChanged();
  *detail = "layer " + std::to_string(index) + " of \"" + name + "\" starts at frame " + std::to_string(frames);
  return true;
}

}  // namespace comphost

namespace comphost {

// "rq-info": one entry per render-queue item of the open project, "; "
// between them: "<n> \"<comp>\" status <s> start <unix seconds> elapsed
// <seconds>" (start 0 when the item was never rendered).
bool ScriptRunner::renderQueueInfo(const std::string& args, std::string* detail) {
  if (!trim(args).empty()) {
    *detail = "rq-info takes no argument";
    return false;
  }
  const uint32_t seconds1904To1970 = 2082844800u;
  std::string out;
  const auto& queue = host_.projects().current().renderQueue();
  for (size_t i = 0; i < queue.size(); ++i) {
    const RQItem& item = *queue[i];
    const uint32_t start = rec::getU32(item.record.data(), rec::kRenderStart);
    const uint32_t elapsed = rec::getU32(item.record.data(), rec::kRenderDuration);
    if (!out.empty()) out += "; ";
    out += std::to_string(i + 1) + " \"" + (item.comp ? item.comp->name : std::string()) + "\" status " +
           std::to_string(item.status()) + " start " +
           std::to_string(start >= seconds1904To1970 ? start - seconds1904To1970 : 0) + " elapsed " +
           std::to_string(elapsed);
  }
  *detail = queue.empty() ? "no render-queue items" : out;
  return true;
}

// ---- Changes over time and commands during a job ----------------------------

bool ScriptRunner::layerChange(const std::string& args, std::string* detail) {
  const char* usage = "expected: layer-change COMP INDEX FIRST LAST";
  // The composition's name is everything before the last three words.
  std::vector<std::string> words;
  std::string text = trim(args);
  size_t end = text.size();
  for (int i = 0; i < 3; ++i) {
    size_t space = end == 0 ? std::string::npos : text.find_last_of(" \t", end - 1);
    if (space == std::string::npos) {
      *detail = usage;
      return false;
    }
    words.insert(words.begin(), text.substr(space + 1, end - space - 1));
    end = text.find_last_not_of(" \t", space);
    end = end == std::string::npos ? 0 : end + 1;
  }
  std::string name = trim(text.substr(0, end));
  long index = 0, first = 0, last = 0;
  if (name.empty() || !parseCount(words[0], 0, 100000, &index) || !parseCount(words[1], 0, 10000000, &first) ||
      !parseCount(words[2], 0, 10000000, &last) || last < first) {
    *detail = usage;
    return false;
  }
  Project& project = host_.projects().current();
  Item* found = uniqueComposition(project, name, detail);
  if (!found) return false;
  Comp& comp = *found->comp;
  if (size_t(index) >= comp.layers.size()) {
    *detail = "\"" + name + "\" has " + std::to_string(comp.layers.size()) + " layers";
    return false;
  }
  // The layer's content changes in frames FIRST..LAST (as an edit of its
  // keyframes there would): its composition changes exactly where those
  // frames and the layer's active span meet.
  Layer* layer = comp.layers[size_t(index)].get();
  A_Time start, stop, layerStart, layerEnd;
  if (!framesToTime(first, comp.frameDuration, &start) || !framesToTime(int64_t(last) + 1, comp.frameDuration, &stop)) {
    *detail = "the frames cannot be represented";
    return false;
  }
  if (layer->span(&layerStart, &layerEnd)) {
    if (timeCompare(layerStart, start) > 0) start = layerStart;
    if (timeCompare(layerEnd, stop) < 0) stop = layerEnd;
  }
  if (timeCompare(start, stop) >= 0) {
    *detail = "layer " + std::to_string(index) + " is not active in frames " + std::to_string(first) + ".." +
              std::to_string(last);
    return false;
  }
  project.changedSpan(found, start, stop);
  host_.ui().projectChanged();
  *detail = "layer " + std::to_string(index) + " of \"" + name + "\" changed in frames " + std::to_string(first) +
            ".." + std::to_string(last);
  return true;
}

// "work-area COMP FIRST COUNT": the composition's work area becomes COUNT
// frames from frame FIRST, as the user's drag of its ends would. The
// project becomes dirty; no frame's content changes, so no time stamp
// advances.
bool ScriptRunner::workArea(const std::string& args, std::string* detail) {
  const char* usage = "expected: work-area COMP FIRST COUNT";
  std::string text = trim(args);
  size_t space2 = text.find_last_of(" \t");
  if (space2 == std::string::npos) {
    *detail = usage;
    return false;
  }
  const std::string countWord = text.substr(space2 + 1);
  size_t end1 = text.find_last_not_of(" \t", space2);
  size_t space1 = end1 == std::string::npos ? std::string::npos : text.find_last_of(" \t", end1);
  if (space1 == std::string::npos) {
    *detail = usage;
    return false;
  }
  const std::string firstWord = text.substr(space1 + 1, end1 - space1);
  const std::string name = trim(text.substr(0, space1));
  long first = 0, count = 0;
  if (name.empty() || !parseCount(firstWord, 0, 10000000, &first) || !parseCount(countWord, 1, 10000000, &count)) {
    *detail = usage;
    return false;
  }
  Project& project = host_.projects().current();
  Item* found = uniqueComposition(project, name, detail);
  if (!found) return false;
  Comp& comp = *found->comp;
  A_Time start, duration, stop;
  if (!framesToTime(first, comp.frameDuration, &start) || !framesToTime(count, comp.frameDuration, &duration) ||
      !timeAdd(start, duration, &stop) || timeCompare(stop, comp.duration) > 0) {
    *detail = "frames " + std::to_string(first) + ".." + std::to_string(first + count - 1) + " are not all in \"" +
              name + "\"";
    return false;
  }
  comp.workAreaStart = start;
  comp.workAreaDuration = duration;
  project.dirty = true;
  host_.ui().projectChanged();
  *detail = "work area of \"" + name + "\" is frames " + std::to_string(first) + ".." +
            std::to_string(first + count - 1);
  return true;
}

// "render-frame COMP FRAME": renders one frame of the composition at full
// resolution as the user's host would draw it and says which compositions
// were drawn through their proxies: "frame <n> of \"<comp>\": checksum
// <8 hex digits> proxies: \"<name>\", ..." ("proxies: none" without).
// The checksum covers the pixels quantised to 8 bits.
bool ScriptRunner::renderFrame(const std::string& args, std::string* detail) {
  const char* usage = "expected: render-frame COMP FRAME";
  std::string text = trim(args);
  const size_t space = text.find_last_of(" \t");
  long frame = 0;
  if (space == std::string::npos || !parseCount(text.substr(space + 1), 0, 10000000, &frame)) {
    *detail = usage;
    return false;
  }
  const std::string name = trim(text.substr(0, space));
  Item* found = uniqueComposition(host_.projects().current(), name, detail);
  if (!found) return false;
  RenderRequest request;
  request.item = found;
  if (!framesToTime(frame, found->comp->frameDuration, &request.time)) {
    *detail = "the frame cannot be represented";
    return false;
  }
  Renderer& renderer = host_.rendering().renderer();
  Image image;
  std::string error;
  if (A_Err err = renderer.render(request, &image, &error)) {
    *detail = "render failed (" + std::to_string(err) + "): " + error;
    return false;
  }
  uint32_t sum = 2166136261u;
  for (float v : image.px) {
    const float c = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
    sum = (sum ^ uint32_t(c * 255.0f + 0.5f)) * 16777619u;
  }
  char hex[16];
  snprintf(hex, sizeof hex, "%08x", unsigned(sum));
  std::string proxies;
  for (const std::string& p : renderer.lastProxiesUsed()) proxies += (proxies.empty() ? "\"" : ", \"") + p + "\"";
  *detail = "frame " + std::to_string(frame) + " of \"" + name + "\": checksum " + hex +
            " proxies: " + (proxies.empty() ? "none" : proxies);
  return true;
}

// "current-time COMP": the composition's current time (its playhead) as
// "current time of \"<comp>\": <value>/<scale>".
bool ScriptRunner::currentTime(const std::string& args, std::string* detail) {
  const std::string name = trim(args);
  if (name.empty()) {
    *detail = "expected: current-time COMP";
    return false;
  }
  Item* found = uniqueComposition(host_.projects().current(), name, detail);
  if (!found) return false;
  *detail = "current time of \"" + name + "\": " + std::to_string(found->currentTime.value) + "/" +
            std::to_string(found->currentTime.scale);
  return true;
}

bool ScriptRunner::commandOnLog(const std::string& args, std::string* detail) {
  const char* usage = "expected: command-on-log NUMBER SECONDS FILE | TEXT";
  // The host keeps running (idle hooks, plug-in jobs) until the text is
  // written to the file; then the command is issued as a user's would be.
  std::string text = trim(args);
  size_t bar = text.find(" | ");
  if (bar == std::string::npos) {
    *detail = usage;
    return false;
  }
  std::string wanted = text.substr(bar + 3);
  std::string head = trim(text.substr(0, bar));
  size_t s1 = head.find_first_of(" \t");
  size_t s2 = s1 == std::string::npos ? std::string::npos : head.find_first_of(" \t", head.find_first_not_of(" \t", s1));
  if (s1 == std::string::npos || s2 == std::string::npos || wanted.empty()) {
    *detail = usage;
    return false;
  }
  std::string numberText = head.substr(0, s1);
  std::string secondsText = trim(head.substr(s1, s2 - s1));
  std::string path = trim(head.substr(s2));
  long number = 0;
  double seconds = 0;
  if (!parseCount(numberText, 1, 0x7fffffff, &number) || !parseSeconds(secondsText, &seconds) || path.empty()) {
    *detail = usage;
    return false;
  }
  // Only text written from now on counts. The file is read on as it grows;
  // a match may span two reads.
  std::string tail;
  long long offset = 0;
  {
    std::ifstream start(path, std::ios::binary | std::ios::ate);
    if (start) offset = static_cast<long long>(start.tellg());
  }
  auto seen = [&]() {
    if (host_.ui().unansweredDialogs(nullptr) != unansweredSeen_) return true;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    in.seekg(0, std::ios::end);
    const long long size = static_cast<long long>(in.tellg());
    if (size < offset) offset = 0;  // the file was started again
    in.seekg(offset);
    std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    offset += static_cast<long long>(chunk.size());
    tail += chunk;
    if (tail.find(wanted) != std::string::npos) return true;
    if (tail.size() > wanted.size()) tail.erase(0, tail.size() - wanted.size());
    return false;
  };
  const auto begin = std::chrono::steady_clock::now();
  if (host_.loop().runUntil(seen, seconds) == MainLoop::Result::Quit) {
    *detail = "interrupted: the host is quitting";
    return false;
  }
  if (host_.ui().unansweredDialogs(nullptr) != unansweredSeen_) return false;
  if (tail.find(wanted) == std::string::npos) {
    *detail = "\"" + wanted + "\" did not appear in " + path;
    return false;
  }
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  bool ok = command(numberText, detail);
  char when[64];
  snprintf(when, sizeof when, " (after %.1f s)", waited);
  *detail += when;
  return ok;
}

}  // namespace comphost

namespace comphost {

// "comp-duration COMP FRAMES": the composition now lasts FRAMES frames (at
// least 1), as a user's edit of its duration would; its work area is cut to
// fit. A shorter composition changes only in the time it lost, a longer one
// only in the time it gained.
bool ScriptRunner::compDuration(const std::string& args, std::string* detail) {
  const char* usage = "expected: comp-duration COMP FRAMES";
  std::string text = trim(args);
  const size_t space = text.find_last_of(" \t");
  long frames = 0;
  if (space == std::string::npos || !parseCount(text.substr(space + 1), 1, 10000000, &frames)) {
    *detail = usage;
    return false;
  }
  const std::string name = trim(text.substr(0, space));
  Project& project = host_.projects().current();
  if (name.empty()) {
    *detail = usage;
    return false;
  }
  Item* found = uniqueComposition(project, name, detail);
  if (!found) return false;
  Comp& comp = *found->comp;
  A_Time duration;
  if (!framesToTime(frames, comp.frameDuration, &duration)) {
    *detail = "the duration cannot be represented";
    return false;
  }
  const A_Time old = comp.duration;
  const int order = timeCompare(duration, old);
  comp.duration = duration;
  A_Time areaEnd;
  if (timeCompare(comp.workAreaStart, duration) >= 0) {
    comp.workAreaStart = {0, duration.scale};
    comp.workAreaDuration = duration;
  } else if (!timeAdd(comp.workAreaStart, comp.workAreaDuration, &areaEnd) || timeCompare(areaEnd, duration) > 0) {
    timeSub(duration, comp.workAreaStart, &comp.workAreaDuration);
  }
  if (order < 0) project.changedSpan(found, duration, old);
  if (order > 0) project.changedSpan(found, old, duration);
  host_.ui().projectChanged();
  *detail = "\"" + name + "\" lasts " + std::to_string(frames) + " frames";
  return true;
}

}  // namespace comphost
