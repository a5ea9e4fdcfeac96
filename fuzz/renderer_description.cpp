// External-renderer description files (the XML files in the store's
// Renderers folder), read as the system reads them:
// - the description alone, with and without the user's overrides, queried
//   as the render controllers query it;
// - the render controller's state machine (states, monitor, patterns),
//   which is then given a few console lines and switched between states;
// - the launch parameters, as the Quevane window builds them: each
//   <param> with its validators and list data, the job's bindings, the
//   checks of every value and the command line.
// An application folder ($AMBREL_APPLICATION_DIRS) holds a Cinema4D and a
// ScreamerNet bundle, so that an executable's "discover" looks through real
// bundles.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <tinyxml.h>

#include "FuzzSupport.h"
#include "LaunchParam.h"
#include "RenderControlFiles.h"
#include "RenderControlInfo.h"
#include "RenderController.h"
#include "RendererOverrideMap.h"

namespace {

std::string g_path;

const char* const kConsoleLines[] = {
    "Loading scene /Users/ed/LW/scene.lws", "Scene loaded.", "Rendering frame 12", "Frame 13 of 60",
    "ERROR: out of memory", "Error: no licence", "Render complete.", "Rendering successful", "", "\t\x7f\xff"};

// Checks and formats a value as the Quevane window does when the user
// changes it; a validator that cannot judge the value throws.
void checkValue(LaunchParam* param, const std::string& value) {
  param->setValue(value);
  param->argumentSafety(value);
  std::string message;
  try {
    param->validate(&message);
  } catch (const ValueValidationException&) {
  }
  char text[LaunchParam::kParamTextSize];
  bool tooLong = false;
  param->formatForCommandLine(text, sizeof text, &tooLong);
}

void launchParams(const TiXmlElement* renderer, bool hfs) {
  std::vector<LaunchParam*> params;
  for (const TiXmlElement* e = renderer->FirstChildElement("param"); e; e = e->NextSiblingElement("param")) {
    LaunchParam* param = LaunchParam::buildLaunchParamUsingTiXmlElement(e);
    if (!param) continue;
    if (hfs) param->setUsesHFS(true);
    params.push_back(param);
  }
  LaunchParamBinding bindings[] = {{"$FRAME_START", "-1", 0},
                                   {"$FRAME_END", "-1", 0},
                                   {"$FILEIN", "/Users/ed/LW/scene.lws", 1},
                                   {"$FILEOUT", "/Users/ed/LW/out/frame_", 1},
                                   {"$APPLICATION", "/opt/lw/ScreamerNet", 1}};
  std::vector<LaunchParamBinding*> bindingList;
  for (LaunchParamBinding& b : bindings) bindingList.push_back(&b);
  LaunchParam::processBindings(&params, &bindingList);

  std::string message;
  try {
    LaunchParam::validate(&params, &message);
  } catch (const ValueValidationException&) {
  }
  std::vector<char> commandLine(10241, '\0');
  LaunchParam::getCommandLine(&params, commandLine.data(), commandLine.size() - 1);

  for (LaunchParam* param : params) {
    std::vector<LaunchParam*> members = param->getGroupParams();
    members.push_back(param);
    for (LaunchParam* p : members) {
      const std::string kept = p->getValue();
      for (const auto& item : p->getListItems()) checkValue(p, item.second);
      for (const char* value : {"12", "-3", "1.5", "abc", "/Users/ed/a b", "", "x\"y"}) checkValue(p, value);
      checkValue(p, p->getDefaultValue());
      checkValue(p, kept);
      char text[LaunchParam::kParamTextSize];
      LaunchParam::transformValue(kept.c_str(), text, sizeof text, p->getTransform().c_str());
    }
  }
  LaunchParam::getCommandLine(&params, commandLine.data(), commandLine.size() - 1);
  for (LaunchParam* p : params) delete p;
}

void writeText(const std::string& path, const std::string& text, mode_t mode) {
  if (!fuzzsupport::writeFile(path, reinterpret_cast<const uint8_t*>(text.data()), text.size()) ||
      chmod(path.c_str(), mode) != 0)
    abort();
}

// "<folder>/<name>.app": an Info.plist that claims the extension and names
// the program, and the program itself.
void makeBundle(const std::string& folder, const std::string& name, const std::string& extension) {
  const std::string bundle = folder + name + ".app";
  for (const std::string& d : {bundle, bundle + "/Contents", bundle + "/Contents/MacOS"}) mkdir(d.c_str(), 0700);
  writeText(bundle + "/Contents/Info.plist",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
            "<key>CFBundleExecutable</key><string>" + name + "</string>\n"
            "<key>CFBundleShortVersionString</key><string>10.5</string>\n"
            "<key>CFBundleDocumentTypes</key><array><dict><key>CFBundleTypeExtensions</key><array><string>" +
                extension + "</string></array></dict></array>\n</dict>\n</plist>\n",
            0600);
  writeText(bundle + "/Contents/MacOS/" + name, "#!/bin/sh\nexit 0\n", 0700);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzsupport::setUp();
  const std::string applications = fuzzsupport::workFolder() + "Applications/";
  mkdir(applications.c_str(), 0700);
  makeBundle(applications, "Cinema4D", "c4d");
  makeBundle(applications, "ScreamerNet", "lws");
  setenv("AMBREL_APPLICATION_DIRS", applications.c_str(), 1);
  g_path = fuzzsupport::workFolder() + "renderer.xml";
  // Overrides that name the shipped renderers, so that the override path is taken.
  const std::string overrides = fuzzsupport::workFolder() + "overrides.xml";
  const std::string text =
      "<?xml version=\"1.0\" ?>\n<overrides version=\"1.0\">"
      "<renderer name=\"lightwave\">/opt/lw/ScreamerNet</renderer>"
      "<renderer name=\"cinema4d\">/opt/c4d/c4d</renderer></overrides>\n";
  fuzzsupport::writeFile(overrides, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  RendererOverrideMap::getInstance()->load(overrides.c_str());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!fuzzsupport::writeFile(g_path, data, size)) abort();
  for (bool ignoreOverrides : {true, false}) {
    RenderControlInfo* info = nullptr;
    loadRenderControlFile(g_path.c_str(), ignoreOverrides, &info);
    if (info) {
      info->handlesExtension("lws");
      info->handlesExtension("");
      for (RenderExecutable* executable : info->getExecutables()) {
        executable->getLaunchPath();
        executable->getDefaultApplicationPath();
        executable->getAdapter();
        executable->getVersionString();
      }
      info->getExecutable();
    }
    delete info;
  }

  {
    RenderController controller(g_path.c_str());
    controller.getRendererName();
    controller.handlesExtension("lws");
    for (const char* line : kConsoleLines) {
      controller.processInput(line);
      controller.getCurrentStateName();
    }
    for (const char* state : {"rendering", "loading", "primary.monitor", ""}) {
      controller.switchToState(state);
      controller.processInput(kConsoleLines[2]);
    }
    controller.switchToInitialState();
    RenderController::deserializeParameterVector({"-s 1", "-e 60", ""});
  }

  TiXmlDocument doc;
  if (loadXmlFileSafely(g_path.c_str(), &doc)) {
    if (const TiXmlElement* renderer = doc.FirstChildElement("renderer")) {
      RenderControlInfo* info = RenderControlInfo::controlInfoFromElement(renderer, false);
      const bool hfs = info && info->getExecutable() && info->getExecutable()->usesHFS();
      delete info;
      launchParams(renderer, hfs);
    }
  }
  return 0;
}
