/*
 * Turns the difference between two counts of the archive into desktop notices. The caller takes
 * CountTaxpayers before a run and hands the result to NoticesOf after it, which counts again,
 * subtracts, and leaves out the kinds the configuration turned off. Each Notice then words itself
 * through Summary and Body, from its own fields alone.
 */
#include "archive/notices.h"

#include <cstdlib>

namespace archive {

std::string NotificationsFile() {
  // An empty variable counts as an unset one; otherwise the path would start at the root of the
  // file system.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  return runtime && *runtime ? std::string(runtime) + "/fatura/notifications" : std::string();
}

NoticeKinds NoticeKinds::From(const std::map<std::string, std::string>& config) {
  // A kind stays on unless its value is exactly "off", "false" or "0": a missing key, an empty
  // value or "OFF" leaves it on.
  auto on = [&](const char* key) {
    const auto it = config.find(std::string("notify/") + key);
    return it == config.end() || (it->second != "off" && it->second != "false" && it->second != "0");
  };
  NoticeKinds k;
  k.documents = on("new-documents");
  k.invalid = on("invalid");
  k.duplicates = on("duplicates");
  k.answersDue = on("answers-due");
  k.failures = on("failures");
  return k;
}

std::map<std::string, TaxpayerCounts> CountTaxpayers(Store& store) {
  std::map<std::string, TaxpayerCounts> counts;
  for (const Taxpayer& t : store.Taxpayers()) {
    Query scope;
    scope.taxpayer = t.taxNumber;
    const Info info = store.Describe(scope);
    counts[t.taxNumber] = {t.title, info.invoices, info.invalid, info.duplicates};
  }
  return counts;
}

std::string Notice::Summary() const { return title.empty() ? taxpayer : title + " (" + taxpayer + ")"; }

std::string Notice::Body() const {
  std::string body;
  // Zero counts are left out, and the comma goes in only when text already stands, so whichever
  // count comes first starts the line.
  auto add = [&](std::int64_t n, const std::string& what) {
    if (n > 0) body += (body.empty() ? "" : ", ") + std::to_string(n) + " " + what;
  };
  add(documents, "yeni belge");
  add(invalid, "hatalı");
  add(duplicates, "mükerrer");
  if (answersDue > 0)
    body += (body.empty() ? "" : "; ") + std::to_string(answersDue) + " yanıtın süresi 2 gün içinde doluyor";
  for (const std::string& f : failures) body += (body.empty() ? "" : "\n") + std::string("Alınamadı: ") + f;
  return body;
}

std::vector<Notice> NoticesOf(Store& store, const std::map<std::string, TaxpayerCounts>& before,
                              const std::map<std::string, std::vector<std::string>>& failures,
                              const NoticeKinds& kinds, const std::string& now) {
  std::vector<Notice> notices;
  for (const auto& [taxpayer, after] : CountTaxpayers(store)) {
    const auto was = before.find(taxpayer);
    // A taxpayer absent from before is measured from zero, so all its documents count as new.
    const TaxpayerCounts earlier = was == before.end() ? TaxpayerCounts{} : was->second;
    Notice n;
    n.taxpayer = taxpayer;
    n.title = after.title;
    // Counts can fall during a run. Held at 0, a fall of 2 in one kind cannot cancel a rise of 2
    // in another in the sum tested below.
    if (kinds.documents) n.documents = std::max<std::int64_t>(0, after.documents - earlier.documents);
    if (kinds.invalid) n.invalid = std::max<std::int64_t>(0, after.invalid - earlier.invalid);
    if (kinds.duplicates) n.duplicates = std::max<std::int64_t>(0, after.duplicates - earlier.duplicates);
    if (const auto f = failures.find(taxpayer); kinds.failures && f != failures.end()) n.failures = f->second;
    // The answers due soon are said with the taxpayer's news, never alone: a timer's every run
    // would say them again.
    if (n.documents + n.invalid + n.duplicates == 0 && n.failures.empty()) continue;
    if (kinds.answersDue) {
      Query due;
      due.taxpayer = taxpayer;
      due.direction = kIncoming;
      due.answerDueAt = now;
      for (const Row& r : store.Search(due))
        if (const auto left = AnswerDaysLeft(r, now); left && *left > 0 && *left <= 2) ++n.answersDue;
    }
    notices.push_back(std::move(n));
  }
  return notices;
}

}  // namespace archive
