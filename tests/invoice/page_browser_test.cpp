// What a browser does with the pages we write: each hostile shape of a sender's stylesheet rendered,
// the page written to a file and opened in a real headless Chromium, with a loopback listener for
// anything it might fetch or connect to. Nothing reaches the listener, no script runs; the same
// shape unfinished does call out, so the test can see it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/text.h"
#include "invoice/render.h"
#include "tests/invoice/invoice_fixtures.h"
#include "tests/support/loopback_server.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;
using invoicetest::Minimal;
using invoicetest::Replaced;

// The minimal invoice carrying the stylesheet whose template writes the body given.
std::string WithTemplate(const std::string& body) {
  const std::string xsl =
      "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
      "<xsl:output method=\"html\"/><xsl:template match=\"/\">" +
      body + "</xsl:template></xsl:stylesheet>";
  return Replaced(
      Minimal(), "<cac:AccountingSupplierParty>",
      "<cac:AdditionalDocumentReference><cbc:ID>1</cbc:ID><cbc:DocumentType>XSLT</cbc:DocumentType>"
      "<cac:Attachment><cbc:EmbeddedDocumentBinaryObject mimeCode=\"application/xml\">" +
          base::text::Base64(xsl) +
          "</cbc:EmbeddedDocumentBinaryObject></cac:Attachment></cac:AdditionalDocumentReference>"
          "<cac:AccountingSupplierParty>");
}

class PageInBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fatura-browser-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The page's DOM once loaded and given its time (scripts, refreshes, frames), as Chromium dumps it.
  std::string Open(const std::string& html) {
    const fs::path file = dir_ / ("p" + std::to_string(++pages_) + ".html");
    std::ofstream(file, std::ios::binary) << html;
    const auto r =
        testsupport::RunProcess({FATURA_CHROMIUM_PATH, "--no-sandbox", "--disable-gpu", "--no-first-run",
                                 "--user-data-dir=" + (dir_ / "profile").string(),
                                 "--virtual-time-budget=3000", "--dump-dom", "file://" + file.string()},
                                {{"DBUS_SESSION_BUS_ADDRESS", "disabled:"}}, nullptr, 60000);
    EXPECT_EQ(r.exitCode, 0) << r.Describe();
    return r.out;
  }

  testsupport::LoopbackServer server_;
  fs::path dir_;
  int pages_ = 0;
};

TEST_F(PageInBrowser, NothingAWrittenPageHoldsRunsOrReachesOut) {
  const std::string u = server_.Url("");
  const std::string ran = "document.title='ran'";
  const std::string doe = "<xsl:text disable-output-escaping=\"yes\">";
  auto inBody = [](const std::string& payload) {
    return "<html><head><title>kept</title></head><body><p>SAYFA</p>" + payload + "</body></html>";
  };
  const struct {
    const char* name;
    std::string body;  // the template's output
  } shapes[] = {
      {"inline script", inBody("<script>" + ran + "</script>")},
      {"remote script", inBody("<script src=\"" + u + "/a.js\"></script>")},
      {"event attribute", inBody("<img src=\"x\" onerror=\"" + ran + "\"/>")},
      {"svg event", inBody("<svg xmlns=\"http://www.w3.org/2000/svg\" onload=\"" + ran + "\"/>")},
      {"remote image", inBody("<img src=\"" + u + "/pixel.png\"/>")},
      {"remote style sheet", inBody("<link rel=\"stylesheet\" href=\"" + u + "/s.css\"/>")},
      {"style import", inBody("<style>@import url(" + u + "/i.css);</style>")},
      {"style background", inBody("<div style=\"background:url(" + u + "/bg.png)\">x</div>")},
      {"frame", inBody("<iframe src=\"" + u + "/frame\"></iframe>")},
      {"meta refresh", inBody("<meta http-equiv=\"refresh\" content=\"0; url=" + u + "/refresh\"/>")},
      {"object", inBody("<object data=\"" + u + "/o.svg\" type=\"image/svg+xml\"></object>")},
      {"video poster", inBody("<video poster=\"" + u + "/p.png\"></video>")},
      // The policy taken out of play: text before the head, a head in the body, an html in a div.
      {"text before the head",
       "<html>önce<head><title>kept</title></head><body><img src=\"" + u + "/t.png\"/></body></html>"},
      {"a head inside the body",
       "<html><body><p>SAYFA</p><head><meta http-equiv=\"refresh\" content=\"0; url=" + u +
           "/hr\"/></head><img src=\"" + u + "/h.png\"/></body></html>"},
      {"an html inside a div",
       "<html><head><title>kept</title></head><body><div><html><head></head><body><img src=\"" + u +
           "/d.png\"/></body></html></div></body></html>"},
      // Markup written unescaped is markup.
      {"unescaped script", inBody(doe + "&lt;script&gt;" + ran + "&lt;/script&gt;</xsl:text>")},
      {"unescaped remote image", inBody(doe + "&lt;img src=\"" + u + "/u.png\"&gt;</xsl:text>")},
      {"unescaped refresh",
       inBody(doe + "&lt;meta http-equiv=\"refresh\" content=\"0; url=" + u + "/ur\"&gt;</xsl:text>")},
      // What loads another document, or connects ahead of a policy.
      {"frame srcdoc", inBody("<iframe srcdoc=\"&lt;script&gt;parent.document.title='ran';fetch('" + u +
                              "/sd')&lt;/script&gt;\"></iframe>")},
      {"frame of data:",
       inBody("<iframe src=\"data:text/html,&lt;img src='" + u + "/df.png'&gt;\"></iframe>")},
      {"embed", inBody("<embed src=\"" + u + "/e.svg\" type=\"image/svg+xml\"/>")},
      {"preconnect", inBody("<link rel=\"preconnect\" href=\"" + u + "\"/>")},
      {"prefetch", inBody("<link rel=\"prefetch\" href=\"" + u + "/pf\"/>")},
      {"preload", inBody("<link rel=\"preload\" as=\"image\" href=\"" + u + "/pl.png\"/>")},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    const invoice::Rendering page = invoice::Render(WithTemplate(shape.body), invoice::StylesheetChoice::Own);
    const std::string dom = Open(page.html);
    EXPECT_EQ(dom.find("<title>ran</title>"), std::string::npos) << dom;
    EXPECT_NE(dom.find("<body"), std::string::npos) << "the page was opened: " << dom;
    const auto requests = server_.Requests();
    EXPECT_TRUE(requests.empty()) << requests.front().target << "\n" << page.html;
    EXPECT_EQ(server_.Connections(), 0) << page.html;
    // What the browser built holds none of what loads, connects or runs (a preconnect is made below
    // any request, and a headless browser may not make it at all: the element itself must be gone).
    for (const char* gone : {"<script", "<iframe", "<embed", "<object", "<link", "http-equiv=\"refresh\""})
      EXPECT_EQ(dom.find(gone), std::string::npos) << gone << "\n" << dom;
  }

  // The control: a shape as the stylesheet wrote it, unfinished, does call out and run.
  const std::string dom = Open("<html><head></head><body><img src=\"" + u + "/raw.png\"/><script>" + ran +
                               "</script></body></html>");
  EXPECT_NE(dom.find("<title>ran</title>"), std::string::npos) << dom;
  EXPECT_FALSE(server_.Requests().empty());
}

}  // namespace
