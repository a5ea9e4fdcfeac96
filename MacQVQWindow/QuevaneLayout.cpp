/*
 * Holds the arithmetic and texts behind the window, free of toolkit calls. The layout function
 * rewrites the state it is given in place, taking the detail height from that state and not from
 * the detail model. The detail model owns a copy of one item plus fold flags, and derives heights
 * and strings from them on request. The progress bar and dock parts compute plain numbers from
 * values their callers set.
 */
#include "QuevaneLayout.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

// --- window layout -------------------------------------------------------------

void QuevaneAdjustWindowComponents(QuevaneLayoutState* s) {
  ui::Rect w = s->window;
  // Moving y down by the same amount the height gains keeps y + height, the top edge, where it
  // was. A window 329 high with a full height of 600 drops its y by 271.
  if (s->queueExpanded && s->compressed) {
    // Back to the full height taken at set-up, the top edge staying.
    const double d = s->maxWindowHeight - w.height;
    w.height = s->maxWindowHeight;
    w.y -= d;
    s->compressed = false;
  }
  s->queueScrollHidden = !s->queueExpanded;
  s->detailScrollHidden = !s->detailExpanded;
  s->detailViewMoved = false;
  const ui::Rect d = s->detailBar;
  ui::Rect q = s->queueBar;
  ui::Rect sv = s->queueScroll;
  const double b = s->bottomBarHeight;
  if (!s->detailExpanded) {
    // With the detail area folded, the queue bar's top edge lies at d.y + 2, overlapping the
    // detail bar by 2.
    q.y = d.y - q.height + 2;
  } else {
    const double h = std::min(s->recommendedDetailHeight, s->maxDetailSize);
    // A view shorter than the limit gets a frame of exactly its height, hung from the detail bar.
    // At or above the limit its frame is left alone and only the limit's worth of room is
    // reserved.
    if (h < s->maxDetailSize) {
      s->detailView = ui::Rect{0, d.y - h, w.width, h};
      s->detailViewMoved = true;
    }
    // The extra 1 leaves a gap under the detail area. With d.y 500, h 200 and a bar 20 high, q.y
    // is 279, so the bar ends at 299 and the area starts at 300.
    q.y = d.y - h - q.height - 1;
  }
  s->queueBar = q;
  sv.y = b;
  sv.height = q.y - b;
  s->queueScroll = sv;
  if (s->queueExpanded) {
    s->maxSize = ui::Size{0, 0};
    s->minSize = ui::Size{s->minWidth, 510};
  } else {
    // With q.y 300 and b 30 the window loses 271 from below. If the detail bar is given in the
    // coordinates of the already shortened window, q.y comes out as b - 1 and shrink as 0, so a
    // repeated call changes nothing.
    const double shrink = q.y - b + 1;
    w.y += shrink;
    w.height -= shrink;
    s->queueScrollHidden = true;
    s->compressed = true;
    s->maxSize = ui::Size{0, w.height};
    s->minSize = ui::Size{s->minWidth, w.height};
  }
  s->window = w;
}

// --- item detail view -------------------------------------------------------

const std::vector<RQDetailModel::Field>& RQDetailModel::renderSettingsFields() {
  // Function-local static, so the returned reference stays valid and the list is built once, on
  // first use.
  static const std::vector<Field> fields = {
      {"Quality:", "Quality"},           {"Frame Blending:", "FrameBlending"},
      {"Time Span:", "TimeSpan"},        {"Color Depth:", "ColorDepth"},
      {"Field Render:", "FieldRender"},  {"Start:", "Start"},
      {"Size:", "Size"},                 {"Pulldown:", "Pulldown"},
      {"End:", "End"},                   {"Proxy Use:", "ProxyUse"},
      {"Motion blur:", "MotionBlur"},    {"Duration:", "Duration"},
      {"Effects:", "Effects"},           {"Use OpenGL:", "UseOpenGL"},
      {"Frame Rate:", "FrameRate"},      {"Disk Cache:", "DiskCache"},
      {"Solos:", "Solos"},               {"Guide Layers:", "GuideLayers"},
      {"Storage Overflow:", "StorageOverflow"}, {"Skip Exist. Files:", "SkipExistingFiles"}};
  return fields;
}

const std::vector<RQDetailModel::Field>& RQDetailModel::outputModuleFields() {
  static const std::vector<Field> fields = {{"Output Path:", "OutputToPath"},
                                            {"Embedding:", "Embedding"},
                                            {"Output Audio:", "OutputAudio"},
                                            {"Channels:", "Channels"}};
  return fields;
}

const std::vector<RQDetailModel::Field>& RQDetailModel::externalFields() {
  static const std::vector<Field> fields = {{"Output Path:", "OutputER"},
                                            {"Scene File:", "OriginalProjectPath"},
                                            {"File Type:", "ProjectTypeER"},
                                            {"Start Frame:", "StartFrameVal"},
                                            {"End Frame:", "EndFrameVal"}};
  return fields;
}

// The clone frees the model from the caller's node. An external item leaves the flag vector empty,
// so every module index then counts as outside and closed. The render settings fold is kept from
// item to item, and neither the stored height nor the stored status text is refreshed here:
// updateHeight and getStatusText do that.
void RQDetailModel::setRQItemNode(const RQItemNode* node) {
  m_outputModuleStateVector.clear();
  m_node.reset();
  if (node) {
    m_node = node->clone();
    if (!m_node->isExternalRender())
      m_outputModuleStateVector.assign(static_cast<size_t>(m_node->getNumberOfOutputModules()), true);
  }
}

void RQDetailModel::toggleOutputModule(long index) {
  if (index < 0 || index >= static_cast<long>(m_outputModuleStateVector.size())) return;
  m_outputModuleStateVector[static_cast<size_t>(index)] = !m_outputModuleStateVector[static_cast<size_t>(index)];
}

bool RQDetailModel::outputModuleOpen(long index) const {
  return index >= 0 && index < static_cast<long>(m_outputModuleStateVector.size()) &&
         m_outputModuleStateVector[static_cast<size_t>(index)];
}

// Reports the node's own count even for an external item, whereas calculateControlHeight counts no
// modules for one.
long RQDetailModel::getNumberOfOutputModules() const { return m_node ? m_node->getNumberOfOutputModules() : 0; }

float RQDetailModel::getHeightOfRenderSettingsArea() const {
  const float pitch = kTextHeight + kLineSpacing;
  // An external item has one line per custom attribute plus 4. With 3 attributes that is 14 * 7 +
  // 25 = 123, against a fixed 109 for other items.
  if (m_node && m_node->isExternalRender()) return pitch * float(m_node->getNumberOfCustomAttribs() + 4) + 25;
  return pitch * 6 + 25;
}

// Adds a 21-high header for the render settings and for each module, then the areas that are open.
// Two open modules with the settings shown give 63 + 109 + 2 * 66 = 304; no item with the settings
// shown gives 130.
float RQDetailModel::calculateControlHeight() const {
  const bool host = m_node && !m_node->isExternalRender();
  const long n = host ? m_node->getNumberOfOutputModules() : 0;
  float h = 21.0f * float(n + 1);
  if (m_bShowRenderSettings) h += getHeightOfRenderSettingsArea();
  if (host)
    for (long i = 0; i < n; ++i)
      if (outputModuleOpen(i)) h += getHeightOfOutputModuleArea();
  return h;
}

namespace {

std::string text(const std::string* s) { return s ? *s : std::string("-"); }

const char* prefixFor(int sourceType) {
  if (sourceType == RQItemNode::kSourceQueue) return "Queued Item Detail: ";
  if (sourceType == RQItemNode::kSourceHistory) return "History Item Detail: ";
  return "Active Item Detail:";
}

}  // namespace

// Also stores the result, which statusText() keeps returning until the next call here.
std::string RQDetailModel::getStatusText() {
  if (!m_node) {
    m_strStatusText = "Details: - ";
  } else {
    const std::string head = std::string(prefixFor(m_node->getSourceType())) + " " +
                             text(m_node->getCompositionName()) + " [" + text(m_node->getProjectName()) + "]";
    if (m_node->getSourceType() == RQItemNode::kSourceHistory)
      m_strStatusText = head + "  -  Render Time: " + text(m_node->getRenderTime()) + "  -  " +
                        text(m_node->getStatus());
    else
      m_strStatusText = head;
  }
  return m_strStatusText;
}

std::string RQDetailModel::getVerboseStatusText() const {
  if (!m_node) return std::string();
  const std::string comp = text(m_node->getCompositionName()), project = text(m_node->getProjectName());
  if (m_node->getSourceType() == RQItemNode::kSourceHistory)
    return comp + "\r\n" + project + "\r\nStarted: " + text(m_node->getStartTime()) +
           "\r\nRender Time: " + text(m_node->getRenderTime()) + "\r\n(" + text(m_node->getStatus()) + ")";
  return comp + "\r\n" + project + "\r\n(" +
         (m_node->getSourceType() == RQItemNode::kSourceQueue ? "Queued" : "Currently Rendering") + ")";
}

// Keys are read from p0000 upwards until one is missing, so the numbering must have no gaps: with
// p0000, p0001 and p0003 the last is never read. A malformed value is skipped without ending the
// walk.
std::vector<std::pair<std::string, std::string>> RQDetailModel::externalParameters() const {
  std::vector<std::pair<std::string, std::string>> out;
  if (!m_node) return out;
  static const std::string sep = "($APBRK)";
  for (int i = 0;; ++i) {
    char key[16];
    snprintf(key, sizeof key, "p%04d", i);
    const std::string* value = m_node->getStringFromRQItemDataUsingCStringAsKey(key);
    if (!value) break;
    // The cut comes before the search, so a separator beyond 5120 characters is not found.
    const std::string v = value->substr(0, 5120);
    const size_t first = v.find(sep);
    if (first == std::string::npos || first + sep.size() >= v.size()) continue;
    const std::string rest = v.substr(first + sep.size());
    const size_t second = rest.find(sep);
    if (second == std::string::npos) continue;
    // "a($APBRK)Width($APBRK)1920" yields "Width:" and "1920". Further separators stay in the
    // value.
    out.emplace_back(rest.substr(0, second) + ":", rest.substr(second + sep.size()));
  }
  return out;
}

// "42" gives "00000042". Text that does not start with a number parses as 0 and shows as
// "00000000".
std::string RQDetailModel::frameText(const std::string* value) {
  if (!value) return "-";
  const long n = strtol(value->c_str(), nullptr, 10);
  if (n < 0) return "-";
  char buf[32];
  snprintf(buf, sizeof buf, "%08ld", n);
  return buf;
}

// --- progress bar -------------------------------------------------------------

float ProgressBarModel::fraction() const {
  if (indeterminate) return 1.0f;
  float range = maximum - minimum;
  // Avoids dividing by zero on an empty range; setProgressRange(5, 5) then gives 0, since value
  // starts at the minimum.
  if (range <= 0) range = 1;
  return (value - minimum) / range;
}

// Rounding up shows 1% as soon as anything is done, but also 100% slightly early, for instance at
// 0.995.
std::string ProgressBarModel::text() const {
  if (indeterminate) return "Rendering";
  char buf[32];
  snprintf(buf, sizeof buf, "%d%%", static_cast<int>(ceilf(fraction() * 100.0f)));
  return buf;
}

namespace {

ui::Rgba quantised(ui::Rgba c) {
  // Truncates to whole 255ths, so 0.5 becomes 127/255; alpha is set to 1 whatever came in.
  auto q = [](float v) { return static_cast<float>(static_cast<int>(v * 255.0f)) / 255.0f; };
  return ui::Rgba{q(c.r), q(c.g), q(c.b), 1};
}

}  // namespace

ui::Rgba ProgressBarModel::barColor() const {
  return quantised(ui::fromHsb(ui::Hsb{0.61f, 0.76f, brightness}, 0.1f));
}

ui::Rgba ProgressBarModel::glossColor() const {
  return quantised(ui::fromHsb(ui::Hsb{0.61f, 0.6f, std::min(1.0f, brightness + 0.2f)}, 0.1f));
}

// Rises by 0.025 and falls twice as fast. The turning point is tested after the step, so
// brightness overshoots: from 0.61 the eighth step reaches about 0.81 before the fall begins.
void ProgressBarModel::animatorStep() {
  double b = brightness;
  if (rising) {
    b += 0.025;
    if (b >= 0.8) rising = false;
  } else {
    b -= 0.05;
    if (b <= 0.61) rising = true;
  }
  brightness = static_cast<float>(b);
}

// --- dock picture ---------------------------------------------------------------

double DockProgressGeometry::fraction(double value, double minimum, double maximum) {
  double d = maximum - minimum;
  if (d <= 0) d = 1;
  return (value - minimum) / d;
}

std::string DockProgressGeometry::text(double value, double maximum) {
  char buf[96];
  snprintf(buf, sizeof buf, "%.0f/%0.f", value, maximum);
  return buf;
}

// Centres the badge on the right edge of the scaled icon, itself centred in the normal one, with
// its top 5% below the normal top. Sizes 128, 80 and a 30 by 30 badge give x 89 and y 91.6.
ui::Point DockProgressGeometry::badgeOrigin(ui::Size normal, ui::Size scaled, ui::Size badge) {
  return ui::Point{normal.width / 2 + scaled.width / 2 - badge.width / 2, normal.height * 0.95 - badge.height};
}
