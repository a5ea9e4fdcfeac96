/*
 * Builds and runs small modal alert windows and loads the background picture they share with the
 * render progress window. The show functions go through buildWindow(), which places and paints the
 * frame, then add buttons and the message and run the modal loop. A button's action leaves its
 * number in process-wide variables, which the show function reads once the loop has ended, so two
 * alerts must not overlap. vexoAttachUI() has to run first: it stores the path from which the
 * picture's folder is derived.
 */
#include "VexoModalAlerts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <atomic>
#include <cerrno>
#include <memory>
#include <string>

#include "PlatformUtilities.h"
#include "Vexo_Logging.h"
#include "ui/IdDialog.h"
#include "ui/Kit.h"
#include "ui/Log.h"

namespace {

const int kWidth = 331;
const int kHeight = 228;
const int kFontSize = 12;
const char* const kPictureName = "ap2_background.pct";
// A picture file starts with a 512-byte header that is skipped.
const long kPictureHeader = 512;

std::string g_pluginPath;

// Process-wide state of the alerts (one at a time).
std::atomic<bool> g_stop{false};
std::atomic<bool> g_cancel{false};
std::atomic<int> g_button{3};

// Converts the stored path to POSIX form and cuts it at the last slash: "/a/b/plug" gives "/a/b".
// The result is empty when no path is stored, the conversion fails or there is no slash.
std::string posixFolderOfPlugin() {
  if (g_pluginPath.empty()) return "";
  char posix[2048];
  if (PlatformUtilities::CFMToPosix(g_pluginPath.c_str(), posix, sizeof posix) != 0) return "";
  std::string p = posix;
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

// The window's top-left corner: its centre at the centre of the main
// screen's available area, each coordinate at least 300.
ui::Point alertTopLeft() {
  ui::Rect area;
  if (!ui::mainScreenAvailable(&area)) {
    vexo_logError("Could not determine the screen center: %u", 0u);
    area = ui::Rect();
  }
  long cx = static_cast<long>((area.x + area.width) / 2);
  long cy = static_cast<long>((area.y + area.height) / 2);
  // The floor matters when the area is small or unknown. An empty area gives 0 for both centres,
  // raised to 300, so the corner is 300 - 165 = 135 across and 300 - 114 = 186 down.
  if (cx < 300) cx = 300;
  if (cy < 300) cy = 300;
  return ui::Point{double(cx - kWidth / 2), double(cy - kHeight / 2)};
}

// The common frame; nullptr (logged) when it cannot be made.
std::unique_ptr<ui::IdDialog> buildWindow(const char* title, const char* createFailure, int failureValue) {
  auto dlg = std::make_unique<ui::IdDialog>(kWidth, kHeight, ui::IdDialog::Kind::AppModal);
  if (!dlg->valid()) {
    vexo_logError(createFailure, -1);
    return nullptr;
  }
  dlg->setDismissResult(failureValue);
  dlg->moveContentTo(alertTopLeft());
  dlg->setBackground(ui::Rgba::fromRgb16(0x6363, 0x6464, 0x6666));
  dlg->setTitle(title ? title : "");
  QImage picture;
  switch (vexoLoadBackgroundPicture(&picture)) {
    case VexoPictureResult::Failed:
      // A picture that exists but cannot be read cancels the whole alert; a missing or undecodable
      // one only leaves the background plain.
      return nullptr;
    case VexoPictureResult::Loaded:
      dlg->picture(ui::RectTLBR{0, 0, kHeight, kWidth}, picture);
      break;
    case VexoPictureResult::Plain:
      break;
  }
  dlg->setControlFontSize(kFontSize);
  return dlg;
}

// A button that records its number, stops the wait and ends the loop.
ui::Control* addButton(ui::IdDialog& dlg, ui::RectTLBR r, const char* text, int number, bool cancel) {
  ui::Control* b = dlg.pushButton(r, text ? text : "");
  if (!b) return nullptr;
  ui::IdDialog* d = &dlg;
  // A copy, because the action runs later, inside the modal loop, and must not depend on the
  // caller's text. The raw dialog pointer holds since the show functions keep the dialog until
  // that loop has returned.
  std::string answer = text ? text : "";
  b->onAction = [d, number, cancel, answer](ui::Control*) {
    // The number is stored before g_stop, which marks it as valid; quitAppModal() then lets the
    // show function go on and read both.
    g_button = number;
    if (cancel) g_cancel = true;
    g_stop = true;
    d->setAnswerText(answer);
    d->quitAppModal(number);
  };
  return b;
}

void addMessage(ui::IdDialog& dlg, const char* message) {
  dlg.staticText(ui::RectTLBR{95, 20, 188, 311}, message ? message : "", true);
  dlg.setScriptText(message ? message : "");
}

// Counts bytes, not characters, and takes null as empty text: 300 bytes come back as the first
// 255.
std::string cut255(const char* text) {
  std::string s = text ? text : "";
  return s.size() > 255 ? s.substr(0, 255) : s;
}

}  // namespace

void vexoAttachUI(const char* pluginPath) {
  g_pluginPath = pluginPath ? pluginPath : "";
  ui::setLogSink([](const std::string& line) { vexo_log("%s", line.c_str()); });
  ui::plugin::attach();
}

void vexoDetachUI() { ui::plugin::detach(); }

VexoPictureResult vexoLoadBackgroundPicture(QImage* out) {
  std::string folder = posixFolderOfPlugin();
  std::string path = folder + "/" + kPictureName;
  struct stat st;
  // An empty folder is tested first; otherwise the path would be "/ap2_background.pct", in the
  // root of the disk.
  if (folder.empty() || stat(path.c_str(), &st) != 0) {
    vexo_logError("getFSRefFromCFMString failed (%s): Using a plain background", path.c_str());
    return VexoPictureResult::Plain;
  }
  // Only a regular file is a picture: anything else (a FIFO above all,
  // whose open would wait for a writer) is refused before it is opened,
  // and the open itself never waits, in case the name is swapped between
  // the look and the open.
  if (!S_ISREG(st.st_mode)) {
    vexo_logError("FSGetCatalogInfo failed");
    return VexoPictureResult::Failed;
  }
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat opened;
  if (fd < 0 || fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    if (fd >= 0) close(fd);
    vexo_logError("FSGetCatalogInfo failed");
    return VexoPictureResult::Failed;
  }
  // Back to blocking reads for the regular file.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::string data;
  // Seeking past the end is no error: a file shorter than 512 bytes yields no data, fails to
  // decode below and ends as Plain, not Failed.
  if (lseek(fd, kPictureHeader, SEEK_SET) < 0) {
    close(fd);
    vexo_logError("Could not read file: %u", static_cast<unsigned>(errno));
    return VexoPictureResult::Failed;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, because close() may set errno itself.
      unsigned err = static_cast<unsigned>(errno);
      close(fd);
      vexo_logError("Could not read file: %u", err);
      return VexoPictureResult::Failed;
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  if (!out->loadFromData(reinterpret_cast<const uchar*>(data.data()), static_cast<int>(data.size()))) {
    vexo_logError("%s holds no picture: Using a plain background", path.c_str());
    return VexoPictureResult::Plain;
  }
  return VexoPictureResult::Loaded;
}

// Buttons are numbered 0, 1, 2 from left to right. A null button3 selects the two-button layout,
// and a null button2 as well the single one, placed where the middle of three would be. With
// button3 given and button2 null, the middle place stays empty and the answer can only be 0, 2 or
// 3.
int showModalDialogWith3Buttons(const char* title, const char* message, const char* button1, const char* button2,
                                const char* button3) {
  // The state outlives each alert, so an old answer has to be cleared before the new window
  // exists.
  g_stop = false;
  g_button = 3;
  std::unique_ptr<ui::IdDialog> dlg =
      buildWindow(title, "showModalDialogWith3Buttons() Could not create the window: %d", 3);
  if (!dlg) return 3;
  const int top = 198, bottom = 218;
  bool ok = true;
  if (button3) {
    ok = addButton(*dlg, {top, 81, bottom, 141}, button1, 0, false) != nullptr;
    if (ok && button2) ok = addButton(*dlg, {top, 151, bottom, 211}, button2, 1, false) != nullptr;
    if (ok) ok = addButton(*dlg, {top, 221, bottom, 281}, button3, 2, false) != nullptr;
  } else if (button2) {
    ok = addButton(*dlg, {top, 159, bottom, 229}, button1, 0, false) != nullptr;
    if (ok) ok = addButton(*dlg, {top, 241, bottom, 311}, button2, 1, false) != nullptr;
  } else {
    ok = addButton(*dlg, {top, 151, bottom, 211}, button1, 0, false) != nullptr;
  }
  if (!ok) {
    vexo_logError("showModalDialogWith3Buttons() Could not create the #1 button: %d", -1);
    return 3;
  }
  addMessage(*dlg, message);
  int result = dlg->runAppModal();
  // Only a button ends the wait: anything else is the failure value.
  (void)result;
  return g_stop ? g_button.load() : 3;
}

int showModalDialogWith2Buttons(const char* title, const char* message, const char* button1, const char* button2) {
  return showModalDialogWith3Buttons(title, message, button1, button2, nullptr);
}

int showModalDialogWith1Button(const char* title, const char* message, const char* button1) {
  return showModalDialogWith3Buttons(title, message, button1, nullptr, nullptr);
}

namespace {

// Both check-box dialogs; cancelled null: no Cancel button.
int checkboxDialog(const char* title, const char* message, const char* label, bool* cancelled) {
  g_stop = false;
  g_cancel = false;
  std::unique_ptr<ui::IdDialog> dlg = buildWindow(title, "showModalDialogWithCheckbox() Could not create the window: %d", 2);
  if (!dlg) return 2;
  const int top = 198, bottom = 218;
  ui::RectTLBR okRect = cancelled ? ui::RectTLBR{top, 181, bottom, 241} : ui::RectTLBR{top, 236, bottom, 296};
  if (!addButton(*dlg, okRect, "OK", 0, false)) {
    vexo_logError("showModalDialogWithCheckbox() Could not create the button: %d", -1);
    return 2;
  }
  if (cancelled && !addButton(*dlg, {top, 251, bottom, 311}, "Cancel", 1, true)) {
    vexo_logError("showModalDialogWithCheckboxAndCancel() could not create the cancel button: %d", -1);
    return 2;
  }
  addMessage(*dlg, message);
  ui::RectTLBR boxRect = cancelled ? ui::RectTLBR{top, 21, bottom, 171} : ui::RectTLBR{top, 36, bottom, 226};
  ui::Control* box = dlg->checkBox(boxRect, label ? label : "");
  if (!box) return 2;
  box->setValue(0);
  dlg->runAppModal();
  if (!g_stop) return 2;
  // The box can still be read here because dlg lives until this function returns. Cancel returns
  // the tick state as well, so a caller has to look at the flag before using the result.
  if (cancelled) *cancelled = g_cancel.load();
  return box->value() ? 1 : 0;
}

}  // namespace

int showModalDialogWithCheckbox(char* title, char* message, char* checkBoxLabel, bool) {
  return checkboxDialog(title, message, checkBoxLabel, nullptr);
}

int showModalDialogWithCheckboxAndCancel(char* title, char* message, char* checkBoxLabel, bool, bool* cancelled) {
  bool local = false;
  // A null pointer means "no Cancel button" to checkboxDialog(), so a caller that does not want
  // the flag is given a local one and the button stays.
  return checkboxDialog(title, message, checkBoxLabel, cancelled ? cancelled : &local);
}

void AlertBox(const char* text, const char* explanation) { ui::noteAlert(cut255(text), cut255(explanation)); }

void zAlertBox(const char* text, const char* explanation) { AlertBox(text, explanation); }
