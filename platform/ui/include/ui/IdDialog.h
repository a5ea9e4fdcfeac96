// A window with controls addressed by id and laid out by Carbon rectangles
// (top, left, bottom, right; window content coordinates, one point = one
// pixel). It serves two ways:
//   runAppModal()  an application-modal dialog with its own modal loop that
//                  ends only through quitAppModal (a button's action);
//   show()         a floating non-blocking window with a minimise button,
//                  whose events arrive through plugin::pump().
// Neither closes on keys or through a close box.
//
// Scripted answers (ui/Script.h): a modal takes the first unused script line
// for the program whose key is its title (or "*") and whose text filter
// occurs in its script text, and applies the steps inside its loop; with no
// line within AMBREL_UI_TIMEOUT (and a script set or an off-screen
// platform) it ends with its dismiss result and records "unanswered". A
// floating window takes lines naming its title exactly, at each pump.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/Color.h"
#include "ui/Geometry.h"

class QImage;
class QWidget;

namespace ui {

struct CtlId {
  uint32_t sig = 0;
  int num = 0;
};

class IdDialog;
struct Step;

class Control {
 public:
  enum class Kind { PushButton, CheckBox, StaticText, Picture, ListBox, UserPane,
                    // ui/IdDialogControls.h
                    Radio, EditText, GroupBox, Popup, BevelButton, LinkText, Table };
  Kind kind() const { return kind_; }
  CtlId id() const { return id_; }
  RectTLBR rect() const { return rect_; }
  QWidget* widget() const { return widget_; }
  // Check box: 0/1; others 0.
  int value() const;
  void setValue(int v);
  std::string text() const;
  void setText(const std::string& text);
  void setVisible(bool visible);
  // An inactive control takes no clicks, scripted ones included.
  void setActive(bool active);
  bool active() const;
  // Runs on the main thread when the control is clicked (buttons) or
  // toggled (check boxes), inside the window's event handling.
  std::function<void(Control*)> onAction;
  // List boxes (IdDialogList.cpp): rows, the first selected row (-1: none),
  // and a click on a row with its click count (2 for a double click).
  int rowCount() const;
  std::string rowText(int row) const;
  int selectedRow() const;
  void selectRow(int row);
  std::function<void(Control*, int clicks)> onClick;

 private:
  friend class IdDialog;
  friend struct ControlMaker;
  Kind kind_ = Kind::StaticText;
  CtlId id_;
  RectTLBR rect_;
  QWidget* widget_ = nullptr;
};

class IdDialog {
 public:
  enum class Kind { AppModal, Floating };

  // Nothing is made when the UI is unavailable: valid() is then false and
  // every call below does nothing.
  IdDialog(int width, int height, Kind kind = Kind::AppModal);
  ~IdDialog();
  IdDialog(const IdDialog&) = delete;
  IdDialog& operator=(const IdDialog&) = delete;

  bool valid() const;
  QWidget* widget() const;

  void setTitle(const std::string& title);
  const std::string& title() const { return title_; }
  // The text a script line's "~ text" filter looks in (the message).
  void setScriptText(const std::string& text) { scriptText_ = text; }
  // Window background (palette Window role).
  void setBackground(const Rgba& colour);
  // Pixel size of every control's font.
  void setControlFontSize(int px);
  // Top-left corner of the window's content, global coordinates.
  void moveContentTo(Point topLeft);

  Control* pushButton(RectTLBR r, const std::string& text, CtlId id = {});
  Control* checkBox(RectTLBR r, const std::string& text, CtlId id = {});
  // wrap: the text breaks into lines within the rectangle.
  Control* staticText(RectTLBR r, const std::string& text, bool wrap = false);
  // A picture drawn behind every other control.
  Control* picture(RectTLBR r, const QImage& image);
  // A container pane, and a single-selection list of rows with both scroll
  // bars (IdDialogList.cpp). Scripted steps "select=<row>" and
  // "double=<row>" act on the first list box.
  Control* userPane(RectTLBR r);
  Control* listBox(RectTLBR r, const std::vector<std::string>& rows, int cellHeight);
  Control* find(CtlId id) const;
  const std::vector<std::unique_ptr<Control>>& controls() const { return controls_; }

  // Modal: shows the window and runs its loop; returns the code given to
  // quitAppModal, or the dismiss result when nobody answered.
  int runAppModal();
  void quitAppModal(int result);
  void setDismissResult(int result) { dismissResult_ = result; }
  // What the record shows as the answer (e.g. the pressed button's title).
  void setAnswerText(const std::string& text) { answerText_ = text; }

  // Floating: shown without a loop; hide() takes it off the screen.
  void show();
  void hide();
  bool isVisible() const;
  void bringForward();
  // Floating windows: the user minimised or restored the window (after the
  // system's own handling).
  std::function<void()> onCollapse;
  std::function<void()> onExpand;

  // Applies script steps now (press, check, snapshot); false when a step
  // names no control of this window. Used by the scripted answers and tests.
  bool applySteps(const std::string& steps);

  // Every shown floating window takes its scripted lines (called by pump).
  static void pumpScripts();
  static void closeAll();

 private:
  friend struct ControlMaker;
  class Window;
  void answerFromScript();
  // A list step (select, double); false when it is not one or fails.
  bool applyListStep(const Step& step, bool* handled);
  Control* add(Control::Kind kind, RectTLBR r, CtlId id, QWidget* w);

  Kind kind_;
  Window* window_ = nullptr;
  std::string title_;
  std::string scriptText_;
  std::string answerText_;
  int dismissResult_ = -1;
  int fontPx_ = 0;
  bool running_ = false;
  bool shownOnce_ = false;
  std::vector<std::unique_ptr<Control>> controls_;
};

// The system's standard note alert: message, informative text, one "OK";
// plain text. Script key: the message. Returns false when it could not be
// shown.
bool noteAlert(const std::string& message, const std::string& explanation);

}  // namespace ui
