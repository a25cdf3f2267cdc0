// What the window benchmarks share: the time to a widget's next paint.
#pragma once

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <chrono>

namespace bench {

// Runs events until the widget has painted; the time from since to that paint, in ms.
class PaintWatch : public QObject {
 public:
  using Clock = std::chrono::steady_clock;
  explicit PaintWatch(QWidget* w) : widget_(w) { w->installEventFilter(this); }
  double WaitMs(Clock::time_point since) {
    return WaitMs(since, [] { return true; });
  }
  // The same once done() holds: a keystroke's search runs from a timer, so the paint that shows its
  // rows comes after the list has been read, not with the first repaint of the field.
  template <typename Done>
  double WaitMs(Clock::time_point since, Done done) {
    while (!done()) QApplication::processEvents(QEventLoop::AllEvents, 5);
    painted_ = false;
    widget_->update();
    while (!painted_) QApplication::processEvents(QEventLoop::AllEvents, 5);
    return std::chrono::duration<double, std::milli>(paintedAt_ - since).count();
  }
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint && !painted_) {
      painted_ = true;
      paintedAt_ = Clock::now();
    }
    return false;
  }

 private:
  QWidget* widget_;
  bool painted_ = false;
  Clock::time_point paintedAt_;
};

}  // namespace bench
