// An e-invoice read from its UBL-TR document (UBL 2.1 Invoice or CreditNote): the fields a person
// looks for, as the document writes them. What UBL makes optional is optional here too.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/decimal.h"
#include "base/xml.h"

namespace invoice {

using base::Decimal;

struct Amount {
  Decimal value;
  std::string currency;  // currencyID; empty when the document names none
};

struct Address {
  std::string street, buildingNumber, district, city, postalZone, country;
};

struct Party {
  std::string name;       // PartyName/Name, else the Person's first and family names
  std::string taxNumber;  // the PartyIdentification/ID whose schemeID is VKN or TCKN
  std::string taxScheme;  // "VKN" or "TCKN"; empty when the party has no such identification
  std::string taxOffice;  // PartyTaxScheme/TaxScheme/Name
  Address address;
};

struct Line {
  std::string id;
  std::string name;  // Item/Name
  std::optional<Decimal> quantity;
  std::string unitCode;
  std::optional<Amount> unitPrice;  // Price/PriceAmount
  Amount total;                     // LineExtensionAmount
  std::optional<Decimal> taxPercent;
  // A delivery note's answer: what was refused of the line, and why.
  std::optional<Decimal> rejectedQuantity;
  std::string rejectReason;
};

// Another document a document names: the delivery note an invoice follows, the invoice a return
// returns, a note such as "İrsaliye yerine geçer".
struct Reference {
  std::string id, issueDate;
  std::string typeCode;     // DocumentTypeCode (IADE for a return's invoice), else DocumentType
  std::string description;  // DocumentDescription
};

// A file the document carries (AdditionalDocumentReference/Attachment): a logo, a stylesheet, a PDF.
struct Attachment {
  std::string id, fileName, mimeCode;
  std::size_t size = 0;  // of the base64 text, roughly 4/3 of the file
};

// How and when to pay (PaymentMeans): the means (42: to a bank account), the due date, the payee's
// account (an IBAN).
struct Payment {
  std::string means, dueDate, account;
};

struct TaxSubtotal {
  std::string name;  // TaxCategory/TaxScheme/Name, such as KDV
  std::string code;  // TaxTypeCode, such as 0015
  std::optional<Decimal> percent;
  std::optional<Amount> taxable;
  Amount tax;
};

struct Totals {
  std::optional<Amount> lineExtension, taxExclusive, taxInclusive, allowance;
  Amount payable;
};

// Any document a receiver gets: an invoice or credit note, a delivery note (e-İrsaliye) or an
// answer to an invoice. What a kind lacks stays empty: a delivery note and an answer have no amounts.
struct InvoiceDocument {
  std::string kind;  // "Invoice", "CreditNote", "DespatchAdvice", "ReceiptAdvice" or "ApplicationResponse"
  std::string number;
  std::string uuid;  // the ETTN
  std::string profile;
  std::string type;       // InvoiceTypeCode or CreditNoteTypeCode
  std::string issueDate;  // YYYY-MM-DD as written
  std::string issueTime;  // HH:MM:SS as written; empty when absent
  std::string currency;   // DocumentCurrencyCode
  Party supplier, customer;
  std::vector<std::string> notes;
  std::vector<Line> lines;
  std::vector<TaxSubtotal> taxes;
  // WithholdingTaxTotal's subtotals (tevkifat): the document's, or, when it has none, its lines'.
  // Their taxable amount is the VAT withheld from, their percent the share withheld.
  std::vector<TaxSubtotal> withholdings;
  std::optional<Decimal> exchangeRate;  // PricingExchangeRate/CalculationRate: TRY per unit of the currency
  Totals totals;
  // A delivery note's: when the goods left (Shipment/Delivery/Despatch/ActualDespatchDate). A delivery
  // note's or an invoice's order (OrderReference/ID) and its date.
  std::string despatchDate, orderReference, orderDate;
  // An answer's: the document it answers (DocumentReference/ID: an invoice's ETTN or number; a
  // delivery note's answer: DespatchDocumentReference/ID), the answer (ResponseCode: KABUL, RED or IADE)
  // and its reason (Response/Description).
  std::string answersTo, answer, reason;

  // What an invoice carries beyond its sums. The delivery notes it follows
  // (DespatchDocumentReference), the invoices it returns or corrects (BillingReference), the period it
  // bills (InvoicePeriod: a utility's month), the buyer when it is not the customer
  // (BuyerCustomerParty: an export's foreign buyer), how to pay, the notes among its references
  // (AdditionalDocumentReference without a file) and the files it carries.
  std::vector<Reference> despatches, billing, documentNotes;
  std::string periodStart, periodEnd;
  std::optional<Party> buyer;
  std::vector<Payment> payments;
  std::vector<std::string> paymentTerms;  // PaymentTerms/Note
  std::string termsDueDate;               // PaymentTerms/PaymentDueDate
  std::vector<Attachment> attachments;

  // The first due date the document gives (PaymentMeans, then PaymentTerms); empty: none.
  std::string DueDate() const;

  // Invoices and credit notes carry amounts; the other kinds carry none.
  bool HasAmounts() const { return kind == "Invoice" || kind == "CreditNote"; }
  bool IsDelivery() const { return kind == "DespatchAdvice" || kind == "ReceiptAdvice"; }
};

// The kind's name for a person: "e-Fatura", "e-Arşiv Fatura", "İade Faturası", "e-İrsaliye", "Uygulama
// Yanıtı".
std::string KindInTurkish(const InvoiceDocument& document);

// Reads the document's fields. Throws DocumentError, naming the element, for a document of none of
// the kinds above, one that lacks what its kind always has (number, issue date, both parties; an
// invoice's payable amount), or an amount that is not a decimal.
InvoiceDocument ReadInvoice(const base::xml::Document& document);

// Parses the bytes (whitespace kept, no document type) and reads them; a document that is not
// well-formed is a DocumentError too.
base::xml::Document ParseInvoice(std::string_view bytes);
// How many documents ParseInvoice has parsed in this process: what the tests and benchmarks count.
std::uint64_t DocumentsParsed();

}  // namespace invoice
