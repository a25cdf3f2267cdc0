// The Schematron evaluator, with a small rule package of our own in the dialect the tax
// authority's uses (tests/data/schematron): includes by fragment, abstract rules, lets, value-of,
// first-match rules, the XPath 2.0 functions; what it does not know; rule files it refuses.
#include "invoice/schematron.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "invoice/ubl.h"
#include "tests/invoice/invoice_fixtures.h"

namespace {

namespace fs = std::filesystem;
using invoicetest::Replaced;

// Passed to Check as the current date, so the date rules don't depend on the clock. The seeded
// invoice is issued on 2026-12-01, before this day; the case that needs a future date uses
// 2027-01-02. Moving this constant before 2026-12-01 would make the sound invoice fail.
const std::string kToday = "2026-12-15";

std::string RulesDir() { return std::string(FATURA_TEST_DATA_DIR) + "/schematron"; }

// Loaded on the first call and then shared by the tests that use it. Notes gathered during a check
// stay with the object, so a test that made these rules note something could break the expectation
// elsewhere that Notes() is empty.
const invoice::Schematron& TestRules() {
  static const invoice::Schematron rules = invoice::Schematron::Load(RulesDir() + "/main.xml");
  return rules;
}

// The baseline: the cases below are this invoice with one or two pieces of text replaced, so it
// must itself pass every rule in main.xml.
std::string Sound() { return invoicetest::Seeded("446338"); }

std::vector<invoice::Finding> Findings(const invoice::Schematron& rules, const std::string& document) {
  return rules.Check(invoice::ParseInvoice(document), kToday);
}

// Reduces findings to their distinct rule names. A rule that fails on two invoice lines appears
// once here, so tests that care about the number of findings check the size of the vector as well.
std::set<std::string> Rules(const std::vector<invoice::Finding>& findings) {
  std::set<std::string> rules;
  for (const auto& f : findings) rules.insert(f.rule);
  return rules;
}

// Each row edits the sound invoice and names the complete set of rules that must then fail. One
// edit may break several: 2027-01-02 fails both future-date rules, while 2026-02-30 is no real
// date and so fails the early-date rule too.
TEST(Schematron, EachFaultFailsItsAssert) {
  const struct {
    const char* name;
    std::string document;
    std::set<std::string> rules;
  } cases[] = {
      {"sound", Sound(), {}},
      {"a profile not in the included code list",
       Replaced(Sound(), "<cbc:ProfileID>TEMELFATURA", "<cbc:ProfileID>XFATURA"),
       {"SCH:profile"}},
      // TypeCheck comes through ProfileCheck's extends, with its own let.
      {"a type code not in the list", Replaced(Sound(), ">SATIS<", ">FOO<"), {"SCH:type-code"}},
      {"a number matches() refuses",
       Replaced(Sound(), "<cbc:ID>FTR2026000446338", "<cbc:ID>FTR26000446338"),
       {"SCH:number-form"}},
      {"no ETTN: exists()",
       Replaced(Sound(), "<cbc:UUID>6f1c2a8e-4b7d-4e39-9a51-0d3c8b2e7f14</cbc:UUID>", ""),
       {"SCH:uuid"}},
      {"a copy: empty()",
       Replaced(Sound(), "<cbc:CopyIndicator>false", "<cbc:CopyIndicator>true"),
       {"SCH:no-copy"}},
      {"an issue date after current-date()",
       Replaced(Sound(), "<cbc:IssueDate>2026-12-01</cbc:IssueDate>\n",
                "<cbc:IssueDate>2027-01-02</cbc:IssueDate>\n"),
       {"SCH:date-future", "SCH:date-future-le"}},
      {"an issue date xs:date() refuses",
       Replaced(Sound(), "<cbc:IssueDate>2026-12-01</cbc:IssueDate>\n",
                "<cbc:IssueDate>2026-02-30</cbc:IssueDate>\n"),
       {"SCH:date-future", "SCH:date-early", "SCH:date-future-le"}},
      {"an amount of three decimals: a lazy quantifier read as greedy",
       Replaced(Sound(), ">14160.00</cbc:PayableAmount>", ">14160.005</cbc:PayableAmount>"),
       {"SCH:amount-decimals"}},
      {"the second line's amount, through the rule's let",
       Replaced(Sound(), ">2800.00</cbc:LineExtensionAmount>", ">-5</cbc:LineExtensionAmount>"),
       {"SCH:line-positive"}},
      // The first line is the first rule's: the second rule's asserts never see it.
      {"the first line's amount",
       Replaced(Sound(), ">9000.00</cbc:LineExtensionAmount>", ">-5</cbc:LineExtensionAmount>"),
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The sets are compared whole, so an extra failing rule is as much an error as a missing one.
    EXPECT_EQ(Rules(Findings(TestRules(), c.document)), c.rules);
  }
  // Checked after the loop, so that notes made while evaluating count too. The streamed front() is
  // reached only when the expectation fails, that is, when there is at least one note.
  EXPECT_TRUE(TestRules().Notes().empty()) << TestRules().Notes().front();
  // Guards against asserts being dropped while loading; it has to change whenever an assert is
  // added to or removed from the test rules.
  EXPECT_EQ(TestRules().AssertCount(), 15u);
}

TEST(Schematron, FindingsCarryValuesSeverityAndPlace) {
  // Two faults in one document, one a warning and one an error, so that both severities come out
  // of the same check.
  const auto findings = Findings(
      TestRules(), Replaced(Replaced(Sound(), "<cbc:ProfileID>TEMELFATURA", "<cbc:ProfileID>XFATURA"),
                            "<cbc:ID schemeID=\"VKN\">1234567890", "<cbc:ID schemeID=\"VKN\">12345"));
  ASSERT_EQ(findings.size(), 2u);
  for (const auto& f : findings) {
    EXPECT_EQ(f.location, "/Invoice");
    // Both rules report on the root element, which starts on the second line of the seeded
    // document.
    EXPECT_EQ(f.line, 2);
  }
  // The order of the two findings is left open: each is picked by its rule name. If a name were
  // missing, the pick would fall to findings[1] and the severity and message checks below would
  // fail.
  const auto& warning = findings[0].rule == "SCH:supplier-vkn" ? findings[0] : findings[1];
  const auto& error = findings[0].rule == "SCH:profile" ? findings[0] : findings[1];
  EXPECT_EQ(warning.severity, invoice::Severity::Warning);
  EXPECT_EQ(warning.message, "Satıcının vergi numarası (12345) on haneli değildir.");
  EXPECT_EQ(error.severity, invoice::Severity::Error);
  EXPECT_EQ(error.message, "Geçersiz senaryo: XFATURA.");

  const auto line = Findings(
      TestRules(), Replaced(Sound(), ">2800.00</cbc:LineExtensionAmount>", ">-5</cbc:LineExtensionAmount>"));
  ASSERT_EQ(line.size(), 1u);
  // Both the line number and the amount are filled in from the document, and the location carries
  // the index of the repeated element.
  EXPECT_EQ(line[0].message, "Satır 2: tutar (-5) sıfırdan büyük olmalıdır.");
  EXPECT_EQ(line[0].location, "/Invoice/cac:InvoiceLine[2]");
}

// Only the last assert can be evaluated, and it fails once per invoice line. None of the asserts
// has an id, so the finding's rule is plain "SCH" with no suffix.
TEST(Schematron, WhatItDoesNotKnowIsNotedOnceAndSkipped) {
  const std::string rules = R"sch(<sch:schema xmlns:sch="http://purl.oclc.org/dsdl/schematron">
  <sch:ns prefix="cac" uri="urn:oasis:names:specification:ubl:schema:xsd:CommonAggregateComponents-2"/>
  <sch:ns prefix="cbc" uri="urn:oasis:names:specification:ubl:schema:xsd:CommonBasicComponents-2"/>
  <sch:pattern>
    <sch:rule context="cac:InvoiceLine">
      <sch:assert test="if (cbc:ID) then false() else true()">XPath 2.0 syntax</sch:assert>
      <sch:assert test="upper-case(cbc:ID) = 'X'">a function we lack</sch:assert>
      <sch:assert test="matches(cbc:ID, 'x', 'i')">a flag</sch:assert>
      <sch:assert test="$nowhere = 1">an unknown variable</sch:assert>
      <sch:diagnostic-of/>
      <sch:assert test="false()">still evaluated</sch:assert>
    </sch:rule>
  </sch:pattern>
</sch:schema>)sch";
  const auto schematron = invoice::Schematron::Parse(rules, RulesDir() + "/inline.xml");
  // Two lines: each unknown is noted once, and what can be evaluated still is.
  EXPECT_EQ(Rules(Findings(schematron, Sound())), std::set<std::string>{"SCH"});
  // A second check with the same object: the findings come again in full, yet the notes counted
  // below must not double.
  EXPECT_EQ(Findings(schematron, Sound()).size(), 2u);
  const auto notes = schematron.Notes();
  // Five unknowns, five notes. With the loop below, which wants each text in exactly one note,
  // this rules out both repeats and unexpected extras.
  ASSERT_EQ(notes.size(), 5u);
  const char* expected[] = {"diagnostic-of", "if (cbc:ID)", "upper-case", "the flags \"i\"", "$nowhere"};
  for (const char* e : expected) {
    int count = 0;
    for (const auto& n : notes) count += n.find(e) != std::string::npos;
    EXPECT_EQ(count, 1) << e;
  }
}

// Gives each test a fresh temporary directory, so includes can be resolved between files the test
// has just written.
class SchematronFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place with the name it made.
    char pattern[] = "/tmp/fatura-sch-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Write(const std::string& name, const std::string& text) {
    // The stream is a temporary, closed at the end of this statement, so the text is on file
    // before the path is returned and loaded.
    std::ofstream(dir_ / name) << text;
    return (dir_ / name).string();
  }
  std::string ErrorLoading(const std::string& file) {
    try {
      (void)invoice::Schematron::Load(file);
      // Matches none of the expected messages, so a bad file that loads fails its case. An
      // exception of another type is not caught here and fails the test.
      return "no error";
    } catch (const invoice::SchematronError& e) {
      return e.what();
    }
  }
  fs::path dir_;
};

std::string SchemaWith(const std::string& body) {
  return "<schema xmlns=\"http://purl.oclc.org/dsdl/schematron\">" + body + "</schema>";
}

TEST_F(SchematronFiles, BadRuleFilesAreClearErrors) {
  const std::string big = (dir_ / "big.xml").string();
  {
    // The stream must be closed before the file is resized, which the end of the statement does.
    // The size becomes 52,428,800 bytes, against a limit of 16,777,216.
    std::ofstream(big) << SchemaWith("");
    fs::resize_file(big, std::uintmax_t{50} << 20);  // sparse: nothing is written, nothing read
  }
  // The Write calls run while the table is built, so every file exists before the first load. In
  // the loop case the comma operator writes b.xml first and yields the path of a.xml; the error
  // names b.xml, whose include closes the circle.
  const struct {
    const char* name;
    std::string file;
    std::string error;
  } cases[] = {
      {"not Schematron",
       Write("xsl.xml",
             "<xsl:stylesheet xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" version=\"1.0\"/>"),
       "is not an ISO Schematron file: its root element is <stylesheet>"},
      {"not XML", Write("broken.xml", SchemaWith("<pattern>")), "broken.xml: line 1: not XML"},
      {"a missing include", Write("missing.xml", SchemaWith("\n<include href=\"gone.xml#codes\"/>")),
       "missing.xml:2: the included file"},
      {"a fragment that is not there",
       Write("fragment.xml", SchemaWith("<include href=\"fragment.xml#nothing\"/>")),
       "has no element with the id \"nothing\""},
      {"an include loop",
       (Write("b.xml", SchemaWith("<pattern id=\"p\"><include href=\"a.xml\"/></pattern>")),
        Write("a.xml", SchemaWith("<include href=\"b.xml#p\"/>"))),
       "b.xml:1: the include \"a.xml\" includes itself"},
      {"an include from the network",
       Write("net.xml", SchemaWith("<include href=\"http://example.com/x.xml\"/>")),
       "does not name a file beside the rules"},
      {"a 50 MB rule file", big, "larger than 16 MiB"},
      {"a 50 MB included file", Write("includes-big.xml", SchemaWith("<include href=\"big.xml\"/>")),
       "larger than 16 MiB"},
      {"no file", (dir_ / "none.xml").string(), "none.xml: cannot read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string error = ErrorLoading(c.file);
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

}  // namespace

namespace {

// Rules that ask for more than a check may spend: abstract rules 50,000 deep, abstract rules that
// each extend the next twice (2^40 evaluations), lets that double a text until it is gigabytes.
// Each check ends, and what a bound cut off is noted as not evaluated, never passed in silence.
TEST_F(SchematronFiles, RulesThatAskTooMuchAreCutOffAndSaySo) {
  const std::string head = "<schema xmlns=\"http://purl.oclc.org/dsdl/schematron\">";
  // Loads and checks a file, then joins its notes. They are read last, so a bound met in either
  // step shows up. The findings are dropped: these tests ask only whether the cut was reported.
  auto notes = [&](const std::string& file) {
    const auto rules = invoice::Schematron::Load(file);
    (void)rules.Check(invoice::ParseInvoice(invoicetest::Seeded("446338")), "2026-12-15");
    std::string all;
    for (const auto& n : rules.Notes()) all += n + "\n";
    return all;
  };
  // A chain: r0 extends r1, and so on to r50000, which holds the only assert.
  std::string deep = head + "<pattern><rule context=\"/*\"><extends rule=\"r0\"/></rule></pattern>";
  for (int i = 0; i < 50000; ++i)
    deep += "<rule abstract=\"true\" id=\"r" + std::to_string(i) + "\"><extends rule=\"r" +
            std::to_string(i + 1) + "\"/></rule>";
  deep += "<rule abstract=\"true\" id=\"r50000\"><assert test=\"false()\">son</assert></rule></schema>";
  EXPECT_NE(notes(Write("deep.xml", deep)).find("more than 32 deep"), std::string::npos);

  // Each of d0 to d39 extends its successor twice, so d40 would be reached 2^40 times. A depth
  // bound of 32 alone would still leave about 2^32 paths, so the expected note is the one about
  // stopping the rules, not the one about depth.
  std::string doubling = head + "<pattern><rule context=\"/*\"><extends rule=\"d0\"/></rule></pattern>";
  for (int i = 0; i < 40; ++i)
    doubling += "<rule abstract=\"true\" id=\"d" + std::to_string(i) + "\"><extends rule=\"d" +
                std::to_string(i + 1) + "\"/><extends rule=\"d" + std::to_string(i + 1) + "\"/></rule>";
  doubling += "<rule abstract=\"true\" id=\"d40\"><assert test=\"true()\">x</assert></rule></schema>";
  EXPECT_NE(notes(Write("doubling.xml", doubling)).find("the rules stop here, not evaluated"),
            std::string::npos);

  // t0 has 8 characters and each let doubles the one before: t1 has 16, t27 would have 2^30 and
  // t40 2^43.
  std::string growing = head + "<let name=\"t0\" value=\"'abcdefgh'\"/>";
  for (int i = 1; i <= 40; ++i)
    growing += "<let name=\"t" + std::to_string(i) + "\" value=\"concat($t" + std::to_string(i - 1) + ", $t" +
               std::to_string(i - 1) + ")\"/>";
  // The assert asks for the last let, so the whole chain is needed to answer it.
  growing +=
      "<pattern><rule context=\"/*\"><assert test=\"string-length($t40) &gt; 0\">x</assert></rule>"
      "</pattern></schema>";
  EXPECT_NE(notes(Write("growing.xml", growing)).find("is not evaluated: its value is longer than"),
            std::string::npos);
}

}  // namespace
