/*
 * Turns the enums into stored names and Turkish words, and stored names back into enums. The
 * forward direction is a set of switches returning string literals, so callers never free a
 * result. The readers for verdict, validity and document kind hold no spellings of their own: they
 * try a list of enumerators against NameOf and take the one whose name matches. A new enumerator
 * of those types therefore needs a case in each switch and an entry in the reader's list, or its
 * name will be written but not recognised when read back. Comparisons are exact, including letter
 * case.
 */
#include "invoice/codes.h"

namespace invoice {

// With no default label, compilers that check switches over enums can report a forgotten
// enumerator. The final return is reached only by a value outside the named ones.
const char* NameOf(Verdict verdict) {
  switch (verdict) {
    case Verdict::Intact:
      return "intact";
    case Verdict::Untrusted:
      return "untrusted";
    case Verdict::Altered:
      return "altered";
    case Verdict::Unsigned:
      return "unsigned";
    case Verdict::Unreadable:
      return "unreadable";
  }
  return "";
}

// Unchecked leaves the switch and shares the empty name, which ValidityNamed turns back into
// Unchecked, so the round trip holds.
const char* NameOf(Validity validity) {
  switch (validity) {
    case Validity::Valid:
      return "valid";
    case Validity::Warning:
      return "warning";
    case Validity::Invalid:
      return "invalid";
    case Validity::Unchecked:
      break;
  }
  return "";
}

const char* NameOf(DocumentKind kind) {
  switch (kind) {
    case DocumentKind::Invoice:
      return "Invoice";
    case DocumentKind::CreditNote:
      return "CreditNote";
    case DocumentKind::DespatchAdvice:
      return "DespatchAdvice";
    case DocumentKind::ApplicationResponse:
      return "ApplicationResponse";
    case DocumentKind::ReceiptAdvice:
      return "ReceiptAdvice";
    case DocumentKind::Unknown:
      break;
  }
  return "";
}

// Verdict has no neutral enumerator to fall back on, so an unknown or empty name gives nullopt and
// the caller has to handle it.
std::optional<Verdict> VerdictNamed(std::string_view name) {
  for (const Verdict v :
       {Verdict::Intact, Verdict::Untrusted, Verdict::Altered, Verdict::Unsigned, Verdict::Unreadable})
    if (name == NameOf(v)) return v;
  return std::nullopt;
}

// Unchecked is left out of the list because it is the fallback: "warning" gives Warning, while ""
// and "Warning" both give Unchecked.
Validity ValidityNamed(std::string_view name) {
  for (const Validity v : {Validity::Valid, Validity::Warning, Validity::Invalid})
    if (name == NameOf(v)) return v;
  return Validity::Unchecked;
}

// Unknown is likewise absent from the list and returned when nothing matches, so "" from
// NameOf(Unknown) reads back as Unknown.
DocumentKind KindNamed(std::string_view name) {
  for (const DocumentKind k : {DocumentKind::Invoice, DocumentKind::CreditNote, DocumentKind::DespatchAdvice,
                               DocumentKind::ApplicationResponse, DocumentKind::ReceiptAdvice})
    if (name == NameOf(k)) return k;
  return DocumentKind::Unknown;
}

// Any non-empty profile not listed counts as Basic, so "ticarifatura" in lower case is Basic
// rather than Commercial. Other is kept for a missing profile alone.
ProfileFamily FamilyOf(std::string_view profile) {
  if (profile == "TICARIFATURA") return ProfileFamily::Commercial;
  if (profile == "EARSIVFATURA") return ProfileFamily::EArchive;
  if (profile == "EARSIVBELGE") return ProfileFamily::EReceipt;
  if (profile.empty()) return ProfileFamily::Other;
  return ProfileFamily::Basic;
}

// A CreditNote under EARSIVBELGE gives false, and under any other family, even Other, true. The
// remaining kinds give false whatever the family.
bool IsReturn(DocumentKind kind, ProfileFamily family) {
  return kind == DocumentKind::CreditNote && family != ProfileFamily::EReceipt;
}

AnswerCode AnswerNamed(std::string_view code) {
  if (code.empty()) return AnswerCode::None;
  if (code == "KABUL") return AnswerCode::Kabul;
  if (code == "RED") return AnswerCode::Red;
  if (code == "IADE") return AnswerCode::Iade;
  return AnswerCode::Other;
}

const char* InTurkish(Verdict verdict) {
  switch (verdict) {
    case Verdict::Intact:
      return "sağlam";
    case Verdict::Untrusted:
      return "güvenilmiyor";
    case Verdict::Altered:
      return "değiştirilmiş";
    case Verdict::Unsigned:
      return "imzasız";
    case Verdict::Unreadable:
      return "okunamıyor";
  }
  return "";
}

// Unlike NameOf, this has a word for Unchecked, so the two results are not interchangeable as a
// test for an unchecked record.
const char* InTurkish(Validity validity) {
  switch (validity) {
    case Validity::Valid:
      return "geçerli";
    case Validity::Warning:
      return "uyarı";
    case Validity::Invalid:
      return "hatalı";
    case Validity::Unchecked:
      return "denetlenmedi";
  }
  return "";
}

const char* InTurkish(AnswerCode code) {
  switch (code) {
    case AnswerCode::Kabul:
      return "kabul edildi";
    case AnswerCode::Red:
      return "reddedildi";
    case AnswerCode::Iade:
      return "iade edildi";
    case AnswerCode::None:
    case AnswerCode::Other:
      break;
  }
  return "";
}

// None shares the closing text with SignatureValue, so an empty result cannot be used to detect
// that nothing changed.
const char* InTurkish(ChangedPart part) {
  switch (part) {
    case ChangedPart::Document:
      return "faturanın içeriği değişmiş";
    case ChangedPart::SignedProperties:
      return "imzanın imzalı özellikleri değişmiş";
    case ChangedPart::Reference:
      return "imzalı bölümlerden biri değişmiş";
    case ChangedPart::NotWhole:
      return "imza faturanın tamamını kapsamıyor";
    case ChangedPart::SignatureValue:
    case ChangedPart::None:
      break;
  }
  return "imza değeri tutmuyor";
}

// The family matters for Invoice and CreditNote alone. An Invoice with family EReceipt gives
// "e-SMM", a CreditNote with the same family "e-MM".
const char* KindInShortTurkish(DocumentKind kind, ProfileFamily family) {
  switch (kind) {
    case DocumentKind::Invoice:
      return family == ProfileFamily::EArchive   ? "e-Arşiv"
             : family == ProfileFamily::EReceipt ? "e-SMM"
                                                 : "e-Fatura";
    case DocumentKind::CreditNote:
      return family == ProfileFamily::EReceipt ? "e-MM" : "İade";
    case DocumentKind::DespatchAdvice:
      return "İrsaliye";
    case DocumentKind::ApplicationResponse:
      return "Yanıt";
    case DocumentKind::ReceiptAdvice:
      return "İrs. Yanıtı";
    case DocumentKind::Unknown:
      break;
  }
  return "okunamıyor";
}

// Unknown is named like an Invoice here, by its family, whereas KindInShortTurkish gives it a word
// of its own.
const char* KindInTurkish(DocumentKind kind, ProfileFamily family) {
  switch (kind) {
    case DocumentKind::CreditNote:
      return family == ProfileFamily::EReceipt ? "e-Müstahsil Makbuzu" : "İade Faturası";
    case DocumentKind::DespatchAdvice:
      return "e-İrsaliye";
    case DocumentKind::ApplicationResponse:
      return "Uygulama Yanıtı";
    case DocumentKind::ReceiptAdvice:
      return "e-İrsaliye Yanıtı";
    case DocumentKind::Invoice:
    case DocumentKind::Unknown:
      break;
  }
  return family == ProfileFamily::EArchive   ? "e-Arşiv Fatura"
         : family == ProfileFamily::EReceipt ? "e-Serbest Meslek Makbuzu"
                                             : "e-Fatura";
}

}  // namespace invoice
