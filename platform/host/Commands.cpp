#include "Commands.h"

#include <stdio.h>

#include "Host.h"
#include "HostLog.h"

namespace comphost {

namespace {

enum class Action {
  None, NoOp, NewProject, OpenProject, Save, SaveAs, Revert, Templates, Import, Render, SaveRamPreview,
  Playback, PurgeAll, PurgeImages, CollectFiles, IncrementAndSave, CloseProject
};

struct HostCommand {
  AEGP_Command number;
  const char* name;
  Action action;
};

// The host's own numbers. Numbers reserved for plug-in menu items have no
// action of their own; nor do the shortcut anchors of another product.
const HostCommand kHostCommands[] = {
    {2, "New Project", Action::NewProject},
    {3, "Open Project...", Action::OpenProject},
    {5, "Save", Action::Save},
    {6, "Save As...", Action::SaveAs},
    {7, "Revert", Action::Revert},
    {2149, "Render Settings Templates...", Action::Templates},
    {2150, "Output Module Templates...", Action::Templates},
    {2166, "Import File...", Action::Import},
    {2221, "Render", Action::Render},
    {2224, "Render Queue Window", Action::NoOp},
    {2268, "Save RAM Preview", Action::SaveRamPreview},
    {2285, "RAM Preview", Action::Playback},
    {2288, "Shift RAM Preview", Action::Playback},
    {2303, "Close All Windows", Action::NoOp},
    {2330, "Undo", Action::NoOp},
    {2331, "Redo", Action::NoOp},
    {2372, "Purge All Memory", Action::PurgeAll},
    {2373, "Purge Image Cache", Action::PurgeImages},
    {2415, "Standard Preview", Action::Playback},
    {2482, "Collect Files", Action::CollectFiles},
    {3011, "Fonts Window", Action::NoOp},
    {3088, "Increment and Save", Action::IncrementAndSave},
    {3154, "Close Project", Action::CloseProject},
    {3720, "MorvexPreview", Action::None},
    {3721, "MorvexPreviewMisc", Action::None},
    {3722, "MorvexPreviewStop", Action::None},
    {3725, "AmbrelSpacebarPreview", Action::None},
    {3728, "AmbrelRender", Action::None},
    {3729, "AmbrelStop", Action::None},
    {3730, "AmbrelMisc1", Action::None},
    {3731, "AmbrelMisc2", Action::None},
    {3732, "AmbrelMisc3", Action::None},
};

const HostCommand* findHostCommand(AEGP_Command number) {
  for (const HostCommand& c : kHostCommands) {
    if (c.number == number) return &c;
  }
  return nullptr;
}

}  // namespace

std::string describeRender(const RenderQueueReport& r) {
  char seconds[32];
  snprintf(seconds, sizeof seconds, "%.2f", r.seconds);
  std::string text = std::to_string(r.itemsDone) + (r.itemsDone == 1 ? " item" : " items") + " done, " +
                     std::to_string(r.framesRendered) + " frames rendered, " + std::to_string(r.framesSkipped) +
                     " skipped in " + seconds + " s";
  if (r.stopped) text += "; stopped";
  if (r.failed) text += "; failed: " + r.error;
  if (!r.missingFootage.empty()) {
    // A sequence with many missing frames is named by its first few.
    const size_t shown = 3;
    text += "; missing footage: ";
    for (size_t i = 0; i < r.missingFootage.size() && i < shown; ++i) {
      text += (i ? ", " : "") + r.missingFootage[i];
    }
    if (r.missingFootage.size() > shown) text += " and " + std::to_string(r.missingFootage.size() - shown) + " more";
  }
  return text;
}

AEGP_Command Commands::uniqueCommand() { return nextUnique_++; }

const char* Commands::hostCommandName(AEGP_Command command) {
  const HostCommand* c = findHostCommand(command);
  return c ? c->name : nullptr;
}

AEGP_Command Commands::commandForName(const std::string& name) {
  for (const HostCommand& c : kHostCommands) {
    if (name == c.name) return c.number;
  }
  return 0;
}

bool Commands::isKnown(AEGP_Command command) const {
  return findHostCommand(command) != nullptr ||
         (command >= kFirstUniqueCommand && command < nextUnique_);
}

A_Err Commands::hostAction(AEGP_Command command, std::string* what) {
  const HostCommand* c = findHostCommand(command);
  if (!c) {
    *what = "no host action";
    return A_Err_NONE;
  }
  switch (c->action) {
    case Action::None:
      *what = "no host action";
      return A_Err_NONE;
    case Action::NoOp:
      *what = std::string(c->name) + ": nothing to do";
      return A_Err_NONE;
    case Action::OpenProject:
    case Action::SaveAs:
    case Action::Revert:
    case Action::Import:
    case Action::IncrementAndSave:
    case Action::CloseProject:
      return projectAction(c->number, c->name, what);
    case Action::Templates:
      return showTemplates(c->number, c->name, what);
    case Action::SaveRamPreview:
      return saveRamPreview(c->name, what);
    case Action::CollectFiles:
      return collectFiles(c->name, what);
    case Action::NewProject:
      host_.projects().newProject();
      host_.ui().projectChanged();
      *what = "New Project: an untitled project";
      return A_Err_NONE;
    case Action::Render: {
      RenderQueueReport report;
      if (A_Err err = host_.renderQueue().run(&report)) {
        *what = "Render: a render is running already";
        return err;
      }
      *what = "Render: " + describeRender(report);
      return report.failed ? A_Err_GENERIC : A_Err_NONE;
    }
    case Action::Playback: {
      RenderService::Playback pb;
      std::string error;
      if (A_Err err = host_.rendering().ramPreview(command, &pb, &error)) {
        *what = std::string(c->name) + ": " + error;
        return err;
      }
      *what = std::string(c->name) + ": " + std::to_string(pb.frames.size()) + " frames of \"" + pb.comp + "\", " +
              std::to_string(pb.hits.size()) + " from the cache, " + std::to_string(pb.rendered) + " rendered";
      // Every playback is announced on standard output, whoever asked for it.
      host_.printLine("playback " + std::to_string(command) + ": " + *what);
      return A_Err_NONE;
    }
    case Action::PurgeAll:
    case Action::PurgeImages: {
      size_t n = host_.cache().purge(c->action == Action::PurgeAll);
      *what = std::string(c->name) + ": " + std::to_string(n) + " frames freed";
      return A_Err_NONE;
    }
    case Action::Save: {
      // Saving a project that never had a file needs a file dialog.
      std::string path = host_.projects().current().path, error;
      if (path.empty()) {
        *what = "Save: the project has never been saved";
        return A_Err_NOT_NOW;
      }
      if (!host_.projects().saveAs(path, &error)) {
        *what = "Save: " + error;
        return A_Err_GENERIC;
      }
      *what = "Save: " + path;
      return A_Err_NONE;
    }
  }
  return A_Err_NONE;
}

A_Err Commands::dispatchWithPath(AEGP_Command command, const std::string& path, Outcome* outcome) {
  chosenSet_ = true;
  chosenDepth_ = depth_ + 1;
  chosen_ = path;
  A_Err err = dispatch(command, outcome);
  // A hook that handled the command, or an action that asked for no file,
  // leaves the choice unused: it never answers a later panel.
  chosenSet_ = false;
  chosen_.clear();
  return err;
}

bool Commands::choosePath(const std::string& panel, const std::string& title, std::string* path) {
  // Only this command's own action takes the file chosen for it, not a
  // command a hook dispatches on the way.
  if (chosenSet_ && depth_ == chosenDepth_) {
    chosenSet_ = false;
    *path = chosen_;
    chosen_.clear();
    return true;
  }
  return host_.ui().choosePath(panel, title, path);
}

A_Err Commands::dispatch(AEGP_Command command, Outcome* outcome) {
  Outcome local;
  Outcome& out = outcome ? *outcome : local;
  out = Outcome();
  if (!isKnown(command)) {
    out.err = A_Err_PARAMETER;
    out.hostAction = "unknown command";
    return out.err;
  }
  if (depth_ >= kMaxNesting) {
    hostLog("command %d refused: commands nested %d deep", command, depth_);
    out.err = A_Err_NOT_NOW;
    out.hostAction = "nested too deep";
    return out.err;
  }
  ++depth_;
  bool handled = host_.hooks().runCommandHooks(command, AEGP_HP_BeforeHost, false);
  out.handledByHook = handled;
  if (!handled) out.err = hostAction(command, &out.hostAction);
  // The hooks after the host's are told whether the command was carried
  // out: handled by a hook, or done by the host. A file panel cancelled, or
  // an open or save that failed, did nothing.
  host_.hooks().runCommandHooks(command, AEGP_HP_AfterHost, handled || out.err == A_Err_NONE);
  --depth_;
  // What the command set going (a job, a flag for the idle loop) is taken
  // up at the loop's next round, not after the longest sleep the idle hooks
  // asked for while nothing was going on.
  host_.loop().triggerIdle();
  return out.err;
}

}  // namespace comphost
