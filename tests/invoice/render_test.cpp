#include <gtest/gtest.h>
#include <unistd.h>

#include <signal.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "base/text.h"
#include "invoice/errors.h"
#include "invoice/messages.h"
#include "invoice/render.h"
#include "invoice/render_apart.h"
#include "tests/invoice/invoice_fixtures.h"
#include "tests/support/loopback_server.h"

namespace {

using invoicetest::Minimal;
using invoicetest::Replaced;
using invoicetest::Seeded;
namespace fs = std::filesystem;

using base::text::Base64;

// The minimal invoice carrying the given base64 text as its stylesheet.
std::string WithEmbedded(const std::string& base64) {
  // The new reference goes in front of the supplier party, whose opening tag is written back at
  // the end of the replacement so that the rest of the invoice still matches it. The base64 text
  // is inserted exactly as given, which lets a test pass text that cannot be decoded, or none at
  // all.
  return Replaced(
      Minimal(), "<cac:AccountingSupplierParty>",
      "<cac:AdditionalDocumentReference><cbc:ID>1</cbc:ID><cbc:DocumentType>XSLT</cbc:DocumentType>"
      "<cac:Attachment><cbc:EmbeddedDocumentBinaryObject mimeCode=\"application/xml\">" +
          base64 +
          "</cbc:EmbeddedDocumentBinaryObject></cac:Attachment></cac:AdditionalDocumentReference>"
          "<cac:AccountingSupplierParty>");
}

// The extra text lands inside the start tag, so it can declare further namespaces or extension
// prefixes. Neither argument is escaped: a body with a comparison in an XPath test has to spell it
// as &gt; itself.
std::string Stylesheet(const std::string& body, const std::string& extra = "") {
  return "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" " + extra + ">" +
         body + "</xsl:stylesheet>";
}

// Own is a request, not a promise: the result may still come from the default stylesheet, so
// callers look at the used field.
invoice::Rendering RenderOwn(const std::string& bytes) {
  return invoice::Render(bytes, invoice::StylesheetChoice::Own);
}

TEST(InvoiceRendering, TheInvoicesOwnStylesheetIsUsedWhenItCarriesOne) {
  const auto page = RenderOwn(Seeded("446338"));
  EXPECT_EQ(page.used, invoice::StylesheetUsed::Own);
  EXPECT_TRUE(page.problem.empty());
  EXPECT_EQ(page.note, invoice::messages::kNoteEmbedded);
  EXPECT_NE(page.html.find("e-FATURA"), std::string::npos);  // the issuer's own layout
  EXPECT_NE(page.html.find("Örnek Yazılım ve Danışmanlık Ticaret A.Ş."), std::string::npos);
  EXPECT_NE(page.html.find("14.160,00"), std::string::npos);

  // Many senders attach it with no DocumentType of XSLT and mimeCode application/xml: an embedded
  // object named .xsl or .xslt, in any case, is the stylesheet then; one named otherwise is not.
  const std::string unmarked = Replaced(Seeded("446338"), "<cbc:DocumentType>XSLT</cbc:DocumentType>", "");
  for (const char* name : {"FTR2026000446338.xslt", "GORUNUM.XSLT", "a.xsl"}) {
    const auto named = RenderOwn(
        Replaced(unmarked, "filename=\"FTR2026000446338.xslt\"", std::string("filename=\"") + name + "\""));
    EXPECT_EQ(named.used, invoice::StylesheetUsed::Own) << name;
    EXPECT_NE(named.html.find("e-FATURA"), std::string::npos) << name;
  }
  const auto other =
      RenderOwn(Replaced(unmarked, "filename=\"FTR2026000446338.xslt\"", "filename=\"logo.png\""));
  EXPECT_NE(other.used, invoice::StylesheetUsed::Own);
}

TEST(InvoiceRendering, TheDefaultStylesheetShowsEveryFieldInTurkish) {
  // This invoice carries a working stylesheet of its own, as the test above shows, so a default
  // page here proves that the caller's choice wins over the embedded one.
  const auto page = invoice::Render(Seeded("446338"), invoice::StylesheetChoice::Default);
  EXPECT_EQ(page.used, invoice::StylesheetUsed::Default);
  EXPECT_EQ(page.note, invoice::messages::kNoteDefaultAsked);
  // The search runs over raw HTML, which is why the ampersand appears in its escaped form. The
  // amounts belong together: 8 hours at 350,00 make 2.800,00, with the other line's 9.000,00 that
  // is 11.800,00, 20 % tax adds 2.360,00, and the sum is 14.160,00. A change to one of them in the
  // seeded invoice needs the others changed too.
  for (const char* shown : {"FTR2026000446338",
                            "6f1c2a8e-4b7d-4e39-9a51-0d3c8b2e7f14",
                            "TEMELFATURA",
                            "SATIS",
                            "2026-12-01",
                            "14:32:05",
                            "Satıcı",
                            "Örnek Yazılım ve Danışmanlık Ticaret A.Ş.",
                            "VKN: 1234567890",
                            "Vergi Dairesi: Zincirlikuyu",
                            "Büyükdere Caddesi No: 185 Kat: 7",
                            "34394 Şişli / İstanbul / Türkiye",
                            "Alıcı",
                            "Güneş Çiçekçilik Gıda Sanayi Ltd. Şti.",
                            "Muhasebe yazılımı yıllık lisansı (5 kullanıcı)",
                            "Kurulum ve eğitim hizmeti &amp; veri aktarımı",
                            "8 HUR",
                            "350,00 TRY",
                            "9.000,00 TRY",
                            "%20",
                            "KDV",
                            "0015",
                            "11.800,00 TRY",
                            "2.360,00 TRY",
                            "Ödenecek Tutar",
                            "14.160,00 TRY",
                            "Yalnız: On Dört Bin Yüz Altmış Türk Lirası Sıfır Kuruş",
                            invoice::messages::kNoteDefaultAsked})
    EXPECT_NE(page.html.find(shown), std::string::npos) << shown;
}

TEST(InvoiceRendering, TheDefaultStylesheetStandsInWhenTheInvoicesOwnIsAbsentOrBroken) {
  // Each case fails at a later stage than the one before. The asterisk is outside the base64
  // alphabet; an empty attachment counts as broken base64, not as a missing stylesheet; the third
  // text ends before its start tag closes; the html element is well-formed but no stylesheet; the
  // last one compiles and then stops itself with a terminating message.
  const struct {
    std::string name;
    std::string invoice;
    std::string problem;  // a prefix; empty when the invoice carries none
  } cases[] = {
      {"none", Minimal(), ""},
      {"broken base64", WithEmbedded("PHhzbDpzdHls*ZXNoZWV0"), invoice::messages::kBrokenStylesheetBase64},
      {"empty", WithEmbedded(""), invoice::messages::kBrokenStylesheetBase64},
      {"not XML", WithEmbedded(Base64("<xsl:stylesheet")), "The stylesheet is not well-formed XML (line 1)"},
      {"not XSLT", WithEmbedded(Base64("<html/>")), "The stylesheet failed: "},
      {"runtime error",
       WithEmbedded(Base64(Stylesheet(
           "<xsl:template match=\"/\"><xsl:message terminate=\"yes\">dur</xsl:message></xsl:template>"))),
       "The stylesheet failed: dur"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto page = RenderOwn(c.invoice);
    EXPECT_EQ(page.used, invoice::StylesheetUsed::Default);
    // Only the first c.problem.size() characters are compared, so "The stylesheet failed: "
    // accepts whatever reason follows. With an empty expectation this comparison holds for every
    // problem, and the next check is what demands that none was reported.
    EXPECT_EQ(page.problem.substr(0, c.problem.size()), c.problem) << page.problem;
    EXPECT_EQ(page.problem.empty(), c.problem.empty()) << page.problem;
    // The page must still show the invoice's own data, so a bare error page would not pass as a
    // fallback.
    EXPECT_NE(page.html.find("Küçük Dükkân"), std::string::npos);
    EXPECT_NE(page.html.find("Ayşe Yılmaz"), std::string::npos);
    EXPECT_NE(page.html.find("0,10 EUR"), std::string::npos);
    // An invoice without a stylesheet gets a neutral note, while one with an unusable stylesheet
    // must say so in the page itself, not just in the problem field.
    EXPECT_NE(page.html.find(c.problem.empty() ? invoice::messages::kNoteNoEmbedded : "kullanılamadı"),
              std::string::npos);
  }
}

// What an invoice's stylesheet may not do: read or write files, reach the network, or run without
// end. Each is refused with a message, in bounded time and memory, and leaves no trace.
// What a stylesheet writes unescaped (disable-output-escaping: senders' logos and line breaks) is
// markup on the page, as xsltproc writes it; and it is finished like the rest: a script, an event
// attribute or a refresh written that way is taken out, and the karekod is still drawn.
TEST(InvoiceRendering, UnescapedOutputIsMarkupAndIsFinishedLikeTheRest) {
  const std::string doe = "disable-output-escaping=\"yes\"";
  const auto page =
      RenderOwn(WithEmbedded(Base64(Stylesheet(
                    "<xsl:output method=\"html\"/><xsl:template match=\"/\"><html><head><title>t</title>"
                    "</head><body><p>bir<xsl:value-of " +
                    doe +
                    " select=\"'&lt;br/&gt;'\"/>iki</p>"
                    "<xsl:text " +
                    doe +
                    ">&lt;img src=\"data:image/png;base64,iVBORw0KGgo=\" alt=\"logo\"&gt;"
                    "&lt;script&gt;alert(1)&lt;/script&gt;&lt;b onclick=\"alert(2)\"&gt;kalın&lt;/b&gt;"
                    "&lt;meta http-equiv=\"refresh\" content=\"0;url=https://example.com/\"&gt;</xsl:text>"
                    "<div id=\"qrvalue\">{\"no\":\"ABC2026000000007\"}</div><div id=\"qrcode\"></div>"
                    "</body></html></xsl:template>"))))
          .html;
  EXPECT_NE(page.find("<p>bir<br>iki</p>"), std::string::npos) << page;
  EXPECT_NE(page.find("<img src=\"data:image/png;base64,iVBORw0KGgo=\" alt=\"logo\">"), std::string::npos);
  EXPECT_NE(page.find("<b>kalın</b>"), std::string::npos) << page;
  for (const char* gone : {"<script", "alert(", "onclick", "refresh", "&lt;img"})
    EXPECT_EQ(page.find(gone), std::string::npos) << gone << "\n" << page;
  EXPECT_NE(page.find("alt=\"Karekod\""), std::string::npos) << page;
}

// What an invoice's stylesheet may not do: read or write files, reach the network, or run without
// end. Each is refused with a message, in bounded time and memory, and leaves no trace.
TEST(InvoiceRendering, AHostileStylesheetIsRefusedWithinBounds) {
  // The server gives a well-formed answer to any request, so a fetch that got through would
  // succeed and also be counted at the end.
  testsupport::LoopbackServer server(
      [](const testsupport::RecordedRequest&) { return testsupport::Reply::Xml("<a/>"); });
  // The process id keeps test runs that overlap on one machine out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("fatura-xslt-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The file really exists and holds well-formed XML, so reading it can't fail for an unrelated
  // reason: the expected message has to come from the refusal.
  const std::string secret = (dir / "secret.xml").string();
  invoicetest::FileBytes("/dev/null");
  { std::ofstream(secret) << "<gizli>SECRET-TEXT</gizli>"; }
  const std::string written = (dir / "written.txt").string();
  // The folder "made" does not exist yet. Creating it on the way to the file would already be a
  // trace, and the end of the test looks for the folder itself.
  const std::string made = (dir / "made" / "x.txt").string();

  // The output case doubles a 16-character string 20 times, giving 16 x 2^20 = 16777216
  // characters, sixteen times the limit set below. The endless case nests four counts over all
  // nodes, so its cost grows with the fourth power of the number of nodes. The recursion case
  // calls itself with no end condition, and the rest try to read or write through a path or an
  // address.
  const struct {
    const char* name;
    std::string stylesheet;
    // A part of the message: the limit or the rule that stopped it; "a|b" when either of two bounds
    // may come first (the XPath steps, or the time on a slow machine or under the sanitizers).
    std::string refusal;
  } cases[] = {
      {"document() of a file",
       Stylesheet("<xsl:template match=\"/\"><p><xsl:value-of select=\"document('" + secret +
                  "')\"/></p></xsl:template>"),
       "Local file read for " + secret + " refused"},
      {"document() of a file URL",
       Stylesheet("<xsl:template match=\"/\"><p><xsl:copy-of select=\"document('file://" + secret +
                  "')\"/></p></xsl:template>"),
       "Local file read for file://" + secret + " refused"},
      {"document() over the network",
       Stylesheet("<xsl:template match=\"/\"><p><xsl:copy-of select=\"document('" + server.Url("/track.xml") +
                  "')\"/></p></xsl:template>"),
       "Network file read for " + server.Url("/track.xml") + " refused"},
      {"xsl:import of a file",
       Stylesheet("<xsl:import href=\"" + secret + "\"/><xsl:template match=\"/\"><p/></xsl:template>"),
       "Local file read for " + secret + " refused"},
      {"xsl:include over the network",
       Stylesheet("<xsl:include href=\"" + server.Url("/inc.xsl") +
                  "\"/><xsl:template match=\"/\"><p/></xsl:template>"),
       "Network file read for " + server.Url("/inc.xsl") + " refused"},
      {"a file written by an extension element",
       Stylesheet("<xsl:template match=\"/\"><saxon:output href=\"" + written +
                      "\">SECRET-TEXT</saxon:output><p/></xsl:template>",
                  "xmlns:saxon=\"http://icl.com/saxon\" extension-element-prefixes=\"saxon\""),
       "File write for " + written + " refused"},
      {"a file written by xsl:document",
       "<xsl:stylesheet version=\"1.1\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\"><xsl:template "
       "match=\"/\">"
       "<xsl:document href=\"" +
           made + "\">x</xsl:document><p/></xsl:template></xsl:stylesheet>",
       "File write for " + made + " refused"},
      {"unbounded recursion",
       Stylesheet("<xsl:template name=\"r\"><xsl:call-template name=\"r\"/></xsl:template>"
                  "<xsl:template match=\"/\"><xsl:call-template name=\"r\"/></xsl:template>"),
       "infinite template recursion"},
      {"huge output",
       Stylesheet(
           "<xsl:template name=\"d\"><xsl:param name=\"s\"/><xsl:param name=\"n\"/><xsl:choose>"
           "<xsl:when test=\"$n &gt; 0\"><xsl:call-template name=\"d\"><xsl:with-param name=\"s\" "
           "select=\"concat($s, $s)\"/>"
           "<xsl:with-param name=\"n\" select=\"$n - 1\"/></xsl:call-template></xsl:when>"
           "<xsl:otherwise><p><xsl:value-of select=\"$s\"/></p></xsl:otherwise></xsl:choose></xsl:template>"
           "<xsl:template match=\"/\"><xsl:call-template name=\"d\"><xsl:with-param name=\"s\" "
           "select=\"'0123456789abcdef'\"/>"
           "<xsl:with-param name=\"n\" select=\"20\"/></xsl:call-template></xsl:template>"),
       "output is larger than 1048576 bytes"},
      {"endless work",
       Stylesheet("<xsl:template match=\"/\"><p><xsl:value-of "
                  "select=\"count(//node()[count(//node()[count(//node()[count(//node()) "
                  "&gt; 0]) &gt; 0]) &gt; 0])\"/></p></xsl:template>"),
       "Operation limit exceeded|The stylesheet ran longer than 5 seconds"},
  };
  // The refusals above quote these figures: 5 seconds, and 1 << 20 = 1048576 bytes. Changing a
  // limit means changing its message in the table. Limits not set here keep their defaults.
  invoice::IsolationLimits limits;
  limits.time = std::chrono::seconds(5);
  limits.outputBytes = 1 << 20;
  const std::string doc = Seeded("446338");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // Returning at all is a failure, even with a harmless page: a refused read or write must end
      // the transformation, not leave a gap in the output.
      const std::string html = invoice::ApplyStylesheet(doc, c.stylesheet, {}, limits);
      ADD_FAILURE() << "rendered: " << html.substr(0, 200);
    } catch (const invoice::DocumentError& e) {
      // The message may name the path but must not carry the text of the file or the text that was
      // to be written.
      EXPECT_EQ(e.Message().find("SECRET-TEXT"), std::string::npos);
      // Without a bar, find gives npos and substr takes the whole text. The second part then
      // repeats the first, so the check below works for one accepted message as well as for two.
      const std::string first = c.refusal.substr(0, c.refusal.find('|'));
      const std::string second =
          c.refusal.find('|') == std::string::npos ? first : c.refusal.substr(c.refusal.find('|') + 1);
      EXPECT_TRUE(e.Message().find(first) != std::string::npos ||
                  e.Message().find(second) != std::string::npos)
          << e.Message();
    }
  }
  // The count covers all cases together. It is needed beside the messages, since a refusal
  // reported after the fetch would still leave a request here.
  EXPECT_EQ(server.Requests().size(), 0u);
  EXPECT_FALSE(fs::exists(written));
  EXPECT_FALSE(fs::exists(dir / "made"));
  fs::remove_all(dir);
}

}  // namespace

namespace {

// The renderer program gives what Render gives in this process: the page, the stylesheet used, the
// reason the invoice's own was not, and the same errors.
TEST(RenderingApart, GivesWhatRenderGives) {
  const std::string looping =
      WithEmbedded(Base64(Stylesheet("<xsl:template match=\"/\"><p><xsl:value-of "
                                     "select=\"count(//node()[count(//node()) &gt; 0])\"/>"
                                     "</p></xsl:template>")));
  const struct {
    const char* name;
    std::string invoice;
    invoice::StylesheetChoice choice;
  } cases[] = {
      {"its own stylesheet", Seeded("446338"), invoice::StylesheetChoice::Own},
      {"ours, asked for", Seeded("446338"), invoice::StylesheetChoice::Default},
      {"a broken one of its own", WithEmbedded("!!!"), invoice::StylesheetChoice::Own},
      {"one that works", looping, invoice::StylesheetChoice::Own},
      {"no invoice", "<Order/>", invoice::StylesheetChoice::Own},
      {"nothing", "", invoice::StylesheetChoice::Own},
  };
  // One helper kept for every case, as the month's pack keeps one per lane: what one page left
  // behind changes nothing of the next.
  invoice::RenderServer served(FATURA_RENDER_PATH);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string expected, got, fromServed;
    try {
      const auto here = invoice::Render(c.invoice, c.choice);
      expected = std::to_string(static_cast<int>(here.used)) + "|" + here.problem + "|" + here.note + "|" +
                 here.karekod + "|" + here.karekodProblem + "|" + here.html;
    } catch (const invoice::DocumentError& e) {
      expected = "error: " + e.Message();
    }
    try {
      const auto apart = invoice::RenderApart(FATURA_RENDER_PATH, c.invoice, c.choice);
      ASSERT_TRUE(apart.has_value());
      got = std::to_string(static_cast<int>(apart->used)) + "|" + apart->problem + "|" + apart->note + "|" +
            apart->karekod + "|" + apart->karekodProblem + "|" + apart->html;
    } catch (const invoice::DocumentError& e) {
      got = "error: " + e.Message();
    }
    EXPECT_EQ(got, expected);
    try {
      const auto page = served.Render(c.invoice, c.choice);
      ASSERT_TRUE(page.has_value());
      fromServed = std::to_string(static_cast<int>(page->used)) + "|" + page->problem + "|" + page->note +
                   "|" + page->karekod + "|" + page->karekodProblem + "|" + page->html;
    } catch (const invoice::DocumentError& e) {
      fromServed = "error: " + e.Message();
    }
    EXPECT_EQ(fromServed, expected);
  }
  EXPECT_EQ(served.Started(), 1) << "every page from the one helper";
  try {
    (void)invoice::RenderApart("/nonexistent/fatura-render", Seeded("446338"),
                               invoice::StylesheetChoice::Own);
    ADD_FAILURE() << "rendered without a renderer";
  } catch (const invoice::DocumentError& e) {
    EXPECT_EQ(e.Message(), "The renderer could not be started: No such file or directory");
  }
}

// The processes running a copy of the program at path.
std::vector<pid_t> Helpers(const fs::path& program) {
  std::vector<pid_t> pids;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::error_code error;
    if (fs::read_symlink(entry.path() / "exe", error) == program)
      pids.push_back(std::stoi(entry.path().filename()));
  }
  return pids;
}

int Running(const fs::path& program) { return static_cast<int>(Helpers(program).size()); }

// A process's exe is gone a moment before it has ended: only a zombie (or no entry) can be reaped.
bool Ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() &&
         (line[close + 2] == 'Z' || line[close + 2] == 'X');
}

void KillEvery(const fs::path& program, bool wait) {
  const auto pids = Helpers(program);
  for (const pid_t pid : pids) ::kill(pid, SIGKILL);
  for (const pid_t pid : pids)
    for (int i = 0; wait && i < 500 && !Ended(pid); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// An invoice whose own stylesheet runs for 2^60 steps.
std::string Endless() {
  return WithEmbedded(Base64(Stylesheet(
      "<xsl:template name=\"r\"><xsl:param name=\"n\"/><xsl:if test=\"$n &gt; 0\"><xsl:call-template "
      "name=\"r\"><xsl:with-param name=\"n\" select=\"$n - 1\"/></xsl:call-template><xsl:call-template "
      "name=\"r\"><xsl:with-param name=\"n\" select=\"$n - 1\"/></xsl:call-template></xsl:if></xsl:template>"
      "<xsl:template match=\"/\"><xsl:call-template name=\"r\"><xsl:with-param name=\"n\" "
      "select=\"60\"/></xsl:call-template></xsl:template>")));
}

// A page no longer wanted stops at once, and so does the stylesheet's process under the renderer.
TEST(RenderingApart, ACancelStopsTheRendererAndWhatItStarted) {
  const fs::path dir = fs::temp_directory_path() / ("fatura-render-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path helper = dir / "fatura-render";
  fs::copy_file(FATURA_RENDER_PATH, helper,
                fs::copy_options::overwrite_existing);  // its own path, so that its processes can be counted
  const std::string endless = Endless();
  std::atomic<bool> cancel{false};
  std::optional<invoice::Rendering> page;
  std::thread rendering([&] {
    page = invoice::RenderApart(helper.string(), endless, invoice::StylesheetChoice::Own, &cancel);
  });
  // Wait until the stylesheet runs in a process under the renderer.
  for (int i = 0; i < 1000 && Running(helper) < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Running(helper), 2) << "the renderer and the stylesheet's process";
  const auto asked = std::chrono::steady_clock::now();
  cancel = true;
  rendering.join();
  // Far below the 10 s the stylesheet would be allowed: the cancel was not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
  EXPECT_FALSE(page.has_value());
  for (int i = 0; i < 500 && Running(helper) > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Running(helper), 0) << "nothing is left running";
  fs::remove_all(dir);
}

// A helper kept page after page is still bounded as a helper of one page is: a stylesheet that
// runs away costs its page alone, a cancel kills the helper and what it started, a helper that dies
// costs the page it had, and after its pages a helper gives way to a new one.
TEST(RenderingApart, AKeptHelperIsBoundedAsAHelperOfOnePage) {
  const fs::path dir = fs::temp_directory_path() / ("fatura-served-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path helper = dir / "fatura-render";
  fs::copy_file(FATURA_RENDER_PATH, helper, fs::copy_options::overwrite_existing);
  const std::string endless = Endless();
  invoice::IsolationLimits limits;
  limits.time = std::chrono::seconds(1);
  invoice::RenderServer server(helper.string(), limits, 3);
  const std::string good = Seeded("446338");
  auto own = [&](const std::string& document) {
    return server.Render(document, invoice::StylesheetChoice::Own);
  };

  // Runs away: its own stylesheet is stopped at its time and ours is used, by the same helper.
  const auto ranAway = own(endless);
  ASSERT_TRUE(ranAway.has_value());
  EXPECT_EQ(ranAway->used, invoice::StylesheetUsed::Default);
  EXPECT_NE(ranAway->problem.find("longer than 1 seconds"), std::string::npos) << ranAway->problem;
  ASSERT_TRUE(own(good).has_value());
  EXPECT_EQ(server.Started(), 1);

  // The third page is the helper's last; the fourth has a new one.
  ASSERT_TRUE(own(good).has_value());
  ASSERT_TRUE(own(good).has_value());
  EXPECT_EQ(server.Started(), 2);

  // Cancelled while its stylesheet runs: the helper and the stylesheet's process are killed at once.
  std::atomic<bool> cancel{false};
  std::optional<invoice::Rendering> page;
  std::thread rendering([&] { page = server.Render(endless, invoice::StylesheetChoice::Own, &cancel); });
  for (int i = 0; i < 1000 && Running(helper) < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  cancel = true;
  rendering.join();
  EXPECT_FALSE(page.has_value());
  for (int i = 0; i < 500 && Running(helper) > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(Running(helper), 0) << "nothing is left running";
  ASSERT_TRUE(own(good).has_value());
  EXPECT_EQ(server.Started(), 3);

  // Killed from outside while it waits: the next page has a new helper, and writing to the one that
  // went ends nothing here.
  KillEvery(helper, true);
  ASSERT_TRUE(own(good).has_value());
  EXPECT_EQ(server.Started(), 4);

  // Killed from outside while it works: that page fails with the reason, the next has a new helper.
  std::thread killer([&] {
    for (int i = 0; i < 1000 && Running(helper) < 2; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    KillEvery(helper, false);
  });
  try {
    (void)own(endless);
    ADD_FAILURE() << "a page from a killed helper";
  } catch (const invoice::DocumentError& e) {
    EXPECT_EQ(e.Message(), "The renderer ended without an answer (signal 9)");
  }
  killer.join();
  const auto after = own(good);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->used, invoice::StylesheetUsed::Own);
  EXPECT_EQ(server.Started(), 5);
  fs::remove_all(dir);
}

}  // namespace
