// A window with a dark band of pane buttons above the current pane.
// Clicking a button shows its pane and resizes the window to it, keeping
// the bottom-left corner; closing the window quits the application.
#pragma once

#include <QWidget>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "SupportDarkViews.h"

class QAbstractButton;
namespace ui {
class MenuBar;
}

namespace supportui {

// Cocoa geometry (y up, screen coordinates) of a titled window: the frame
// is the client area plus a 20-point title strip.
struct CocoaRect {
  double x = 0, y = 0, w = 0, h = 0;
};

// The window's menu bar lies above the band, inside the window: the
// Cocoa frame below leaves it out, so the panes' sizes and the corner rule
// are those of a window without it.
class QRPrefsWindow : public QWidget {
 public:
  QRPrefsWindow();
  ~QRPrefsWindow() override;
  void closeEvent(QCloseEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  NSDarkToolBar* toolbar() const { return toolbar_; }
  QWidget* contentSubview() const { return content_; }
  ui::MenuBar& menuBar() const { return *menuBar_; }
  // The menu bar's height (0 while it is hidden).
  int menuBarHeight() const;

 private:
  std::unique_ptr<ui::MenuBar> menuBar_;
  NSDarkToolBar* toolbar_;
  QWidget* content_;
};

class QRPrefsWindowController {
 public:
  static const int kToolbarHeight = 65;
  static const int kTitleHeight = 20;

  QRPrefsWindowController();
  virtual ~QRPrefsWindowController();

  // Builds the pane list and shows the window with the first pane.
  void showWindow();
  // Hook of showWindow: adds the panes.
  virtual void setupToolbar() {}
  void addView(QWidget* view, const std::string& label);
  void addView(QWidget* view, const std::string& label, const QIcon& image);
  void toggleView(QAbstractButton* sender);
  void displayViewForIdentifier(const std::string& identifier, bool animate);

  QRPrefsWindow* window() const { return window_; }
  const std::vector<std::string>& toolbarIdentifiers() const { return toolbarIdentifiers_; }

  // The window's Cocoa frame and its setter (animated unless
  // AMBREL_UI_NO_ANIMATION=1).
  CocoaRect cocoaFrame() const;
  void setCocoaFrame(const CocoaRect& frame, bool animate);

 private:
  QRPrefsWindow* window_;
  std::vector<std::string> toolbarIdentifiers_;
  std::map<std::string, QWidget*> toolbarViews_;
  std::vector<QAbstractButton*> buttons_;
};

// An application image resource of the running bundle
// ("<App>.app/Contents/Resources/<name>[.png]"); null when missing.
QPixmap bundleImage(const std::string& name);

}  // namespace supportui
