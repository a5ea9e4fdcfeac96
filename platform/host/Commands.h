// Host commands: the host's own command numbers, numbers handed to
// plug-ins, and the dispatch of a command through the command hooks.
#pragma once

#include <string>

#include "HostApiTypes.h"

namespace comphost {

class Host;
struct RenderQueueReport;

// A line about a render of the queue: items, frames, time, the outcome.
std::string describeRender(const RenderQueueReport& report);

class Commands {
 public:
  explicit Commands(Host& host) : host_(host) {}

  // A number the host's own table does not use.
  AEGP_Command uniqueCommand();

  // The host's name for one of its own numbers; nullptr for other numbers.
  static const char* hostCommandName(AEGP_Command command);
  // The host's number for a command name of the shortcut file; 0 for none.
  static AEGP_Command commandForName(const std::string& name);
  bool isKnown(AEGP_Command command) const;

  struct Outcome {
    bool handledByHook = false;
    std::string hostAction;  // what the host did (empty when a hook handled it)
    A_Err err = A_Err_NONE;
  };
  // Runs a command as a menu choice would: the before-host hooks, the host's
  // own action unless handled, the after-host hooks. Nested dispatch (from
  // inside a hook) is allowed up to a depth limit.
  A_Err dispatch(AEGP_Command command, Outcome* outcome);
  // The same for Open Project... or Save As... with the file already chosen
  // (a script's "open PATH" and "save PATH"): the plug-ins' hooks see the
  // command as they see a user's, and the host's action takes path instead
  // of asking its file panel.
  A_Err dispatchWithPath(AEGP_Command command, const std::string& path, Outcome* outcome);

  static constexpr AEGP_Command kFirstUniqueCommand = 10000;
  static constexpr int kMaxNesting = 32;

 private:
  A_Err hostAction(AEGP_Command command, std::string* what);
  // The actions of the host's File and Composition commands (CommandActions.cpp).
  A_Err projectAction(AEGP_Command command, const char* name, std::string* what);
  A_Err showTemplates(AEGP_Command command, const char* name, std::string* what);
  A_Err saveRamPreview(const char* name, std::string* what);
  A_Err collectFiles(const char* name, std::string* what);
  // The file a panel of an action returns: the one chosen beforehand
  // (dispatchWithPath), taken once, else the host's file panel.
  bool choosePath(const std::string& panel, const std::string& title, std::string* path);

  Host& host_;
  AEGP_Command nextUnique_ = kFirstUniqueCommand;
  int depth_ = 0;
  bool chosenSet_ = false;
  int chosenDepth_ = 0;  // the dispatch whose action takes chosen_
  std::string chosen_;
};

}  // namespace comphost
