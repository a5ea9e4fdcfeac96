// The 3D Renderers pane's data: one row per renderer description in the
// store's Renderers folder, whether its executable is discovered or given
// by the user, and the writer of "overrides.xml", which the plug-in reads
// at its next start. RenderViewController is the table's logic; the window
// layer implements RenderTableView.
#pragma once

#include <string>
#include <vector>

struct ExternalRenderer {
  std::string rendererName;
  std::string executablePath;
  std::string xmlFile;
  int pathMode = 0;   // 0 Discover, 1 Specify
  int pathFound = 0;  // 1 when a file exists at executablePath
};

class ExternalRenderManager {
 public:
  // folder: the Renderers folder (empty: the store's own).
  explicit ExternalRenderManager(const std::string& folder = std::string());
  ~ExternalRenderManager();
  ExternalRenderManager(const ExternalRenderManager&) = delete;
  ExternalRenderManager& operator=(const ExternalRenderManager&) = delete;

  void load();
  // Fills row from the description file (a new row is appended when row is
  // null); nothing when the file gives no description.
  void parseXmlFile(const char* path, bool ignoreOverrides, ExternalRenderer* row);
  std::vector<ExternalRenderer*>& getRenderers() { return m_renderers; }
  // Writes the override file: one element per Specify row, names and paths
  // escaped. False when the file cannot be written.
  bool commitChanges();

  const std::string& folder() const { return m_folder; }
  std::string overridesPath() const;
  // The text with "&", "<", ">" and '"' written as XML entities.
  static std::string escapeXml(const std::string& text);

 private:
  std::string m_folder;
  std::vector<ExternalRenderer*> m_renderers;
};

class RenderTableView {
 public:
  virtual ~RenderTableView() = default;
  virtual void reloadTable() = 0;
  // The selected row, -1 without one.
  virtual int selectedRow() = 0;
  // Starts editing the row's "path" cell with its text selected.
  virtual void editPathCell(int row) = 0;
  // Hands a path being typed to the table (setObjectValue).
  virtual void endEditing() = 0;
  virtual void showAlert(const std::string& title, const std::string& message) = 0;
};

// A table value: text, or the pop-up's item index for "mode".
struct RenderCellValue {
  bool isNumber = false;
  int number = 0;
  std::string text;
};

class RenderViewController {
 public:
  RenderViewController(RenderTableView& view, const std::string& folder = std::string());

  int numberOfRows() const;
  RenderCellValue objectValue(const std::string& column, int row) const;
  // The status cell's image resource.
  std::string statusImage(int row) const;
  // An edit handed back by the table; text for "path", the item index (as
  // text or number) for "mode".
  void setObjectValue(const RenderCellValue& value, const std::string& column, int row);
  void selectionChanged();
  void apply();

  ExternalRenderManager& manager() { return m_manager; }

 private:
  RenderTableView& m_view;
  ExternalRenderManager m_manager;
};
