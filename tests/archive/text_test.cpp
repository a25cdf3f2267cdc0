// What the archive reads and folds: the service's list text, search words, month ranges.
#include <gtest/gtest.h>

#include "archive/errors.h"
#include "archive/fold.h"
#include "archive/list_text.h"
#include "archive/sync.h"

namespace {

// Calls the archive library directly with fixed strings and dates, without a process, a network or
// a database. Stored names and typed words go through the same folding and must then meet at the
// start of a word. The list parser must either return rows or throw an error that names the
// offending line, and the month splitter must cover a range with adjoining pieces.
TEST(SearchFolding, MatchesTheWayTurkishUsersType) {
  const struct {
    const char* stored;
    const char* typed;
  } cases[] = {
      {"Özgür Şirketler Grubu", "sirket"}, {"Işık Elektrik", "isik"},
      {"Işık Elektrik", "ISIK"},           {"İstanbul Kırtasiye", "istanbul"},
      {"ÇAĞLAR GIDA", "caglar gida"},      {"Güneş Çiçekçilik", "GUNES cicek"},
      {"Zeytinyağı Üretim", "uretim"},     {"FTR2026000446338", "ftr2026"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // The added leading space lets the first word match like the others, since each token is
    // looked up with a space before it. So "sirket" finds " ozgur sirketler grubu", but "irket"
    // would not.
    const std::string stored = " " + archive::FoldForSearch(c.stored);
    for (const auto& token : archive::SearchTokens(c.typed))
      EXPECT_NE(stored.find(" " + token), std::string::npos) << stored << " / " << token;
  }
  // A run of punctuation and blanks becomes one space, also at the end, where the closing quote
  // leaves the final space.
  EXPECT_EQ(archive::FoldForSearch("A.Ş. & Ltd.-Şti.\t\"x\""), "a s ltd sti x ");
  // Quotes, brackets and the star are dropped and OR and NEAR come out as ordinary words, so typed
  // text cannot act as a search operator.
  EXPECT_EQ(archive::SearchTokens("  \"OR\" NEAR(x*) 'y' -- ; "),
            (std::vector<std::string>{"or", "near", "x", "y"}));
  EXPECT_EQ(archive::FoldForSearch("Straße"), "straße");  // other letters stay as they are
}

TEST(ListText, ReadsTheServicesListStrictly) {
  const auto listed = archive::ParseListText(
      "Fatura No | Tarih | Tutar\n445987 | 2026-11-12 | 5.100,00 TRY\nGEN000000001 | 2026-11-20 | "
      "1.234.567,89 TRY\n");
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[1].number, "GEN000000001");
  EXPECT_EQ(listed[1].issueDate, "2026-11-20");
  EXPECT_EQ(listed[1].amount, "1.234.567,89 TRY");
  // The service's sentence for a period without invoices is a valid empty list, as is a header
  // with no rows below it.
  EXPECT_TRUE(archive::ParseListText("Bu tarih aral\u0131\u011F\u0131nda fatura yok.").empty());
  EXPECT_TRUE(archive::ParseListText("Fatura No | Tarih | Tutar\r\n").empty());

  // Each message is compared as a prefix, so an entry may stop after the line number. The rows
  // differ from the accepted form in one respect each, such as a day-first date or an amount with
  // a decimal point.
  const struct {
    const char* text;
    const char* message;
  } bad[] = {
      {"", "The invoice list cannot be read: line 1 is ''"},
      {"446338 2024-03-01 1.180,00 TL",
       "The invoice list cannot be read: line 1 is '446338 2024-03-01 1.180,00 TL'"},
      {"Fatura No | Tarih | Tutar\n445987 | 12.11.2026 | 5.100,00 TRY",
       "The invoice list cannot be read: line 2 is '445987 | 12.11.2026 | 5.100,00 TRY'"},
      {"Fatura No | Tarih | Tutar\n../etc | 2026-11-12 | 5.100,00 TRY",
       "The invoice list cannot be read: line 2"},
      {"Fatura No | Tarih | Tutar\n445987 | 2026-11-12 | 5100.00 TRY",
       "The invoice list cannot be read: line 2"},
      {"Fatura No | Tarih | Tutar\n\n", "The invoice list cannot be read: line 2 is ''"},
      {"<html>Bakımdayız</html>", "The invoice list cannot be read: line 1 is '<html>Bakımdayız</html>'"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.text);
    try {
      archive::ParseListText(c.text);
      ADD_FAILURE() << "read";
    } catch (const archive::ArchiveError& e) {
      EXPECT_EQ(e.Message().substr(0, std::string(c.message).size()), c.message);
    }
  }

  // An amount grouped a hundred thousand times over is refused, not matched until the stack runs out.
  std::string grouped = "1";
  // Builds an amount of 400,001 characters that keeps to the grouping rule throughout, so only its
  // length is unusual.
  for (int i = 0; i < 100000; ++i) grouped += ".000";
  try {
    archive::ParseListText("Fatura No | Tarih | Tutar\nA1 | 2026-11-12 | " + grouped + ",00 TRY\n");
    ADD_FAILURE() << "read";
  } catch (const archive::ArchiveError& e) {
    EXPECT_EQ(e.Message().substr(0, 48), "The invoice list cannot be read: line 2 is 'A1 |");
  }
}

TEST(SyncRange, IsSplitIntoCalendarMonthsWithoutGapOrOverlap) {
  const auto at = [](int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return service::EncodeLocalTimestamp({y, mo, d, h, mi, s, ms});
  };
  // The range touches November, December, January and February, hence four pieces. Only the outer
  // ends keep the times given; the inner borders fall on month ends.
  const auto months = archive::SplitIntoMonths(at(2025, 11, 15, 10), at(2026, 2, 3, 12));
  ASSERT_EQ(months.size(), 4u);
  EXPECT_EQ(months[0].first, at(2025, 11, 15, 10));
  // A piece ends at the last millisecond of its month and the next begins at midnight, so no
  // invoice falls into two pieces.
  EXPECT_EQ(service::DecodeLocalTimestamp(months[0].second),
            (service::CalendarFields{2025, 11, 30, 23, 59, 59, 999}));
  EXPECT_EQ(months[1].first, at(2025, 12, 1));
  EXPECT_EQ(service::DecodeLocalTimestamp(months[2].second),
            (service::CalendarFields{2026, 1, 31, 23, 59, 59, 999}));
  EXPECT_EQ(months[3].second, at(2026, 2, 3, 12));
  for (const auto& [from, to] : months) EXPECT_LE(to - from, 31.0);
  // A range of a single instant still gives one piece, while a start after the end gives none.
  EXPECT_EQ(archive::SplitIntoMonths(at(2026, 3, 1), at(2026, 3, 1)).size(), 1u);
  EXPECT_TRUE(archive::SplitIntoMonths(at(2026, 3, 2), at(2026, 3, 1)).empty());
}

}  // namespace
