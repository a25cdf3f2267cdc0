// The count and totals under the table: counted and summed by the engine on a thread and a
// read-only connection of their own (opened once and kept), so that over a large archive the list is
// shown and typed on meanwhile. Only the latest count asked for is delivered.
#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "archive/store.h"
#include "arsiv/background_job.h"

namespace arsiv {

class TotalsCounter : public QObject {
  Q_OBJECT

 public:
  TotalsCounter(std::string location, QObject* parent = nullptr);
  ~TotalsCounter() override;

  // Counts what query lists, and, when that is nothing, what everything lists (does the archive hold
  // anything at all?).
  void Count(const archive::Query& query, const archive::Query& everything);

 signals:
  void Counted(const std::optional<archive::Summary>& summary, const std::optional<archive::Summary>& all,
               const QString& error);

 private:
  std::string location_;
  std::shared_ptr<archive::Store> store_;  // the counting thread's alone once opened
  BackgroundJob job_;
};

}  // namespace arsiv
