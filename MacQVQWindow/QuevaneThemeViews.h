// Quevane's dark-themed views on the UI layer's drawing helpers (ui/Draw.h,
// ui/QuartzUtils.h): the progress bar with its pulse, the section bars, the bottom bar, the status area and logo place
// holders, the drop overlay, the button faces, the queue list's rows, the
// scroller, the item detail view and the dock picture.
#pragma once

#include <QImage>
#include <QTimer>
#include <functional>
#include <string>

#include "QuevaneLayout.h"
#include "UISettings.h"
#include "ui/Draw.h"
#include "ui/QuartzUtils.h"
#include "ui/Views.h"

class RQItemNode;


// A picture of the application's resources (null when missing).
QImage QuevaneImage(const std::string& name);
// Reads the pictures from this folder instead of the bundle (tests).
void QuevaneSetResourceDir(const std::string& dir);

class ProgressBarView : public ui::View {
 public:
  explicit ProgressBarView(QWidget* parent = nullptr);
  ~ProgressBarView() override;
  void setProgressValue(float value);
  void setProgressRangeMin(float min, float max) { m_model.setProgressRange(min, max); }
  void startProcessingAnimation();
  void stopProcessingAnimation();
  bool isAnimating() const { return m_model.running; }
  // One tick of the pulse (the timer's work), then a redraw request.
  void animator();
  const ProgressBarModel& model() const { return m_model; }

 protected:
  void paint(ui::Canvas& canvas) override;

 private:
  ProgressBarModel m_model;
  QTimer* m_timer = nullptr;
};

class DisclosureBarView : public ui::View {
 public:
  explicit DisclosureBarView(QWidget* parent = nullptr);
  void setTitle(const std::string& title);
  void setAttributedTitle(const std::string& title, const ui::TextStyle& style);
  void clearTitle();
  const std::string& title() const { return m_title; }
  bool hasAttributedTitle() const { return m_attributed; }
  void setAction(std::function<void()> action) { m_action = std::move(action); }
  void setExpanded(bool expanded);
  bool isExpanded() const;
  ui::ImageButton* triangle() const { return m_btnTriangle; }

 protected:
  void paint(ui::Canvas& canvas) override;
  void mouseDown(ui::Point, int) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  ui::ImageButton* m_btnTriangle;
  std::string m_title;
  bool m_attributed = false;
  ui::TextStyle m_style;
  std::function<void()> m_action;
};

class RQControlView : public ui::View {
 public:
  using ui::View::View;

 protected:
  void paint(ui::Canvas& canvas) override;
};

// The clickable status area; draws nothing itself.
class RQStatusView : public ui::View {
 public:
  using ui::View::View;
  std::function<void()> onClicked;

 protected:
  void paint(ui::Canvas&) override {}
  void mouseDown(ui::Point, int) override {
    if (onClicked) onClicked();
  }
};

// The place of the status area while nothing is queued.
class LogoView : public ui::View {
 public:
  using ui::View::View;

 protected:
  void paint(ui::Canvas&) override {}
};

// The overlay shown while files are dragged over the window.
class DropView : public ui::View {
 public:
  explicit DropView(QWidget* parent = nullptr);

 protected:
  void paint(ui::Canvas& canvas) override;
};

namespace ButtonBuilder {
// The button face of exactly that size (the title is drawn by the button).
QImage imageOfButtonWithSize(ui::Size size, const std::string& title, bool hasHighlight);
}  // namespace ButtonBuilder

// A borderless button with the builder's faces and its title in the header
// colour (centred, system font of titleSize points, kerning).
ui::ImageButton* QuevaneShadowButton(QWidget* parent, const std::string& title, ui::Size size, int titleSize = 9,
                                     double kerning = 0.5);

// The queue list's rows: flat background with two edge lines, gradient
// bands for selected rows.
void QuevaneDrawQueueRow(ui::Canvas& canvas, const ui::Rect& row, bool selected);

// The themed scroller's knob and slot.
void QuevaneDrawScroller(ui::Canvas& canvas, const ui::ScrollBar::Parts& parts);

class RQDetailView : public ui::View {
 public:
  explicit RQDetailView(QWidget* parent = nullptr);
  void setRQItemNode(const RQItemNode* node);
  float getRecommendedHeight() const { return m_model.getRecommendedHeight(); }
  std::string getStatusText() { return m_model.getStatusText(); }
  std::string getVerboseStatusText() const { return m_model.getVerboseStatusText(); }
  // Called after a click that hit a region (the controller re-lays out).
  std::function<void()> action;
  // Called after a new item has been set.
  std::function<void()> statusTextListener;
  // Reveals an HFS-style path, or explains why it cannot.
  std::function<void(const std::string& posixPath)> reveal;
  std::function<void(const std::string& title, const std::string& message)> alert;
  void revealOutputModule(const std::string& hfsPath);
  const RQDetailModel& model() const { return m_model; }
  RQDetailModel& model() { return m_model; }
  // Sets the height from the model and asks for a redraw.
  void updateFrameAndRedisplay();
  // A click at a point of the view (y down from its top).
  void clickAt(ui::Point p);

 protected:
  void paint(ui::Canvas& canvas) override;
  void mouseDown(ui::Point p, int) override;

 private:
  double drawExpansionBar(ui::Canvas& c, const std::string& title, double y, double w, bool open);
  double drawRenderSettings(ui::Canvas& c, double y, double w);
  double drawOutputModule(ui::Canvas& c, double y, double w, long module);
  double drawExternalRenderSettings(ui::Canvas& c, double y, double w);
  RQDetailModel m_model;
  QImage m_imgExpanded, m_imgCollapsed;
};

// The dock picture of a render's progress (10 points text, badge when the
// count is above 0) on the size of the normal icon; the progress bar alone.
QImage QuevaneDockProgressPicture(const QImage& normal, const QImage& scaled, float value, float minimum,
                                  float maximum, int queuedItems);
QImage QuevaneRenderProgressBarToImage(int width, int height, float minimum, float maximum, float value);
