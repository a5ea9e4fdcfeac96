// What the plug-in's settings dialogs share: the window with its content
// size, title and modal loop; the user pane that holds a dialog's panel
// (the content less 20 pixels left and right, 30 at the top and 50 at the
// bottom); the accepting and Cancel buttons (68 x 20, control numbers and
// commands 1 and 2, Return and Escape); the result (2 cancelled until the
// user accepts); and the host questions the dialogs ask, behind an
// interface that tests replace.
//
// Main thread only. Each dialog class is a singleton that its callers
// delete after each use.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include "ui/IdDialog.h"

// The host answers the dialogs need; the plug-in's implementation asks the
// host through TarkuAEGPUtilities.
class TarkuSettingsDialogHost {
 public:
  virtual ~TarkuSettingsDialogHost() {}
  // The open project's file name; false when it cannot be read.
  virtual bool getCurrentProjectName(std::string* name) = 0;
  virtual bool isOMTemplateSequenceOutput(int omIndex) = 0;
  // The index of an output-module template in the host's list; -1 if none.
  virtual int getIndexOfOMTemplate(const std::string& name) = 0;
  // The template text of an output-name preset; false when there is none.
  virtual bool getOutputNameTemplate(const std::string& preset, std::string* templ) = 0;
  // The template with its variables replaced for the output module.
  virtual bool convertOutputNameTemplateVarsToValues(const std::string& templ, int omIndex, std::string* out) = 0;
  // The template with ".[fileExtension]" added where it lacks the module's.
  virtual bool appendExtensionToOutputNameTemplate(const std::string& templ, int omIndex, std::string* out) = 0;

  // The open project's host path (empty when never saved) and name within
  // the given bounds; false when they cannot be read or do not fit.
  virtual bool getCurrentProjectPath(std::string* path, unsigned maxlen) = 0;
  virtual bool getCurrentProjectNameBounded(std::string* name, unsigned maxlen) = 0;
  // The first and last frame of the composition with that item id.
  virtual bool getCompStartAndEndFrameByID(int id, int* start, int* end) = 0;

  // The services in use: the plug-in's unless a test installed others.
  static TarkuSettingsDialogHost* get();
  static void set(TarkuSettingsDialogHost* host);
};

// The control signature of the dialogs' controls.
const uint32_t kTarkuDialogSignature = 0x41505357;  // 'APSW'

class TarkuCarbonDialogFrame {
 public:
  virtual ~TarkuCarbonDialogFrame();
  TarkuCarbonDialogFrame(const TarkuCarbonDialogFrame&) = delete;
  TarkuCarbonDialogFrame& operator=(const TarkuCarbonDialogFrame&) = delete;

  // The window while displayWindow runs, else null.
  ui::IdDialog* getHandle() const { return m_window.get(); }
  int getResult() const { return m_result; }

  // The text helpers of the dialogs.
  static void setEditText(ui::Control* control, const char* text);
  static void getEditText(ui::Control* control, char* buffer, int size);

 protected:
  TarkuCarbonDialogFrame() = default;

  // Makes the window of the given content size and title at (100, 100);
  // false when no window can be made.
  bool createWindow(int width, int height, const char* title);
  // The user pane over the content less 20/30/20/50.
  ui::Control* makeUserPane();
  // The accepting button (right edge rightMargin from the content's right,
  // bottom 15 above its bottom) and, when cancel is set, the Cancel button
  // 12 pixels left of it; Return presses the first, Escape cancels.
  void setupActionButtons(const char* acceptTitle, int rightMargin, bool cancel);
  ui::CtlId id(int number) const { return ui::CtlId{kTarkuDialogSignature, number}; }
  // Centres the window on the main screen, runs the modal loop, then
  // disposes of the window.
  void runWindow();

  // The window event handler's commands: 1 accepts, 2 cancels.
  void windowCommand(int command);
  virtual void onOk();
  virtual void onCancel();
  // Ends the modal loop with the result.
  void quit(int result);

  std::unique_ptr<ui::IdDialog> m_window;
  ui::RectTLBR m_bounds;
  int m_result = 2;
  ui::Control* m_userPane = nullptr;
  int m_width = 0;
  int m_height = 0;
};
