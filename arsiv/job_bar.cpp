/*
 * Keeps a list of running jobs, oldest first, and draws the last one into a label and progress bar
 * owned elsewhere. Begin, End and CancelNewest change the list and then redraw through Refresh. A
 * cancelled job stays listed until its owner calls End.
 */
#include "arsiv/job_bar.h"

#include <QAction>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <algorithm>

namespace arsiv {

JobBar::JobBar(QLabel* text, QProgressBar* bar, QAction* cancel, QObject* parent)
    : QObject(parent), text_(text), bar_(bar), cancel_(cancel) {
  connect(cancel_, &QAction::triggered, this, &JobBar::CancelNewest);
  // With no jobs yet, this hides the label and bar and disables the action.
  Refresh();
}

int JobBar::Begin(const QString& doing, std::function<void()> cancel) {
  jobs_.push_back({++last_, doing, std::move(cancel)});
  Refresh();
  return last_;
}

void JobBar::Show(int job, long long done, long long total) {
  for (Job& j : jobs_)
    if (j.id == job) {
      j.done = done;
      j.total = total;
    }
  // An older job's figures are only stored, and appear once it becomes the last in the list.
  if (!jobs_.empty() && jobs_.back().id == job) Refresh();
}

void JobBar::End(int job) {
  std::erase_if(jobs_, [job](const Job& j) { return j.id == job; });
  Refresh();
}

void JobBar::CancelNewest() {
  auto running = std::find_if(jobs_.rbegin(), jobs_.rend(), [](const Job& j) { return !j.stopping; });
  if (running == jobs_.rend()) return;
  // Set before the callback, so a repeated İptal skips this job and reaches the next older one.
  running->stopping = true;
  if (running->cancel) running->cancel();
  Refresh();
}

void JobBar::Refresh() {
  const bool any = !jobs_.empty();
  text_->setVisible(any);
  bar_->setVisible(any);
  cancel_->setEnabled(std::any_of(jobs_.begin(), jobs_.end(), [](const Job& j) { return !j.stopping; }));
  if (!any) return;
  const Job& j = jobs_.back();
  const QLocale turkish(QLocale::Turkish, QLocale::Turkey);
  if (j.stopping) {
    text_->setText(tr("%1: durduruluyor…").arg(j.doing));
  } else if (j.total > 0) {
    text_->setText(tr("%1: %2 / %3").arg(j.doing, turkish.toString(j.done), turkish.toString(j.total)));
  } else {
    text_->setText(j.done > 0 ? tr("%1: %2").arg(j.doing, turkish.toString(j.done)) : tr("%1…").arg(j.doing));
  }
  // Past the int range the bar counts in thousands; with no total it only shows that work goes on.
  const long long scale = j.total > 2'000'000'000 ? 1000 : 1;
  bar_->setRange(0, static_cast<int>(j.total / scale));
  // Capped at the total to stay in range: 1,500,000,000 of 3,000,000,000 becomes 1,500,000 of
  // 3,000,000.
  bar_->setValue(static_cast<int>(std::min(j.done, j.total) / scale));
}

}  // namespace arsiv
