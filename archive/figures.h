// What an invoice's figures (the JSON a record keeps beside the document) say to the books: its taxes
// and withholdings, its lines, its lira amounts, and the month's VAT summed per rate. The export, the
// deductible-VAT list and the reconciliation with the books all read them here, so that each counts
// an invoice the same way.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "archive/store.h"
#include "base/decimal.h"

namespace archive {

using base::Decimal;

struct Subtotal {
  std::string code, name;
  std::optional<Decimal> percent, taxable;
  Decimal tax;
};

struct LineFigures {
  std::string id, name, unit;
  std::optional<Decimal> quantity, price, percent;
  Decimal amount;
};

struct Figures {
  bool creditNote = false;
  std::string profile, type, currency, supplierTaxNumber, supplierTaxOffice, customerTaxNumber;
  std::string dueDate, iban;
  std::optional<Decimal> rate, lineExtension, allowance, taxExclusive, taxInclusive;
  Decimal payable;
  std::vector<Subtotal> taxes, withholdings;
  std::vector<LineFigures> lines;
};

// An archive row without figures (kept by an older program and not yet checked) reads what the row
// itself has.
Figures ParseFigures(const Row& row);

// Whether a subtotal is the VAT (KDV, 0015).
bool IsVat(const Subtotal& s);

// A rate as a key and a header: "20", "0,5".
std::string RateText(const std::optional<Decimal>& percent);

// Rates in the order of their values ("1" < "10" < "20").
struct ByValue {
  bool operator()(const std::string& a, const std::string& b) const {
    auto value = [](std::string t) {
      for (char& c : t)
        if (c == ',') c = '.';
      return Decimal::Parse(t);
    };
    const auto x = value(a), y = value(b);
    if (x && y && *x != *y) return *x < *y;
    return a < b;
  }
};

// A lira amount: as it is for TRY, times the rate for another currency (rounded to the kuruş),
// nothing without a rate.
std::optional<Decimal> Lira(const std::optional<Decimal>& amount, const Figures& f);

// In lira: a foreign-currency invoice's amounts converted at its own exchange rate. Its amounts in
// its own currency are kept apart (foreign), and an invoice without a rate is counted there only.
struct VatSums {
  Decimal base, vat, withheld;
  std::int64_t count = 0;
  struct InCurrency {
    Decimal base, vat, withheld;
    bool unconverted = false;  // no exchange rate: not in the lira sums
  };
  std::map<std::string, InCurrency> foreign;
};

struct SummaryKeyLess {
  bool operator()(const std::pair<std::string, std::string>& a,
                  const std::pair<std::string, std::string>& b) const {
    if (a.first != b.first) return a.first < b.first;
    return ByValue()(a.second, b.second);
  }
};

using VatSummary = std::map<std::pair<std::string, std::string>, VatSums, SummaryKeyLess>;

// Adds the invoice to its month's sums, per VAT rate (a return negative). The month is the row's
// issue date's; a workbook of many taxpayers keys its months "VKN YYYY-MM" (an issue date given as
// "VKN YYYY-MM-DD").
void AddToSummary(VatSummary& summary, const Row& row, const Figures& f);

}  // namespace archive
