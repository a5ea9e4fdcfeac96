// Borderless translucent floating windows (the status icon's notices) and
// the text view with links they carry.
//
// FloatingPanel: a frameless tool window that stays on top, never takes the
// focus from the user's program, has a transparent background (the
// content draws its own shape) and stays visible while the program is
// inactive. Frames are given in the main screen's bottom-up coordinates
// (origin at the bottom left of the screen, y up) and converted with
// ui::mainScreenAvailable; an animated frame change takes 200 ms, or
// happens at once with AMBREL_UI_NO_ANIMATION=1.
//
// LinkTextView: read-only, selectable, transparent plain text in white;
// links keep the colour and underline they are given, show the pointing
// hand, and a click hands the address to ui::desktop::openUrl (only http,
// https and file addresses open).
#pragma once

#include <QTextBrowser>
#include <QWidget>
#include <memory>
#include <string>

#include "ui/Color.h"
#include "ui/Geometry.h"

class QPropertyAnimation;

namespace ui {

// The main screen's frame height and the top panel's thickness, as the
// bottom-up conversions use them; false when no screen is known.
bool mainScreenFrame(double* width, double* height, double* topPanel);
// A bottom-up screen rectangle in the toolkit's top-down global coordinates.
QRect fromBottomUp(const Rect& frame);

class FloatingPanel : public QWidget {
 public:
  FloatingPanel();
  ~FloatingPanel() override;

  void setBottomUpFrame(const Rect& frame, bool animate);
  void setOpacity(double opacity);
  double opacity() const;
  // Shown without activating.
  void orderFront();
  void orderOut();

 private:
  std::unique_ptr<QPropertyAnimation> m_animation;
};

class LinkTextView : public QTextBrowser {
 public:
  explicit LinkTextView(QWidget* parent);
  // Replaces the text by plain text in the view's colour.
  void setPlainMessage(const std::string& text);
  // Appends text linked to url, underlined, in colour.
  void appendLink(const std::string& text, const std::string& url, const Rgba& colour);
  void setTextColour(const Rgba& colour);
  // The address of the last link appended (empty without one).
  const std::string& lastLink() const { return m_lastLink; }

 private:
  Rgba m_colour{1, 1, 1, 1};
  std::string m_lastLink;
};

}  // namespace ui
