// What the two engines share inside the archive: their constructors and the common texts.
#pragma once

#include <memory>
#include <string>

#include "archive/store.h"

namespace archive {

std::unique_ptr<Store> OpenSqliteStore(const std::string& path, Access access);
std::unique_ptr<Store> OpenPostgresStore(const std::string& url, Access access);

std::string NewerSchemaMessage(const std::string& location, int version);

// "ORDER BY ..." for the query's order: fixed text, the same for both engines.
std::string OrderBy(const Query& query);
// The value a query's rows are ordered by first (an indexed expression), and whether it is a number.
std::string OrderKey(Query::Order order);
bool OrderKeyIsNumber(Query::Order order);

}  // namespace archive
