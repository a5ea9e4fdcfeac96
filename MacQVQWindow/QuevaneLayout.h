// Quevane's window logic that needs no toolkit: the layout of the window's
// sections, the item detail view's heights, texts and renderer parameters,
// the progress bar's values and pulse, and the dock picture's numbers.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "RQItemNode.h"
#include "ui/Color.h"
#include "ui/Geometry.h"

// --- window layout -------------------------------------------------------------
// Frames in window coordinates, origin at the bottom left (y up). The window
// frame W is in screen coordinates, y up as well.
struct QuevaneLayoutState {
  ui::Rect window;           // W
  ui::Rect detailBar;        // D (never moved)
  ui::Rect detailView;       // the detail view's frame
  ui::Rect queueBar;         // Q
  ui::Rect queueScroll;      // S
  double bottomBarHeight = 0;  // b
  bool detailExpanded = true;
  bool queueExpanded = true;
  double recommendedDetailHeight = 0;
  double maxDetailSize = 0;        // m_fMaxDetailSize
  double maxWindowHeight = 0;      // m_sizeOfMaxWindow's height
  bool compressed = false;         // m_bCompressedWindow
  // Results besides the frames.
  bool detailScrollHidden = false;
  bool queueScrollHidden = false;
  bool detailViewMoved = false;
  ui::Size minSize{0, 0};
  ui::Size maxSize{0, 0};  // 0: unlimited
  double minWidth = 0;     // the current minimum width (kept)
};
// Lays the sections out for the bars' states and the detail view's
// recommended height: restores the full height when the queue comes back,
// places the queue bar under the detail area (or just under its bar), fills
// the room down to the bottom bar with the queue list, and shrinks the
// window (top edge fixed, height fixed) while the queue is folded away.
void QuevaneAdjustWindowComponents(QuevaneLayoutState* s);

// --- item detail view -------------------------------------------------------
class RQDetailModel {
 public:
  static constexpr float kCellSpacing = 5.0f;
  static constexpr float kLineSpacing = 3.0f;
  static constexpr int kTextHeight = 11;
  static constexpr int kYOffset = 5;
  static constexpr int kRowPitch = 14;

  struct Field {
    const char* label;
    const char* key;
  };
  static const std::vector<Field>& renderSettingsFields();  // 20
  static const std::vector<Field>& outputModuleFields();    // 4
  static const std::vector<Field>& externalFields();        // 5

  // Keeps a copy; module flags start open (none for an external item).
  void setRQItemNode(const RQItemNode* node);
  const RQItemNode* item() const { return m_node.get(); }
  bool showRenderSettings() const { return m_bShowRenderSettings; }
  void toggleRenderSettings() { m_bShowRenderSettings = !m_bShowRenderSettings; }
  // An index outside the modules is ignored.
  void toggleOutputModule(long index);
  bool outputModuleOpen(long index) const;
  long getNumberOfOutputModules() const;

  float getHeightOfRenderSettingsArea() const;
  float getHeightOfOutputModuleArea() const { return float(kTextHeight + kLineSpacing) * 4 + 10; }
  float calculateControlHeight() const;
  float updateHeight() { return m_fltRecommendedHeight = calculateControlHeight(); }
  float getRecommendedHeight() const { return m_fltRecommendedHeight; }

  std::string getStatusText();
  const std::string& statusText() const { return m_strStatusText; }
  // Empty when there is no item.
  std::string getVerboseStatusText() const;

  // The renderer's parameters ("p%04d" keys, value "<x>($APBRK)<label>($APBRK)<value>"):
  // label (with ":") and value, in key order; malformed values skipped.
  std::vector<std::pair<std::string, std::string>> externalParameters() const;
  // A frame number as shown: "%08d", "-" when negative or missing.
  static std::string frameText(const std::string* value);

 private:
  std::unique_ptr<RQItemNode> m_node;
  std::vector<bool> m_outputModuleStateVector;
  bool m_bShowRenderSettings = true;
  float m_fltRecommendedHeight = 0;
  std::string m_strStatusText;
};

// --- progress bar -------------------------------------------------------------
struct ProgressBarModel {
  float value = 0, minimum = 0, maximum = 1;
  bool indeterminate = false;
  float brightness = 0.61f;
  bool rising = true;
  bool running = false;

  void setProgressValue(float v) { value = v; }
  void setProgressRange(float min, float max) {
    minimum = min;
    maximum = max;
    value = min;
  }
  // Not clamped; 1 while indeterminate.
  float fraction() const;
  // "Rendering" or "<ceil(f * 100)>%".
  std::string text() const;
  ui::Rgba barColor() const;
  ui::Rgba glossColor() const;
  // One tick of the pulse.
  void animatorStep();
  void start() { running = indeterminate = true; }
  void stop() {
    running = indeterminate = false;
    brightness = 0.61f;
  }
};

// --- dock picture ---------------------------------------------------------------
struct DockProgressGeometry {
  // The filled fraction (value - min) / d, with d = max - min, or 1 when
  // that is not above 0 (an indeterminate maximum of -1).
  static double fraction(double value, double minimum, double maximum);
  // "%.0f/%0.f" of value and maximum.
  static std::string text(double value, double maximum);
  // The badge's bottom-left (y up) for the icon sizes.
  static ui::Point badgeOrigin(ui::Size normal, ui::Size scaled, ui::Size badge);
};
