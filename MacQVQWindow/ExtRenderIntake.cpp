/*
 * Turns scene files into external render sheets. A load reads the render control files of one
 * folder into renderer types and notes which icon pictures can be read. After that, a dropped or
 * picked path is reduced to its extension, matched against those types and handed with its type to
 * the one shared sheet. The types stay owned here while the sheet gets a plain pointer, so the
 * load has to come before any path is added.
 */
#include "ExtRenderIntake.h"

#include <ctype.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "RenderControlFiles.h"
#include "RendererOverrideMap.h"
#include "Vexo_Logging.h"

namespace {

// O_NONBLOCK keeps the open from hanging on a named pipe without a writer. The checks use the open
// descriptor, so they judge the very file that was opened; an empty file counts as unreadable.
bool readableRegularFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  const bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
  close(fd);
  return ok;
}

bool isFolder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// "shot.v2.c4d" gives "c4d", while "shot" and "shot." both give an empty string.
std::string ExternalRenderExtensionOf(const std::string& path) {
  const std::string name = ExtRenderSettingsWindowController::lastPathComponent(path);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

ExternalRenderIntake::ExternalRenderIntake(AlertRunner alerts, ExtRenderSettingsWindowController* sheet)
    : m_alerts(std::move(alerts)), m_sheet(sheet) {}

// Clearing destroys the types of an earlier load, so no pointer to one of them may be used
// afterwards.
void ExternalRenderIntake::setupExternalRenderTypes(const std::string& folderIn) {
  m_renderTypes.clear();
  m_icons.clear();
  const std::string folder = folderIn.empty() ? RenderControlFolderPath() : folderIn;
  vexo_logDev("Scanning directory \"%s\" for render control files.", folder.c_str());
  RendererOverrideMap::getInstance()->load((folder + "/" RENDER_CONTROL_OVERRIDES_FILE).c_str());
  std::vector<std::string> paths;
  if (folder.empty() || !listRenderControlFiles(folder.c_str(), &paths)) {
    vexo_logError("Warning: Could not open renderers definition directory.");
    return;
  }
  for (const std::string& path : paths) {
    auto type = std::make_unique<RenderType>();
    type->initWithXMLDocument("file://" + path, [this](const QuevaneAlert& a) {
      if (m_alerts) m_alerts(a);
    });
    if (type->name().empty() || !type->isValid()) continue;
    if (!type->iconFile().empty()) {
      const std::string icon = folder + "/" + type->iconFile() + ".png";
      // Icons are keyed by renderer name: of two types with the same name, the later readable icon
      // replaces the earlier.
      if (readableRegularFile(icon)) m_icons[type->name()] = icon;
    }
    m_renderTypes.push_back(std::move(type));
  }
}

// The first match in listing order wins when several types take the same extension.
RenderType* ExternalRenderIntake::renderTypeForFileExtension(const std::string& extension) const {
  for (const auto& type : m_renderTypes)
    if (type->handlesExtension(extension)) return type.get();
  return nullptr;
}

bool ExternalRenderIntake::addExternalRenderJobForPath(const std::string& path) {
  const std::string extension = ExternalRenderExtensionOf(path);
  std::string upper = extension;
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  if (upper == "AEP") {
    if (m_alerts)
      m_alerts({"Queue After Effects projects using the AE Render Queue", "Please use After Effects to queue renders.",
                {"Ok"}});
    return false;
  }
  // A folder is refused even when its name ends in a known extension. The lookup gets the
  // extension as written, not the upper-case copy.
  RenderType* type = isFolder(path) || extension.empty() ? nullptr : renderTypeForFileExtension(extension);
  if (!type || !m_sheet) {
    if (m_alerts)
      m_alerts({"Can not add the file to the render queue",
                "The file could not be added because either it is unsupported or the external application has not "
                "been installed properly.",
                {"Ok"}});
    return false;
  }
  m_sheet->initWithRenderType(type, path);
  m_sheet->showWindow();
  // True means that the sheet was opened, not that a job was sent.
  return true;
}

void ExternalRenderIntake::addFilesToQueue(const std::vector<std::string>& paths) {
  for (const std::string& p : paths) addExternalRenderJobForPath(p);
}

void ExternalRenderIntake::addExternalRenderJob(const OpenPanelRunner& openPanel) {
  std::string chosen;
  if (!openPanel || !openPanel("", "", &chosen)) return;
  if (chosen.empty()) {
    if (m_alerts) m_alerts({"Invalid file path.", "Ambrel Pro could not access the specified file.", {"Ok"}});
    return;
  }
  addExternalRenderJobForPath(chosen);
}

std::string ExternalRenderIntake::iconPathForRenderer(const std::string& name) const {
  auto it = m_icons.find(name);
  return it == m_icons.end() ? std::string() : it->second;
}
