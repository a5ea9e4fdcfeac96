// The Maintenance and 3D Renderers panes of the support tool's window.
#pragma once

#include <QAbstractTableModel>
#include <QPointer>
#include <memory>

#include "ExternalRenderManager.h"
#include "SupportDarkViews.h"
#include "SupportMaintenance.h"
#include "SupportUiDriver.h"

class QCheckBox;
class QComboBox;
class QDialog;
class QTableView;

namespace supportui {

// The widget side of the Maintenance pane. SupportMaintenance makes the decisions and reaches the
// boxes, menus, alerts and progress panel through the overridden methods.
class MaintenancePane : public MaintenanceView {
 public:
  MaintenancePane();
  ~MaintenancePane() override;
  // The pane object does not give up the view by returning it: its destructor deletes a view that
  // has no parent by then.
  QWidget* view() const { return view_; }
  QDialog* progressPanel() const { return progressPanel_; }
  SupportMaintenance& logic() { return *logic_; }
  // True from the sweep's start until its closing alert is gone.
  bool busy() const { return busy_; }

  bool isChecked(Box box) override;
  void uncheckAll() override;
  bool scanSubfolders() override;
  int runAlert(const std::string& title, const std::string& message,
               const std::vector<std::string>& buttons) override;
  int loggingLevelIndex() override;
  void selectLoggingLevel(int index) override;
  void setFolderMenu(const std::string& title, const std::string& folderPath) override;
  void selectFirstFolderItem() override;
  std::optional<std::string> runFolderPanel(const std::string& directory) override;
  void runProgressPanel() override;
  void closeProgressPanel() override;
  void waitForProgressPanel() override;
  void onMainThread(std::function<void()> fn) override;

 private:
  NSDarkView* view_;
  // Indexed by Box, in the order in which the constructor creates the check boxes.
  QCheckBox* boxes_[4];
  QCheckBox* subfolders_;
  QComboBox* logging_;
  QComboBox* folder_;
  QDialog* progressPanel_;
  // Wraps progressPanel_ and is used again for each sweep, with a reset after each run.
  std::unique_ptr<ModalSession> session_;
  std::unique_ptr<SupportMaintenance> logic_;
  bool busy_ = false;
};

class RendererTableModel;
class RendererTable;

// The widget side of the 3D Renderers pane, driven by RenderViewController. The table and model
// classes are declared only by name here, as the source file defines them.
class RendererPane : public RenderTableView {
 public:
  RendererPane();
  ~RendererPane() override;
  QWidget* view() const { return view_; }

  void reloadTable() override;
  int selectedRow() override;
  void editPathCell(int row) override;
  void endEditing() override;
  void showAlert(const std::string& title, const std::string& message) override;

 private:
  NSDarkView* view_;
  RendererTable* table_;
  std::unique_ptr<RenderViewController> controller_;
  // Mirrors controller_ as a plain pointer, because the table model holds a reference to this very
  // member.
  RenderViewController* controllerPtr_ = nullptr;
  RendererTableModel* model_;
};

}  // namespace supportui
