// The tax authority's rules, from the user's own copy of its ISO Schematron package, evaluated over
// libxml2's XPath. The rule files are read once (Load) and then checked against any number of
// documents. What the evaluator does not know (an element, an XPath 2.0 expression it cannot
// compile, a function it lacks) is reported once in Notes() and that part is skipped, never guessed.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/xml.h"
#include "invoice/check.h"

namespace invoice {

// The rule files cannot be used: one of them is missing, not XML, not ISO Schematron, too large,
// or its includes loop. The message names the file (and line) at fault.
class SchematronError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Bounds on what a rule package may bring.
inline constexpr std::size_t kMaxSchematronFileBytes = 16u << 20;  // each file
inline constexpr int kMaxSchematronFiles = 64;                     // files read through includes
inline constexpr int kMaxSchematronIncludeDepth = 16;
// Bounds of one check, whatever the rules ask: abstract rules nested this deep, this many
// evaluations, this many XPath steps in all, and a variable's text this long. What a bound cuts off
// is noted as not evaluated, never passed in silence.
inline constexpr int kMaxSchematronExtendsDepth = 32;
inline constexpr std::size_t kMaxSchematronEvaluations = 1'000'000;
inline constexpr unsigned long kMaxSchematronSteps = 400'000'000;
inline constexpr std::size_t kMaxSchematronValueBytes = 1u << 20;

// The value the rules' `type` variable is given: the receiver's viewing mode.
inline constexpr const char* kSchematronViewingType = "goruntuleme";

class Schematron {
 public:
  // Reads the main file and what it includes (relative to the including file; a fragment after '#'
  // names the element, by id, to pull in). Throws SchematronError.
  static Schematron Load(const std::string& mainFile);
  // The same from bytes; includes resolve against baseFile's folder.
  static Schematron Parse(const std::string& bytes, const std::string& baseFile);

  Schematron(Schematron&&) noexcept;
  Schematron& operator=(Schematron&&) noexcept;
  ~Schematron();

  // Each failed assert and each report that fires, as a finding: the rule is "SCH" and the
  // assert's id (or its rule's, or its pattern's) after a colon; the severity is a warning when its
  // role or flag says warning or information; the location is the context node's. `today`
  // (YYYY-MM-DD) is what current-date() gives.
  std::vector<Finding> Check(const base::xml::Document& document, const std::string& today) const;

  // What was skipped, each once: known at load, and what evaluation met so far.
  std::vector<std::string> Notes() const;

  std::size_t AssertCount() const;

  struct Impl;  // the rules as read; schematron.cpp's own

 private:
  explicit Schematron(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace invoice
