#include "archive/engines.h"

#include "archive/messages.h"
#include "base/format.h"

namespace archive {

std::string NewerSchemaMessage(const std::string& location, int version) {
  return base::Format(messages::kNewerSchema,
                      {location, std::to_string(version), std::to_string(kSchemaVersion)});
}

std::string OrderKey(Query::Order order) {
  // Each as its index is made (see the engines' migrations), so that the planner reads that index.
  switch (order) {
    case Query::Order::IssueDate:
      return "issue_date";
    case Query::Order::Number:
      return "number";
    case Query::Order::Supplier:
      return "supplier_name";
    case Query::Order::Customer:
      return "customer_name";
    case Query::Order::Amount:  // documents without an amount first
      return "coalesce(payable_scaled, -9000000000000000000)";
    case Query::Order::Signature:
      return "signature";
    case Query::Order::Validity:  // better to worse; not yet checked last
      return "(CASE validity WHEN 'valid' THEN 0 WHEN 'warning' THEN 1 WHEN 'invalid' THEN 2 ELSE 3 END)";
    case Query::Order::Kind:
      return "coalesce(kind, '')";
    case Query::Order::Arrival:
      return "arrived_at";
  }
  return "issue_date";
}

bool OrderKeyIsNumber(Query::Order order) {
  return order == Query::Order::Amount || order == Query::Order::Validity;
}

// By the order's key, then the number, then the row (one order for rows alike in both).
std::string OrderBy(const Query& query) {
  const char* direction = query.descending ? " DESC" : " ASC";
  if (query.order == Query::Order::Number)
    return std::string(" ORDER BY number") + direction + ", id" + direction;
  return " ORDER BY " + OrderKey(query.order) + direction + ", number" + direction + ", id" + direction;
}

}  // namespace archive
