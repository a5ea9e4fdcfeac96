/*
 * Holds the support form's values and attachment list and turns the pane's actions into calls on
 * SupportPaneView. A request begins with createSupportPackage, which clears the previous comment
 * and attachments, and ends in makePackage or cancelPackageCreation. The table reads its cells
 * back by row number through objectValue, so the methods here that change the list call
 * reloadAttachments afterwards.
 */
#include "AmbrelSupportPrefsController.h"

#include <regex.h>
#include <string.h>

#include <algorithm>

const char* const kSupportMakePackageNotification = "MakePackage";
const char* const kSupportPrefWindowKey = "prefWindow";

namespace {

const char* const kEmailPattern =
    "^([a-zA-Z0-9])+([\\.a-zA-Z0-9_-])*@([a-zA-Z0-9_-])+(\\.[a-zA-Z0-9_-]+)*\\.([a-zA-Z]{2,6})$";

}  // namespace

AmbrelSupportPrefsController::AmbrelSupportPrefsController(SupportPaneView& view, const std::string& fullUserName)
    : m_view(view) {
  // An empty system name leaves the value absent rather than set to an empty text.
  if (!fullUserName.empty()) m_userName = fullUserName;
}

bool AmbrelSupportPrefsController::isValidEmailAddress(const char* address) {
  if (!address) return false;
  if (strlen(address) >= 1024) return false;
  regex_t re;
  if (regcomp(&re, kEmailPattern, REG_EXTENDED | REG_NOSUB) != 0) return false;
  const bool ok = regexec(&re, address, 0, nullptr, 0) == 0;
  regfree(&re);
  return ok;
}

bool AmbrelSupportPrefsController::validateEmail(const std::optional<std::string>& value,
                                                 SupportValidationError* error) const {
  // An emptied field has to arrive as absent to pass; an empty text fails the pattern, which needs
  // at least one character before the "@".
  if (!value) return true;
  // A text holding a zero byte is no address (the check sees C strings).
  if (value->find('\0') == std::string::npos && isValidEmailAddress(value->c_str())) return true;
  if (error) {
    error->domain = "SupportDomain";
    error->code = 1;
    error->description = "Invalid email address";
  }
  return false;
}

bool AmbrelSupportPrefsController::commitEmail(const std::optional<std::string>& value,
                                               SupportValidationError* error) {
  if (!validateEmail(value, error)) return false;
  m_email = value;
  return true;
}

void AmbrelSupportPrefsController::createSupportPackage() {
  // Without this, pressing the button again while the panel is open would wipe the comment and
  // attachments already entered.
  if (m_view.isPackagePanelVisible()) return;
  m_comment.reset();
  m_attachedFiles.clear();
  m_view.reloadAttachments();
  m_view.showPackagePanel();
}

void AmbrelSupportPrefsController::makePackage() {
  // The form values stay as they are, so the handler can read them from the controller it is
  // given.
  m_view.hidePackagePanel();
  if (m_makePackage) m_makePackage(*this);
}

void AmbrelSupportPrefsController::cancelPackageCreation() { m_view.hidePackagePanel(); }

void AmbrelSupportPrefsController::showPrivacyInfo() {
  m_view.showAlert("Privacy information",
                   "Halcyra Software will only collect nonsensitive system and user information for "
                   "troubleshooting purposes. We will never sell or disclose your information to third parties.",
                   "Ok");
}

void AmbrelSupportPrefsController::addAttachment() {
  // The callback keeps a pointer to this controller, which must therefore outlive the open panel.
  m_view.runAttachPanel(SupportOpenPanelOptions(), [this](bool ok, const std::vector<std::string>& paths) {
    if (!ok) return;
    for (const std::string& p : paths) m_attachedFiles.push_back(p);
    m_view.reloadAttachments();
  });
}

void AmbrelSupportPrefsController::removeAttachment() {
  std::vector<int> rows = m_view.selectedAttachmentRows();
  std::sort(rows.begin(), rows.end());
  // Rows are turned into paths before anything is erased, because each erase shifts the rows
  // behind it. Erasing goes by value: with a, b, a in the list and row 0 selected, only b remains.
  std::vector<std::string> paths;
  for (int r : rows)
    if (r >= 0 && r < numberOfRows()) paths.push_back(m_attachedFiles[static_cast<size_t>(r)]);
  for (const std::string& p : paths)
    m_attachedFiles.erase(std::remove(m_attachedFiles.begin(), m_attachedFiles.end(), p), m_attachedFiles.end());
  m_view.reloadAttachments();
  m_view.deselectAllAttachments();
}

void AmbrelSupportPrefsController::addToAttachmentTable(const std::string& path) {
  m_attachedFiles.push_back(path);
  m_view.reloadAttachments();
}

std::string AmbrelSupportPrefsController::objectValue(const std::string& columnIdentifier, int row) const {
  if (row < 0 || row >= numberOfRows()) return "-";
  const std::string& path = m_attachedFiles[static_cast<size_t>(row)];
  if (columnIdentifier == "filepath") return path;
  // The last path component ("/a/b/" gives "b", as a path's last
  // component does).
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t slash = p.rfind('/');
  // The size test keeps "/" whole; cutting after its slash would give an empty cell.
  return slash == std::string::npos || p.size() == 1 ? p : p.substr(slash + 1);
}
