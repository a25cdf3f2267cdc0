// The month's pack for the accountant or the tax office: one ZIP with each document exactly as
// received (xml/), each printed as the window prints it (pdf/: its own stylesheet and karekod, the
// program's page where its own is refused), the export (liste.xlsx) and manifest.csv (file, size,
// SHA-256, number, ETTN, signature state, which page). Pages are made and printed several lanes at a
// time, each lane keeping one helper that makes its next page while the last one prints; the ZIP is written
// beside the target and renamed when complete, so a cancelled or failed pack leaves nothing.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "archive/store.h"

namespace arsiv {

// The name of a document's files in a pack: the service's number (or the document's key) with only
// letters, digits, '-' and '_' kept, at most kPackNameLength characters (a longer one cut, with a piece
// of its hash).
inline constexpr int kPackNameLength = 80;
QString PackFileName(const std::string& number);

class PageProfile;

struct PackResult {
  QString error;           // empty on success
  bool cancelled = false;  // then error says so too
  int invoices = 0;
  QString manifestSha256;      // of manifest.csv, as written into the ZIP
  QStringList ownPageRefused;  // the numbers printed with the program's page instead of their own
};

class MonthPack : public QObject {
  Q_OBJECT
 public:
  // Reads the archive at location (read-only, a connection of its own) for what query finds.
  MonthPack(PageProfile& profile, std::string location, archive::Query query, QString output,
            QObject* parent = nullptr);
  ~MonthPack() override;

  void Start();
  void Cancel();  // Finished follows, with nothing written

  struct Rendered;  // a page made, or why not
  struct Page;      // a page made for a row of the pack

 signals:
  void Progress(int done, int total);
  void Finished(const arsiv::PackResult& result);

 private:
  struct State;
  // Writes a file into the pack's parts and notes it for the manifest; false when it cannot.
  using Keep = std::function<bool(const QString& file, const QByteArray& bytes, const QString& page)>;
  void Next(int lane);
  void Print(int lane, const Page& made);
  void Done(const QString& error);
  void Close();
  static void WriteParts(State& s, const std::atomic<bool>& cancel,
                         const std::function<void(const QString&)>& fail, QByteArray& manifestBytes);
  void Closed(const QString& failure, const QByteArray& manifestBytes);
  std::unique_ptr<State> state_;
};

}  // namespace arsiv
