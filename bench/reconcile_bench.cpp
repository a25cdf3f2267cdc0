// Reconciling a month at an office's scale: an archive of N invoices of one taxpayer's month (made
// in a scratch file), an e-Defter journal that books each in two lines, then the journal read and
// matched both ways, timed. The goal: 20,000 journal lines against 10,000 invoices in 2 s.
//
//   reconcile_bench ARCHIVE.sqlite DIR [--invoices N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "archive/ledger.h"
#include "archive/reconcile.h"
#include "archive/record.h"
#include "archive/store.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Pads i to nine digits, so 1 gives KRT2026000000001. The archive and the journal both take their
// numbers from here, which is what lets a journal line name its invoice.
std::string Number(std::size_t i) {
  char number[32];
  std::snprintf(number, sizeof number, "KRT2026%09zu", i);
  return number;
}

// Makes the i-th invoice by changing the number, UUID and date in a copy of the fixture. Its
// amounts stay as they are, so the journal can book the same two figures for each invoice.
std::string Invoice(const std::string& fixture, std::size_t i) {
  std::string text = fixture;
  auto replace = [&](const std::string& what, const std::string& with) {
    // Only the first occurrence changes. If the fixture lacks the text, find returns npos and
    // replace throws std::out_of_range, so an unreadable fixture ends the run at the first
    // invoice.
    text.replace(text.find(what), what.size(), with);
  };
  char uuid[40];
  std::snprintf(uuid, sizeof uuid, "11111111-2222-4333-8444-%012zu", i);
  replace("KRT2026000000101", Number(i));
  replace("11111111-2222-4333-8444-555555555501", uuid);
  // Days run from 1 to 28, all within November: i = 8 gives 09, i = 9 gives 10, i = 27 gives 28
  // and i = 28 starts over at 01.
  replace("2026-11-03", "2026-11-" + std::string(i % 28 < 9 ? "0" : "") + std::to_string(i % 28 + 1));
  return text;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: reconcile_bench ARCHIVE.sqlite DIR [--invoices N]\n");
    return 2;
  }
  const std::string location = argv[1], dir = argv[2];
  std::size_t invoices = 10000;
  // The count is read only when there are exactly four arguments; with any other number of them
  // the default stands.
  if (argc == 5 && std::string(argv[3]) == "--invoices") invoices = std::strtoul(argv[4], nullptr, 10);
  std::ifstream in(FATURA_TEST_DATA_DIR "/export/rates.xml", std::ios::binary);
  const std::string fixture{std::istreambuf_iterator<char>(in), {}};

  const auto made = Clock::now();
  auto store = archive::OpenStore(location);
  store->AddTaxpayer({"9876543217", "Deneme Alıcı A.Ş.", "", "", 0});
  std::vector<archive::Record> batch;
  for (std::size_t i = 1; i <= invoices; ++i) {
    batch.push_back(archive::MakeImportedRecord(Number(i) + ".xml", Invoice(fixture, i)));
    // The second condition stores the last, partly filled batch: 501 invoices go in as 500 and
    // then 1.
    if (batch.size() == 500 || i == invoices) {
      store->PutAll(batch);
      batch.clear();
    }
  }
  // The journal: each invoice's VAT and its seller's account, an entry each.
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><edefter:defter xmlns:edefter=\"http://www.edefter.gov.tr\" "
      "xmlns:gl-cor=\"http://www.xbrl.org/int/gl/cor/2006-10-25\"><gl-cor:accountingEntries>";
  for (std::size_t i = 1; i <= invoices; ++i) {
    // Must stay the same formula as in Invoice, so that a journal line carries its invoice's date.
    const std::string date = "2026-11-" + std::string(i % 28 < 9 ? "0" : "") + std::to_string(i % 28 + 1);
    xml += "<gl-cor:entryHeader><gl-cor:entryNumberCounter>" + std::to_string(i) +
           "</gl-cor:entryNumberCounter>";
    for (const auto& [account, amount, side] :
         {std::tuple{"191", "226.00", "D"}, std::tuple{"320", "1576.00", "C"}})
      xml += std::string("<gl-cor:entryDetail><gl-cor:account><gl-cor:accountMainID>") + account +
             "</gl-cor:accountMainID></gl-cor:account><gl-cor:amount>" + amount +
             "</gl-cor:amount><gl-cor:debitCreditCode>" + side +
             "</gl-cor:debitCreditCode><gl-cor:documentType>invoice</"
             "gl-cor:documentType><gl-cor:documentNumber>" +
             Number(i) + "</gl-cor:documentNumber><gl-cor:documentDate>" + date +
             "</gl-cor:documentDate></gl-cor:entryDetail>";
    xml += "</gl-cor:entryHeader>";
  }
  xml += "</gl-cor:accountingEntries></edefter:defter>\n";
  const std::string ledgerPath = dir + "/yevmiye.xml";
  // The temporary stream closes at the end of this statement, so the whole journal is written out
  // before ReadLedger opens it.
  std::ofstream(ledgerPath, std::ios::binary) << xml;
  // Releases the writing store before the same archive is opened read-only below.
  store.reset();
  std::printf("made %zu invoices and a journal of %zu bytes in %.1f s\n", invoices, xml.size(),
              Seconds(made));

  // The timed part starts here, after the data is made, and includes opening the archive.
  const auto start = Clock::now();
  const auto reading = archive::OpenStore(location, archive::Access::ReadOnly);
  const archive::Ledger ledger = archive::ReadLedger({ledgerPath});
  const double read = Seconds(start);
  const archive::Reconciliation r =
      archive::Reconcile(*reading, "9876543217", *archive::MonthNamed("2026-11"), ledger);
  const double total = Seconds(start);
  const std::size_t matched = r.counts[static_cast<std::size_t>(archive::MatchStatus::Matched)];
  std::printf(
      "reconciled %zu journal lines against %zu invoices: %zu matched, in %.3f s (journal read %.3f s); "
      "goal 2 s: %s\n",
      ledger.lines.size(), r.documents, matched, total, read, total <= 2.0 ? "met" : "missed");
  // A wrong result fails the run, since its time would mean nothing; a missed time goal is only
  // printed and leaves the exit code at 0.
  if (matched != invoices || ledger.lines.size() != 2 * invoices || !r.AllMatched()) {
    std::fprintf(stderr, "reconcile_bench: expected %zu matched of %zu lines\n", invoices, 2 * invoices);
    return 1;
  }
  return 0;
}
