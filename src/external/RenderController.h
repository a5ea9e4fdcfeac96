// The output-line state machine of an external renderer. A renderer
// description file holds, beside its executables, named states with lists
// of regular expressions for four kinds of event (a frame is being
// rendered, an error, completion, a change of state) and an optional
// monitor whose transitions apply in every state. RenderController loads one
// file, builds its description and this machine, and then takes the
// renderer's output one line at a time: the first expression that matches
// a line fires the event's handler, a virtual operation that a derived
// controller implements.
#pragma once


#include <map>
#include <string>
#include <vector>

#include "PatternGuard.h"
#include "RenderControlInfo.h"

class RenderController;
class TiXmlElement;

// The event kinds, the index of a matcher list.
enum RenderStateEvent {
  RENDER_EVENT_FRAMERENDER = 0,
  RENDER_EVENT_ERROR = 1,
  RENDER_EVENT_COMPLETION = 2,
  RENDER_EVENT_TRANSITION = 3,
};

// An action run when a matcher matches: the handler's context text and the
// extracted text (null for matchers without extraction).
class AbstractStringMatchActionFunctor {
 public:
  virtual void operator()(void* context, const char* text) = 0;
  virtual void call(void* context, const char* text) = 0;

 protected:
  ~AbstractStringMatchActionFunctor() = default;
};

template <class Target>
class StringMatchActionFunctor : public AbstractStringMatchActionFunctor {
 public:
  using Member = void (Target::*)(void* context, const char* text);
  StringMatchActionFunctor(Target* target, Member member) : m_target(target), m_member(member) {}
  virtual ~StringMatchActionFunctor() = default;
  void operator()(void* context, const char* text) override { (m_target->*m_member)(context, text); }
  void call(void* context, const char* text) override { (m_target->*m_member)(context, text); }

 private:
  Target* m_target;
  Member m_member;
};

// One regular expression (POSIX extended, case-sensitive, unanchored).
class StringMatcher {
 public:
  StringMatcher(const char* expression, bool isExtraction);
  ~StringMatcher();
  StringMatcher(const StringMatcher&) = delete;
  StringMatcher& operator=(const StringMatcher&) = delete;

  // True on a match; the action then has run. An extraction matcher
  // matches only when group 1 took part; an empty group 1 runs no action.
  bool doesMatch(const char* line);
  bool doesMatchWithExtraction(const char* line);
  // Copies group 1 into out (outSize bytes, cut and zero-terminated); true
  // when the line matches with group 1.
  bool matchWithExtraction(const char* line, char* out, int outSize);
  void setAction(AbstractStringMatchActionFunctor* action) { m_action = action; }
  // Context ownership: 0 not owned, 1 owned (released with free), 2 an
  // object the matcher cannot release; other values store 0.
  void setContextInfo(void* context) { m_context = context; }
  void setContextInfoOwnershipMode(int mode) { m_contextMode = (mode == 1 || mode == 2) ? mode : 0; }
  void setIsExtractioNode(bool on) { m_isExtraction = on; }
  bool isCompiled() const { return m_compiled; }
  const char* expression() const { return m_expression.c_str(); }

 private:
  std::string m_expression;
  HY::BoundedPattern m_regex;
  bool m_compiled;
  bool m_isExtraction;
  int m_contextMode;
  void* m_context;
  AbstractStringMatchActionFunctor* m_action;
};

class RenderControllerState {
 public:
  RenderControllerState(const char* name, RenderController* controller);
  virtual ~RenderControllerState();
  RenderControllerState(const RenderControllerState&) = delete;
  RenderControllerState& operator=(const RenderControllerState&) = delete;

  // Looks at the lists in the order framerender, error, completion,
  // transition; the first matcher that matches ends the search (true).
  bool processTextInput(const char* line);
  // Always false; nothing calls it.
  bool processExitCode(int code) { (void)code; return false; }
  // The list for the kind (owned by the state); null above 3.
  std::vector<StringMatcher*>* getMatcherVectorForEvent(int kind);
  const char* getName() const { return m_name.c_str(); }

 private:
  std::string m_name;
  std::vector<StringMatcher*> m_matchers[4];
};

class RenderController {
 public:
  // Builds the machine from the description file at path. Never fails;
  // check isValid().
  explicit RenderController(const char* path);
  virtual ~RenderController();
  RenderController(const RenderController&) = delete;
  RenderController& operator=(const RenderController&) = delete;

  virtual void onError(void* context, const char* text) { (void)context; (void)text; }
  virtual void onFrameRendering(void* context, const char* text) { (void)context; (void)text; }
  virtual void onCompletion(void* context, const char* text) { (void)context; (void)text; }
  virtual void onTransition(void* context, const char* toState) { (void)context; (void)toState; }
  virtual bool isValid() { return m_valid; }

  // Offers one output line: the monitor first, then the current state.
  // True when a matcher matched (its handler has then run).
  bool processInput(const char* line);
  // Makes the state of exactly that name current; false (unchanged) when
  // there is none.
  bool switchToState(const char* name);
  // The description's name, or null without a description (the name it
  // gives when its patterns refuse it whole).
  const char* getRendererName() const;
  // Why the description's patterns refuse it whole (nothing refused when
  // it was read or could not be read at all).
  const RenderDescriptionRefusal& descriptionRefusal() const { return m_refusal; }
  // The description's file, as given.
  const std::string& descriptionPath() const { return m_path; }
  // Its patterns that are refused and match nothing (see
  // RenderControlInfo::getRefusedPatterns).
  std::vector<std::string> refusedPatterns() const;
  bool handlesExtension(const char* extension) const;
  RenderControlInfo* getControlInfo() { return m_info; }
  // The current state's name, or null.
  const char* getCurrentStateName() const;
  // Makes the state chosen at loading current again, so that every render
  // reads its output from the same start.
  void switchToInitialState() { m_currentState = m_initialState; }

  // Assembles a command line from serialised parameter lines
  // ("name value" per entry, joined with blanks). Nothing calls it.
  static std::string deserializeParameterVector(const std::vector<std::string>& lines);

 protected:
  // Runs under the caller's own lock: the derived controller's handlers.
  RenderControllerState* m_currentState;
  RenderControllerState* m_monitor;
  bool m_valid;
  std::map<std::string, RenderControllerState*> m_states;
  StringMatchActionFunctor<RenderController>* m_errorAction;
  StringMatchActionFunctor<RenderController>* m_frameAction;
  StringMatchActionFunctor<RenderController>* m_completionAction;
  StringMatchActionFunctor<RenderController>* m_transitionAction;
  RenderControlInfo* m_info;
  RenderControllerState* m_initialState = nullptr;
  RenderDescriptionRefusal m_refusal;
  std::string m_path;

 private:
  void build(const TiXmlElement* renderer, RenderControlInfo* info);
  void getStateHandlers(const TiXmlElement* stateElement, RenderControllerState* state, int kind);
  void getStringMatcherForFeature(const TiXmlElement* handler, const char* childName, bool extraction,
                                  const char* context, std::vector<StringMatcher*>* list,
                                  AbstractStringMatchActionFunctor* action);
  AbstractStringMatchActionFunctor* actionFor(int kind) const;
  // States replaced in the map by a later one of the same name stay owned
  // here until destruction.
  std::vector<RenderControllerState*> m_replaced;
};
