// The notices on screen: a borderless translucent floating window per
// notice, drawn as a dark rounded panel with the notice picture, a title, a
// close button and the message with its link; the job-progress notice adds
// its bar. Main thread only.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "Toaster.h"
#include "ui/FloatingPanel.h"

// The bar of the job-progress notice: value, minimum and maximum.
class ProgressBarView : public QWidget {
 public:
  explicit ProgressBarView(QWidget* parent);
  void setProgressValue(double value);
  void setProgressRangeMin(double min, double max);
  double value() const { return m_value; }

 protected:
  void paintEvent(QPaintEvent*) override;
  double m_value = 0, m_min = 0, m_max = 1;
  double range() const { return m_max - m_min > 0 ? m_max - m_min : 1; }
};

// The same values drawn flat, with the percentage beside the bar.
class FlatAmbrelProgressBar : public ProgressBarView {
 public:
  using ProgressBarView::ProgressBarView;

 protected:
  void paintEvent(QPaintEvent*) override;
};

// Where a notice's changes are reported (the record and snapshots of test
// runs): what happened and the notice's texts.
using ToastObserver = std::function<void(const std::string& event, ToastWindow* notice, QWidget* window)>;

// A notice window for the stack; progress adds the bar.
std::unique_ptr<ToastWindowView> makeToastView(bool progress, ToastObserver observer);
// The notice's window (tests and snapshots).
QWidget* toastWidget(ToastWindowView* view);
