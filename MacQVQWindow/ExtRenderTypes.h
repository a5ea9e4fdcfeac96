// External renderer types as Quevane's job sheet uses them: RenderType reads
// one renderer description file (name, icon, extension patterns, launch
// parameters); RenderParam is one editable row of the sheet over one launch
// parameter; RenderableParamsDataSource is the sheet's table of rows.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LaunchParam.h"
#include "QuevaneViews.h"
#include "RQItemsDataSource.h"
#include "RenderControlInfo.h"

// One row of the sheet: the parameter stays its type's.
class RenderParam {
 public:
  explicit RenderParam(LaunchParam* param);

  LaunchParam* param() const { return m_param; }
  int paramType() const { return m_param ? m_param->getType() : LaunchParam::kPlain; }
  const std::string& displayName() const { return m_displayName; }
  const std::string& identifier() const { return m_identifier; }
  const QuevaneCellValue& value() const { return m_value; }
  bool isEditable() const { return m_param && m_param->isEditable(); }
  bool isVisible() const { return m_param && m_param->isVisible(); }
  // Keeps the cell's object and sets the parameter's value text by kind
  // (check boxes and pop-ups give numbers, text cells texts); nothing
  // leaves the value text as it was.
  void setValue(const QuevaneCellValue& value);

  // The pop-up's items: "-" first for an optional list, then the display
  // texts in their order.
  std::vector<std::string> popUpItems() const;
  // The number a check box or pop-up shows for the current value object.
  long long integerReading() const;
  // The text a text cell shows.
  std::string textReading() const;

 private:
  LaunchParam* m_param;
  QuevaneCellValue m_value;
  std::string m_identifier;
  std::string m_displayName;
};

class RenderableParamsDataSource {
 public:
  void addRenderParam(RenderParam* row) { m_data.push_back(row); }
  RenderParam* paramAtRowIndex(long row) const {
    return row >= 0 && row < static_cast<long>(m_data.size()) ? m_data[static_cast<size_t>(row)] : nullptr;
  }
  long numberOfParams() const { return static_cast<long>(m_data.size()); }
  long numberOfRowsInTableView() const { return numberOfParams(); }
  // "key": the row's display text; any other column: its value object.
  QuevaneCellValue objectValueForColumn(const std::string& column, long row) const;
  void setObjectValue(const QuevaneCellValue& value, long row);

 private:
  std::vector<RenderParam*> m_data;  // the type's rows
};

class RenderType {
 public:
  using AlertSink = std::function<void(const QuevaneAlert&)>;

  RenderType() = default;
  ~RenderType();
  RenderType(const RenderType&) = delete;
  RenderType& operator=(const RenderType&) = delete;

  // Reads the description at a file URL or a plain path; a URL of another
  // scheme reads nothing. A file that cannot be read or parsed alerts
  // through alerts (when given). The type is valid when the file holds a
  // renderer with a usable executable.
  bool initWithXMLDocument(const std::string& url, const AlertSink& alerts = nullptr);

  const std::string& name() const { return m_name; }
  const std::string& iconFile() const { return m_iconFile; }
  bool isValid() const { return m_isValid; }
  const std::vector<std::unique_ptr<RenderParam>>& params() const { return m_params; }
  std::vector<LaunchParam*>* launchParamList() { return &m_launchParamList; }
  const std::vector<std::string>& extensions() const { return m_extensions; }
  bool handlesExtension(const std::string& extension) const;
  RenderExecutable* getRenderExecutable() const;
  bool getCommandLine(char* buffer, size_t maxLen);

 private:
  std::unique_ptr<RenderControlInfo> m_controlInfo;
  std::vector<std::unique_ptr<RenderParam>> m_params;
  std::vector<std::string> m_extensions;
  std::string m_iconFile;
  std::vector<LaunchParam*> m_launchParamList;
  std::string m_name;
  bool m_isValid = false;
};
