/*
 * Reads the states of a renderer description and runs the renderer's console lines through their
 * patterns, firing an action for a match. The constructor loads the file, and build fills each
 * state with matchers sorted by event kind, all sharing the controller's four action objects.
 * processInput then offers a line to the monitor first and to the current state after it, and the
 * first matcher that accepts the line ends the search. switchToState changes which state is asked
 * from then on.
 */
#include "RenderController.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <tinyxml.h>

#include "PatternGuard.h"
#include "RenderControlFiles.h"
#include "RenderControlInfo.h"
#include "Vexo_Logging.h"

namespace {

// Indexed by the RENDER_EVENT_ constants, so the order here must follow their values.
const char* const kKindNames[4] = {"framerender", "error", "completion", "transition"};
const char* const kMonitorName = "primary.monitor";

// The copy comes from strdup and must be released with free, as the matcher does in ownership mode
// 1.
char* copyOrNull(const char* text) { return text ? strdup(text) : nullptr; }

}  // namespace

// ---------------------------------------------------------------------------
// StringMatcher

StringMatcher::StringMatcher(const char* expression, bool isExtraction)
    : m_expression(expression ? expression : ""),
      m_compiled(false),
      m_isExtraction(isExtraction),
      m_contextMode(0),
      m_context(nullptr),
      m_action(nullptr) {
  // A pattern too costly to compile is refused like one that does not
  // compile: the matcher then never matches. Reading the description has
  // logged it with its reason, and the renderer tells the user when it
  // runs.
  m_compiled = m_regex.compile(m_expression.c_str());
}

// The action is not deleted here because many matchers share it and the controller owns it. The
// context is freed only in mode 1.
StringMatcher::~StringMatcher() {
  if (m_contextMode == 1) {
    free(m_context);
  } else if (m_contextMode == 2 && m_context) {
    fprintf(stderr, "StringMatcher: Deletion of an object context is not supported; it is left alone.\n");
  }
}

// Hands the text of group 1 to the action. For "^R90000  ([0-9]+)" and the line "R90000  42%" the
// group spans 8 to 10 and the action gets "42".
bool StringMatcher::doesMatchWithExtraction(const char* line) {
  if (!m_compiled || !line) return false;
  long start = -1, end = -1;
  if (!m_regex.search(line, &start, &end)) return false;
  if (start < 0) return false;  // group 1 absent or took no part
  // An empty group still counts as a match and returns true, but no action is called, since there
  // is no text to pass.
  if (end > start) {
    char* text = HY::r_strdup(line, int(start), int(end));
    vexo_logDev("StringMatcher:: we have a match %s %s", m_expression.c_str(), line);
    vexo_logDev("StringMatcher:: extracted param %s", text ? text : "");
    if (m_action) m_action->call(m_context, text);
    // The action gets the text only for the duration of the call and has to copy what it wants to
    // keep.
    free(text);
  }
  return true;
}

// Extraction matchers take the other path; a plain match calls the action with null in place of a
// text.
bool StringMatcher::doesMatch(const char* line) {
  if (!m_compiled || !line) return false;
  if (m_isExtraction) return doesMatchWithExtraction(line);
  if (!m_regex.search(line)) return false;
  vexo_logDev("StringMatcher:: we have a match %s %s", m_expression.c_str(), line);
  if (m_action) m_action->call(m_context, nullptr);
  return true;
}

// Copies group 1 into the caller's buffer without calling the action. A longer text is cut, so
// "123456" with an outSize of 4 gives "123"; an empty group gives an empty text and true. On false
// the buffer is left untouched.
bool StringMatcher::matchWithExtraction(const char* line, char* out, int outSize) {
  if (!m_compiled || !line || !out || outSize <= 0) return false;
  long start = -1, end = -1;
  if (!m_regex.search(line, &start, &end) || start < 0) return false;
  int n = int(end - start);
  if (n > outSize - 1) n = outSize - 1;
  memcpy(out, line + start, size_t(n));
  out[n] = '\0';
  return true;
}

// ---------------------------------------------------------------------------
// RenderControllerState

RenderControllerState::RenderControllerState(const char* name, RenderController* controller)
    : m_name(name ? name : "") {}

RenderControllerState::~RenderControllerState() {
  for (auto& list : m_matchers)
    for (StringMatcher* m : list) delete m;
}

// The pointer leads into the state itself, so it is valid only as long as the state lives.
std::vector<StringMatcher*>* RenderControllerState::getMatcherVectorForEvent(int kind) {
  if (kind < 0 || kind > 3) return nullptr;
  return &m_matchers[kind];
}

// At most one matcher accepts a line. A line that fits both a frame pattern and an error pattern
// is reported as a frame, because the kinds are tried in this fixed order and, within a kind, in
// the order they were added.
bool RenderControllerState::processTextInput(const char* line) {
  static const int kOrder[4] = {RENDER_EVENT_FRAMERENDER, RENDER_EVENT_ERROR, RENDER_EVENT_COMPLETION,
                                RENDER_EVENT_TRANSITION};
  for (int kind : kOrder)
    for (StringMatcher* m : m_matchers[kind])
      if (m->doesMatch(line)) return true;
  return false;
}

// ---------------------------------------------------------------------------
// RenderController

RenderController::RenderController(const char* path)
    : m_currentState(nullptr),
      m_monitor(nullptr),
      m_valid(false),
      m_errorAction(new StringMatchActionFunctor<RenderController>(this, &RenderController::onError)),
      m_frameAction(new StringMatchActionFunctor<RenderController>(this, &RenderController::onFrameRendering)),
      m_completionAction(new StringMatchActionFunctor<RenderController>(this, &RenderController::onCompletion)),
      m_transitionAction(new StringMatchActionFunctor<RenderController>(this, &RenderController::onTransition)),
      m_info(nullptr),
      m_path(path ? path : "") {
  // The action objects already exist at this point, which matters because build hands them to the
  // matchers during the load.
  RenderControlInfo* info = nullptr;
  // The description is built (overrides applied) and the states read while
  // the document is loaded; a file without a usable executable loads but
  // stays invalid.
  loadRenderControlFile(
      path, false, &info, [this](const TiXmlElement* renderer, RenderControlInfo* built) { build(renderer, built); },
      &m_refusal);
  // Normally build has stored this same pointer in m_info, which the destructor deletes. Only a
  // description that never reached build is released here.
  if (info != m_info) delete info;
}

// Deleting the actions before the states is fine, as a matcher's destructor does not touch its
// action. The current and initial state are not deleted themselves; they point to entries of
// m_states or m_replaced.
RenderController::~RenderController() {
  delete m_info;
  delete m_errorAction;
  delete m_frameAction;
  delete m_completionAction;
  delete m_transitionAction;
  for (auto& entry : m_states) delete entry.second;
  for (RenderControllerState* s : m_replaced) delete s;
  delete m_monitor;
}

// Any kind not named in a case gets the transition action.
AbstractStringMatchActionFunctor* RenderController::actionFor(int kind) const {
  switch (kind) {
    case RENDER_EVENT_FRAMERENDER: return m_frameAction;
    case RENDER_EVENT_ERROR: return m_errorAction;
    case RENDER_EVENT_COMPLETION: return m_completionAction;
    default: return m_transitionAction;
  }
}

// Called only when a description was built, so reaching it is what makes the controller valid.
// Ownership of info passes to the controller.
void RenderController::build(const TiXmlElement* renderer, RenderControlInfo* info) {
  m_info = info;
  m_valid = true;
  for (const TiXmlElement* e = renderer->FirstChildElement("state"); e; e = e->NextSiblingElement("state")) {
    const char* name = e->Attribute("name");
    if (!name) {
      vexo_logWarning("A state without a name in the renderer description is skipped.");
      continue;
    }
    auto* state = new RenderControllerState(name, nullptr);
    getStateHandlers(e, state, RENDER_EVENT_FRAMERENDER);
    getStateHandlers(e, state, RENDER_EVENT_COMPLETION);
    getStateHandlers(e, state, RENDER_EVENT_ERROR);
    getStateHandlers(e, state, RENDER_EVENT_TRANSITION);
    auto found = m_states.find(name);
    if (found != m_states.end()) {
      // A later state of the same name replaces the earlier one in the map;
      // the earlier one may already be the current state.
      m_replaced.push_back(found->second);
      found->second = state;
    } else {
      m_states[name] = state;
    }
    const char* isDefault = e->Attribute("default");
    // The first state is current until one marked default="1" turns up, and with several marked
    // the last one wins. With states A, B (default) and C, the result is B. Without any state it
    // stays null.
    if (!m_currentState || (isDefault && !strcmp(isDefault, "1"))) m_currentState = state;
  }
  m_initialState = m_currentState;
  if (const TiXmlElement* monitor = renderer->FirstChildElement("monitor")) {
    m_monitor = new RenderControllerState(kMonitorName, nullptr);
    // Only transition handlers are read for the monitor, so its other three lists stay empty.
    getStateHandlers(monitor, m_monitor, RENDER_EVENT_TRANSITION);
  }
}

// Reads the first handler element of this kind only. The kind indexes the name table before any
// range check, so it must be 0 to 3.
void RenderController::getStateHandlers(const TiXmlElement* stateElement, RenderControllerState* state, int kind) {
  const TiXmlElement* handler = stateElement->FirstChildElement(kKindNames[kind]);
  if (!handler) return;
  const char* to = handler->Attribute("to");
  // The "to" attribute wins over "mode"; with neither, the context is null.
  char* context = copyOrNull(to ? to : handler->Attribute("mode"));
  std::vector<StringMatcher*>* list = state->getMatcherVectorForEvent(kind);
  AbstractStringMatchActionFunctor* action = actionFor(kind);
  // The order of these three calls is the order of the list, so extraction patterns are tried
  // before plain ones of the same kind.
  getStringMatcherForFeature(handler, "extraction", true, context, list, action);
  getStringMatcherForFeature(handler, "stringmatch", false, context, list, action);
  getStringMatcherForFeature(handler, "transition", false, context, list, action);
  free(context);
}

void RenderController::getStringMatcherForFeature(const TiXmlElement* handler, const char* childName, bool extraction,
                                                  const char* context, std::vector<StringMatcher*>* list,
                                                  AbstractStringMatchActionFunctor* action) {
  for (const TiXmlElement* m = handler->FirstChildElement(childName); m; m = m->NextSiblingElement(childName)) {
    const char* expression = m->GetText();
    if (!expression || !*expression) continue;
    auto* matcher = new StringMatcher(expression, extraction);
    // Each matcher needs its own copy, because mode 1 makes it free the context and the caller
    // frees the one passed in.
    matcher->setContextInfo(copyOrNull(context));
    matcher->setContextInfoOwnershipMode(1);
    matcher->setAction(action);
    list->push_back(matcher);
  }
}

// A line the monitor accepts is not shown to the current state.
bool RenderController::processInput(const char* line) {
  if (!line) return false;
  if (m_monitor && m_monitor->processTextInput(line)) return true;
  return m_currentState ? m_currentState->processTextInput(line) : false;
}

// An unknown name leaves the current state as it is.
bool RenderController::switchToState(const char* name) {
  if (!name) return false;
  auto found = m_states.find(name);
  if (found == m_states.end()) return false;
  m_currentState = found->second;
  return true;
}

// A refused description has no info object, so the name comes from the refusal. The pointer
// belongs to the controller, and null means neither is there.
const char* RenderController::getRendererName() const {
  if (m_info) return m_info->getName();
  return m_refusal.refused() ? m_refusal.rendererName.c_str() : nullptr;
}

std::vector<std::string> RenderController::refusedPatterns() const {
  return m_info ? m_info->getRefusedPatterns() : std::vector<std::string>();
}

bool RenderController::handlesExtension(const char* extension) const {
  return m_info ? m_info->handlesExtension(extension) : false;
}

// Null when the description has no states or was not built.
const char* RenderController::getCurrentStateName() const { return m_currentState ? m_currentState->getName() : nullptr; }

// Joins the lines with single spaces and drops empty ones, so "-r", "" and "10" give "-r 10".
// Nothing is quoted, so a space inside a line looks like a separator afterwards.
std::string RenderController::deserializeParameterVector(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    if (!out.empty()) out += ' ';
    out += line;
  }
  return out;
}
