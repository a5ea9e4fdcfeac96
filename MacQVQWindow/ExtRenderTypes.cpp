/*
 * Reads a renderer description into launch parameters, puts editable rows over them and writes
 * each cell edit back to its parameter. The command line is built from the same parameter list, so
 * edits need no separate commit. RenderType owns the parameters and the rows, while rows and data
 * source only point to them, so the type must outlive any data source that lists its rows.
 */
#include "ExtRenderTypes.h"

#include <stdlib.h>
#include <string.h>

#include <iterator>

#include <tinyxml.h>

#include "RenderControlFiles.h"
#include "RenderControlInfo.h"
#include "Vexo_Logging.h"
#include "ui/Like.h"

// --- RenderParam --------------------------------------------------------------------

RenderParam::RenderParam(LaunchParam* param) : m_param(param) {
  // A null parameter gives a row with no texts that is neither visible nor editable. Otherwise the
  // row copies the value and names now and does not follow later changes made directly to the
  // parameter.
  if (!param) return;
  m_value = param->getValue();
  m_identifier = param->getName();
  m_displayName = param->getDisplayName();
}

long long RenderParam::integerReading() const {
  if (const long long* n = std::get_if<long long>(&m_value)) return *n;
  // A description supplies values as text, so "1" reads as 1. Text that does not start with a
  // number reads as 0.
  if (const std::string* s = std::get_if<std::string>(&m_value)) return atoll(s->c_str());
  return 0;
}

std::string RenderParam::textReading() const {
  if (const std::string* s = std::get_if<std::string>(&m_value)) return *s;
  if (const long long* n = std::get_if<long long>(&m_value)) return std::to_string(*n);
  return std::string();
}

void RenderParam::setValue(const QuevaneCellValue& value) {
  // Stored first because integerReading() and textReading() below work on m_value, not on the
  // argument.
  m_value = value;
  if (!m_param || std::holds_alternative<std::monostate>(value)) return;
  const long long n = integerReading();
  switch (m_param->getType()) {
    case LaunchParam::kBool:
      // The mixed state -1 becomes an empty text, while 0 and 1 become "0" and "1", so off and
      // unset stay distinct.
      m_param->setValue(n < 0 ? std::string() : std::to_string(n));
      break;
    case LaunchParam::kFlag:
      // A flag has no such distinction: 0 and -1 both clear it.
      m_param->setValue(n > 0 ? "1" : "");
      break;
    case LaunchParam::kList: {
      // An optional list shows "-" at position 0, which shifts its items by one: choice 2 is item
      // 1, and choice 0 gives -1 and clears the value. In a required list choice 0 is the first
      // item.
      long long index = m_param->isOptional() ? n - 1 : n;
      if (index < 0) {
        m_param->setValue(std::string());
        break;
      }
      const auto& items = m_param->getListItems();
      // The item's second text is what the parameter gets; the first is only shown. An index past
      // the end leaves the parameter as it was.
      if (index < static_cast<long long>(items.size())) {
        auto it = items.begin();
        std::advance(it, index);
        m_param->setValue(it->second);
      }
      break;
    }
    default:
      // Kept whole: a text that the job cannot carry is refused when the
      // job is submitted, never cut.
      m_param->setValue(textReading());
      break;
  }
}

std::vector<std::string> RenderParam::popUpItems() const {
  std::vector<std::string> items;
  if (!m_param) return items;
  // setValue() subtracts one for this entry, so the order and the offset must change together.
  if (m_param->isOptional()) items.push_back("-");
  for (const auto& item : m_param->getListItems()) items.push_back(item.first);
  return items;
}

// --- RenderableParamsDataSource ------------------------------------------------------

QuevaneCellValue RenderableParamsDataSource::objectValueForColumn(const std::string& column, long row) const {
  const RenderParam* p = paramAtRowIndex(row);
  if (!p) return std::monostate();
  if (column == "key") return p->displayName();
  return p->value();
}

void RenderableParamsDataSource::setObjectValue(const QuevaneCellValue& value, long row) {
  // A row outside the table is ignored.
  if (RenderParam* p = paramAtRowIndex(row)) p->setValue(value);
}

// --- RenderType ---------------------------------------------------------------------

RenderType::~RenderType() {
  m_params.clear();  // the rows point into the parameters
  // Only top-level parameters are in this list. Group members are reached through their group and
  // are not deleted here.
  for (LaunchParam* p : m_launchParamList) delete p;
}

bool RenderType::initWithXMLDocument(const std::string& url, const AlertSink& alerts) {
  m_isValid = true;
  std::string path = url;
  const std::string fileScheme = "file://";
  if (path.compare(0, fileScheme.size(), fileScheme) == 0) {
    path = path.substr(fileScheme.size());
  } else if (path.find("://") != std::string::npos) {
    vexo_log("only local xml documents are supported at this moment.");
    m_isValid = false;
    return false;
  }
  TiXmlDocument doc;
  // A path over 1023 bytes is not opened and is reported like an unreadable file.
  if (path.size() > 1023 || !loadXmlFileSafely(path.c_str(), &doc)) {
    vexo_log("RenderType:_parseXML: Error opening xml %s.", path.c_str());
    m_isValid = false;
    if (alerts) alerts({path + " can not be found.", "Error processing external render control file.", {"Ok"}});
    return false;
  }
  // Stays false until the end, so each early return below leaves the type invalid. The lists are
  // appended to, not cleared, so one object reads one description.
  m_isValid = false;
  const TiXmlElement* renderer = doc.FirstChildElement("renderer");
  if (!renderer) return false;
  m_controlInfo.reset(RenderControlInfo::controlInfoFromElement(renderer, false));
  if (!m_controlInfo || !m_controlInfo->getExecutable()) return false;
  m_name = m_controlInfo->getName();
  m_iconFile = m_controlInfo->getIconFile();
  m_extensions = m_controlInfo->getExtensions();
  const bool hfs = m_controlInfo->getExecutable()->usesHFS();
  for (const TiXmlElement* e = renderer->FirstChildElement("param"); e; e = e->NextSiblingElement("param")) {
    LaunchParam* param = LaunchParam::buildLaunchParamUsingTiXmlElement(e);
    if (!param) continue;
    // The path style is set by the executable and passed on to every parameter.
    if (hfs) param->setUsesHFS(true);
    m_launchParamList.push_back(param);
    if (param->getType() == LaunchParam::kGroup) {
      // A group gets no row of its own, only its members do: one plain parameter and a group of
      // two give two list entries but three rows.
      for (LaunchParam* member : param->getGroupParams()) m_params.push_back(std::make_unique<RenderParam>(member));
    } else {
      m_params.push_back(std::make_unique<RenderParam>(param));
    }
  }
  m_isValid = true;
  return true;
}

bool RenderType::handlesExtension(const std::string& extension) const {
  // One matching pattern is enough, and a type without patterns handles nothing.
  for (const std::string& pattern : m_extensions)
    if (ui::likeIgnoringCase(extension, pattern)) return true;
  return false;
}

RenderExecutable* RenderType::getRenderExecutable() const {
  // The executable belongs to m_controlInfo, so the pointer is valid only as long as this type. It
  // is null before a description has been read.
  return m_controlInfo ? m_controlInfo->getExecutable() : nullptr;
}

bool RenderType::getCommandLine(char* buffer, size_t maxLen) {
  if (!buffer) return false;
  return LaunchParam::getCommandLine(&m_launchParamList, buffer, maxLen);
}
