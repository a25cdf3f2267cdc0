// fatura-arsiv: the invoice archive's desktop window, and invoices to PDF for scripts.
//
//   fatura-arsiv [--archive PATH|URL]
//   fatura-arsiv --pdf FILE.xml -o OUT.pdf        no window: the invoice printed to an A4 PDF
#include <sys/prctl.h>
#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QSaveFile>
#include <QTimer>
#include <QTranslator>

#include <cstdio>

#include "archive/store.h"
#include "arsiv/archive_window.h"
#include "arsiv/invoice_view.h"
#include "arsiv/password.h"
#include "arsiv/pdf_export.h"
#include "invoice/render_apart.h"
#include "invoice/ubl.h"
#include "service/settings.h"
#include "soap/file.h"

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
    bytes = soap::file::ReadRegularFile(input.toStdString(), kMaxInvoiceBytes);
  } catch (const soap::file::ReadError& e) {
    return Fail(input + ": " + QString::fromUtf8(e.what()));
  }
  std::string html, number;
  try {
    number = invoice::ReadInvoice(invoice::ParseInvoice(bytes)).number;
    const auto page = *invoice::RenderApart(arsiv::RenderHelper(), bytes, choice);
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
    printing = printing || arg == "--pdf";
    windowless =
        windowless || printing || arg == "--help" || arg == "-h" || arg == "--version" || arg == "-v";
  }
  if (windowless && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (windowless && qEnvironmentVariableIsEmpty("FATURA_DEBUG")) {
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            qgetenv("QTWEBENGINE_CHROMIUM_FLAGS") + " --disable-logging --log-level=3");
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  }
  arsiv::RegisterPageScheme();
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);  // as Qt WebEngine asks
  QApplication app(argc, argv);
  // The window speaks Turkish, and so do Qt's own dialogs and buttons in it.
  QTranslator qtTurkish;
  if (qtTurkish.load(QLocale(QLocale::Turkish, QLocale::Turkey), "qtbase", "_",
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QApplication::installTranslator(&qtTurkish);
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
  parser.addOptions({archiveOption, pdfOption, outputOption, stylesheetOption});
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
  const std::string location = settings.archive.empty() ? archive::DefaultLocation() : settings.archive;
  arsiv::ArchiveWindow window(settings, location);
  window.show();
  return QApplication::exec();
}
