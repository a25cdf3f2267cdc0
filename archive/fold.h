// Search text the way Turkish users type it: lower case without accents, so that "sirket" finds
// "Şirket", "isik" and "ISIK" find "Işık", and "istanbul" finds "İstanbul". The archive stores each
// invoice's searchable text folded and folds every query the same way, so both engines match alike.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace archive {

// Turkish and ASCII letters folded to a-z, digits kept, everything else a space; other letters are
// kept as they are.
std::string FoldForSearch(std::string_view text);

// The words of a query, folded: runs of letters and digits.
std::vector<std::string> SearchTokens(std::string_view text);

}  // namespace archive
