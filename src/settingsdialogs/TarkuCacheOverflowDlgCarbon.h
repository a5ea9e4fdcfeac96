// The dialog that asks what to do when the frame cache has reached its
// size limit: ignore the limit for this session of the host, stop checking
// it, or start Stowbay to clean up. It only reports the choice; only its
// "Select" button closes it (no key, no close box).
#pragma once

#include "TarkuDialogFrame.h"

enum AMBREL_CACHEOVERFLOW_OPTION {
  AMBREL_CACHEOVERFLOW_IGNORE_FOR_SESSION = 0,
  AMBREL_CACHEOVERFLOW_STOP_CHECKING = 1,
  AMBREL_CACHEOVERFLOW_LAUNCH_STOWBAY = 2,
};

class TarkuCacheOverflowDlgCarbon : public TarkuCarbonDialogFrame {
 public:
  static TarkuCacheOverflowDlgCarbon* instance();
  ~TarkuCacheOverflowDlgCarbon() override;

  // The identifier of the button that closed the window (1 for "Select"),
  // or 2 when no window could be shown. The parent is not used: the window
  // is centred on the main screen.
  int displayWindow(void* parent);
  AMBREL_CACHEOVERFLOW_OPTION getOption() const { return m_option; }
  void setOption(AMBREL_CACHEOVERFLOW_OPTION option);

 private:
  TarkuCacheOverflowDlgCarbon() = default;
  void setupPanel();
  void buttonHandler(ui::Control* control);
  void radioButtonHandler(ui::Control* control);

  static TarkuCacheOverflowDlgCarbon* s_instance;
  ui::Control* m_radio[3] = {nullptr, nullptr, nullptr};
  AMBREL_CACHEOVERFLOW_OPTION m_option = AMBREL_CACHEOVERFLOW_IGNORE_FOR_SESSION;
};
