// The external render job sheet on Qt, and everything the queue window
// gains for external jobs: the renderer types loaded at start, the intake
// of files dropped on the window, the add-job command's open panel, and
// the renderers' icons for the queue's rows.
//
// Scripted driving: the sheet takes lines of program "Quevane" keyed by its
// title ("Add external render: CINEMA4D") while it is shown:
//   set=<row label>:<text>      a text cell
//   check=<row label>:<1|0|-1>  a check box (-1 mixed)
//   choose=<row label>:<item>   a pop-up item
//   select=<row label>          select the row (its value opens for editing)
//   input=<path>, output=<path> the two path fields
//   press=<title>               "Choose Input", "Choose Output", "Cancel",
//                               "Submit"
//   snapshot=<name>             save a PNG of the sheet
// Lines keyed "Quevane External": "drop=<path>[,<path>...]" drops the files
// on the queue window through the same drag events the platform sends for a
// real drag (so they pass the window's drop overlay);
// "listed=<text>" succeeds when a queue row holding text shows an icon.
#pragma once

#include <QIcon>
#include <QObject>
#include <map>
#include <memory>
#include <string>

#include "ExtRenderIntake.h"
#include "ExtRenderSettings.h"

class QLineEdit;
class QPushButton;
class QWidget;
class QuevaneWindow;
class RQItemNode;
class VexoIfMac;

namespace ui {
class CellTable;
}  // namespace ui

class ExtRenderSheet : public QObject, public ExtRenderSheetView {
 public:
  ExtRenderSheet(QuevaneWindow* owner, QuevaneLink* link);
  ~ExtRenderSheet() override;

  ExtRenderSettingsWindowController* controller() { return &m_controller; }
  QWidget* window() const { return m_window; }
  bool applySteps(const std::string& steps);

  // ExtRenderSheetView
  void setTitle(const std::string& title) override;
  void setDataSource(RenderableParamsDataSource* source) override;
  void setInputPath(const std::string& path) override;
  std::string inputPath() override;
  void setOutputPath(const std::string& path) override;
  std::string outputPath() override;
  void showWindow() override;
  void orderOut() override;
  void endEditing() override;
  int runAlert(const QuevaneAlert& alert) override;
  long selectedRow() override;
  void startEditingValueOfRow(long row) override;
  bool runOpenPanel(const std::string& title, const std::string& prompt, const std::string& folder,
                    const std::string& proposedName, std::string* chosen) override;
  bool runSavePanel(const std::string& title, const std::string& folder, const std::string& proposedName,
                    std::string* chosen) override;

 private:
  void build();
  void fillTable();
  void pollScript();
  QPushButton* buttonTitled(const std::string& title) const;

  QuevaneWindow* m_owner;
  ExtRenderSettingsWindowController m_controller;
  RenderableParamsDataSource* m_source = nullptr;
  QWidget* m_window = nullptr;
  QLineEdit* m_inputFile = nullptr;
  QLineEdit* m_outputFile = nullptr;
  ui::CellTable* m_table = nullptr;
  QPushButton* m_chooseInput = nullptr;
  QPushButton* m_chooseOutput = nullptr;
  QPushButton* m_cancel = nullptr;
  QPushButton* m_submit = nullptr;
  bool m_polling = false;
};

class ExternalRenderUi : public QObject {
 public:
  // Loads the renderer types (rendererFolder empty: the store's) and takes
  // the queue window's file drops.
  ExternalRenderUi(QuevaneWindow* owner, QuevaneLink* link, const std::string& rendererFolder = std::string());
  ~ExternalRenderUi() override;

  ExternalRenderIntake& intake() { return m_intake; }
  // addExternalRenderJob:: the open panel, then the job sheet of the
  // renderer for the chosen file.
  void addExternalRenderJob();
  ExtRenderSheet& sheet() { return *m_sheet; }
  // The renderer's icon for an external row; a null icon otherwise.
  QIcon iconFor(const RQItemNode* node);

 private:
  void pollScript();
  bool isListed(const std::string& text) const;

  QuevaneWindow* m_owner;
  std::unique_ptr<ExtRenderSheet> m_sheet;
  ExternalRenderIntake m_intake;
  std::map<std::string, QIcon> m_icons;
};
