// The Support pane's logic: the form values (name, company, e-mail,
// comment), the e-mail check, the list of files to attach with its table
// cells, and the pane's actions. The window layer implements
// SupportPaneView and forwards the pane's buttons to the actions here.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The notification name of a package request and its user-info key.
extern const char* const kSupportMakePackageNotification;  // "MakePackage"
extern const char* const kSupportPrefWindowKey;            // "prefWindow"

// An error of a form value's validation.
struct SupportValidationError {
  std::string domain;       // "SupportDomain"
  int code = 0;             // 1
  std::string description;  // "Invalid email address"
};

// What the attach panel is asked to be.
struct SupportOpenPanelOptions {
  std::string title = "Select file(s) to attach:";
  std::string prompt = "Select";
  bool canCreateDirectories = true;
  bool canChooseFiles = true;
  bool canChooseDirectories = false;
  bool resolvesAliases = true;
  bool allowsMultipleSelection = true;
};

// The pane's windows and table, implemented by the window layer.
class SupportPaneView {
 public:
  virtual ~SupportPaneView() = default;
  virtual bool isPackagePanelVisible() = 0;
  // Centres the package panel and brings it to the front as key window.
  virtual void showPackagePanel() = 0;
  virtual void hidePackagePanel() = 0;
  virtual void reloadAttachments() = 0;
  // The attachments table's selected rows, ascending.
  virtual std::vector<int> selectedAttachmentRows() = 0;
  virtual void deselectAllAttachments() = 0;
  // Runs the open panel as a sheet on the package panel; done(true, paths)
  // with the chosen paths in the panel's order, or done(false, {}).
  virtual void runAttachPanel(const SupportOpenPanelOptions& options,
                              std::function<void(bool ok, const std::vector<std::string>& paths)> done) = 0;
  // An alert panel with one button.
  virtual void showAlert(const std::string& title, const std::string& message, const std::string& button) = 0;
};

class AmbrelSupportPrefsController {
 public:
  // fullUserName: the user's full name from the system, the form's first
  // user name.
  AmbrelSupportPrefsController(SupportPaneView& view, const std::string& fullUserName);

  // Called with this controller for every package request ("MakePackage"
  // with "prefWindow" = this controller).
  void setMakePackageHandler(std::function<void(AmbrelSupportPrefsController&)> handler) {
    m_makePackage = std::move(handler);
  }

  // ---- Form values (each may be absent) ----
  const std::optional<std::string>& userName() const { return m_userName; }
  const std::optional<std::string>& company() const { return m_company; }
  const std::optional<std::string>& email() const { return m_email; }
  const std::optional<std::string>& comment() const { return m_comment; }
  void setUserName(std::optional<std::string> v) { m_userName = std::move(v); }
  void setCompany(std::optional<std::string> v) { m_company = std::move(v); }
  void setEmail(std::optional<std::string> v) { m_email = std::move(v); }
  void setComment(std::optional<std::string> v) { m_comment = std::move(v); }
  // The live attachments list (the same path may stand in it twice).
  std::vector<std::string>& fileAttachments() { return m_attachedFiles; }

  // Validation of "email": an absent value is valid; otherwise the value
  // must pass isValidEmailAddress, else *error (when given) says "Invalid
  // email address" (domain "SupportDomain", code 1) and the answer is no.
  bool validateEmail(const std::optional<std::string>& value, SupportValidationError* error) const;
  // Sets the e-mail when it validates; keeps the old value and returns the
  // error otherwise.
  bool commitEmail(const std::optional<std::string>& value, SupportValidationError* error);
  // The address check (a POSIX extended regular expression); null, empty
  // and addresses of 1024 bytes or more are not valid.
  static bool isValidEmailAddress(const char* address);

  // ---- Support pane actions ----
  void createSupportPackage();
  void makePackage();
  void cancelPackageCreation();
  void showPrivacyInfo();
  void addAttachment();
  void removeAttachment();
  void addToAttachmentTable(const std::string& path);

  // ---- Attachments table ----
  int numberOfRows() const { return static_cast<int>(m_attachedFiles.size()); }
  // "filepath": the full path; any other column: its last component; "-"
  // for a row outside the list.
  std::string objectValue(const std::string& columnIdentifier, int row) const;

 private:
  SupportPaneView& m_view;
  std::function<void(AmbrelSupportPrefsController&)> m_makePackage;
  std::optional<std::string> m_userName;
  std::optional<std::string> m_company;
  std::optional<std::string> m_email;
  std::optional<std::string> m_comment;
  std::vector<std::string> m_attachedFiles;
};
