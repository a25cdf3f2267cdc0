#include "invoice/codes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace invoice;

// The names the archive stores read back as the codes they name, and every code has its Turkish
// words: a screen never shows a code's name, and nothing unknown reads as a known code.
TEST(Codes, NamesReadBackAndEveryCodeHasItsTurkishWords) {
  for (const Verdict v :
       {Verdict::Intact, Verdict::Untrusted, Verdict::Altered, Verdict::Unsigned, Verdict::Unreadable}) {
    EXPECT_EQ(VerdictNamed(NameOf(v)), v) << NameOf(v);
    EXPECT_STRNE(InTurkish(v), "");
  }
  EXPECT_FALSE(VerdictNamed("INTACT"));
  for (const Validity v : {Validity::Valid, Validity::Warning, Validity::Invalid, Validity::Unchecked})
    EXPECT_EQ(ValidityNamed(NameOf(v)), v) << NameOf(v);
  EXPECT_EQ(ValidityNamed("unknown"), Validity::Unchecked);
  for (const DocumentKind k : {DocumentKind::Invoice, DocumentKind::CreditNote, DocumentKind::DespatchAdvice,
                               DocumentKind::ApplicationResponse, DocumentKind::ReceiptAdvice})
    EXPECT_EQ(KindNamed(NameOf(k)), k) << NameOf(k);
  EXPECT_EQ(KindNamed("Order"), DocumentKind::Unknown);

  const struct {
    DocumentKind kind;
    const char* profile;
    const char* shortWords;
    const char* words;
  } kinds[] = {
      {DocumentKind::Invoice, "TEMELFATURA", "e-Fatura", "e-Fatura"},
      {DocumentKind::Invoice, "EARSIVFATURA", "e-Arşiv", "e-Arşiv Fatura"},
      {DocumentKind::CreditNote, "TEMELFATURA", "İade", "İade Faturası"},
      {DocumentKind::DespatchAdvice, "TEMELIRSALIYE", "İrsaliye", "e-İrsaliye"},
      {DocumentKind::ApplicationResponse, "", "Yanıt", "Uygulama Yanıtı"},
      {DocumentKind::ReceiptAdvice, "TEMELIRSALIYE", "İrs. Yanıtı", "e-İrsaliye Yanıtı"},
      // The e-receipts: a freelancer's is an Invoice, a producer's a CreditNote that is no return.
      {DocumentKind::Invoice, "EARSIVBELGE", "e-SMM", "e-Serbest Meslek Makbuzu"},
      {DocumentKind::CreditNote, "EARSIVBELGE", "e-MM", "e-Müstahsil Makbuzu"},
  };
  for (const auto& k : kinds) {
    EXPECT_STREQ(KindInShortTurkish(k.kind, FamilyOf(k.profile)), k.shortWords) << k.profile;
    EXPECT_STREQ(KindInTurkish(k.kind, FamilyOf(k.profile)), k.words) << k.profile;
  }
  EXPECT_EQ(FamilyOf("TICARIFATURA"), ProfileFamily::Commercial);
  EXPECT_TRUE(IsReturn(DocumentKind::CreditNote, FamilyOf("TEMELFATURA")));
  EXPECT_FALSE(IsReturn(DocumentKind::CreditNote, FamilyOf("EARSIVBELGE")));
  EXPECT_FALSE(IsReturn(DocumentKind::Invoice, FamilyOf("TEMELFATURA")));
  EXPECT_EQ(AnswerNamed("RED"), AnswerCode::Red);
  EXPECT_EQ(AnswerNamed("BEKLE"), AnswerCode::Other);
  EXPECT_STREQ(InTurkish(AnswerCode::Kabul), "kabul edildi");
  EXPECT_STREQ(InTurkish(ChangedPart::SignedProperties), "imzanın imzalı özellikleri değişmiş");
}

}  // namespace
