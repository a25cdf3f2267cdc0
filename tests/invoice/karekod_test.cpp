// The page finished after the transform: the karekod drawn where the sender's page asks for it, and
// nothing left in the page that runs or fetches.
#include "invoice/karekod.h"

#include <gtest/gtest.h>
#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>

#include <memory>
#include <optional>
#include <string>

#include "invoice/render.h"
#include "tests/invoice/invoice_fixtures.h"

namespace {

struct FreeDoc {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

struct Finished {
  invoice::FinishedPage result;
  std::string html;
};

Finished FinishHtml(const std::string& html) {
  std::unique_ptr<xmlDoc, FreeDoc> doc(
      htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8",
                     HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING));
  EXPECT_TRUE(doc);
  Finished f;
  f.result = invoice::FinishPage(doc.get());
  xmlChar* bytes = nullptr;
  int size = 0;
  htmlDocDumpMemoryFormat(doc.get(), &bytes, &size, 0);
  f.html.assign(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
  xmlFree(bytes);
  return f;
}

std::string Page(const std::string& body) {
  return "<html><head><title>t</title></head><body>" + body + "</body></html>";
}

TEST(Karekod, TheSendersTextIsDrawnMinifiedWhereThePageAsks) {
  const auto f = FinishHtml(
      Page("<div id=\"qrvalue\" style=\"display:none\">\n  { \"vkntckn\" : \"1234567890\", \"no\": \"A B\",\n"
           "    \"odenecek\": 14160.00 }\n</div><div id=\"qrcode\"></div>"
           "<script>new QRCode(document.getElementById('qrcode')).makeCode('x')</script>"));
  EXPECT_EQ(f.result.problem, "");
  // White space outside the strings goes; every value stays as written, 14160.00 included.
  EXPECT_EQ(f.result.karekod, "{\"vkntckn\":\"1234567890\",\"no\":\"A B\",\"odenecek\":14160.00}");
  EXPECT_NE(f.html.find("<div id=\"qrcode\"><img src=\"data:image/svg+xml;base64,"), std::string::npos)
      << f.html;
  EXPECT_EQ(f.html.find("<script"), std::string::npos) << f.html;

  // Text that is no JSON is drawn as it stands, trimmed.
  const auto plain = FinishHtml(Page("<p id=\"qrvalue\">  plain text  </p><span id=\"qrcode\"> </span>"));
  EXPECT_EQ(plain.result.karekod, "plain text");
  EXPECT_EQ(plain.result.problem, "");
}

TEST(Karekod, AnythingOddIsANoteOnThePageNeverACrash) {
  const struct {
    const char* name;
    std::string body;
    std::string problem;        // a part of it; empty: none
    std::optional<bool> noted;  // the page says "Karekod çizilemedi"; nullopt: not looked at
  } cases[] = {
      {"empty text", "<div id=\"qrvalue\"> \n </div><div id=\"qrcode\"></div>", "is empty", true},
      {"more than a code holds",
       "<div id=\"qrvalue\">" + std::string(3000, '7') + "</div><div id=\"qrcode\"></div>",
       "more than a QR code holds", true},
      {"bytes that are no text", "<div id=\"qrvalue\">a\xff\xfe</div><div id=\"qrcode\"></div>", "binary",
       std::nullopt},  // a transform's tree never holds such bytes, and this serializer cannot write them
      // As a browser finds them: the first text, drawn into the first place; a place of blanks and
      // no-break spaces is empty.
      {"two texts", "<div id=\"qrvalue\">a</div><div id=\"qrvalue\">b</div><div id=\"qrcode\"></div>", "",
       false},
      {"two places", "<div id=\"qrvalue\">a</div><div id=\"qrcode\"></div><div id=\"qrcode\"></div>", "",
       false},
      {"a place of no-break spaces", "<div id=\"qrvalue\">a</div><div id=\"qrcode\">&#160; \n&#160;</div>",
       "", false},
      {"a place that holds something", "<div id=\"qrvalue\">a</div><div id=\"qrcode\"><b>logo</b></div>",
       "not an empty container", true},
      {"a place that cannot hold anything", "<div id=\"qrvalue\">a</div><img id=\"qrcode\" src=\"x.png\">",
       "not an empty container", false},
      {"no place", "<div id=\"qrvalue\">a</div>", "0 qrcode", false},
      {"no text", "<div id=\"qrcode\"></div>", "0 qrvalue", true},
      {"ids in capitals: not the convention", "<div id=\"QRVALUE\">a</div><div id=\"QRCode\"></div>", "",
       false},
      {"deep nesting", std::string(5000, '<') + "div id=\"qrvalue\">a</div><div id=\"qrcode\"></div>", "",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto f = FinishHtml(Page(c.body));
    if (c.problem.empty()) {
      EXPECT_EQ(f.result.problem, "");
    } else {
      EXPECT_NE(f.result.problem.find(c.problem), std::string::npos) << f.result.problem;
      EXPECT_EQ(f.html.find("data:image/svg"), std::string::npos);
    }
    // The text is reported whenever the page holds one, drawn or not.
    const bool hasText = c.body.find("id=\"qrvalue\">a<") != std::string::npos;
    EXPECT_EQ(f.result.karekod, hasText ? "a" : "") << f.result.problem;
    // "Karekod çizilemedi", its ç written as an entity by this serializer.
    if (c.noted) {
      EXPECT_EQ(f.html.find("Karekod &ccedil;izilemedi") != std::string::npos, *c.noted)
          << f.html.substr(0, 400);
    }
  }
}

// What a page must not keep, and the policy it gets; the window test opens such pages in a browser
// engine with scripts on and sees that nothing runs or calls out.
TEST(Karekod, NothingThatRunsOrFetchesIsLeft) {
  const auto f = FinishHtml(
      "<html><head><meta http-equiv=\"Refresh\" content=\"0; url=http://x.test/\"><script "
      "src=\"http://x.test/a.js\">"
      "</script></head><body onload=\"go()\"><img src=\"x\" OnError=\"go()\"><a href=\" "
      "JaVa\tScript:go()\">a</a>"
      "<svg><script>go()</script><a xlink:href=\"javascript:go()\">s</a></svg>"
      "<form action=\"javascript:go()\"><button "
      "formaction=\"javascript:go()\">b</button></form></body></html>");
  for (const char* gone : {"<script", "onload", "OnError", "onerror", "avascript", "Refresh", "go()"})
    EXPECT_EQ(f.html.find(gone), std::string::npos) << gone << " in " << f.html;
  const auto head = f.html.find("<head>");
  ASSERT_NE(head, std::string::npos);
  EXPECT_EQ(
      f.html.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
                  "'unsafe-inline'; img-src data:; font-src data:; form-action 'none'; base-uri 'none'\">"),
      head + 6)
      << f.html;

  // A page that is no html document is put into one, so that its policy counts.
  const auto bare = FinishHtml("<p>text</p><img src=\"http://x.test/p.png\">");
  EXPECT_NE(bare.html.find("<html><head><meta http-equiv=\"Content-Security-Policy\""), std::string::npos)
      << bare.html;
  EXPECT_NE(bare.html.find("<p>text</p>"), std::string::npos) << bare.html;
}

TEST(Karekod, OurOwnTextHasTheInvoicesFields) {
  const auto page = invoice::Render(invoicetest::Seeded("446338"), invoice::StylesheetChoice::Default);
  EXPECT_EQ(
      page.karekod,
      "{\"vkntckn\":\"1234567890\",\"avkntckn\":\"9876543217\",\"senaryo\":\"TEMELFATURA\",\"tip\":\"SATIS\","
      "\"tarih\":\"2026-12-01\",\"no\":\"FTR2026000446338\",\"ettn\":\"6f1c2a8e-4b7d-4e39-9a51-"
      "0d3c8b2e7f14\","
      "\"parabirimi\":\"TRY\",\"malhizmettoplam\":\"11800.00\",\"kdvmatrah(20)\":\"11800.00\","
      "\"hesaplanankdv(20)\":\"2360.00\",\"vergidahil\":\"14160.00\",\"odenecek\":\"14160.00\"}");
  EXPECT_EQ(page.karekodProblem, "");
  EXPECT_NE(page.html.find("data:image/svg+xml;base64,"), std::string::npos);
  // An image the QR library made; a text it cannot hold makes none.
  EXPECT_TRUE(invoice::KarekodImage("x").has_value());
  EXPECT_FALSE(invoice::KarekodImage(std::string(invoice::kMaxKarekodBytes + 1, 'x')).has_value());
}

}  // namespace
