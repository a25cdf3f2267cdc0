// Archives on both engines for the tests: a fresh SQLite file, or a fresh database on one PostgreSQL
// server that the first test to need it starts (and the process stops at its end).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>

#include "archive/record.h"
#include "archive/store.h"
#include "tests/support/postgres_server.h"

namespace archivetest {

inline testsupport::PostgresServer& Postgres() {
  static testsupport::PostgresServer* server = [] {
    auto* s = new testsupport::PostgresServer();
    setenv("PGPASSWORD", s->Password().c_str(), 1);  // as libpq users give it
    std::atexit([] { delete server; });
    return s;
  }();
  return *server;
}

// A location for a new, empty archive on the engine ("sqlite" or "postgres").
// SQLite files go into a folder of this process's own, made afresh (a process id comes round again,
// and a file an earlier run left behind must never be taken for a new archive) and removed at exit.
inline std::string NewLocation(const std::string& engine) {
  static std::atomic<int> count{0};
  const std::string name = "fatura_" + std::to_string(getpid()) + "_" + std::to_string(++count);
  if (engine == "postgres") return Postgres().CreateDatabase(name);
  static const std::string dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "fatura-archive-tests-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    static std::string made = pattern;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(made, ignored);
    });
    return pattern;
  }();
  return (std::filesystem::path(dir) / (name + ".sqlite")).string();
}

inline std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string Seeded(const std::string& number) {
  return FileBytes(std::string(FATURA_STANDIN_DATA) + "/invoices/" + number + ".xml");
}

// A small invoice with the given fields, from the document layer's minimal fixture.
inline std::string SmallInvoice(const std::string& id, const std::string& date, const std::string& supplier,
                                const std::string& amount, const std::string& note = "") {
  std::string text = FileBytes(std::string(FATURA_TEST_DATA_DIR) + "/invoice/minimal.xml");
  auto replace = [&](const std::string& what, const std::string& with) {
    const auto at = text.find(what);
    if (at == std::string::npos) throw std::runtime_error("not in the fixture: " + what);
    text.replace(at, what.size(), with);
  };
  replace("ABC2026000000007", id);
  replace("<cbc:IssueDate>2026-02-28</cbc:IssueDate>",
          "<cbc:IssueDate>" + date + "</cbc:IssueDate>" +
              (note.empty() ? "" : "<cbc:Note>" + note + "</cbc:Note>"));
  replace("Küçük Dükkân", supplier);
  replace(">0.10<", ">" + amount + "<");
  return text;
}

}  // namespace archivetest

namespace archivetest {

// An invoice between two parties known by their tax numbers (VKN, or TCKN for 11 digits), with its
// KDV; no ETTN when ettn is empty.
inline std::string TradeInvoice(const std::string& ettn, const std::string& number, const std::string& date,
                                const std::string& supplier, const std::string& customer,
                                const std::string& amount = "118.00", const std::string& vat = "18.00") {
  auto party = [](const std::string& vkn, const std::string& name) {
    return "<cac:Party><cac:PartyIdentification><cbc:ID schemeID=\"" +
           std::string(vkn.size() == 11 ? "TCKN" : "VKN") + "\">" + vkn +
           "</cbc:ID></cac:PartyIdentification><cac:PartyName><cbc:Name>" + name +
           "</cbc:Name></cac:PartyName></cac:Party>";
  };
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<Invoice xmlns=\"urn:oasis:names:specification:ubl:schema:xsd:Invoice-2\" "
         "xmlns:cac=\"urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2\" "
         "xmlns:cbc=\"urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2\">"
         "<cbc:UBLVersionID>2.1</cbc:UBLVersionID><cbc:CustomizationID>TR1.2</cbc:CustomizationID>"
         "<cbc:ProfileID>TEMELFATURA</cbc:ProfileID><cbc:ID>" +
         number + "</cbc:ID>" + (ettn.empty() ? "" : "<cbc:UUID>" + ettn + "</cbc:UUID>") +
         "<cbc:IssueDate>" + date +
         "</cbc:IssueDate><cbc:InvoiceTypeCode>SATIS</cbc:InvoiceTypeCode>"
         "<cbc:DocumentCurrencyCode>TRY</cbc:DocumentCurrencyCode>"
         "<cac:AccountingSupplierParty>" +
         party(supplier, "Satıcı " + supplier) +
         "</cac:AccountingSupplierParty><cac:AccountingCustomerParty>" +
         party(customer, "Alıcı " + customer) +
         "</cac:AccountingCustomerParty><cac:TaxTotal><cbc:TaxAmount currencyID=\"TRY\">" + vat +
         "</cbc:TaxAmount><cac:TaxSubtotal><cbc:TaxAmount currencyID=\"TRY\">" + vat +
         "</cbc:TaxAmount><cbc:Percent>18</cbc:Percent><cac:TaxCategory><cac:TaxScheme><cbc:Name>KDV</"
         "cbc:Name>"
         "<cbc:TaxTypeCode>0015</cbc:TaxTypeCode></cac:TaxScheme></cac:TaxCategory></cac:TaxSubtotal>"
         "</cac:TaxTotal><cac:LegalMonetaryTotal><cbc:PayableAmount currencyID=\"TRY\">" +
         amount + "</cbc:PayableAmount></cac:LegalMonetaryTotal></Invoice>";
}

}  // namespace archivetest
