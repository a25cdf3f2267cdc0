// fatura-arsiv: the invoice archive's desktop window, and invoices to PDF for scripts.
//
//   fatura-arsiv [--archive PATH|URL]
//   fatura-arsiv --pdf FILE.xml -o OUT.pdf        no window: the invoice printed to an A4 PDF
//   fatura-arsiv --pack -o FILE.zip [--from D] [--to D] [--month YYYY-MM] [--taxpayer VKN] [--direction
//   in|out]
//                                                 no window: the month's pack of originals and PDFs
#include <sys/prctl.h>
#include <QApplication>
#include <QCommandLineParser>
#include <QDate>
#include <QFile>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QTimer>
#include <QTranslator>

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <utility>

#include "archive/export.h"
#include "archive/store.h"
#include "arsiv/archive_window.h"
#include "arsiv/invoice_view.h"
#include "arsiv/month_pack.h"
#include "arsiv/password.h"
#include "arsiv/pdf_export.h"
#include "base/file.h"
#include "invoice/render_apart.h"
#include "invoice/ubl.h"
#include "service/settings.h"

namespace {

constexpr std::size_t kMaxInvoiceBytes = std::size_t{64} << 20;

int Fail(const QString& message) {
  std::fprintf(stderr, "fatura-arsiv: %s\n", message.toUtf8().constData());
  return 1;
}

int PrintPdf(const QString& input, const QString& output, invoice::StylesheetChoice choice) {
  // As fatura-cli reads a file: a regular file of bounded size, never a FIFO or a device.
  std::string bytes;
  try {
    bytes = base::file::ReadRegularFile(input.toStdString(), kMaxInvoiceBytes);
  } catch (const base::file::ReadError& e) {
    return Fail(input + ": " + QString::fromUtf8(e.what()));
  }
  std::string html, number;
  try {
    number = invoice::ReadInvoice(invoice::ParseInvoice(bytes)).number;
    const auto page = *invoice::RenderApart(invoice::RenderHelper(), bytes, choice);
    // As fatura-cli render: the invoice's own stylesheet failing is a failure, so that a script never
    // takes our page for the sender's; --stylesheet default asks for ours outright.
    if (!page.problem.empty())
      return Fail(input + ": " + QString::fromStdString(page.problem) +
                  " (--stylesheet default shows the invoice with the program's own)");
    html = page.html;
  } catch (const std::exception& e) {
    return Fail(input + ": " + QString::fromUtf8(e.what()));
  }
  arsiv::PageProfile profile;
  arsiv::PdfPrinter printer(profile);
  int status = 1;
  printer.Print(QByteArray::fromStdString(html), number, [&](const QByteArray& pdf) {
    QSaveFile out(output);
    if (pdf.isEmpty())
      Fail(input + ": the page could not be printed");
    else if (!out.open(QIODevice::WriteOnly) || out.write(pdf) != pdf.size() || !out.commit())
      Fail(output + ": " + out.errorString());
    else
      status = 0;
    QCoreApplication::exit(status);
  });
  QCoreApplication::exec();
  return status;
}

std::atomic<bool> stopRequested{false};

// The archive's invoices of the range (every taxpayer's, or the one named) into a ZIP: progress on a
// terminal, the manifest's SHA-256 at the end; Ctrl+C leaves nothing.
int Pack(const std::string& location, const QString& from, const QString& to, const QString& month,
         const QString& taxpayer, const QString& direction, const QString& output) {
  archive::Query query;
  for (const auto& [text, bound] : {std::pair(from, &query.fromDate), std::pair(to, &query.toDate)}) {
    if (text.isEmpty()) continue;
    if (!QDate::fromString(text, Qt::ISODate).isValid()) return Fail(text + ": not a date YYYY-MM-DD"), 2;
    *bound = text.toStdString();
  }
  // Whose and which month: a taxpayer's month is what an office packs.
  if (!month.isEmpty()) {
    const QDate first = QDate::fromString(month + "-01", Qt::ISODate);
    if (!first.isValid() || month.size() != 7) return Fail(month + ": not a month YYYY-MM"), 2;
    if (!from.isEmpty() || !to.isEmpty()) return Fail("--month and --from or --to exclude each other"), 2;
    query.fromDate = first.toString(Qt::ISODate).toStdString();
    query.toDate = first.addMonths(1).addDays(-1).toString(Qt::ISODate).toStdString();
  }
  if (!taxpayer.isEmpty()) {
    if ((taxpayer.size() != 10 && taxpayer.size() != 11) || !taxpayer.toULongLong())
      return Fail(taxpayer + ": not a VKN or TCKN"), 2;
    query.taxpayer = taxpayer.toStdString();
  }
  if (!direction.isEmpty()) {
    if (direction != "in" && direction != "out") return Fail(direction + ": neither in nor out"), 2;
    query.direction = direction.toStdString();
  }
  query.order = archive::Query::Order::IssueDate;
  query.descending = false;
  arsiv::PageProfile profile;
  arsiv::MonthPack pack(profile, location, query, output);
  const bool terminal = isatty(STDERR_FILENO);
  QObject::connect(&pack, &arsiv::MonthPack::Progress, [terminal](int done, int total) {
    if (terminal) std::fprintf(stderr, "\r%d / %d", done, total);
  });
  int status = 1;
  QObject::connect(&pack, &arsiv::MonthPack::Finished, [&](const arsiv::PackResult& r) {
    if (terminal) std::fputs("\n", stderr);
    if (!r.error.isEmpty()) {
      Fail(output + ": " + r.error);
      status = 1;
    } else {
      std::printf("%d invoices: %s\nmanifest.csv SHA-256: %s\n", r.invoices, output.toUtf8().constData(),
                  r.manifestSha256.toUtf8().constData());
      // Who packed what, in the audit trail.
      try {
        archive::AuditEntry e;
        e.action = "pack";
        e.taxpayer = query.taxpayer.value_or("");
        e.documents = r.invoices;
        e.sha256 = archive::Sha256OfFile(output.toStdString());
        e.detail = output.toStdString();
        archive::OpenStore(location)->Audit(e);
      } catch (const std::exception& error) {
        Fail(QString("The audit trail could not be written: ") + error.what());
      }
      if (!r.ownPageRefused.isEmpty())
        std::printf("printed with the program's page, their own refused: %s\n",
                    r.ownPageRefused.join(", ").toUtf8().constData());
      status = 0;
    }
    QCoreApplication::exit(status);
  });
  std::signal(SIGINT, [](int) { stopRequested = true; });
  std::signal(SIGTERM, [](int) { stopRequested = true; });
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (stopRequested) pack.Cancel();
  });
  poll.start(100);
  QTimer::singleShot(0, &pack, &arsiv::MonthPack::Start);
  QCoreApplication::exec();
  return status;
}

// What Qt's own Turkish translation leaves in English in its file dialogs: the kinds of entries.
class QtTurkishGaps : public QTranslator {
 public:
  QString translate(const char* context, const char* source, const char*, int) const override {
    if (std::strcmp(context, "QAbstractFileIconProvider") != 0 &&
        std::strcmp(context, "QFileSystemModel") != 0)
      return {};
    static const std::pair<const char*, const char*> kWords[] = {
        {"Folder", "Klasör"},    {"File Folder", "Dosya klasörü"}, {"Drive", "Sürücü"},
        {"Shortcut", "Kısayol"}, {"Unknown", "Bilinmeyen"},        {"%1 File", "%1 dosyası"},
        {"File", "Dosya"}};
    for (const auto& [english, turkish] : kWords)
      if (std::strcmp(source, english) == 0) return QString::fromUtf8(turkish);
    return {};
  }
  bool isEmpty() const override { return false; }
};

// A server archive's password from the keyring, when neither the URL nor libpq's own ways give one
// (kept in memory only; the settings never hold it).
std::string WithKeptPassword(const std::string& location) {
  if (!archive::IsPostgresLocation(location) || !archive::SplitLocationPassword(location).password.empty() ||
      std::getenv("PGPASSWORD"))
    return location;
  const QString kept = arsiv::ReadKeyringNow(QString::fromStdString(archive::LocationKeyringKey(location)));
  return kept.isEmpty() ? location : archive::WithLocationPassword(location, kept.toStdString());
}

}  // namespace

int main(int argc, char* argv[]) {
  // It holds the account's password: no other process of the user's may read its memory, and the
  // helpers it starts get no copy of it.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  arsiv::PasswordSource::TakeFromEnvironment();
  // Printing and the help need no screen: a script may run them where there is none. Printing is
  // quiet on success: Chromium's and Qt's diagnostics go nowhere unless FATURA_DEBUG asks for them.
  bool printing = false, windowless = false;
  // QApplication takes -stylesheet for itself (a Qt style sheet) and removes it from the arguments:
  // --stylesheet own|default, as fatura-cli spells it, is read here first.
  QString which = "own";
  for (int i = 1; i < argc; ++i) {
    const QByteArray arg(argv[i]);
    if ((arg == "--stylesheet" || arg == "-stylesheet") && i + 1 < argc)
      which = QString::fromUtf8(argv[i + 1]);
    if (arg.startsWith("--stylesheet=")) which = QString::fromUtf8(arg.mid(13));
    printing = printing || arg == "--pdf" || arg == "--pack";
    windowless =
        windowless || printing || arg == "--help" || arg == "-h" || arg == "--version" || arg == "-v";
  }
  if (windowless && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (windowless && qEnvironmentVariableIsEmpty("FATURA_DEBUG")) {
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") + " --disable-logging --log-level=3");
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  }
  // The window needs a screen: without one, a sentence and exit status 1 (Qt would abort).
  if (!windowless && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
      qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
    return Fail(
        "no display to open the window on (DISPLAY and WAYLAND_DISPLAY are not set); --pdf and "
        "--pack work without one");
  // Qt WebEngine describes its set-up on every start: only when FATURA_DEBUG asks for it.
  if (qEnvironmentVariableIsEmpty("FATURA_DEBUG"))
    QLoggingCategory::setFilterRules("qt.webenginecontext=false");
  arsiv::RegisterPageScheme();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);  // as Qt WebEngine asks
  QApplication app(argc, argv);
  // The window speaks Turkish, and so do Qt's own dialogs and buttons in it.
  QTranslator qtTurkish;
  if (qtTurkish.load(QLocale(QLocale::Turkish, QLocale::Turkey), "qtbase", "_",
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QApplication::installTranslator(&qtTurkish);
  QtTurkishGaps gaps;
  QApplication::installTranslator(&gaps);
  QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey));  // dates and months in dialogs too
  QApplication::setOrganizationName("fatura");
  QApplication::setApplicationName("fatura-arsiv");
  QApplication::setApplicationVersion(FATURA_VERSION);
  QApplication::setWindowIcon(QIcon::fromTheme("fatura", QIcon(":/fatura/fatura-256.png")));

  QCommandLineParser parser;
  parser.setApplicationDescription("Fatura Arşivi: the invoice archive's window.");
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption archiveOption("archive", "The archive: an SQLite file, or a postgresql:// URL.",
                                         "PATH|URL");
  const QCommandLineOption pdfOption("pdf", "Prints the invoice FILE.xml to a PDF without a window.",
                                     "FILE.xml");
  const QCommandLineOption outputOption(QStringList{"o", "output"}, "The PDF to write (with --pdf).",
                                        "OUT.pdf");
  const QCommandLineOption stylesheetOption(
      "stylesheet", "With --pdf: own (the invoice's, the default) or default (the program's).", "WHICH",
      "own");
  const QCommandLineOption packOption(
      "pack",
      "Writes the range's invoices (originals, PDFs, the list and a manifest) to the ZIP given with -o.");
  const QCommandLineOption fromOption("from", "With --pack: the first issue date.", "YYYY-MM-DD");
  const QCommandLineOption toOption("to", "With --pack: the last issue date.", "YYYY-MM-DD");
  const QCommandLineOption monthOption("month", "With --pack: the month's invoices.", "YYYY-MM");
  const QCommandLineOption taxpayerOption("taxpayer", "With --pack: only this taxpayer's.", "VKN");
  const QCommandLineOption directionOption("direction", "With --pack: in or out only.", "in|out");
  parser.addOptions({archiveOption, pdfOption, outputOption, stylesheetOption, packOption, fromOption,
                     toOption, monthOption, taxpayerOption, directionOption});
  parser.process(app);

  if (parser.isSet(pdfOption)) {
    if (!parser.isSet(outputOption)) return Fail("--pdf needs -o OUT.pdf"), 2;
    if (which != "own" && which != "default")
      return Fail("--stylesheet: '" + which + "' is neither own nor default"), 2;
    return PrintPdf(parser.value(pdfOption), parser.value(outputOption),
                    which == "default" ? invoice::StylesheetChoice::Default : invoice::StylesheetChoice::Own);
  }
  service::Settings settings = service::Settings::Load();
  if (parser.isSet(archiveOption)) settings.archive = parser.value(archiveOption).toStdString();
  const std::string location =
      WithKeptPassword(settings.archive.empty() ? archive::DefaultLocation() : settings.archive);
  settings.archive = archive::SplitLocationPassword(settings.archive).location;
  if (parser.isSet(packOption)) {
    if (!parser.isSet(outputOption) || !parser.value(outputOption).endsWith(".zip", Qt::CaseInsensitive))
      return Fail("--pack needs -o FILE.zip"), 2;
    return Pack(location, parser.value(fromOption), parser.value(toOption), parser.value(monthOption),
                parser.value(taxpayerOption), parser.value(directionOption), parser.value(outputOption));
  }
  arsiv::ArchiveWindow window(settings, location);
  window.show();
  return QApplication::exec();
}
