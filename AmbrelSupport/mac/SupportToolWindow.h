// The support tool's window: the four panes (Information, 3D Renderers,
// Maintenance, Support), the package panel of the Support pane, and the
// application controller's save panel, progress panel and alerts.
#pragma once

#include <QAbstractTableModel>
#include <atomic>
#include <memory>
#include <string>

#include "AmbrelSupportPrefsController.h"
#include "QRPrefsWindowController.h"
#include "SupportPackageBuild.h"
#include "SupportToolPanes.h"
#include "SupportUiDriver.h"

class QDialog;
class QLineEdit;
class QPlainTextEdit;
class QTableView;

namespace supportui {

class AttachmentsModel;

class AmbrelSupportPrefsWindow : public QRPrefsWindowController,
                                 public SupportPaneView,
                                 public SupportPackageControllerView {
 public:
  AmbrelSupportPrefsWindow();
  ~AmbrelSupportPrefsWindow() override;

  void setupToolbar() override;

  // The menu bar's actions: the Support, Maintenance or Information pane,
  // animated.
  void doSupport();
  void doMaintenance();
  void doInfo();

  AmbrelSupportPrefsController& prefs() { return *prefs_; }
  QWidget* packagePanel() const { return packageWindow_; }
  MaintenancePane& maintenance() { return *maintenance_; }
  // True from the progress panel's start until the closing alert is gone.
  bool busy() const { return busy_.load() || maintenance_->busy(); }
  // The windows that take scripted lines, front first.
  std::vector<QWidget*> scriptableWindows() const;

  // SupportPaneView
  bool isPackagePanelVisible() override;
  void showPackagePanel() override;
  void hidePackagePanel() override;
  void reloadAttachments() override;
  std::vector<int> selectedAttachmentRows() override;
  void deselectAllAttachments() override;
  void runAttachPanel(const SupportOpenPanelOptions& options,
                      std::function<void(bool ok, const std::vector<std::string>& paths)> done) override;
  void showAlert(const std::string& title, const std::string& message, const std::string& button) override;

  // SupportPackageControllerView
  std::optional<std::string> runSavePanel(const std::string& directory, const std::string& fileName) override;
  void runProgressPanel() override;
  void closeProgressPanel() override;
  void showAlert(const std::string& title, const std::string& message) override;

 private:
  void buildPanes();
  void buildMenuBar();
  void showPane(const std::string& identifier);
  void buildPackagePanel();
  void buildProgressPanel();
  void commitField(QLineEdit* field);

  std::unique_ptr<AmbrelSupportPrefsController> prefs_;
  std::unique_ptr<MaintenancePane> maintenance_;
  std::unique_ptr<RendererPane> renderers_;
  QWidget* infoView_ = nullptr;
  QWidget* editorView_ = nullptr;
  QWidget* maintenanceView_ = nullptr;
  QWidget* supportView_ = nullptr;
  QWidget* packageWindow_ = nullptr;
  QLineEdit* userNameField_ = nullptr;
  QLineEdit* companyField_ = nullptr;
  QLineEdit* emailField_ = nullptr;
  QPlainTextEdit* textView_ = nullptr;
  QTableView* attachments_ = nullptr;
  AttachmentsModel* attachmentsModel_ = nullptr;
  QDialog* progressPanel_ = nullptr;
  std::unique_ptr<ModalSession> progressSession_;
  std::atomic<bool> busy_{false};
};

}  // namespace supportui
