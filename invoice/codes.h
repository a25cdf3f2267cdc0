// The codes a document and its checks are judged by, as enums: what the window, the exports, the pack
// and the CLI compare. Their names (what the archive stores and the JSON carries) and their Turkish
// words are each written once, here and in codes.cpp; strings appear only at the SQL and screen edges.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace invoice {

// What a receiver may rely on of a signature (see VerdictOf in signature.h).
enum class Verdict { Intact, Untrusted, Altered, Unsigned, Unreadable };

// What our own check found: no error and no warning, warnings only, an error; Unchecked for a record
// an archive has not checked yet.
enum class Validity { Unchecked, Valid, Warning, Invalid };

// The kind of document, by its root element.
// A ReceiptAdvice is the receiver's answer to a delivery note (e-İrsaliye yanıtı).
enum class DocumentKind { Invoice, CreditNote, DespatchAdvice, ApplicationResponse, ReceiptAdvice, Unknown };

// What a document's profile (cbc:ProfileID) decides for a receiver: an e-Arşiv invoice is no
// e-Fatura, and only a commercial invoice (TICARIFATURA) is answered, within eight days. EReceipt is
// EARSIVBELGE: the e-receipts, a freelancer's (e-SMM, an Invoice) and a producer's (e-Müstahsil
// makbuzu, a CreditNote that is no return: the buyer writes it for what it bought).
enum class ProfileFamily { Basic, Commercial, EArchive, EReceipt, Other };
ProfileFamily FamilyOf(std::string_view profile);

// Whether a document's amounts count against the month's purchases (a return, an İade faturası)
// rather than with them.
bool IsReturn(DocumentKind kind, ProfileFamily family);

// An answer's code (ResponseCode of an ApplicationResponse).
enum class AnswerCode { None, Kabul, Red, Iade, Other };

// Which part of a signed document no longer matches its signature.
enum class ChangedPart {
  None,
  Document,          // the invoice itself (the reference to the whole document)
  SignedProperties,  // the signature's signed properties (signing time, certificate digest)
  Reference,         // another signed reference
  NotWhole,          // the signature holds, but does not cover the whole document
  SignatureValue,    // the signature value itself
};

// The names the archive stores and the JSON carries: "intact", "valid", "Invoice", "KABUL".
const char* NameOf(Verdict verdict);
const char* NameOf(Validity validity);  // "" for Unchecked
const char* NameOf(DocumentKind kind);  // "" for Unknown
std::optional<Verdict> VerdictNamed(std::string_view name);
Validity ValidityNamed(std::string_view name);  // Unchecked for anything else
DocumentKind KindNamed(std::string_view name);  // Unknown for anything else
AnswerCode AnswerNamed(std::string_view code);  // None for "", Other for codes we do not know

// The Turkish words, one table for every screen and file: "sağlam", "hatalı", "e-İrsaliye".
const char* InTurkish(Verdict verdict);
const char* InTurkish(Validity validity);
const char* InTurkish(AnswerCode code);  // "kabul edildi", "reddedildi", "iade edildi"; "" otherwise
const char* InTurkish(ChangedPart part);
// The document's kind as a list's column shows it ("e-Fatura", "e-Arşiv", "İade", "İrsaliye",
// "Yanıt") and as a page's title names it ("e-Fatura", "e-Arşiv Fatura", "İade Faturası",
// "e-İrsaliye", "Uygulama Yanıtı"). The profile tells an e-Arşiv invoice from an e-Fatura.
const char* KindInShortTurkish(DocumentKind kind, ProfileFamily family);
const char* KindInTurkish(DocumentKind kind, ProfileFamily family);

}  // namespace invoice
