// The external render job sheet's logic: one window, re-initialised for
// every job, that shows the scene and output paths and the renderer's
// editable launch parameters; on submit it binds the job's values, checks
// the parameters, builds the command line and sends AddToQVQ to the
// plug-in. The window layer implements ExtRenderSheetView.
#pragma once

#include <string>
#include <vector>

#include "ExtRenderTypes.h"
#include "QuevaneViews.h"

class ExtRenderSheetView {
 public:
  virtual ~ExtRenderSheetView() = default;
  virtual void setTitle(const std::string& title) = 0;
  // The table shows the data source's rows (null: none) and reloads.
  virtual void setDataSource(RenderableParamsDataSource* source) = 0;
  virtual void setInputPath(const std::string& path) = 0;
  virtual std::string inputPath() = 0;
  virtual void setOutputPath(const std::string& path) = 0;
  virtual std::string outputPath() = 0;
  // Centres the window and shows it; orders it out.
  virtual void showWindow() = 0;
  virtual void orderOut() = 0;
  // Ends the editing of the field being edited, keeping what it holds.
  virtual void endEditing() = 0;
  virtual int runAlert(const QuevaneAlert& alert) = 0;
  virtual long selectedRow() = 0;  // -1 when none
  virtual void startEditingValueOfRow(long row) = 0;
  // File panels; false when cancelled.
  virtual bool runOpenPanel(const std::string& title, const std::string& prompt, const std::string& folder,
                            const std::string& proposedName, std::string* chosen) = 0;
  virtual bool runSavePanel(const std::string& title, const std::string& folder, const std::string& proposedName,
                            std::string* chosen) = 0;
};

// The kind of cell a row's value gets.
enum class ExtRenderCellKind { Plain, Text, CheckBox, CheckBoxWithMixed, PopUp };
ExtRenderCellKind ExtRenderCellKindFor(const RenderParam* row);

class ExtRenderSettingsWindowController {
 public:
  ExtRenderSettingsWindowController(ExtRenderSheetView* view, QuevaneLink* link);

  // Prepares the window for one job; the caller shows it.
  void initWithRenderType(RenderType* type, const std::string& projectPath);
  void showWindow() { m_view->showWindow(); }

  void chooseInput();
  void chooseOutput();
  void cancel();
  // True when the job was sent (or there was no link) and the window
  // closed; false when it stays open for correction.
  bool submit();
  bool isFormValid();
  static void addParamsToStringVector(const std::vector<LaunchParam*>* params, std::vector<std::string>* vector);
  void selectionChanged();

  RenderType* renderType() const { return m_renderType; }
  RenderableParamsDataSource* dataSource() const { return m_datasource.get(); }

  // Helpers with the Part-independent rules of the sheet, for tests too.
  static std::string lastPathComponent(const std::string& path);
  static std::string folderOf(const std::string& path);
  // "<folder>/<file name up to its first '.'>.tif"
  static std::string defaultOutputPath(const std::string& projectPath);
  // Leading blanks, a sign and digits; -1 for the empty text.
  static int frameReading(const std::string& value);

 private:
  bool refuse(const std::string& message);

  ExtRenderSheetView* m_view;
  QuevaneLink* m_link;
  RenderType* m_renderType = nullptr;
  std::unique_ptr<RenderableParamsDataSource> m_datasource;
};
