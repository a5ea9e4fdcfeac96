// Told when the host is about to quit while work is going on.
#pragma once

class TarkuExitListener {
 public:
  virtual ~TarkuExitListener() {}
  virtual void TarkuExitListener_Stop() = 0;
};
