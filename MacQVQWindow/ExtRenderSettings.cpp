/*
 * Runs the sheet on which the user completes an external render job, and sends that job over the
 * link. Opening it binds the editable parameters of a renderer type to the view and proposes an
 * output path. Submitting ends editing, resolves the bindings, validates the parameters, builds
 * the command line and the request, and sends it. Each step can refuse with an alert, which leaves
 * the sheet open with the user's entries. The parameter values live in the renderer type, which is
 * borrowed and must outlive its use here.
 */
#include "ExtRenderSettings.h"

#include <ctype.h>
#include <stdlib.h>

#include <memory>

#include "ExternalJobRequest.h"
#include "RenderControlInfo.h"
#include "VexoQuevaneEvents.h"
#include "Vexo_Logging.h"

namespace {

// The limit is inclusive and counts bytes, not letters: 1023 pass, 1024 are refused, and an
// accented letter in UTF-8 takes two or more.
const size_t kFieldLimit = 1023;
const size_t kCommandLineSize = 5120;
const char kInvalidTitle[] = "Job options are invalid.";

std::string upper(const std::string& s) {
  std::string out = s;
  for (char& c : out) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// A row without a parameter, or of a type not listed, falls back to Plain. Only an optional Bool
// gets the mixed state; a Flag has just on and off.
ExtRenderCellKind ExtRenderCellKindFor(const RenderParam* row) {
  if (!row || !row->param()) return ExtRenderCellKind::Plain;
  switch (row->paramType()) {
    case LaunchParam::kString:
    case LaunchParam::kUrlString:
    case LaunchParam::kFloat:
    case LaunchParam::kInt:
    case LaunchParam::kPath:
      return ExtRenderCellKind::Text;
    case LaunchParam::kFlag:
      return ExtRenderCellKind::CheckBox;
    case LaunchParam::kBool:
      return row->param()->isOptional() ? ExtRenderCellKind::CheckBoxWithMixed : ExtRenderCellKind::CheckBox;
    case LaunchParam::kList:
      return ExtRenderCellKind::PopUp;
    default:
      return ExtRenderCellKind::Plain;
  }
}

ExtRenderSettingsWindowController::ExtRenderSettingsWindowController(ExtRenderSheetView* view, QuevaneLink* link)
    : m_view(view), m_link(link) {}

// Trailing slashes are dropped first, so "/jobs/shot/" gives "shot". The size test keeps a lone
// "/" from being emptied in the loop; its last component is then the empty string.
std::string ExtRenderSettingsWindowController::lastPathComponent(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// "/jobs/a.c4d" gives "/jobs", "/a.c4d" gives "/", and a bare "a.c4d" gives ".".
std::string ExtRenderSettingsWindowController::folderOf(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : p.substr(0, slash);
}

std::string ExtRenderSettingsWindowController::defaultOutputPath(const std::string& projectPath) {
  std::string base = lastPathComponent(projectPath);
  // Cuts at the first dot, unlike the extension lookup, which uses the last: "/jobs/shot.v2.c4d"
  // proposes "/jobs/shot.tif".
  const size_t dot = base.find('.');
  if (dot != std::string::npos) base.resize(dot);
  std::string folder = folderOf(projectPath);
  // The root is emptied because a slash is added next; otherwise "/a.c4d" would give "//a.tif".
  if (folder == "/") folder.clear();
  return folder + "/" + base + ".tif";
}

// Empty text reads as -1, the same number as the "-1" the frame bindings start with. strtol stops
// at the first character that is no digit, so "12x" gives 12 and "x" gives 0.
int ExtRenderSettingsWindowController::frameReading(const std::string& value) {
  if (value.empty()) return -1;
  return static_cast<int>(strtol(value.c_str(), nullptr, 10));
}

void ExtRenderSettingsWindowController::initWithRenderType(RenderType* type, const std::string& projectPath) {
  m_renderType = type;
  if (type) {
    m_view->setTitle("Add external render: " + upper(type->name()));
    // The view lets go of the old data source before the assignment below destroys it, so it never
    // holds a dangling pointer. The new source refers to rows still owned by the renderer type.
    m_view->setDataSource(nullptr);
    m_datasource = std::make_unique<RenderableParamsDataSource>();
    for (const auto& row : type->params())
      if (row->isEditable()) m_datasource->addRenderParam(row.get());
    m_view->setDataSource(m_datasource.get());
  }
  m_view->setInputPath(projectPath);
  m_view->setOutputPath(defaultOutputPath(projectPath));
}

void ExtRenderSettingsWindowController::chooseInput() {
  const std::string current = m_view->inputPath();
  std::string chosen;
  if (m_view->runOpenPanel("Open a Cinema 4D File", "Open", folderOf(current), lastPathComponent(current), &chosen))
    m_view->setInputPath(chosen);
}

void ExtRenderSettingsWindowController::chooseOutput() {
  const std::string current = m_view->outputPath();
  std::string chosen;
  if (m_view->runSavePanel("Output images to:", folderOf(current), lastPathComponent(current), &chosen))
    m_view->setOutputPath(chosen);
}

void ExtRenderSettingsWindowController::cancel() { m_view->orderOut(); }

// Returns false in every case, so that a caller can alert and fail in one statement.
bool ExtRenderSettingsWindowController::refuse(const std::string& message) {
  m_view->runAlert({kInvalidTitle, message, {"Ok"}});
  return false;
}

bool ExtRenderSettingsWindowController::isFormValid() {
  if (!m_renderType) return refuse("Invalid paramlist");
  std::string message;
  bool valid = false;
  try {
    valid = LaunchParam::validate(m_renderType->launchParamList(), &message);
  } catch (const ValueValidationException& e) {
    // A value the checks cannot judge is a validation failure like any other.
    message = e.what();
    valid = false;
  }
  if (valid) return true;
  return refuse(message);
}

// Flattens the parameter tree depth first: a group adds no entry itself, only its members do. A
// visible parameter "fps" shown as "Rate" with value "25" becomes "fps($APBRK)Rate($APBRK)25". A
// display name shorter than two characters is replaced by the parameter's name, and hidden or
// empty parameters are left out.
void ExtRenderSettingsWindowController::addParamsToStringVector(const std::vector<LaunchParam*>* params,
                                                                std::vector<std::string>* vector) {
  if (!params || !vector) return;
  for (const LaunchParam* p : *params) {
    if (!p) continue;
    if (p->getType() == LaunchParam::kGroup) {
      addParamsToStringVector(&p->getGroupParams(), vector);
      continue;
    }
    if (!p->isVisible() || p->getValue().empty()) continue;
    const std::string& label = p->getDisplayName().size() >= 2 ? p->getDisplayName() : p->getName();
    vector->push_back(p->getName() + "($APBRK)" + label + "($APBRK)" + p->getValue());
  }
}

void ExtRenderSettingsWindowController::selectionChanged() {
  const long row = m_view->selectedRow();
  // A negative row means that nothing is selected.
  if (row >= 0) m_view->startEditingValueOfRow(row);
}

bool ExtRenderSettingsWindowController::submit() {
  // Editing ends before any path or parameter is read.
  m_view->endEditing();
  if (!m_renderType) {
    m_view->orderOut();
    return false;
  }
  const std::string input = m_view->inputPath();
  const std::string output = m_view->outputPath();
  const std::string name = m_renderType->name();
  const std::string jobName = lastPathComponent(input);
  const std::string icon = m_renderType->iconFile().empty() ? "default" : m_renderType->iconFile();
  // Texts too long for the job are refused, never cut.
  const std::pair<const char*, const std::string*> fields[] = {
      {"The input file path", &input}, {"The output path", &output}, {"The job name", &jobName}};
  for (const auto& f : fields)
    if (f.second->size() > kFieldLimit)
      return refuse(std::string(f.first) + " is longer than " + std::to_string(kFieldLimit) + " characters.");

  RenderExecutable* exe = m_renderType->getRenderExecutable();
  // The order matters: entries 0 and 1 are read back by index below as the start and end frame.
  // The list passed on holds pointers into this local array, so it must not be kept beyond this
  // call.
  LaunchParamBinding bindings[] = {{"$FRAME_START", "-1", 0},
                                   {"$FRAME_END", "-1", 0},
                                   {"$FILEIN", input, 1},
                                   {"$FILEOUT", output, 1},
                                   {"$APPLICATION", exe ? exe->getLaunchPath() : "", 1}};
  std::vector<LaunchParamBinding*> list;
  for (LaunchParamBinding& b : bindings) list.push_back(&b);
  if (!LaunchParam::processBindings(m_renderType->launchParamList(), &list))
    vexo_logError("Error processing bindings.");

  if (!isFormValid()) {
    // The alert has been shown by now; editing reopens on the selected row so that the user can
    // correct the value.
    selectionChanged();
    return false;
  }

  std::vector<std::string> entries;
  addParamsToStringVector(m_renderType->launchParamList(), &entries);
  const int startFrame = frameReading(bindings[0].value());
  const int endFrame = frameReading(bindings[1].value());
  // One byte more than the size passed on, all zero, so the text stays terminated even if the full
  // size is written.
  std::vector<char> commandLine(kCommandLineSize + 1, 0);
  if (!m_renderType->getCommandLine(commandLine.data(), kCommandLineSize)) {
    vexo_logError("Error creating commandline arguments for external render.");
    return refuse("The renderer's command line would be longer than " + std::to_string(kCommandLineSize - 1) +
                  " characters. Shorten the paths or values.");
  }

  TarkuProtocolAddToQVQEvent request(0, jobName.c_str(), input.c_str(), output.c_str(), name.c_str(),
                                     commandLine.data(), startFrame, endFrame, icon.c_str(), entries);
  // What the queue file cannot hold whole is refused here, where the user
  // can still change it.
  const std::string reason = ExternalJobCheckTexts(externalJobTextsOf(request));
  if (!reason.empty()) return refuse(reason);

  // Without a link nothing is sent, yet the sheet closes and the result is true, as after a
  // successful send.
  if (!m_link) {
    vexo_log("VexoIF null or in Standalone mode - not sending events!");
  } else if (!m_link->sendEventToParent(&request)) {
    vexo_logError("Quevane: unable to send the external render job to Ambrel Pro");
    m_view->runAlert({"The job could not be sent to Ambrel Pro.",
                      "The job is too large for the link to Ambrel Pro, or Ambrel Pro is not running.",
                      {"Ok"}});
    // The sheet stays open after a failed send, so the user can try again without retyping.
    return false;
  }
  m_view->orderOut();
  return true;
}
