// What a run of syncs and channels tells the user on the desktop: at most one notice per taxpayer,
// with what is new since the run began (documents, hatalı ones, duplicates), the answers due within two
// days, and the channels or accounts of it that failed. Only the words and the counts: sending them is
// the desktop's part (D-Bus).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "archive/store.h"

namespace archive {

// The kinds a setting turns off, by their config keys under notify/.
struct NoticeKinds {
  bool documents = true, invalid = true, duplicates = true, answersDue = true, failures = true;
  // From the config file's values (notify/new-documents = off, and so on).
  static NoticeKinds From(const std::map<std::string, std::string>& config);
};

// Each taxpayer's counts at a moment.
struct TaxpayerCounts {
  std::string title;
  std::int64_t documents = 0, invalid = 0, duplicates = 0;
};
std::map<std::string, TaxpayerCounts> CountTaxpayers(Store& store);

struct Notice {
  std::string taxpayer, title;
  std::int64_t documents = 0, invalid = 0, duplicates = 0, answersDue = 0;
  std::vector<std::string> failures;  // "mailbox gunes-posta: the server refused ..."
  std::string Summary() const;        // "Güneş Çiçekçilik (9876543217)"
  std::string Body() const;  // "3 yeni belge, 1 hatalı, 2 mükerrer; 1 yanıtın süresi 2 gün içinde doluyor"
};

// The notices of a run: before and after its counts, its failures by taxpayer, answers due as at now.
std::vector<Notice> NoticesOf(Store& store, const std::map<std::string, TaxpayerCounts>& before,
                              const std::map<std::string, std::vector<std::string>>& failures,
                              const NoticeKinds& kinds, const std::string& now);

// Where a run's notifications are remembered with their taxpayers (a line "ID\tVKN" each), for the
// window a click opens: $XDG_RUNTIME_DIR/fatura/notifications ("" without a runtime folder).
std::string NotificationsFile();

}  // namespace archive
