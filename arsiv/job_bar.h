// The window's long jobs (sync, export, pack, opening and adding files) in the status bar: what the
// newest one does, its progress, and İptal (Esc) that stops it. Several may run at once; when the
// newest ends the bar shows the one before it.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <vector>

class QAction;
class QLabel;
class QProgressBar;

namespace arsiv {

class JobBar : public QObject {
  Q_OBJECT

 public:
  JobBar(QLabel* text, QProgressBar* bar, QAction* cancel, QObject* parent);

  // A job begins: doing says what it does ("Dosyalar okunuyor"), cancel is what İptal asks of it
  // (it ends later, with End). Returns the job's number.
  int Begin(const QString& doing, std::function<void()> cancel);
  // How far it is: done of total; a total of 0 when how many is not known yet.
  void Show(int job, long long done, long long total);
  void End(int job);
  // İptal: the newest job still running is asked to stop.
  void CancelNewest();

 private:
  struct Job {
    int id = 0;
    QString doing;
    std::function<void()> cancel;
    long long done = 0, total = 0;
    bool stopping = false;
  };
  void Refresh();

  QLabel* text_;
  QProgressBar* bar_;
  QAction* cancel_;
  std::vector<Job> jobs_;  // oldest first
  int last_ = 0;
};

}  // namespace arsiv
