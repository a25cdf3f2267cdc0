#include "arsiv/month_pack.h"

#include <zip.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>

#include "archive/export.h"
#include "archive/record.h"
#include "arsiv/background_job.h"
#include "arsiv/invoice_view.h"
#include "arsiv/pdf_export.h"
#include "base/sha256.h"
#include "invoice/render_apart.h"

namespace arsiv {

QString PackFileName(const std::string& number) {
  QString name;
  for (const char c : number)
    name += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? QChar(c) : QChar('_');
  if (name.isEmpty()) return "fatura";
  if (name.size() <= kPackNameLength) return name;
  // Long names (a document's key is its ETTN, which a sender may write at any length) are cut, and
  // told apart by a piece of the whole name's hash.
  return name.left(kPackNameLength - 17) + "-" +
         QString::fromStdString(base::Sha256Hex(number).substr(0, 16));
}

namespace {

QString CsvField(const QString& field) {
  QString text = QString::fromStdString(archive::WithoutFormula(field.toStdString()));
  if (!text.contains(QRegularExpression("[\",\r\n]"))) return text;
  QString quoted = text;
  quoted.replace("\"", "\"\"");
  return "\"" + quoted + "\"";
}

}  // namespace

struct MonthPack::Rendered {
  QByteArray html;
  bool ownRefused = false;
  QString error;
};

struct MonthPack::Page {
  std::size_t index = 0;
  QString name;
  Keep keep;
  Rendered rendered;
};

namespace {

using Rendered = MonthPack::Rendered;

// The page the window prints: the invoice's own, or the program's where its own is refused; made by
// the lane's helper, or by a helper of its own when the lane keeps none.
Rendered Render(invoice::RenderServer* server, const std::string& helper, const std::string& document,
                const std::atomic<bool>& cancel) {
  Rendered r;
  auto render = [&](invoice::StylesheetChoice choice) {
    return server ? server->Render(document, choice, &cancel)
                  : invoice::RenderApart(helper, document, choice, &cancel);
  };
  try {
    auto page = render(invoice::StylesheetChoice::Own);
    if (page && !page->problem.empty()) {
      r.ownRefused = true;
      page = render(invoice::StylesheetChoice::Default);
    }
    if (!page) throw std::runtime_error("the page was not made");
    r.html = QByteArray::fromStdString(page->html);
  } catch (const std::exception& e) {
    r.error = QString::fromUtf8(e.what());
  }
  return r;
}

}  // namespace

struct MonthPack::State {
  State(PageProfile& profile, std::string location, archive::Query query, QString output)
      : profile(profile), location(std::move(location)), query(std::move(query)), output(std::move(output)) {}

  PageProfile& profile;
  std::string location;
  archive::Query query;
  QString output;
  std::unique_ptr<archive::Store> store;  // the GUI thread's, then the closing job's alone
  std::vector<archive::Row> rows;
  std::unique_ptr<QTemporaryDir> parts;
  // A lane makes a page on its job while the GUI thread prints the one it made before.
  struct Lane {
    PdfPrinter* printer = nullptr;
    BackgroundJob* renderer = nullptr;
    std::unique_ptr<invoice::RenderServer> server;  // its job's alone; none: a helper for every page
    std::optional<Page> ready;                      // made, waiting for the printer
    bool rendering = false, printing = false;
  };
  std::vector<Lane> lanes;
  BackgroundJob* closing = nullptr;  // the list, the manifest and the ZIP, once every page is in
  // The first row no lane has taken yet.
  std::size_t next = 0;
  // done counts finished invoices for Progress; busy counts rows taken but not yet printed, and
  // Close waits for it to reach zero.
  int done = 0, busy = 0;
  bool cancelled = false, finished = false;
  struct Entry {
    QString file;
    qint64 size = 0;
    QString sha256;
    QString number, uuid, signature, page;
  };
  std::map<std::size_t, std::vector<Entry>> entries;  // by row, so the manifest is in the list's order
  // File names already given out, without folder or extension.
  std::set<QString> names;
  QStringList ownRefused;
};

MonthPack::MonthPack(PageProfile& profile, std::string location, archive::Query query, QString output,
                     QObject* parent)
    : QObject(parent),
      state_(std::make_unique<State>(profile, std::move(location), std::move(query), std::move(output))) {}

MonthPack::~MonthPack() {
  // The jobs use the state: they stop and go before it.
  for (State::Lane& lane : state_->lanes) delete lane.renderer;
  delete state_->closing;
}

void MonthPack::Start() {
  State& s = *state_;
  try {
    s.store = archive::OpenStore(s.location, archive::Access::ReadOnly);
    const auto keys = s.store->SearchKeys(s.query);
    for (std::size_t at = 0; at < keys.size(); at += 1000) {
      const std::vector<std::int64_t> page(
          keys.begin() + static_cast<std::ptrdiff_t>(at),
          keys.begin() + static_cast<std::ptrdiff_t>(std::min(at + 1000, keys.size())));
      for (archive::Row& r : s.store->RowsOf(page, false)) s.rows.push_back(std::move(r));
    }
  } catch (const std::exception& e) {
    return Done(QString::fromUtf8(e.what()));
  }
  const QFileInfo target(s.output);
  s.parts =
      std::make_unique<QTemporaryDir>(target.absoluteDir().filePath("." + target.fileName() + ".XXXXXX"));
  if (!s.parts->isValid() || !QDir(s.parts->path()).mkpath("xml") || !QDir(s.parts->path()).mkpath("pdf"))
    return Done(tr("%1 klasörüne yazılamıyor").arg(QDir::toNativeSeparators(target.absolutePath())));
  emit Progress(0, static_cast<int>(s.rows.size()));
  if (s.rows.empty()) return Close();
  // A page printing and the next one being made, a few at a time.
  // FATURA_PACK_LANES sets their number, for measuring.
  const int lanes = qEnvironmentVariableIsSet("FATURA_PACK_LANES")
                        ? std::clamp(qEnvironmentVariableIntValue("FATURA_PACK_LANES"), 1, 16)
                        : std::clamp(QThread::idealThreadCount(), 2, 4);
  // A helper kept per lane, page after page; FATURA_PACK_RENDERER=apart starts one for every page
  // instead, as the window does for one page (for measuring the two).
  const bool served = qEnvironmentVariable("FATURA_PACK_RENDERER") != "apart";
  s.lanes.resize(static_cast<std::size_t>(lanes));
  for (State::Lane& lane : s.lanes) {
    lane.printer = new PdfPrinter(s.profile, this);
    lane.renderer = new BackgroundJob(this);
    if (served) lane.server = std::make_unique<invoice::RenderServer>(invoice::RenderHelper());
  }
  for (int lane = 0; lane < lanes; ++lane) Next(lane);
}

void MonthPack::Cancel() {
  if (state_->finished) return;
  state_->cancelled = true;
  // The closing job writes into the parts' folder: it is asked to stop, and says so when it has.
  if (state_->closing) return state_->closing->Cancel();
  Done(tr("Paket durduruldu"));
}

void MonthPack::Next(int lane) {
  State& s = *state_;
  if (s.finished) return;
  State::Lane& l = s.lanes[static_cast<std::size_t>(lane)];
  if (!l.printing && l.ready) {
    Page page = std::move(*l.ready);
    l.ready.reset();
    Print(lane, page);
  }
  if (s.next >= s.rows.size()) {
    if (s.busy == 0) Close();
    return;
  }
  if (l.rendering || l.ready) return;
  const std::size_t index = s.next++;
  const archive::Row& row = s.rows[index];
  ++s.busy;
  std::string document;
  try {
    auto bytes = s.store->Document(row.account, row.number);
    if (!bytes) throw std::runtime_error("not in the archive");
    document = std::move(*bytes);
  } catch (const std::exception& e) {
    return Done(QString::fromStdString(row.number) + ": " + QString::fromUtf8(e.what()));
  }
  // Named by the number printed on it, as the table shows it (the service's own where it has none).
  const std::string& printedNumber = row.invoiceId.empty() ? row.number : row.invoiceId;
  QString name = PackFileName(printedNumber);
  for (int n = 2; s.names.count(name); ++n) name = PackFileName(printedNumber) + "-" + QString::number(n);
  s.names.insert(name);
  Keep keep = [&s, index, &row](const QString& file, const QByteArray& bytes, const QString& page) {
    QFile out(QDir(s.parts->path()).filePath(file));
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) return false;
    s.entries[index].push_back(
        {file, bytes.size(),
         QString::fromStdString(base::Sha256Hex(std::string_view(bytes.data(), bytes.size()))),
         QString::fromStdString(row.invoiceId.empty() ? row.number : row.invoiceId),
         QString::fromStdString(row.uuid), QString::fromUtf8(invoice::InTurkish(row.signature)), page});
    return true;
  };
  if (!keep("xml/" + name + ".xml", QByteArray::fromStdString(document), {}))
    return Done(tr("%1 yazılamadı").arg("xml/" + name + ".xml"));
  l.rendering = true;
  l.renderer->Start(
      [this, lane, index, name, keep, server = l.server.get(), helper = invoice::RenderHelper(), document](
          const std::atomic<bool>& cancel, const BackgroundJob::Progress&) -> std::function<void()> {
        Page page{index, name, keep, Render(server, helper, document, cancel)};
        return [this, lane, page = std::move(page)]() mutable {
          State& s = *state_;
          State::Lane& l = s.lanes[static_cast<std::size_t>(lane)];
          l.rendering = false;
          if (s.finished) return;
          l.ready = std::move(page);
          Next(lane);
        };
      });
}

void MonthPack::Print(int lane, const Page& made) {
  State& s = *state_;
  const archive::Row& row = s.rows[made.index];
  const Rendered& page = made.rendered;
  if (!page.error.isEmpty()) return Done(QString::fromStdString(row.number) + ": " + page.error);
  if (page.ownRefused) s.ownRefused << QString::fromStdString(row.number);
  const std::string printed = row.invoiceId.empty() ? row.number : row.invoiceId;
  State::Lane& l = s.lanes[static_cast<std::size_t>(lane)];
  l.printing = true;
  l.printer->Print(
      page.html, printed,
      [this, lane, name = made.name, keep = made.keep, own = !page.ownRefused,
       number = row.number](const QByteArray& pdf) {
        State& s = *state_;
        s.lanes[static_cast<std::size_t>(lane)].printing = false;
        if (s.finished) return;
        if (pdf.isEmpty()) return Done(QString::fromStdString(number) + ": " + tr("PDF yapılamadı"));
        if (!keep("pdf/" + name + ".pdf", pdf, own ? tr("kendi görünümü") : tr("programın görünümü")))
          return Done(tr("%1 yazılamadı").arg("pdf/" + name + ".pdf"));
        --s.busy;
        emit Progress(++s.done, static_cast<int>(s.rows.size()));
        Next(lane);
      });
}

// Everything the pack holds is written: the list (liste.xlsx), the manifest and the ZIP, beside the
// target and renamed over it when complete. Done on a job of its own: a month's list and ZIP take
// seconds, and the window goes on meanwhile.
void MonthPack::Close() {
  State& s = *state_;
  s.closing = new BackgroundJob(this);
  s.closing->Start(
      [this](const std::atomic<bool>& cancel, const BackgroundJob::Progress&) -> std::function<void()> {
        State& s = *state_;
        QString failure;
        QByteArray manifestBytes;
        auto fail = [&](const QString& why) { failure = why; };
        WriteParts(s, cancel, fail, manifestBytes);
        if (cancel) failure = tr("Paket durduruldu");
        return [this, failure, manifestBytes] { Closed(failure, manifestBytes); };
      });
}

void MonthPack::WriteParts(State& s, const std::atomic<bool>& cancel,
                           const std::function<void(const QString&)>& fail, QByteArray& manifestBytesOut) {
  const QDir parts(s.parts->path());
  try {
    archive::Export(*s.store, s.query, parts.filePath("liste.xlsx").toStdString(),
                    {archive::ExportFormat::Xlsx}, [&](std::size_t) { return !cancel.load(); });
  } catch (const std::exception& e) {
    return fail(tr("liste.xlsx yapılamadı: %1").arg(QString::fromUtf8(e.what())));
  }
  QFile list(parts.filePath("liste.xlsx"));
  if (!list.open(QIODevice::ReadOnly)) return fail(tr("liste.xlsx okunamadı"));
  const QByteArray listBytes = list.readAll();
  QString manifest = "dosya,boyut,sha256,fatura_no,ettn,imza,gorunum\r\n";
  auto line = [&](const State::Entry& e) {
    manifest += CsvField(e.file) + "," + QString::number(e.size) + "," + e.sha256 + "," + CsvField(e.number) +
                "," + CsvField(e.uuid) + "," + CsvField(e.signature) + "," + CsvField(e.page) + "\r\n";
  };
  for (const auto& [index, files] : s.entries)
    for (const State::Entry& e : files) line(e);
  line({"liste.xlsx",
        listBytes.size(),
        QString::fromStdString(base::Sha256Hex(std::string_view(listBytes.data(), listBytes.size()))),
        {},
        {},
        {},
        {}});
  if (cancel) return;
  const QByteArray manifestBytes = manifest.toUtf8();
  manifestBytesOut = manifestBytes;
  {
    QFile out(parts.filePath("manifest.csv"));
    if (!out.open(QIODevice::WriteOnly) || out.write(manifestBytes) != manifestBytes.size())
      return fail(tr("manifest.csv yazılamadı"));
  }
  // The ZIP beside the target, renamed over it when complete.
  const QFileInfo target(s.output);
  const QString partial = parts.filePath("paket.zip");
  int error = 0;
  zip_t* zip = zip_open(partial.toUtf8().constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!zip) return fail(tr("ZIP açılamadı"));
  auto add = [&](const QString& file) {
    zip_source_t* source = zip_source_file(zip, parts.filePath(file).toUtf8().constData(), 0, -1);
    if (!source) return false;
    const zip_int64_t at = zip_file_add(zip, file.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
    if (at < 0) {
      zip_source_free(source);
      return false;
    }
    // PDFs and the workbook are compressed already.
    if (file.endsWith(".pdf") || file.endsWith(".xlsx"))
      zip_set_file_compression(zip, static_cast<zip_uint64_t>(at), ZIP_CM_STORE, 0);
    return true;
  };
  bool added = true;
  for (const auto& [index, files] : s.entries)
    for (const State::Entry& e : files) added = added && add(e.file);
  added = added && add("liste.xlsx") && add("manifest.csv");
  if (!added || zip_close(zip) != 0) {
    const QString why = QString::fromUtf8(zip_strerror(zip));
    zip_discard(zip);
    return fail(tr("ZIP yazılamadı: %1").arg(why));
  }
}

void MonthPack::Closed(const QString& failure, const QByteArray& manifestBytes) {
  State& s = *state_;
  s.closing->deleteLater();
  s.closing = nullptr;
  if (!failure.isEmpty()) return Done(failure);
  QFile::remove(s.output);
  if (!QFile::rename(QDir(s.parts->path()).filePath("paket.zip"), s.output))
    return Done(tr("%1 yazılamadı").arg(QDir::toNativeSeparators(s.output)));
  s.finished = true;
  PackResult result;
  result.invoices = static_cast<int>(s.rows.size());
  result.manifestSha256 =
      QString::fromStdString(base::Sha256Hex(std::string_view(manifestBytes.data(), manifestBytes.size())));
  result.ownPageRefused = s.ownRefused;
  s.parts.reset();
  emit Finished(result);
}

// Ends the run without a ZIP, for errors and for Cancel alike; the first call wins and later ones
// are ignored. Work still on the pool is not interrupted: its result is dropped when it arrives.
void MonthPack::Done(const QString& error) {
  State& s = *state_;
  if (s.finished) return;
  s.finished = true;
  s.parts.reset();  // the parts go; no ZIP was renamed into place
  PackResult result;
  result.error = error;
  result.cancelled = s.cancelled;
  emit Finished(result);
}

}  // namespace arsiv
